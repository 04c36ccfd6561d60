#include <gtest/gtest.h>

#include "Brevanto/settings/UpdatesSection.h"

using brevanto::UpdatesSection;

namespace {

TEST(UpdatesSectionTest, TextsNameTheAppAndTheSecondSwitchFollowsTheFirst) {
  const auto on = UpdatesSection::make("Drive", "?", "Not checked yet.", true, true);
  EXPECT_EQ(on.versionLine, "Drive ?");
  EXPECT_EQ(on.statusLine, "Not checked yet.");
  EXPECT_EQ(on.autoDownloadDetail,
            "Installed when you quit Drive. The drive is put away first and comes back after.");
  EXPECT_TRUE(on.autoDownloadEnabled);

  const auto off = UpdatesSection::make("Drive", "1.2", "Not checked yet.", false, true);
  EXPECT_FALSE(off.autoDownloadEnabled);
  EXPECT_TRUE(off.downloadAutomatically);  // disabled, value kept
}

}  // namespace
