/*
 * Checks the values that UpdatesSection::make derives from an app name, a version, a status and
 * two switches, then passes the same fields to the QML view as properties and draws it to an
 * image. The first test fixes the texts and the rule that ties the second switch to the first. The
 * second shows the view drawing from those fields.
 */
#include <gtest/gtest.h>

#include <QImage>

#include "Brevanto/shell/ScreenRenderer.h"
#include "Brevanto/shell/UpdatesSection.h"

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
  // With the fourth argument false the download switch is disabled, while the fifth passes through
  // as given, so the stored choice is not lost.
  EXPECT_FALSE(off.autoDownloadEnabled);
  EXPECT_TRUE(off.downloadAutomatically);  // disabled, value kept
}

TEST(UpdatesSectionTest, ViewDrawsFromTheModel) {
  const auto section = UpdatesSection::make("Drive", "1.2", "Not checked yet.", false, true);
  const QVariantMap properties = {
      {"versionLine", QString::fromStdString(section.versionLine)},
      {"statusLine", QString::fromStdString(section.statusLine)},
      {"autoCheckTitle", QString::fromStdString(section.autoCheckTitle)},
      {"autoDownloadTitle", QString::fromStdString(section.autoDownloadTitle)},
      {"autoDownloadDetail", QString::fromStdString(section.autoDownloadDetail)},
      {"checkAutomatically", section.checkAutomatically},
      {"downloadAutomatically", section.downloadAutomatically},
      {"autoDownloadEnabled", section.autoDownloadEnabled}};
  const QImage image =
      brevanto::ScreenRenderer::draw("UpdatesSection.qml", properties, {}, std::nullopt);
  ASSERT_FALSE(image.isNull());
  EXPECT_GE(image.width(), 520);
}

}  // namespace
