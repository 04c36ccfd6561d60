// The signed-in devices list, its sign-out sheet and the removed-machine view, driven
// offscreen over a recording fake of the list's model.
#include <gtest/gtest.h>

#include <QKeyEvent>
#include <QQuickItem>
#include <QSignalSpy>
#include <string>
#include <vector>

#include "Brevanto/account/AccountCenter.h"
#include "Brevanto/account/DeviceRows.h"
#include "Brevanto/views/SignedInDevicesAdapter.h"
#include "Brevanto/views/SignedInDevicesPort.h"
#include "views/ViewHarness.h"

namespace brevanto {
namespace {

using Device = drive::AccountClient::Device;
using testing_views::ViewHarness;

// Runs the signed-in devices QML against a fake model and checks what is drawn and which calls
// come back. A test fills the fake's fields, builds a List, which loads the view over a real
// adapter, then reads items by object name or clicks them. Clicks reach the fake through the
// adapter and are kept as short strings such as "ask " plus the device id. The fake's fields are
// the shared state, so a test that edits them directly calls redraw() before reading the view
// again. The last test loads the removed-machine view alone and counts its signals.
class FakeDevicesPort : public SignedInDevicesPort {
 public:
  SignedInDevicesFields fields() const override { return f; }
  void loadOnAppear() override { calls.push_back("load"); }
  void askToSignOut(const Device& device) override {
    calls.push_back("ask " + device.id);
    f.leaving = device;
  }
  // Only the pending question is cleared. The device stays in the list even after a yes, so a test
  // can click the same row's button again.
  void answerSignOut(bool signOut, const Device& device) override {
    calls.push_back(std::string(signOut ? "yes " : "no ") + device.id);
    f.leaving.reset();
  }

