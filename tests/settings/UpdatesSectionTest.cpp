#include <gtest/gtest.h>

#include "Brevanto/settings/UpdatesSection.h"

using brevanto::UpdatesSection;

namespace {

TEST(UpdatesSectionTest, TextsNameTheAppAndTheSecondSwitchFollowsTheFirst) {
  const auto on = UpdatesSection::make("Drive", "?", "Not checked yet.", true, true);
  EXPECT_EQ(on.versionLine, "Drive ?");
  EXPECT_EQ(on.statusLine, "Not checked yet.");
  EXPECT_TRUE(on.checkAutomatically);
  EXPECT_TRUE(on.autoCheckEnabled);

  const auto off = UpdatesSection::make("Drive", "1.2", "Not checked yet.", false, true);
  EXPECT_FALSE(off.checkAutomatically);
  EXPECT_TRUE(off.autoCheckEnabled);
}

// A build with no update feed checks nothing: neither switch says it happens, neither can be
// changed, and the status line gives the reason a check gives, once.
TEST(UpdatesSectionTest, WithoutAFeedBothSwitchesShowOffAndTheStatusSaysWhy) {
  const std::pair<const char*, const char*> statuses[] = {
      {"Not checked yet.", "No update feed is set. Not checked yet."},
      {"No update feed is set. Not checked yet.", "No update feed is set. Not checked yet."},
      {"", "No update feed is set."}};
  for (const auto& [status, shown] : statuses) {
    const auto none = UpdatesSection::make("Drive", "1.2", status, true, true, false);
    EXPECT_FALSE(none.checkAutomatically) << status;
    EXPECT_FALSE(none.autoCheckEnabled) << status;
    EXPECT_FALSE(none.downloadAutomatically) << status;
    EXPECT_FALSE(none.autoDownloadEnabled) << status;
    EXPECT_EQ(none.statusLine, shown);
  }
  const auto fed = UpdatesSection::make("Drive", "1.2", "Not checked yet.", true, false, true);
  EXPECT_TRUE(fed.checkAutomatically);
  EXPECT_TRUE(fed.autoCheckEnabled);
  EXPECT_EQ(fed.statusLine, "Not checked yet.");
}

// The app installs nothing itself: an installed copy is updated by the system's package
// manager, a build run from its folder by building the newer source. The third line says
// which and offers no switch, whatever was stored.
TEST(UpdatesSectionTest, AnInstalledCopySaysThePackageManagerInstallsUpdates) {
  const auto installed =
      UpdatesSection::make("Drive", "1.2", "Not checked yet.", true, true, true, true);
  EXPECT_FALSE(installed.selfUpdate);
  EXPECT_EQ(installed.autoDownloadTitle, "Updates come through the system's package manager");
  EXPECT_EQ(installed.autoDownloadDetail,
            "Drive tells you when a newer version is out, and the system's software updates "
            "install it.");
  EXPECT_FALSE(installed.downloadAutomatically);
  EXPECT_FALSE(installed.autoDownloadEnabled);
  // Checking stays the app's.
  EXPECT_TRUE(installed.checkAutomatically);
  EXPECT_TRUE(installed.autoCheckEnabled);

  const auto built =
      UpdatesSection::make("Drive", "1.2", "Not checked yet.", true, true, true, false);
  EXPECT_FALSE(built.selfUpdate);
  EXPECT_EQ(built.autoDownloadTitle, "Updates come with the source this copy was built from");
  EXPECT_EQ(built.autoDownloadDetail,
            "Drive tells you when a newer version is out; build it to run it.");
  EXPECT_FALSE(built.downloadAutomatically);
  EXPECT_FALSE(built.autoDownloadEnabled);
  EXPECT_TRUE(built.checkAutomatically);
}

}  // namespace
