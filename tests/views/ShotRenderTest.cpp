// Every shot of the renderer's table draws its view from sample content, in both looks,
// without a single QML warning (an unknown property, a binding to nothing, a missing file).
#include <gtest/gtest.h>

#include <QImage>
#include <mutex>
#include <string>
#include <vector>

#include "Brevanto/shell/ScreenRenderer.h"
#include "Brevanto/shell/ShotTable.h"
#include "support/TempDir.h"
#include "views/ViewHarness.h"

namespace brevanto {
namespace {

std::mutex warningsLock;  // guards warnings
std::vector<std::string> warnings;

void collect(QtMsgType type, const QMessageLogContext&, const QString& message) {
  if (type == QtDebugMsg || type == QtInfoMsg) return;
  std::lock_guard guard(warningsLock);
  warnings.push_back(message.toStdString());
}

TEST(ShotRenderTest, EveryShotDrawsWithoutWarnings) {
  testing_support::TempDir dir;
  for (const std::string& name : ShotTable::names()) {
    for (const char* look : {"light", "dark"}) {
      const std::string path = dir.file(name + "-" + look + ".png");
      warnings.clear();
      const QtMessageHandler previous = qInstallMessageHandler(collect);
      testing::internal::CaptureStdout();
      const bool written = ScreenRenderer::renderShot(
          name, path, {"Brevanto", "--render", name, path, "--appearance", look}, PanelFacts{});
      const std::string output = testing::internal::GetCapturedStdout();
      qInstallMessageHandler(previous);
      EXPECT_TRUE(written) << name;
      EXPECT_EQ(output, "rendered " + name + "\n");
      EXPECT_TRUE(warnings.empty()) << name << ": " << (warnings.empty() ? "" : warnings[0]);
      const QImage image(QString::fromStdString(path));
      ASSERT_FALSE(image.isNull()) << name;
      if (name.rfind("signin", 0) == 0) {
        EXPECT_EQ(image.size(), QSize(800, 520)) << name;
      }
      if (name.rfind("account-", 0) == 0) {
        EXPECT_GE(image.width(), 420) << name;
      }
    }
  }
}

TEST(ShotRenderTest, StillsOfWrappingTextKeepTheirLastLines) {
  // Wrapped lines are known only after a layout at the final width; the still must be as tall
  // as the laid-out view, not as its first single-line estimate.
  const Shot shot = ShotTable::build("account-signout-device", PanelFacts{});
  ViewContext render;
  render.commandRun = true;
  testing_views::ViewHarness view(shot.view, shot.properties, render);
  (void)view.window().grabWindow();
  const double settled = view.root()->implicitHeight();
  const QImage image = ScreenRenderer::draw(shot.view, shot.properties, render, std::nullopt);
  EXPECT_EQ(image.height(), static_cast<int>(std::ceil(settled)));
}

}  // namespace
}  // namespace brevanto
