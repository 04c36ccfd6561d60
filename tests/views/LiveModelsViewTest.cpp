// The views over the live ports and the real models, against the fake account server on
// loopback: what the user does in the QML view reaches the server, and the view redraws from
// the model's answer.
#include <gtest/gtest.h>

#include <QQuickItem>
#include <memory>

#include "Brevanto/account/AccountCenter.h"
#include "Brevanto/account/ContactSheetModel.h"
#include "Brevanto/account/DeviceRows.h"
#include "Brevanto/account/GoogleSignIn.h"
#include "Brevanto/account/SignInModel.h"
#include "Brevanto/account/SignedInDevicesModel.h"
#include "Brevanto/views/ContactSheetAdapter.h"
#include "Brevanto/views/ContactSheetPort.h"
#include "Brevanto/views/SignInAdapter.h"
#include "Brevanto/views/SignInPort.h"
#include "Brevanto/views/SignedInDevicesAdapter.h"
#include "Brevanto/views/SignedInDevicesPort.h"
#include "signin/AccountFixture.h"
#include "views/ViewHarness.h"

namespace brevanto {
namespace {

using testing_views::ViewHarness;
// Used both to type the address into the view and to look up the code on the server, so the two
// refer to the same mailbox.
const char kAddress[] = "ann@example.com";

using LiveModelsViewTest = testing_signin::AccountFixture;

TEST_F(LiveModelsViewTest, SignInByMailedCodeFromTheWindow) {
  SignInModel::Hooks hooks;
  // The model's work goes to the fixture's queue and waits for runTasks(). That gap lets the test
  // look at the view while a request is pending.
  hooks.post = post();
  // Waiting is replaced by nothing, so no pause slows the test down.
  hooks.pause = [](std::chrono::nanoseconds) {};
  hooks.fullUserName = [] { return std::string("Ann Lee"); };
  // The server's answers arrive later: the model tells the view.
  SignInAdapter* shown = nullptr;
  hooks.changed = [&] {
    // The model is built before the adapter, so the hook checks the pointer and does nothing until
    // the adapter exists.
    if (shown) shown->refresh();
  };
  SignInModel model(*center, hooks);
  SignInModelPort port(model);
  int done = 0;
  SignInAdapter adapter(port, {false, port.offersGoogle(), server.site(), [&] { ++done; }});
  shown = &adapter;
  ViewHarness view("SignInView.qml", {{"model", QVariant::fromValue<QObject*>(&adapter)}});
  EXPECT_FALSE(view.shows("googleButton"));  // no Google in this build of the model

  // The named item wraps the real text input, and the edit has to go to that inner item.
  auto* emailInput = view.item("emailField")->property("input").value<QQuickItem*>();
  // The leading blank must be dropped on the way: the code is looked up below under the address
  // without it.
  view.edit(emailInput, QString(" ") + kAddress);
  view.click("sendCodeButton");
  EXPECT_FALSE(view.enabled("sendCodeButton"));  // while the request runs
  // The request runs here, and the changed hook refreshes the adapter as the answer comes in.
  runTasks();
  view.settle();
  ASSERT_TRUE(view.has("codePage"));
  EXPECT_EQ(server.codeSentTo(kAddress).size(), 6u);

  // A wrong code: the boxes empty and the server's sentence shows.
  view.edit(view.item("codeField"), "000000");
  runTasks();
  adapter.refresh();
  view.settle();
  EXPECT_EQ(model.misses(), 1);
  EXPECT_EQ(view.property("codeBox0", "digit").toString(), "");
  EXPECT_FALSE(view.text("statusText").empty());

  // The real code is read from the server, so this passes whatever digits it chose.
  view.edit(view.item("codeField"), QString::fromStdString(server.codeSentTo(kAddress)));
  runTasks();
  adapter.refresh();
  view.settle();
  ASSERT_TRUE(center->isSignedIn());
  // Sign-in may stop at a page asking for the name or go straight to the last page. Both are
  // accepted, and the name page is left through its button.
  const bool named = view.has("namePage");
  ASSERT_TRUE(named || view.has("readyPage"));
  if (named) {
    view.click("continueButton");
    runTasks();
    view.settle();
    ASSERT_TRUE(view.has("readyPage"));
  }
  EXPECT_EQ(view.text("subtitle"), model.signedInLine());
  view.click("finishButton");
  // The counter rises in the callback given to the adapter, so this proves that the finish button
  // reaches the window's owner exactly once.
  EXPECT_EQ(done, 1);
}

TEST_F(LiveModelsViewTest, GoogleSignInWaitsForTheBrowserAndCancelEndsItQuietly) {
  std::vector<std::string> opened;
  // The opener stores the address instead of starting a browser, so the sign-in stays waiting
  // until the test cancels it.
  GoogleSignIn google(*center, {"1234.apps.example.com"},
                      [&](const std::string& url) { opened.push_back(url); });
  SignInAdapter* shown = nullptr;
  SignInModel::Hooks hooks;
  hooks.changed = [&] {
    if (shown) shown->refresh();
  };
  // Passing the Google object makes the port offer that way of signing in. The test above leaves
  // it out and sees no button.
  SignInModel model(*center, hooks, &google);
  SignInModelPort port(model);
  SignInAdapter adapter(port, {false, port.offersGoogle(), server.site(), nullptr});
  shown = &adapter;
  ViewHarness view("SignInView.qml", {{"model", QVariant::fromValue<QObject*>(&adapter)}});
  ASSERT_TRUE(view.shows("googleButton"));

  view.click("googleButton");
  ASSERT_EQ(opened.size(), 1u);
  EXPECT_TRUE(model.working());
  EXPECT_TRUE(view.shows("googleWait"));
  // Sending a code is blocked while the browser is awaited, so two ways of signing in cannot run
  // side by side.
  EXPECT_FALSE(view.enabled("sendCodeButton"));

  view.click("googleCancel");
  view.settle();
  EXPECT_FALSE(model.waitingForGoogle());
  EXPECT_FALSE(view.shows("googleWait"));
  EXPECT_TRUE(view.shows("googleButton"));
  EXPECT_FALSE(view.shows("problemLine"));  // a cancellation shows nothing
  EXPECT_FALSE(center->isSignedIn());
}

TEST_F(LiveModelsViewTest, ContactAddressAddedFromTheSheet) {
  signIn();
  int closed = 0;
  // The model and the port get separate callbacks that raise the same counter. The final value of
  // 1 therefore means that one of them ran, once.
  ContactSheetModel model(*center, [&] { ++closed; });
  ContactSheetModelPort port(model, [&] { ++closed; });
  ContactSheetAdapter adapter(port);
  ViewContext calm;
  calm.reduceMotion = true;
  ViewHarness view("ContactSheet.qml", {{"model", QVariant::fromValue<QObject*>(&adapter)}}, calm);
  // The blanks on both sides are typed on purpose: the line on the code page and the stored
  // address must come out without them.
  view.edit(view.item("addressField"), "  ann@work.example ");
  view.click("sendButton");
  EXPECT_EQ(view.text("sendButton"), "Sending\u2026");
  runTasks();
  adapter.refresh();
  view.settle();
  ASSERT_TRUE(view.shows("codePage"));
  EXPECT_EQ(view.text("codeLine"), "Sent to ann@work.example");

  // The sixth digit confirms at once; the server refuses this code, so the boxes turn red
  // under the server's sentence and the sheet stays.
  view.edit(view.item("contactCodeField"), "11-11-11");
  runTasks();
  adapter.refresh();
  view.settle();
  EXPECT_EQ(closed, 0);
  EXPECT_EQ(model.misses(), 1);
  EXPECT_EQ(view.text("codeLine"), "That code is not right.");
  EXPECT_TRUE(view.property("contactBox0", "bad").toBool());
  // The refused code is gone from the field, so the next one starts from empty.
  EXPECT_EQ(view.text("contactCodeField"), "");

  // The code the server mailed confirms the address and closes the sheet.
  view.edit(view.item("contactCodeField"),
            QString::fromStdString(server.codeSentTo("ann@work.example")));
  // Refreshed before the queued request runs, which is the moment when the button shows that the
  // check is under way.
  adapter.refresh();
  view.settle();
  EXPECT_EQ(view.text("confirmButton"), "Confirming\u2026");
  runTasks();
  EXPECT_EQ(closed, 1);
  EXPECT_EQ(center->account()->contactEmail, "ann@work.example");
}

TEST_F(LiveModelsViewTest, DevicesLoadOnAppearanceAndSignOutThroughTheSheet) {
  signIn();
  // Adds a browser that is not the current device, beside the one that signIn() leaves in the
  // list. It can be signed out without ending this session.
  server.addDevice(R"({"id":"b2","kind":"web","createdAt":1,"lastSeenAt":2,"current":false})");
  SignedInDevicesModel model(*center, false);
  SignedInDevicesModelPort port(model, *center);
  SignedInDevicesAdapter adapter(
      port, [] { return commandRunNow; }, "en_US");
  ViewContext calm;
  calm.reduceMotion = true;
  ViewHarness view("SignedInDevices.qml", {{"model", QVariant::fromValue<QObject*>(&adapter)}},
                   calm);
  // Building the view is enough to start loading. Nothing has run from the queue yet, so the list
  // still shows its waiting text.
  EXPECT_EQ(view.text("emptyText"), "Looking for your devices\u2026");
  runTasks();
  adapter.refresh();
  view.settle();
  const int rows = view.property("deviceList", "count").toInt();
  ASSERT_EQ(rows, static_cast<int>(center->devices().size()));
  // With fewer than two rows there would be no other device to sign out.
  ASSERT_GE(rows, 2);
  // The order of the rows is not assumed. The browser is found by its id, and its index then names
  // the button in that row.
  int browser = -1;
  for (int i = 0; i < rows; ++i)
    if (center->devices()[i].id == "b2") browser = i;
  ASSERT_GE(browser, 0);

  const std::string button = "signOutButton" + std::to_string(browser);
  view.click(button.c_str());
  ASSERT_TRUE(view.shows("signOutSheet"));
  view.click("sheetSignOut");
  // The sheet is gone before the queue runs, so it does not wait for the server's answer.
  EXPECT_FALSE(view.has("signOutSheet"));  // closed before the call runs
  runTasks();
  adapter.refresh();
  view.settle();
  // Both sides must lose one device: the view's list here and the server's own list below. A row
  // removed from the view alone would fail the second check.
  EXPECT_EQ(view.property("deviceList", "count").toInt(), rows - 1);
  EXPECT_EQ(server.deviceIDs().size(), static_cast<size_t>(rows - 1));
}

}  // namespace
}  // namespace brevanto
