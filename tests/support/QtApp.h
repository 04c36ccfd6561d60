// The Qt application a test program draws with, on the display it asks for: offscreen, an X
// server of its own, the display its runner gave it, or an X server a fixture started. Qt
// Quick draws in software everywhere (neither CI nor Xvfb has a GPU). A program that names
// QT_APP in tests/CMakeLists.txt gets one for its whole run (QtProgram.cpp), made before the
// first test; a fixture that needs an X server of a size of its own makes one per suite.
// Made, used and ended on the main thread.
#pragma once

#include <cstdlib>
#include <memory>
#include <string>

class QCoreApplication;
namespace testing {
class Environment;
}

namespace testing_support {

class PrivateXServer;

class QtApp {
 public:
  enum class Display {
    offscreen,  // no display at all
    privateX,   // an Xvfb of its own, 1280x800; offscreen where none starts
    given,      // the X or Wayland display the environment names (run-with-display.sh);
                // without one the program ends with a failure rather than skip every test
  };
  struct Options {
    Display display = Display::offscreen;
    // A QApplication (QTest's mouse reads one, menus need one) rather than a QGuiApplication.
    bool widgets = false;
    // QT_QUICK_BACKEND=software in the environment, so that the programs a test starts draw
    // in software too.
    bool softwareForChildren = false;
    // Closing its last window does not quit it: the app under test lives in the tray.
    bool staysWithoutWindows = false;
  };

  explicit QtApp(Options options);
  // On the X server at `xDisplay` (":<n>") that the caller started: DISPLAY names it and
  // WAYLAND_DISPLAY is dropped, for this program and the programs it starts.
  QtApp(const std::string& xDisplay, Options options);
  ~QtApp();
  QtApp(const QtApp&) = delete;
  QtApp& operator=(const QtApp&) = delete;

  // Whether windows are real windows of an X or Wayland server (not offscreen).
  bool onDisplay() const { return onDisplay_; }

  // Options from the words QT_APP takes in tests/CMakeLists.txt: a display (offscreen,
  // private-x, given) and any of widgets, software-for-children, stays-without-windows.
  // Unknown words end the program with a failure.
  static Options parse(const std::string& words);

 private:
  void make(const Options& options);

  std::unique_ptr<PrivateXServer> server_;
  bool onDisplay_ = false;
  int argc_ = 1;
  std::string name_;
  char* argv_[2] = {nullptr, nullptr};
  std::unique_ptr<QCoreApplication> app_;
};

// The program's own application for its whole run, from QT_APP's words (QtProgram.cpp).
::testing::Environment* programEnvironment(const char* words);
// Whether the program's own application draws on a display; false without one.
bool programHasDisplay();

}  // namespace testing_support

// In a test of a program whose QT_APP is private-x: skips where no Xvfb started, and fails in
// CI, which has one.
#define REQUIRE_DISPLAY_OR_SKIP()                                                         \
  do {                                                                                    \
    if (!::testing_support::programHasDisplay()) {                                        \
      const char* ci_ = std::getenv("CI");                                                \
      if (ci_ != nullptr && std::string(ci_) == "true") FAIL() << "Xvfb is needed in CI"; \
      GTEST_SKIP() << "no Xvfb here";                                                     \
    }                                                                                     \
  } while (false)
