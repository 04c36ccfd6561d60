// Every shot of the renderer's table draws its view from sample content, in both looks,
// without a single QML warning (an unknown property, a binding to nothing, a missing file).
#include <gtest/gtest.h>

#include <QImage>
#include <algorithm>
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

// The table's shots in a few parts, each its own program run: one run of them all took over
// the test's 300 s on a loaded two-core machine.
constexpr int kParts = 6;

class EveryShot : public testing::TestWithParam<int> {};

TEST_P(EveryShot, DrawsWithoutWarnings) {
  testing_support::TempDir dir;
  const std::vector<std::string>& names = ShotTable::names();
  for (auto index = static_cast<std::size_t>(GetParam()); index < names.size(); index += kParts) {
    const std::string& name = names[index];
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

INSTANTIATE_TEST_SUITE_P(ShotRenderTest, EveryShot, testing::Range(0, kParts));

// Scripts and people ask for shots by these names; each is one of the table's, never the
// live panel that an unknown name falls back to.
TEST(ShotRenderTest, EveryNameTheRendererOffersIsInTheTable) {
  const std::vector<std::string> offered = {
      "setup", "welcome", "signin", "signin-code", "signin-name", "signin-ready",
      "settings-account", "settings-account-out", "account-devices", "device-signout",
      "contact-add", "mac-removed", "device-ask", "device-ask-code", "device-ask-denied",
      "device-allow", "device-allow-waiting", "device-allow-typed", "device-allow-wrong",
      "device-allowed", "device-allow-refused", "device-allow-ranout", "versions",
      "versions-now", "versions-none", "setup-done", "setup-ai", "setup-code", "setup-open",
      "setup-ask", "suggestions", "suggestions-off", "suggest-name", "suggest-folder",
      "suggest-ask", "suggest-thinking", "suggest-tidy", "suggest-renamed", "suggest-tidied",
      "suggest-nothing", "settings", "settings-storage", "settings-security", "settings-sharing",
      "settings-suggestions", "settings-backup", "person-sheet", "person-code", "person-sent",
      "share-sheet", "share-done", "shared", "shared-empty", "request-new", "request-done",
      "request-ask", "request-asked", "request-code", "tray-notch", "tray-menubar", "tray-light",
      "tray-peek", "tray-live", "tray-live-menubar", "tray-live-light", "tray-ask",
      "tray-ask-menubar", "tray-ask-light", "menu-icons", "settings-tray", "search-pictures",
      "whats", "whats-ask", "rules", "new-rule", "tidy-rules", "search", "search-inside",
      "settings-feedback", "panel-feedback", "panel-full", "panel-sample", "panel-signedout",
      "home-signedout", "home", "space", "space-offload", "space-system", "space-duplicates",
      "space-backups", "space-apps", "space-access", "space-access-drag", "space-confirm",
      "activity", "setup-choices", "setup-own-bucket", "own-move", "own-move-paused",
      "own-move-back", "recovery"};
  const auto& known = ShotTable::names();
  for (const std::string& name : offered)
    EXPECT_NE(std::find(known.begin(), known.end(), name), known.end()) << name;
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
