// How the app meets the desktop it starts on: the one line it ends with when no platform
// starts, made from Qt's words, and the seat it asks a real Wayland compositor about (weston
// without one, headless; weston with one, on an X server of the test's own).
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <thread>

#include "Brevanto/shell/DisplayStart.h"
#include "support/ChildProcess.h"
#include "support/PrivateXServer.h"
#include "support/TempDir.h"

namespace {

using namespace std::chrono_literals;
using testing_support::ChildProcess;

TEST(DisplayStart, TheLineSaysWhyEachPlatformFailedInOneSentence) {
  const struct {
    std::vector<std::string> reasons;
    std::string line;
  } cases[] = {
      // Qt tries Wayland, then X, in a Wayland session. (Each reason alone, and none at all,
      // is what the built app's start is tested with.)
      {{"Failed to create wl_display (No such file or directory)",
        "could not connect to display :7"},
       "Brevanto: cannot open a window: failed to create wl_display (No such file or directory); "
       "could not connect to display :7"},
      {{"Could not find the Qt platform plugin \"wayland\" in \"\""},
       "Brevanto: cannot open a window: Qt's Wayland platform is not installed (the package "
       "qt6-wayland)"},
      {{"Could not find the Qt platform plugin \"wayland-egl\" in \"/nowhere\""},
       "Brevanto: cannot open a window: Qt's Wayland platform is not installed (the package "
       "qt6-wayland)"},
      {{"Could not find the Qt platform plugin \"vnx\" in \"\""},
       "Brevanto: cannot open a window: Qt has no platform named \"vnx\""},
      // A name at the start keeps its capitals.
      {{"XDG_RUNTIME_DIR is invalid"},
       "Brevanto: cannot open a window: XDG_RUNTIME_DIR is invalid"},
  };
  for (const auto& c : cases) EXPECT_EQ(brevanto::windowlessLine(c.reasons), c.line);
}

// Polls `answer` every 50 ms until it gives a value or `limit` passes.
std::optional<bool> firstAnswer(const std::function<std::optional<bool>()>& answer,
                                std::chrono::milliseconds limit) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  while (true) {
    if (auto given = answer()) return given;
    if (std::chrono::steady_clock::now() > deadline) return std::nullopt;
    std::this_thread::sleep_for(50ms);
  }
}

// weston on `backend`, its socket in a runtime folder of its own; what the compositor answers
// about its seat.
std::optional<bool> seatOf(const std::string& backend, const std::string& display) {
  testing_support::TempDir runtime;
  ::chmod(runtime.path().c_str(), 0700);
  std::vector<std::string> argv = {"/usr/bin/env", "XDG_RUNTIME_DIR=" + runtime.path()};
  if (!display.empty()) argv.push_back("DISPLAY=" + display);
  for (const std::string& word :
       {std::string("weston"), "--backend=" + backend, std::string("--socket=wayland-seat"),
        std::string("--idle-time=0"), "--log=" + runtime.file("weston.log")})
    argv.push_back(word);
  ChildProcess weston(argv, true);
  // The socket is named by its path: the answer must not depend on this process's runtime
  // folder.
  const std::string socket = runtime.file("wayland-seat");
  return firstAnswer([&] { return brevanto::waylandHasSeat(socket); }, 30s);
}

TEST(DisplayStart, AskedOfARealCompositorWhetherItHasASeat) {
  testing_support::TempDir nowhere;
  EXPECT_EQ(brevanto::waylandHasSeat(nowhere.file("wayland-0")), std::nullopt);
  EXPECT_EQ(seatOf("headless-backend.so", ""), std::optional<bool>(false));
  std::string why;
  const auto x = testing_support::PrivateXServer::start(640, 480, &why);
  ASSERT_NE(x, nullptr) << why;
  // On X, weston takes the X server's keyboard and pointer as its seat.
  EXPECT_EQ(seatOf("x11-backend.so", x->display()), std::optional<bool>(true));
}

}  // namespace
