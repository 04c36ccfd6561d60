// The signed-in devices list and its sign-out sheet against the fake account server.
#include <gtest/gtest.h>

#include <memory>

#include "Brevanto/account/AccountCenter.h"
#include "Brevanto/account/DeviceRows.h"
#include "Brevanto/account/SignedInDevicesModel.h"
#include "signin/AccountFixture.h"

namespace brevanto {
namespace {

using drive::AccountClient;

using SignedInDevicesTest = testing_signin::AccountFixture;

// The first load fails at once, without runTasks, because nobody is signed in. With no devices
// held, the failure takes the place of the list's text and problemLine stays empty; once devices
// are held, it shows through problemLine instead.
TEST_F(SignedInDevicesTest, FailuresShowInTheCardThenUnderTheNote) {
  SignedInDevicesModel list(*center, false);
  EXPECT_EQ(list.emptyListText(), "Looking for your devices\u2026");
  list.loadOnAppear();  // not signed in
  EXPECT_EQ(list.emptyListText(), "Sign in again.");
  EXPECT_EQ(list.problemLine(), std::nullopt);

  signIn();
  server.addDevice(R"({"id":"b2","kind":"web","createdAt":1,"lastSeenAt":2,"current":false})");
  list.loadOnAppear();
  runTasks();
  ASSERT_EQ(center->devices().size(), 2u);
  EXPECT_EQ(list.emptyListText(), std::nullopt);
  EXPECT_EQ(list.problemLine(), "Sign in again.");  // a good load leaves the old failure

  // Taken as a copy, since the sign-out below shrinks the center's list and this device is used
  // again after it has gone.
  const AccountClient::Device browser = center->devices()[1];
  list.askToSignOut(browser);
  EXPECT_EQ(list.leaving(), browser);
  // A "no" closes the sheet by clearing leaving, and both the device count and the old problem
  // stay as they were.
  list.answerSignOut(false, browser);
  EXPECT_EQ(list.leaving(), std::nullopt);
  EXPECT_EQ(center->devices().size(), 2u);
  EXPECT_EQ(list.problemLine(), "Sign in again.");

  list.answerSignOut(true, browser);
  runTasks();
  EXPECT_EQ(center->devices().size(), 1u);
  EXPECT_EQ(list.problem(), std::nullopt);  // cleared by a sign-out that worked

  list.answerSignOut(true, browser);  // already gone on the server
  runTasks();
  EXPECT_EQ(list.problemLine(), "That device is not signed in.");
  EXPECT_EQ(center->devices().size(), 1u);
}

// Nobody is signed in here either, so a real load would have left a problem as in the test above.
TEST_F(SignedInDevicesTest, ACommandRunShowsTheHeldListWithoutLoading) {
  SignedInDevicesModel list(*center, true);
  list.loadOnAppear();
  EXPECT_TRUE(server.requests().empty());
  EXPECT_EQ(list.problem(), std::nullopt);
}

// The kind is compared with its exact case, so "Web" falls back to a computer. An empty name
// counts as no name, while a name of two spaces is shown as it is.
TEST(DeviceTitles, NameOrKind) {
  const auto device = [](std::optional<std::string> name, std::string kind) {
    return AccountClient::Device{"x", std::move(name), std::move(kind), 0, 0, false};
  };
  EXPECT_EQ(deviceTitle(device(std::nullopt, "mac")), "A computer");
  EXPECT_EQ(deviceTitle(device("", "web")), "A browser");
  EXPECT_EQ(deviceTitle(device("", "Web")), "A computer");
  EXPECT_EQ(deviceTitle(device("  ", "web")), "  ");
  EXPECT_EQ(signOutTitle(device("Studio iMac", "mac")), "Sign out \u201CStudio iMac\u201D?");
  EXPECT_EQ(signOutExplanation(device({}, "toaster")),
            "Your drive is removed from it the next time it connects: it ejects, and forgets the "
            "key to your files.");
  EXPECT_EQ(signOutExplanation(device({}, "web")).rfind("It is signed out straight away", 0), 0u);
}

}  // namespace
}  // namespace brevanto
