/*
 * Picks the display platform through environment variables, then builds the Qt application, which
 * reads them as it is constructed. Both constructors therefore end in make(). For a whole test
 * program, programEnvironment() parses the words and returns a GoogleTest environment that creates
 * the application in SetUp() and destroys it in TearDown(). programApp points to it between the
 * two, for programHasDisplay().
 */
#include "support/QtApp.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QGuiApplication>
#include <QQuickWindow>
#include <cerrno>
#include <cstdio>
#include <sstream>

#include "Brevanto/shell/DisplayStart.h"
#include "support/PrivateXServer.h"

namespace testing_support {

namespace {

const QtApp* programApp = nullptr;

[[noreturn]] void endProgram(const std::string& why) {
  // A failed environment would only skip the tests: end with a failure instead.
  std::fprintf(stderr, "%s\n", why.c_str());
  std::exit(1);
}

// The program's one application, made before its first test and ended after its last.
class ProgramEnvironment : public ::testing::Environment {
 public:
  explicit ProgramEnvironment(QtApp::Options options) : options_(options) {}
  void SetUp() override {
    app_ = std::make_unique<QtApp>(options_);
    programApp = app_.get();
  }
  void TearDown() override {
    // Cleared first, so that programHasDisplay() cannot reach an application that is being
    // destroyed.
    programApp = nullptr;
    app_.reset();
  }

 private:
  QtApp::Options options_;
  std::unique_ptr<QtApp> app_;
};

}  // namespace

QtApp::QtApp(Options options) {
  switch (options.display) {
    case Display::offscreen:
      qputenv("QT_QPA_PLATFORM", "offscreen");
      break;
    case Display::privateX:
      server_ = PrivateXServer::start(1280, 800);
      // When no server starts, the program still runs, but offscreen and with onDisplay() false,
      // which is what lets tests skip.
      onDisplay_ = server_ != nullptr;
      if (onDisplay_) ::setenv("DISPLAY", server_->display().c_str(), 1);
      qputenv("QT_QPA_PLATFORM", onDisplay_ ? "xcb" : "offscreen");
      break;
    case Display::given: {
      // A Wayland display is only ever given to a child that a real-desktop session starts
      // on a compositor of its own.
      const char* wayland = std::getenv("WAYLAND_DISPLAY");
      const char* x = std::getenv("DISPLAY");
      // Wayland wins when both variables are set, and an empty value counts as unset.
      if (wayland != nullptr && *wayland != '\0') {
        qputenv("QT_QPA_PLATFORM", "wayland");
      } else if (x != nullptr && *x != '\0') {
        qputenv("QT_QPA_PLATFORM", "xcb");
      } else {
        endProgram("no X display: run under tests/setup/windows/run-with-display.sh");
      }
      onDisplay_ = true;
      break;
    }
  }
  make(options);
}

QtApp::QtApp(const std::string& xDisplay, Options options) : onDisplay_(true) {
  ::setenv("DISPLAY", xDisplay.c_str(), 1);
  ::unsetenv("WAYLAND_DISPLAY");
  qputenv("QT_QPA_PLATFORM", "xcb");
  make(options);
}

void QtApp::make(const Options& options) {
  if (options.softwareForChildren) qputenv("QT_QUICK_BACKEND", "software");
  // This sets the renderer of this process alone, and must come before the first Quick window is
  // shown; the variable above is what child programs inherit.
  QQuickWindow::setGraphicsApi(QSGRendererInterface::Software);
  name_ = program_invocation_short_name;
  // Qt keeps references to argc and argv for the application's life, so both are members, and
  // name_ must not change while argv_ points into it.
  argv_[0] = name_.data();
  if (options.widgets) {
    // As the app makes its own: on a compositor without a seat, too.
    app_ = brevanto::makeWindowedApplication(argc_, argv_);
  } else {
    app_ = std::make_unique<QGuiApplication>(argc_, argv_);
  }
  if (options.staysWithoutWindows) QGuiApplication::setQuitOnLastWindowClosed(false);
}

QtApp::~QtApp() {
  // The application goes first, since it is a client of the server and must disconnect while that
  // still runs.
  app_.reset();
  server_.reset();
}

// "private-x widgets" gives privateX with widgets set and the other options off. The order of the
// words is free, but exactly one display must be among them, so an empty string ends the program.
QtApp::Options QtApp::parse(const std::string& words) {
  Options options;
  std::istringstream in(words);
  bool displayNamed = false;
  for (std::string word; in >> word;) {
    if (word == "offscreen" || word == "private-x" || word == "given") {
      // Naming the same display twice ends the program too.
      if (displayNamed) endProgram("QT_APP names two displays: " + words);
      displayNamed = true;
      options.display = word == "offscreen"   ? Display::offscreen
                        : word == "private-x" ? Display::privateX
                                              : Display::given;
    } else if (word == "widgets") {
      options.widgets = true;
    } else if (word == "software-for-children") {
      options.softwareForChildren = true;
    } else if (word == "stays-without-windows") {
      options.staysWithoutWindows = true;
    } else {
      endProgram("QT_APP does not know \"" + word + "\": " + words);
    }
  }
  if (!displayNamed) endProgram("QT_APP names no display: " + words);
  return options;
}

::testing::Environment* programEnvironment(const char* words) {
  // GoogleTest takes ownership once this is registered. Only the words are parsed here; the
  // application waits for SetUp().
  return new ProgramEnvironment(QtApp::parse(words));
}

// Also false before SetUp(), after TearDown() and when a private server failed to start.
bool programHasDisplay() { return programApp != nullptr && programApp->onDisplay(); }

}  // namespace testing_support
