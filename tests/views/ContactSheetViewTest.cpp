// The contact-address row and sheet driven offscreen over a recording fake of the sheet's
// model.
#include <gtest/gtest.h>

#include <QQuickItem>
#include <QSignalSpy>
#include <string>
#include <vector>

#include "Brevanto/views/ContactSheetAdapter.h"
#include "Brevanto/views/ContactSheetPort.h"
#include "DriveCore/account/Account.h"
#include "views/ViewHarness.h"

namespace brevanto {
namespace {

using testing_views::ViewHarness;

// Stands in for the sheet's model. The sheet reads a copy of the public fields, and each command
// is logged with its argument where it has one. The commands leave the fields alone, except that
// taking the focus also sets a flag. A test therefore plays the model's part itself: it edits the
// fields, redraws and checks what the view shows and what it calls next.
class FakeContactPort : public ContactSheetPort {
 public:
  ContactSheetFields fields() const override { return f; }
  void setEmail(const std::string& text) override { calls.push_back("setEmail " + text); }
  void send() override { calls.push_back("send"); }
  void typeCode(const std::string& typed) override { calls.push_back("typeCode " + typed); }
  void confirm() override { calls.push_back("confirm"); }
  void remove() override { calls.push_back("remove"); }
  void back() override { calls.push_back("back"); }
  // Besides logging, this records that the focus was taken, so the fields the sheet reads next
  // agree with the call it has just made.
  void focus() override {
    f.focused = true;
    calls.push_back("focus");
  }
  void cancel() override { calls.push_back("cancel"); }

