// The main window's shots draw at the window's size in both looks without a QML warning.
#include <gtest/gtest.h>

#include <QImage>
#include <mutex>

#include "Brevanto/home/HomeShots.h"
#include "Brevanto/shell/ScreenRenderer.h"

namespace brevanto::home {
namespace {

std::mutex warningsLock;  // guards warnings
std::vector<std::string> warnings;

// Qt takes a plain function here, so the text goes to a global rather than a captured list.
// Everything above info level is kept, critical messages too, and the lock covers messages logged
// from another thread.
void collect(QtMsgType type, const QMessageLogContext&, const QString& message) {
  if (type == QtDebugMsg || type == QtInfoMsg) return;
  std::lock_guard guard(warningsLock);
  warnings.push_back(message.toStdString());
}

TEST(HomeShots, EveryStateDrawsAtTheWindowsSize) {
  for (const std::string& name : homeShotNames()) {
    for (const bool dark : {false, true}) {
      auto shot = homeShot(name);
      ASSERT_TRUE(shot);
      warnings.clear();
      // Installed only around the draw, after the ASSERT that could leave the test early, so the
      // previous handler is back before the checks run.
      const QtMessageHandler previous = qInstallMessageHandler(collect);
      ViewContext context;
      context.dark = dark;
      context.commandRun = true;
      const QImage image = ScreenRenderer::draw(shot->view, shot->properties, context, 1.0);
      qInstallMessageHandler(previous);
      EXPECT_EQ(image.size(), QSize(1100, 690)) << name;
      for (const auto& warning : warnings) ADD_FAILURE() << name << ": " << warning;
    }
  }
}

}  // namespace
}  // namespace brevanto::home
