// The account pane driven offscreen over a recording fake of its model, and over the real
// model against the fake account server.
#include <gtest/gtest.h>

#include <QKeyEvent>
#include <memory>
#include <string>
#include <vector>

#include "Brevanto/account/AccountCenter.h"
#include "Brevanto/account/AccountPaneModel.h"
#include "Brevanto/views/AccountPaneAdapter.h"
#include "Brevanto/views/AccountPanePort.h"
#include "DriveCore/platform/HttpClient.h"
#include "signin/MemoryPreferences.h"
#include "support/FakeAccountServer.h"
#include "support/TestSecretStore.h"
#include "views/ViewHarness.h"

namespace brevanto {
namespace {

using StatusRow = AccountPaneModel::StatusRow;
using testing_views::ViewHarness;

// Stands in for the model behind the pane. The view reads its state from fields(), a copy of the
// public struct that a test edits by hand, and each command appends a word to one log, so a test
// can compare both which commands ran and their order. No command changes a field: a dialog opened
// by a flag stays open after it is answered, until the test clears the flag and redraws.
class FakePanePort : public AccountPanePort {
 public:
  // Starts from an ordinary signed-in account, so a test sets just the fields that matter to it.
  // The dialogs and the status row stay away until a test asks for them.
  FakePanePort() {
    f.signedIn = true;
    f.account = drive::Account{};
    f.account->email = "ann@example.com";
    f.badgeLetter = "A";
    f.nameLine = "Ann Lee";
    f.addressLine = "ann@example.com";
    f.signOutRowTitle = "Sign Out";
  }
  AccountPaneFields fields() const override { return f; }
  void signIn() override { calls.push_back("signIn"); }
  void editName() override { calls.push_back("editName"); }
  // The text is logged after the name, so one entry proves both the call and what was passed.
  void setNewName(const std::string& text) override { calls.push_back("setNewName " + text); }
  void saveName() override { calls.push_back("saveName"); }
  void cancelName() override { calls.push_back("cancelName"); }
  void openContact() override { calls.push_back("openContact"); }
  void contactDone() override { calls.push_back("contactDone"); }
  void signOutTapped() override { calls.push_back("signOutTapped"); }
  void confirmSignOut() override { calls.push_back("confirmSignOut"); }
  void cancelSignOut() override { calls.push_back("cancelSignOut"); }
  void deleteTapped() override { calls.push_back("deleteTapped"); }
  void confirmDelete() override { calls.push_back("confirmDelete"); }
  void cancelDelete() override { calls.push_back("cancelDelete"); }
  void statusRowPressed() override { calls.push_back("statusRowPressed"); }
  // This one logs a shorter word than its method name, and expectations have to match that word.
  void emptyRecentlyDeleted() override { calls.push_back("empty"); }

