// One QApplication for the whole test program on the X display run-with-display.sh gives it (the
// app's windows are real X windows), or on the Wayland display a real-desktop session gave its
// child, made before any test runs. The app lives in the tray: closing its windows does not end
// it.
#include <gtest/gtest.h>

#include <QApplication>
#include <QQuickWindow>
#include <cstdio>
#include <cstdlib>
#include <memory>

#include "Brevanto/shell/DisplayStart.h"

namespace {

class DisplayEnvironment : public ::testing::Environment {
 public:
  void SetUp() override {
    // A Wayland display is only ever given to a child the real-desktop session starts on a
    // compositor of its own.
    const char* wayland = std::getenv("WAYLAND_DISPLAY");
    const char* display = std::getenv("DISPLAY");
    if (wayland != nullptr && *wayland != '\0') {
      qputenv("QT_QPA_PLATFORM", "wayland");
    } else if (display == nullptr || *display == '\0') {
      // A failed environment would only skip the tests: end with a failure instead.
      std::fprintf(stderr, "no X display: run under tests/setup/windows/run-with-display.sh\n");
      std::exit(1);
    } else {
      qputenv("QT_QPA_PLATFORM", "xcb");
    }
    // Xvfb has no GPU: Qt Quick draws in software, as on such a desktop.
    QQuickWindow::setGraphicsApi(QSGRendererInterface::Software);
    // As the app makes its own: on a compositor without a seat, too.
    app_ = brevanto::makeWindowedApplication(argc_, argv_);
    app_->setQuitOnLastWindowClosed(false);
  }
  void TearDown() override { app_.reset(); }

 private:
  int argc_ = 1;
  char name_[20] = "test_setup_windows";
  char* argv_[2] = {name_, nullptr};
  std::unique_ptr<QApplication> app_;
};

const auto* const environment = ::testing::AddGlobalTestEnvironment(new DisplayEnvironment);

}  // namespace
