// The account centre over the real preferences file: what a sign-in saves is read back by the
// next start, and forgetting removes it, leaving the other preferences alone.
#include <gtest/gtest.h>

#include "Brevanto/account/AccountCenter.h"
#include "Brevanto/account/FileAccountPreferences.h"
#include "DriveCore/platform/Places.h"
#include "DriveCore/platform/Preferences.h"
#include "support/TempDir.h"
#include "support/TestSecretStore.h"

namespace {

// Account centres are built one after another over the same secrets and preferences: the first
// saves a sign-in, the second reads it back and forgets it, and the third finds nobody signed in.
TEST(AccountPreferencesFile, ASignInSurvivesARestartAndForgettingRemovesOnlyItsKeys) {
  testing_support::TempDir home;
  testing_support::TestSecretStore secrets;
  drive::Preferences preferences(drive::Places(home.path()));
  preferences.setBool("PasswordLinks", false);
  brevanto::FileAccountPreferences accountPreferences(preferences);
  // Each call makes a new centre that shares only the two stores with the earlier ones, so
  // whatever it knows about the account was saved there.
  auto start = [&] {
    return std::make_unique<brevanto::AccountCenter>(
        secrets, accountPreferences,
        drive::AccountClient("http://127.0.0.1:9", std::string(64, '0'), "Mac"));
  };

  drive::SignedIn signedIn;
  signedIn.token = "session-token";
  signedIn.account.id = "acct";
  signedIn.account.email = "ann@example.org";
  // Curly quotes in UTF-8 check that non-ASCII text survives saving. The literal is split because
  // a hex escape would take the following "A" as another digit.
  signedIn.account.name =
      "Ann \xe2\x80\x9c"
      "A\xe2\x80\x9d";
  signedIn.account.quotaBytes = 50000000000;
  start()->signedIn(signedIn, brevanto::AccountCenter::Way::google);

  auto restarted = start();
  ASSERT_TRUE(restarted->isSignedIn());
  EXPECT_EQ(restarted->account(), signedIn.account);
  EXPECT_EQ(restarted->way(), brevanto::AccountCenter::Way::google);

  restarted->forget();
  EXPECT_EQ(preferences.stringValue(brevanto::AccountCenter::accountKey), std::nullopt);
  EXPECT_EQ(preferences.stringValue(brevanto::AccountCenter::wayKey), std::nullopt);
  EXPECT_EQ(preferences.boolValue("PasswordLinks"), false);
  EXPECT_FALSE(start()->isSignedIn());
}

}  // namespace
