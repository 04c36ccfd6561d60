// The account tab as the settings window hosts it: "Use It Here" with no storage-move centre to
// follow the move must say so, not read as a success.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "Brevanto/account/AccountCenter.h"
#include "Brevanto/account/AccountPaneModel.h"
#include "DriveCore/platform/HttpClient.h"
#include "signin/MemoryPreferences.h"
#include "support/FakeAccountServer.h"
#include "support/TestSecretStore.h"

namespace {

using brevanto::AccountPaneModel;
using drive::DriveConfig;

TEST(AccountTab, UseItHereWithoutAMoveCentreSaysItCannot) {
  testing_support::FakeAccountServer server;
  testing_support::TestSecretStore secrets;
  brevanto::MemoryPreferences preferences;
  brevanto::AccountCenter center(
      secrets, preferences,
      drive::AccountClient(server.site(), "device", "laptop",
                           drive::AccountClient::transportOver(std::make_shared<drive::HttpClient>())));
  const nlohmann::json account = {{"id", "account-1"},     {"email", "ann@example.com"},
                                  {"quotaBytes", 5000},    {"createdAt", 1700000000000},
                                  {"needsName", false},    {"storage", "managed"}};
  center.signedIn(drive::SignedIn{"session-token", drive::Account::fromJSON(account.dump()), false},
                  brevanto::AccountCenter::Way::email);
  std::vector<std::function<void()>> tasks;
  AccountPaneModel::Surroundings around;
  // This computer's drive is still in the user's bucket; the account moved it to its storage.
  around.config = [] {
    return std::optional<DriveConfig>(DriveConfig("7f7c1f6e-55a4-4c4b-9a3e-3f0b8a1c2d3e", "Drive",
                                                  drive::S3Config{"https://s3.example.com", "r", "b", "", true},
                                                  1, 0));
  };
  around.mounted = [] { return true; };
  around.isMoving = [] { return false; };
  around.post = [&](std::function<void()> task) { tasks.push_back(std::move(task)); };
  around.appName = "Brevanto";
  AccountPaneModel pane(center, around);
  ASSERT_EQ(pane.statusRow(), AccountPaneModel::StatusRow::useItHere);
  pane.statusRowPressed();
  for (auto& task : tasks) task();
  ASSERT_TRUE(pane.following());
  EXPECT_EQ(*pane.following(), AccountPaneModel::cannotFollow);
  EXPECT_EQ(pane.statusRowNote(), pane.following());
}

}  // namespace
