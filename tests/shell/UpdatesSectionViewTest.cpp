// The settings' "Updates" section drawn by its QML view from the section's values.
#include <gtest/gtest.h>

#include <QImage>

#include "Brevanto/settings/UpdatesSection.h"
#include "Brevanto/shell/ScreenRenderer.h"

using brevanto::UpdatesSection;

namespace {

TEST(UpdatesSectionTest, ViewDrawsFromTheModel) {
  // Checking is off and downloading on, so the view is drawn in the state where the second switch
  // is set but cannot be used.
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
  // ASSERT ends the test on a null image, whose width of 0 would otherwise only repeat the failure
  // below.
  ASSERT_FALSE(image.isNull());
  // The view gets no size from the test, so this lower bound also catches a layout that collapses.
  EXPECT_GE(image.width(), 520);
}

}  // namespace