  ContactSheetFields f;
  std::vector<std::string> calls;
};

// Keeps the adapter ahead of the view, which is given a pointer to it during construction and is
// destroyed first.
struct Sheet {
  // The default context leaves motion on. A test that reads a page just after a switch passes
  // reduced motion instead.
  explicit Sheet(FakeContactPort& port, ViewContext context = {})
      : adapter(port),
        view("ContactSheet.qml", {{"model", QVariant::fromValue<QObject*>(&adapter)}}, context) {}
  // Refreshing carries the edited fields to the view, and settling lets it react before the next
  // check.
  void redraw() {
    adapter.refresh();
    view.settle();
  }
  ContactSheetAdapter adapter;
  ViewHarness view;
};

TEST(ContactSheetViewTest, RowNamesTheAddressOrExplainsItAndOpensTheSheet) {
  drive::Account account;
  account.email = "ann@example.com";
  // Covers a missing address, an empty one and a real one. An empty string must read the same as
  // no address at all.
  for (const std::optional<std::string>& contact :
       {std::optional<std::string>(), std::optional<std::string>(""),
        std::optional<std::string>("ann@work.example")}) {
    account.contactEmail = contact;
    ViewHarness view("ContactRow.qml", contactRowProperties(account));
    const bool has = contact && !contact->empty();
    EXPECT_EQ(view.text("contactLine"), has ? "ann@work.example, confirmed"
                                            : "People can share with you at an address they know.");
    EXPECT_EQ(view.text("contactButton"), has ? "Change\u2026" : "Add\u2026");
    EXPECT_EQ(view.property("contactButton", "kind").toString(), has ? "quiet" : "blue");
    QSignalSpy opened(view.root(), SIGNAL(open()));
    view.click("contactButton");
    EXPECT_EQ(opened.count(), 1);
  }
}

TEST(ContactSheetViewTest, AddressPageButtonsFollowTheModelAndCallIt) {
  FakeContactPort port;
  port.f.email = "ann@work.example";
  port.f.hasAddress = true;
  // The fields are filled before this line because the view is built here and reads them at once.
  Sheet sheet(port);
  ViewHarness& view = sheet.view;
  // Shown, the page takes the focus through the model.
  EXPECT_EQ(port.calls, std::vector<std::string>{"focus"});
  // Clears the focus call, so that the comparisons below see just what the buttons and the field
  // cause.
  port.calls.clear();
  EXPECT_TRUE(view.shows("addressPage"));
  EXPECT_FALSE(view.shows("codePage"));
  EXPECT_EQ(view.text("addressField"), "ann@work.example");
  EXPECT_TRUE(view.shows("removeButton"));
  EXPECT_FALSE(view.enabled("sendButton"));
  EXPECT_EQ(view.text("sendButton"), "Send Code");
  EXPECT_FALSE(view.shows("addressProblem"));

  // The fake has not enabled sending yet, so this click must log nothing.
  view.click("sendButton");
  EXPECT_TRUE(port.calls.empty());
  // Return sends even the unchanged address; the model decides.
  view.signal(view.item("addressField"), "accepted");
  view.edit(view.item("addressField"), "ann@new.example");
  view.click("removeButton");
  view.click("cancelButton");
  // The single "send" comes from Return in the field, since the earlier click on the disabled
  // button left the log empty.
  EXPECT_EQ(port.calls,
            (std::vector<std::string>{"send", "setEmail ann@new.example", "remove", "cancel"}));

  port.calls.clear();
  port.f.sendEnabled = false;
  // While a request runs the remove button is shown but disabled, so the click below must not
  // reach the model.
  port.f.working = true;
  port.f.sendTitle = "Sending\u2026";
  sheet.redraw();
  EXPECT_EQ(view.text("sendButton"), "Sending\u2026");
  EXPECT_FALSE(view.enabled("removeButton"));
  view.click("removeButton");
  EXPECT_TRUE(port.calls.empty());

  port.f.working = false;
  port.f.sendEnabled = true;
  port.f.problem = "Sign in again.";
  // Without a stored address there is nothing to remove and the button goes away altogether,
  // unlike the busy state above, where it was just disabled.
  port.f.hasAddress = false;
  sheet.redraw();
  EXPECT_EQ(view.text("addressProblem"), "Sign in again.");
  EXPECT_FALSE(view.shows("removeButton"));
  view.click("sendButton");
  EXPECT_EQ(port.calls, std::vector<std::string>{"send"});
}

TEST(ContactSheetViewTest, CodePageBoxesLineAndButtons) {
  FakeContactPort port;
  ViewContext calm;
  calm.reduceMotion = true;
  Sheet sheet(port, calm);
  ViewHarness& view = sheet.view;
  // Drops the address page's focus call, so that the one expected after the switch can come from
  // the code page alone.
  port.calls.clear();
  port.f.sent = true;
  // Three digits fill boxes 0 to 2, so box 3 is the current one and box 2 holds the "3".
  port.f.code = "123";
  port.f.codePageLine = "Sent to ann@new.example";
  sheet.redraw();
  EXPECT_TRUE(view.shows("codePage"));
  EXPECT_FALSE(view.shows("addressPage"));
  EXPECT_EQ(port.calls, std::vector<std::string>{"focus"});  // the new page took the focus
  EXPECT_EQ(view.text("codeLine"), "Sent to ann@new.example");
  for (int i = 0; i < 6; ++i) {
    const std::string box = "contactBox" + std::to_string(i);
    EXPECT_EQ(view.property(box.c_str(), "current").toBool(), i == 3) << i;
    EXPECT_FALSE(view.property(box.c_str(), "bad").toBool());
  }
  EXPECT_EQ(view.property("contactBox2", "digit").toString(), "3");
  EXPECT_FALSE(view.enabled("confirmButton"));

  // The typed text is passed on with its dash and space. Picking out the digits is left to the
  // model behind the port.
  view.edit(view.item("contactCodeField"), "12-34 56");
  EXPECT_EQ(port.calls.back(), "typeCode 12-34 56");
  view.click("backButton");
  EXPECT_EQ(port.calls.back(), "back");

  // Six digits: no box is current; a refusal turns the boxes red and names the failure.
  port.f.code = "123456";
  port.f.confirmEnabled = true;
  sheet.redraw();
  EXPECT_FALSE(view.property("contactBox5", "current").toBool());
  view.click("confirmButton");
  EXPECT_EQ(port.calls.back(), "confirm");

  // Plays a refusal: the code is emptied, a problem is set and the miss count goes up. The line
  // under the boxes is a field of its own, so it is set as well.
  port.f.code = "";
  port.f.confirmEnabled = false;
  port.f.problem = "That code is not right.";
  port.f.codePageLine = "That code is not right.";
  port.f.misses = 1;
  port.f.confirmTitle = "Confirm";
  sheet.redraw();
  EXPECT_TRUE(view.property("contactBox0", "bad").toBool());
  EXPECT_EQ(view.text("codeLine"), "That code is not right.");

  port.f.working = true;
  port.f.confirmTitle = "Confirming\u2026";
  sheet.redraw();
  EXPECT_EQ(view.text("confirmButton"), "Confirming\u2026");
  // The field is locked while the code is being checked, so the digits cannot change under the
  // request.
  EXPECT_FALSE(view.enabled("contactCodeField"));
}

TEST(ContactSheetViewTest, ReducedMotionShowsTheCodePageAtOnceAndDoesNotShake) {
  for (const bool calm : {true, false}) {
    FakeContactPort port;
    ViewContext context;
    context.reduceMotion = calm;
    Sheet sheet(port, context);
    // Set after the sheet is built, so the change of page happens in a view already on the address
    // page.
    port.f.sent = true;
    port.f.misses = 2;
    sheet.redraw();
    // The value moves towards the number of misses, here 2. Under reduced motion it is there at
    // once; otherwise an animation is still carrying it and it reads below 2.
    const double times = sheet.view.property("codePage", "shakeTimes").toDouble();
    // The page came at once, or is still fading in.
    EXPECT_EQ(sheet.view.property("codePage", "opacity").toDouble() == 1, calm);
    if (calm) {
      EXPECT_EQ(times, 2);
      EXPECT_NEAR(sheet.view.property("codePage", "shakeOffset").toDouble(), 0, 1e-9);
    } else {
      EXPECT_LT(times, 2);  // still on its way
    }
  }
}

}  // namespace
}  // namespace brevanto