  SignedInDevicesFields f;
  std::vector<std::string> calls;
};

struct List {
  // A fixed clock and locale keep texts such as "Last used yesterday" the same on every machine
  // and day.
  explicit List(FakeDevicesPort& port, ViewContext context = {})
      : adapter(
            port, [] { return commandRunNow; }, "en_US"),
        view("SignedInDevices.qml", {{"model", QVariant::fromValue<QObject*>(&adapter)}}, context) {
  }
  // The adapter takes up the changed fields first; settling then runs the queued events and
  // deletes items the view has let go.
  void redraw() {
    adapter.refresh();
    view.settle();
  }
  int rows() { return view.property("deviceList", "count").toInt(); }
  std::string row(int index, const char* property) {
    const std::string name = "deviceRow" + std::to_string(index);
    return view.property(name.c_str(), property).toString().toStdString();
  }
  // Declared before the view, which holds a raw pointer to it: members are destroyed in reverse
  // order, so the adapter outlives the QML bound to it.
  SignedInDevicesAdapter adapter;
  ViewHarness view;
};

ViewContext calmDevices() {
  ViewContext context;
  context.reduceMotion = true;
  return context;
}

TEST(SignedInDevicesViewTest, SampleListShowsFourRowsAndOnlyOthersCanBeSignedOut) {
  FakeDevicesPort port;
  port.f.devices = AccountCenter::sampleDevices();
  List list(port, calmDevices());
  EXPECT_EQ(port.calls, std::vector<std::string>{"load"});  // every appearance loads
  ASSERT_EQ(list.rows(), 4);
  EXPECT_FALSE(list.view.shows("emptyRow"));
  EXPECT_FALSE(list.view.shows("problemLine"));
  // The expected texts come from the shared row helpers, so this loop proves the view passes them
  // on; the literal strings after it pin the wording itself.
  for (int i = 0; i < 4; ++i) {
    const Device& device = port.f.devices[i];
    EXPECT_EQ(list.row(i, "title"), deviceTitle(device)) << i;
    EXPECT_EQ(list.row(i, "symbol"), deviceSymbol(device)) << i;
    EXPECT_EQ(list.row(i, "detail"), deviceDetailText(device, commandRunNow, "en_US")) << i;
    const std::string button = "signOutButton" + std::to_string(i);
    EXPECT_EQ(list.view.shows(button.c_str()), !device.current) << i;
  }
  EXPECT_EQ(list.row(0, "detail"), "Computer \u00B7 Last used now");
  EXPECT_TRUE(list.view.shows("currentBadge0"));
  EXPECT_EQ(list.view.text("currentBadge0"), "This Computer");
  EXPECT_FALSE(list.view.shows("currentBadge1"));
  EXPECT_EQ(list.row(2, "detail"), "Browser \u00B7 Last used yesterday");
}

TEST(SignedInDevicesViewTest, EmptyListAndProblemsStandWhereTheyBelong) {
  FakeDevicesPort port;
  port.f.emptyListText = "Looking for your devices\u2026";
  List list(port, calmDevices());
  EXPECT_EQ(list.rows(), 0);
  EXPECT_TRUE(list.view.shows("emptyRow"));
  EXPECT_EQ(list.view.text("emptyText"), "Looking for your devices\u2026");
  EXPECT_FALSE(list.view.shows("problemLine"));

  port.f.emptyListText = "Sign in again.";
  list.redraw();
  EXPECT_EQ(list.view.text("emptyText"), "Sign in again.");
  EXPECT_FALSE(list.view.shows("problemLine"));

  // The same sentence now moves from the empty row to the problem line, because there are rows to
  // show beside it.
  port.f.emptyListText.reset();
  port.f.problemLine = "Sign in again.";
  port.f.devices = AccountCenter::sampleDevices();
  list.redraw();
  EXPECT_FALSE(list.view.shows("emptyRow"));
  EXPECT_TRUE(list.view.shows("problemLine"));
  EXPECT_EQ(list.view.text("problemLine"), "Sign in again.");
}

TEST(SignedInDevicesViewTest, SignOutAsksFirstAndTheSheetAnswersByButtonAndKey) {
  FakeDevicesPort port;
  port.f.devices = AccountCenter::sampleDevices();
  List list(port, calmDevices());
  ViewHarness& view = list.view;
  // Drops the "load" recorded on appearance, so the next comparison sees the click's call alone.
  port.calls.clear();
  // has() is used for absence, since shows() fails the test when no item has the name.
  EXPECT_FALSE(view.has("signOutSheet"));

  view.click("signOutButton2");
  list.redraw();
  const Device& browser = port.f.devices[2];
  EXPECT_EQ(port.calls, std::vector<std::string>{"ask " + browser.id});
  ASSERT_TRUE(view.shows("signOutSheet"));
  EXPECT_EQ(view.text("sheetTitle"), "Sign out \u201C" + deviceTitle(browser) + "\u201D?");
  EXPECT_EQ(view.text("sheetExplanation"),
            "It is signed out straight away, and the key to your files is wiped from that browser "
            "the next time it opens the page.");
  view.click("sheetCancel");
  EXPECT_EQ(port.calls.back(), "no " + browser.id);
  EXPECT_FALSE(view.has("signOutSheet"));

  const Device& mac = port.f.devices[1];
  view.click("signOutButton1");
  EXPECT_EQ(view.text("sheetExplanation"),
            "Your drive is removed from it the next time it connects: it ejects, and forgets the "
            "key to your files.");
  view.click("sheetSignOut");
  EXPECT_EQ(port.calls.back(), "yes " + mac.id);

  // Each round opens the sheet anew, as the answer before it closed it: Escape must record "no "
  // and Return "yes ", each with the id.
  for (const auto& [key, answer] : {std::pair{Qt::Key_Escape, "no "}, {Qt::Key_Return, "yes "}}) {
    view.click("signOutButton1");
    // The window hands key events to the item with active focus, so the sheet must hold it before
    // the press is sent.
    view.item("signOutSheet")->forceActiveFocus();
    QKeyEvent press(QEvent::KeyPress, key, Qt::NoModifier);
    QCoreApplication::sendEvent(&view.window(), &press);
    view.settle();
    EXPECT_EQ(port.calls.back(), answer + mac.id);
  }
}

TEST(SignedInDevicesViewTest, SignedOutRowsLeaveAtOnceUnderReducedMotion) {
  FakeDevicesPort port;
  port.f.devices = AccountCenter::sampleDevices();
  port.f.devices.push_back(port.f.devices[3]);  // the same id twice
  List list(port, calmDevices());
  ASSERT_EQ(list.rows(), 5);
  // A copy, not a reference: erase_if moves elements within the vector while its predicate still
  // compares against this id.
  const std::string gone = port.f.devices[3].id;
  std::erase_if(port.f.devices, [&](const Device& d) { return d.id == gone; });
  list.redraw();
  // Five rows less the two sharing the id leaves three, read with no waiting for an animation.
  EXPECT_EQ(list.rows(), 3);
  for (int i = 0; i < 3; ++i) {
    const std::string name = "deviceRow" + std::to_string(i);
    EXPECT_EQ(list.view.property(name.c_str(), "opacity").toDouble(), 1);
    EXPECT_EQ(list.view.property(name.c_str(), "x").toDouble(), 0);
  }
}

TEST(SignedInDevicesViewTest, RemovedMacViewTextsAndButtons) {
  ViewHarness view("RemovedMacView.qml", {});
  EXPECT_EQ(view.text("removedTitle"), "This computer was signed out");
  EXPECT_EQ(view.text("removedText"),
            "You signed it out from another of your devices, so your drive was removed from this "
            "computer. Everything it had uploaded is safe in the cloud.");
  QSignalSpy signIn(view.root(), SIGNAL(signIn()));
  QSignalSpy quit(view.root(), SIGNAL(quit()));
  view.click("signInAgainButton");
  EXPECT_EQ(signIn.count(), 1);
  // Both counts are checked after each click, so a button that fired the other's signal as well
  // would be caught.
  EXPECT_EQ(quit.count(), 0);
  view.click("quitButton");
  EXPECT_EQ(quit.count(), 1);
  EXPECT_EQ(signIn.count(), 1);
}

}  // namespace
}  // namespace brevanto
