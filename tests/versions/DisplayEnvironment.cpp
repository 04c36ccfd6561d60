// One QApplication (QTest's mouse reads it as one) for the whole program, on a private X
// server (Xvfb), so windows under test are real windows that take real clicks. Where Xvfb is missing the program runs
// offscreen and the window tests skip (CI, which has it, fails them instead).
#include <gtest/gtest.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <QApplication>
#include <QQuickWindow>
#include <chrono>
#include <cstdlib>
#include <memory>
#include <string>
#include <thread>

#include "tests/versions/DisplayEnvironment.h"

namespace display_test {

namespace {

pid_t server = 0;
bool onDisplay = false;

bool startServer() {
  if (::access("/usr/bin/Xvfb", X_OK) != 0) return false;
  // A display number of this process's own.
  const std::string display = ":" + std::to_string(90 + ::getpid() % 800);
  server = ::fork();
  if (server == 0) {
    // The server ends with the program, also when a test crashes, and holds none of its output.
    ::prctl(PR_SET_PDEATHSIG, SIGTERM);
    const int nothing = ::open("/dev/null", O_RDWR);
    ::dup2(nothing, 1);
    ::dup2(nothing, 2);
    ::execl("/usr/bin/Xvfb", "Xvfb", display.c_str(), "-screen", "0", "1280x800x24", "-nolisten",
            "tcp", static_cast<char*>(nullptr));
    ::_exit(127);
  }
  if (server < 0) return false;
  const std::string socket = "/tmp/.X11-unix/X" + display.substr(1);
  for (int i = 0; i < 100; ++i) {
    if (::access(socket.c_str(), F_OK) == 0) {
      ::setenv("DISPLAY", display.c_str(), 1);
      return true;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  return false;
}

class DisplayEnvironment : public ::testing::Environment {
 public:
  void SetUp() override {
    onDisplay = startServer();
    qputenv("QT_QPA_PLATFORM", onDisplay ? "xcb" : "offscreen");
    QQuickWindow::setGraphicsApi(QSGRendererInterface::Software);
    app_ = std::make_unique<QApplication>(argc_, argv_);
  }
  void TearDown() override {
    app_.reset();
    if (server > 0) {
      ::kill(server, SIGTERM);
      ::waitpid(server, nullptr, 0);
    }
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