  // Values set before the Pane is built are there from the start. Later changes reach the view
  // through Pane::redraw().
  AccountPaneFields f;
  std::vector<std::string> calls;
};

// Joins an adapter and the whole settings view over a port the test owns. The port is taken by
// reference and has to outlive this object.
struct Pane {
  // Without a sheet maker the contact button can still be clicked, and the test sees just the
  // logged call. The live test below passes a real maker to its own adapter.
  explicit Pane(AccountPanePort& port, AccountPaneAdapter::SheetMaker sheets = nullptr)
      : adapter(port, std::move(sheets)),
        view("AccountSettingsView.qml", {{"model", QVariant::fromValue<QObject*>(&adapter)}},
             calm()) {}
  // Static so that the live test, which builds its adapter and view itself, can use the same
  // context.
  static ViewContext calm() {
    ViewContext context;
    context.reduceMotion = true;
    return context;
  }
  // The adapter has to take in the changed fields first; settling then lets the view finish
  // reacting before the test reads it.
  void redraw() {
    adapter.refresh();
    view.settle();
  }
  // The event goes to the window and not to a named item, so the item with the focus gets it as it
  // would in use. Just the press is sent, without a release.
  void key(Qt::Key key) {
    QKeyEvent press(QEvent::KeyPress, key, Qt::NoModifier);
    QCoreApplication::sendEvent(&view.window(), &press);
    view.settle();
  }
  // Declared before the view because the view receives a pointer to it while being constructed.
  // Members are destroyed in reverse order, so the adapter also outlives the view that refers to
  // it.
  AccountPaneAdapter adapter;
  ViewHarness view;
};

TEST(AccountPaneViewTest, SignedOutShowsOnlyTheCardWhoseButtonAsksForSignIn) {
  FakePanePort port;
  port.f.signedIn = false;
  // The account is cleared together with the flag, so the pane sees a consistent signed-out state.
  port.f.account.reset();
  port.f.renaming = true;  // a dialog goes away with the signed-in layout
  Pane pane(port);
  ViewHarness& view = pane.view;
  EXPECT_TRUE(view.shows("signedOutCard"));
  EXPECT_FALSE(view.shows("signedInLayout"));
  EXPECT_FALSE(view.has("renameAlert"));
  view.click("signInButton");
  EXPECT_EQ(port.calls, std::vector<std::string>{"signIn"});
}

TEST(AccountPaneViewTest, SignedInHeaderRowsAndProblemCallTheModel) {
  FakePanePort port;
  // The note and the problem are optional. Here both have text and are shown; at the end both are
  // reset and must disappear after a redraw.
  port.f.storageNote =
      "You pay your provider for the space. Your keys stay in this computer\u2019s keyring.";
  port.f.problem = "Sign in again.";
  Pane pane(port);
  ViewHarness& view = pane.view;
  EXPECT_FALSE(view.shows("signedOutCard"));
  EXPECT_EQ(view.text("nameLine"), "Ann Lee");
  EXPECT_EQ(view.text("addressLine"), "ann@example.com");
  EXPECT_EQ(view.property("badge", "letter").toString(), "A");
  // The fake's account has no contact address, so the row explains what one is for.
  EXPECT_EQ(view.text("contactLine"), "People can share with you at an address they know.");
  EXPECT_EQ(view.text("storageNote"), *port.f.storageNote);
  EXPECT_FALSE(view.shows("statusRow"));
  EXPECT_EQ(view.property("signOutRow", "title").toString(), "Sign Out");
  EXPECT_EQ(view.property("signOutRow", "note").toString(), "Your files stay in your drive");
  EXPECT_EQ(view.property("deleteRow", "title").toString(), "Delete Account\u2026");
  EXPECT_EQ(view.text("paneProblem"), "Sign in again.");

  // Four clicks in a row work because the fake changes no field, so no dialog opens between them
  // and covers the next button.
  view.click("editNameButton");
  view.click("contactButton");
  view.click("signOutRow");
  view.click("deleteRow");
  EXPECT_EQ(port.calls,
            (std::vector<std::string>{"editName", "openContact", "signOutTapped", "deleteTapped"}));

  port.f.problem.reset();
  port.f.storageNote.reset();
  pane.redraw();
  EXPECT_FALSE(view.shows("paneProblem"));
  EXPECT_FALSE(view.shows("storageNote"));
}

TEST(AccountPaneViewTest, StatusRowTextsAndButtonKinds) {
  // The title, note and button text are handed to the port as they are. The kind is not: it is
  // what the pane must derive from the row value.
  struct Case {
    StatusRow row;
    std::string title, button, kind;
    std::optional<std::string> note;
  };
  // Moving and changeBucket give a quiet button, while connectThisMac and useItHere give a blue
  // one. The changeBucket case has no note, which covers the row without its second line.
  for (const Case& c : std::vector<Case>{
           {StatusRow::moving, "Moving to your bucket", "Show", "quiet", "1 byte of 2 bytes"},
           {StatusRow::connectThisMac, "Your drive moved to your bucket",
            "Connect This Computer\u2026", "blue",
            "It was moved from another computer. Connect this one to it to keep using your "
            "files here."},
           {StatusRow::changeBucket, "Your bucket", "Change Bucket\u2026", "quiet", std::nullopt},
           {StatusRow::useItHere, "Your drive moved to Drive Storage", "Use It Here", "blue",
            "The drive could not be reached."},
       }) {
    FakePanePort port;
    port.f.statusRow = c.row;
    port.f.statusRowTitle = c.title;
    port.f.statusRowNote = c.note;
    port.f.statusRowButton = c.button;
    Pane pane(port);
    ViewHarness& view = pane.view;
    // Stops the test here if the row is missing, since the checks that follow all read items
    // inside it.
    ASSERT_TRUE(view.shows("statusRow")) << c.title;
    EXPECT_EQ(view.text("statusRowTitle"), c.title);
    EXPECT_EQ(view.shows("statusRowNote"), c.note.has_value()) << c.title;
    if (c.note) {
      EXPECT_EQ(view.text("statusRowNote"), *c.note);
    }
    EXPECT_EQ(view.text("statusRowButton"), c.button);
    EXPECT_EQ(view.property("statusRowButton", "kind").toString().toStdString(), c.kind);
    view.click("statusRowButton");
    // Each kind of row sends the same call, so the view does not tell the model which action is
    // meant; the model has to know that from its own state.
    EXPECT_EQ(port.calls, std::vector<std::string>{"statusRowPressed"});
  }
}

TEST(AccountPaneViewTest, NameAlertAndConfirmationsAnswerByButtonAndKey) {
  FakePanePort port;
  // The flag alone opens the alert; no click on the edit button is needed.
  port.f.renaming = true;
  port.f.newName = "Ann";
  Pane pane(port);
  ViewHarness& view = pane.view;
  ASSERT_TRUE(view.shows("renameAlert"));
  EXPECT_EQ(view.text("dialogTitle"), "Your Name");
  EXPECT_EQ(view.text("dialogMessage"),
            "People see this name when you share files with them or ask them for files.");
  EXPECT_EQ(view.text("dialogField"), "Ann");
  EXPECT_EQ(view.text("dialogConfirm"), "Save");
  // Editing the field passes on the whole new text, so the log gets one entry ahead of the save.
  view.edit(view.item("dialogField"), "Ann Lee");
  pane.key(Qt::Key_Return);  // Return in the field does nothing of its own
  view.click("dialogConfirm");
  // Escape still finds the alert, because saving on the fake did not close it.
  pane.key(Qt::Key_Escape);
  EXPECT_EQ(port.calls, (std::vector<std::string>{"setNewName Ann Lee", "saveName", "cancelName"}));

  port.calls.clear();
  // The fake's cancelName() leaves this flag set, so it is cleared by hand before the next dialog
  // is asked for.
  port.f.renaming = false;
  port.f.askingToSignOut = true;
  port.f.signOutDialogTitle = "Sign out of Drive on this computer?";
  pane.redraw();
  ASSERT_TRUE(view.shows("signOutDialog"));
  EXPECT_EQ(view.text("dialogTitle"), "Sign out of Drive on this computer?");
  EXPECT_EQ(view.text("dialogMessage"), AccountPaneModel::signOutDialogMessage);
  view.click("dialogConfirm");
  // In this dialog the keys answer as the buttons do: Escape cancels and Return confirms. That
  // differs from the name alert, where Return in the field saved nothing.
  pane.key(Qt::Key_Escape);
  pane.key(Qt::Key_Return);
  EXPECT_EQ(port.calls,
            (std::vector<std::string>{"confirmSignOut", "cancelSignOut", "confirmSignOut"}));

  port.calls.clear();
  port.f.askingToSignOut = false;
  port.f.askingToDelete = true;
  port.f.deleteDialogTitle = "Delete your Drive account?";
  port.f.deleteDialogMessage = "Your account is deleted and this computer is signed out.";
  pane.redraw();
  ASSERT_TRUE(view.shows("deleteDialog"));
  // Moving from one flag to the other must replace the dialog, or names such as dialogConfirm
  // could match the wrong one.
  EXPECT_FALSE(view.has("signOutDialog"));
  EXPECT_EQ(view.text("dialogConfirm"), "Delete Account");
  EXPECT_EQ(view.text("dialogMessage"), "Your account is deleted and this computer is signed out.");
  // Both answers can be given in turn because the flag stays set and the dialog remains open.
  view.click("dialogCancel");
  view.click("dialogConfirm");
  EXPECT_EQ(port.calls, (std::vector<std::string>{"cancelDelete", "confirmDelete"}));
}

TEST(AccountPaneViewTest, RecentlyDeletedRowEmptiesThroughTheModelOnlyWhenItMay) {
  FakePanePort port;
  // A trash count of 2000 bytes brings up the row; whether its button works depends on a separate
  // field.
  port.f.status.usedBytes = 5000;
  port.f.status.trashBytes = 2000;
  Pane pane(port);
  ViewHarness& view = pane.view;
  ASSERT_TRUE(view.shows("trashRow"));
  EXPECT_FALSE(view.enabled("emptyButton"));
  // This click falls on a disabled button and must leave no entry. The log is compared once at the
  // end, so a single "empty" proves that just the later click got through.
  view.click("emptyButton");
  port.f.emptyEnabled = true;
  pane.redraw();
  view.click("emptyButton");
  EXPECT_EQ(port.calls, std::vector<std::string>{"empty"});
}

// The real model over the fake account server: the contact sheet opens fresh and closes, and
// signing out with no drive here happens at once and switches to the signed-out card.
TEST(AccountPaneViewTest, LiveModelOpensTheContactSheetAndSignsOut) {
  testing_support::FakeAccountServer server;
  auto http = std::make_shared<drive::HttpClient>();
  testing_support::TestSecretStore secrets;
  MemoryPreferences preferences;
  AccountCenter center(secrets, preferences,
                       drive::AccountClient(server.site(), drive::AccountClient::deviceHash("HW"),
                                            "laptop", drive::AccountClient::transportOver(http)));
  // The code exists on the server after this call, so it has to come before the verify below,
  // which reads the code back from the server and hands the result to the center.
  center.client().sendCode("ann@example.com");
  center.signedIn(center.client().verify("ann@example.com",
                                         drive::SecretString(server.codeSentTo("ann@example.com"))),
                  AccountCenter::Way::email);

  AccountPaneModel::Surroundings surroundings;
  // An empty configuration means no drive on this computer. That is what lets the sign-out below
  // finish without a confirmation.
  surroundings.config = [] { return std::optional<drive::DriveConfig>(); };
  surroundings.appName = "Drive";
  AccountPaneModel model(center, surroundings);
  AccountPaneModelPort port(model, center, surroundings, {});
  // The callback needs the adapter, which is still being constructed when the lambda is made. It
  // captures this pointer by reference and sees the address assigned below, so it must not run
  // before that assignment.
  AccountPaneAdapter* pane = nullptr;
  AccountPaneAdapter adapter(port, AccountPaneAdapter::contactSheets(center, [&] {
                               // The model has to leave its adding state first; the refresh then
                               // reads that state and takes the sheet away.
                               model.contactDone();
                               pane->refresh();
                             }));
  pane = &adapter;
  ViewHarness view("AccountSettingsView.qml", {{"model", QVariant::fromValue<QObject*>(&adapter)}},
                   Pane::calm());
  EXPECT_EQ(view.text("addressLine"), "ann@example.com");
  EXPECT_EQ(view.property("signOutRow", "title").toString(), "Sign Out");

  view.click("contactButton");
  ASSERT_TRUE(view.shows("contactSheet"));
  EXPECT_TRUE(view.shows("addressPage"));
  view.click("cancelButton");
  view.settle();
  // Checks both ends of the callback: the model has left the adding state and the view has dropped
  // the sheet.
  EXPECT_FALSE(model.addingContact());
  EXPECT_FALSE(view.has("contactSheet"));

  // One click is enough here: the test answers no dialog before it expects the center to be signed
  // out.
  view.click("signOutRow");
  view.settle();
  EXPECT_FALSE(center.isSignedIn());
  EXPECT_TRUE(view.shows("signedOutCard"));
}

}  // namespace
}  // namespace brevanto
