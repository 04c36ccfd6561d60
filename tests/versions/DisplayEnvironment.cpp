// One QApplication (QTest's mouse reads it as one) for the whole program, on a private X
// server (Xvfb), so windows under test are real windows that take real clicks. Where Xvfb is
// missing the program runs offscreen and the window tests skip (CI, which has it, fails them
// instead).
#include <gtest/gtest.h>

#include <QApplication>
#include <QQuickWindow>
#include <cstdlib>
#include <memory>

#include "support/PrivateXServer.h"
#include "tests/versions/DisplayEnvironment.h"

namespace display_test {

namespace {

std::unique_ptr<testing_support::PrivateXServer> server;
bool onDisplay = false;

class DisplayEnvironment : public ::testing::Environment {
 public:
  void SetUp() override {
    server = testing_support::PrivateXServer::start(1280, 800);
    onDisplay = server != nullptr;
    if (onDisplay) ::setenv("DISPLAY", server->display().c_str(), 1);
    qputenv("QT_QPA_PLATFORM", onDisplay ? "xcb" : "offscreen");
    QQuickWindow::setGraphicsApi(QSGRendererInterface::Software);
    app_ = std::make_unique<QApplication>(argc_, argv_);
  }
  void TearDown() override {
    app_.reset();
    server.reset();
  }

 private:
  int argc_ = 1;
  char name_[16] = "brevanto-tests";
  char* argv_[2] = {name_, nullptr};
  std::unique_ptr<QApplication> app_;
};

const auto* const environment = ::testing::AddGlobalTestEnvironment(new DisplayEnvironment);

}  // namespace

bool hasDisplay() { return onDisplay; }

}  // namespace display_test

// Qt's own keepings until the process ends, none of them this program's: libdbus's buffer
// (Qt on X reaches the session bus), and what Qt 6.4's software scene graph keeps of an
// image it drew from a theme icon. Full stacks, so the patterns meet Qt's frames only.
extern "C" const char* __asan_default_options() { return "fast_unwind_on_malloc=0"; }
extern "C" const char* __lsan_default_suppressions() {
  return "leak:libdbus-1.so\nleak:QIcon::pixmap\nleak:QSGRenderContext::textureForFactory\n";
}
