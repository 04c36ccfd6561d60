// The built app on an X server without a tray: the start opens the main window, a later
// launch keeps to that one window, and Ctrl+Alt+Space brings up the search window and away.
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <thread>

#include "support/ChildProcess.h"
#include "support/PrivateXServer.h"
#include "support/TempDir.h"

namespace {

using testing_support::ChildProcess;

// Standard output of a shell command.
std::string output(const std::string& command) {
  std::string out;
  std::unique_ptr<FILE, int (*)(FILE*)> pipe(popen(command.c_str(), "r"), pclose);
  if (!pipe) return out;
  char buffer[256];
  while (fgets(buffer, sizeof buffer, pipe.get()) != nullptr) out += buffer;
  return out;
}

// Up to a minute: a sanitized app starting on a busy two-core machine takes its time.
bool waitFor(const std::function<bool()>& done) {
  for (int i = 0; i < 1200; ++i) {
    if (done()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  return false;
}

class NoTrayDesktop : public testing::Test {
 protected:
  void SetUp() override {
    if (access("/usr/bin/Xvfb", X_OK) != 0 || access("/usr/bin/xdotool", X_OK) != 0)
      GTEST_SKIP() << "no Xvfb or xdotool";
    std::string why;
    server_ = testing_support::PrivateXServer::start(1400, 900, &why);
    ASSERT_TRUE(server_) << why;
    display_ = server_->display();
  }
  std::vector<std::string> app(const std::vector<std::string>& arguments = {}) {
    std::vector<std::string> argv = {"/usr/bin/env",  "-i", "HOME=" + home_.path(),
                                     "XDG_RUNTIME_DIR=" + home_.file("run"),
                                     "BREVANTO_SECRET_STORE=file", "PATH=/usr/bin:/bin",
                                     "DISPLAY=" + display_};
    for (const char* name : {"ASAN_OPTIONS", "UBSAN_OPTIONS"})
      if (const char* value = std::getenv(name)) argv.push_back(std::string(name) + "=" + value);
    argv.push_back(std::string(BREVANTO_BINARY_DIR) + "/Brevanto/Brevanto");
    argv.insert(argv.end(), arguments.begin(), arguments.end());
    return argv;
  }
  // The visible windows titled exactly with the app's name: the main window and the search
  // window carry it.
  std::vector<std::string> windows(const std::string& title = "Brevanto") {
    const std::string ids =
        output("DISPLAY=" + display_ + " xdotool search --onlyvisible --name '^" + title +
               "$' 2>/dev/null");
    std::vector<std::string> list;
    std::string line;
    for (char c : ids) {
      if (c == '\n') {
        if (!line.empty()) list.push_back(line);
        line.clear();
      } else {
        line += c;
      }
    }
    return list;
  }
  // The window that has the keyboard.
  std::string focused() {
    std::string id = output("DISPLAY=" + display_ + " xdotool getwindowfocus 2>/dev/null");
    if (!id.empty() && id.back() == '\n') id.pop_back();
    return id;
  }

  std::unique_ptr<testing_support::PrivateXServer> server_;
  std::string display_;
  testing_support::TempDir home_;
};

TEST_F(NoTrayDesktop, StartOpensTheMainWindowAndTheHotKeyTheSearch) {
  ChildProcess first(app(), true);
  // Taken from the answer that showed it: xdotool's search can come back empty while the
  // app is still making and dropping its helper windows.
  std::string main;
  ASSERT_TRUE(waitFor([&] {
    const auto now = windows();
    if (now.size() == 1) main = now.front();
    return now.size() == 1;
  })) << "no main window";
  // With no drive and no account the set-up window follows a moment later and takes the
  // keyboard, which hides a search window shown before it: the hot key waits for it.
  ASSERT_TRUE(waitFor([&] {
    const auto setup = windows("Set Up Brevanto");
    return setup.size() == 1 && focused() == setup.front();
  })) << "no set-up window with the keyboard";
  // Ctrl+Alt+Space reaches the search window.
  ASSERT_EQ(std::system(("DISPLAY=" + display_ + " xdotool key ctrl+alt+space").c_str()), 0);
  EXPECT_TRUE(waitFor([&] { return windows().size() == 2; })) << "no search window";
  ASSERT_EQ(std::system(("DISPLAY=" + display_ + " xdotool key ctrl+alt+space").c_str()), 0);
  EXPECT_TRUE(waitFor([&] { return windows().size() == 1; })) << "the search stayed";

  // A later launch hands over to the running app, which brings its one main window forward.
  // (Closing it would need a window manager, which this desktop does not have.)
  std::string out;
  EXPECT_EQ(ChildProcess(app(), true).wait(&out), 0) << out;
  EXPECT_TRUE(waitFor([&] { return windows() == std::vector<std::string>{main}; }));
  kill(first.pid(), SIGTERM);
  first.wait(&out);
}

}  // namespace
