// The built app, run as a user would: render runs offscreen with no display, and a second
// ordinary launch that hands its URL to the running app, without a display of its own. Each run
// has a home of its own.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <QImage>
#include <filesystem>
#include <thread>

#include "support/ChildProcess.h"
#include "support/TempDir.h"

namespace {

using testing_support::ChildProcess;

class AppLaunch : public testing::Test {
 protected:
  std::vector<std::string> command(const std::vector<std::string>& arguments,
                                   const std::vector<std::string>& environment = {}) {
    std::vector<std::string> argv = {"/usr/bin/env",
                                     "-i",
                                     "HOME=" + home_.path(),
                                     "XDG_RUNTIME_DIR=" + home_.file("run"),
                                     "BREVANTO_SECRET_STORE=file",
                                     "PATH=/usr/bin:/bin"};
    argv.insert(argv.end(), environment.begin(), environment.end());
    for (const char* name : {"ASAN_OPTIONS", "UBSAN_OPTIONS"})
      if (const char* value = std::getenv(name)) argv.push_back(std::string(name) + "=" + value);
    argv.push_back(std::string(BREVANTO_BINARY_DIR) + "/Brevanto/Brevanto");
    argv.insert(argv.end(), arguments.begin(), arguments.end());
    return argv;
  }
  // Exit status; standard output and error together in `output`.
  int run(const std::vector<std::string>& arguments, std::string* output) {
    ChildProcess app(command(arguments), true);
    return app.wait(output);
  }

  testing_support::TempDir home_;
};

TEST_F(AppLaunch, RenderWritesThePictureAtOneAndTwoPixelsPerPoint) {
  std::string one, two, unknown;
  EXPECT_EQ(run({"--render", "menu-icons", home_.file("one.png")}, &one), 0);
  EXPECT_EQ(run({"--render", "menu-icons", home_.file("two.png"), "--scale", "2"}, &two), 0);
  EXPECT_EQ(run({"--render", "what-is-this", home_.file("panel.png")}, &unknown), 0);
  // One line each, nothing on standard error.
  EXPECT_EQ(one, "rendered menu-icons\n");
  EXPECT_EQ(two, "rendered menu-icons\n");
  EXPECT_EQ(unknown, "rendered what-is-this\n");
  const QImage a(QString::fromStdString(home_.file("one.png")));
  const QImage b(QString::fromStdString(home_.file("two.png")));
  ASSERT_FALSE(a.isNull());
  EXPECT_EQ(b.size(), a.size() * 2);
  EXPECT_FALSE(QImage(QString::fromStdString(home_.file("panel.png"))).isNull());
}

TEST_F(AppLaunch, RenderIntoAMissingFolderStillPrintsTheLineAndEndsWithOne) {
  std::string out;
  EXPECT_EQ(run({"--render", "recovery", home_.file("nowhere/x.png")}, &out), 1);
  EXPECT_EQ(out, "rendered recovery\n");
  EXPECT_FALSE(std::filesystem::exists(home_.file("nowhere")));
}

// The first launch opens its windows where nothing shows them; the second needs no display to
// hand its link over.
TEST_F(AppLaunch, SecondLaunchHandsItsUrlToTheFirstAndEnds) {
  ChildProcess first(command({}, {"QT_QPA_PLATFORM=offscreen"}), true);
  // The first launch is ready once its socket exists (bounded wait on that condition).
  const std::string socket = home_.file("run/com.orvane.drive/app.socket");
  for (int i = 0; i < 6000 && !std::filesystem::exists(socket); ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  ASSERT_TRUE(std::filesystem::exists(socket));

  // Without a running app the second launch would stay running itself; it ends at once.
  std::string out;
  EXPECT_EQ(run({"dodadoruder://settings"}, &out), 0);
  EXPECT_EQ(out, "");
  EXPECT_TRUE(std::filesystem::exists(socket));  // the first one still serves
}

// Started from a terminal, the app's diagnostics also come out on standard error (here a
// pseudo-terminal of util-linux's script), as the system log's lines. (On a pipe, as from the
// desktop or a test, they go to the system log alone: the other launches here print nothing.)
TEST_F(AppLaunch, OnATerminalItsDiagnosticsAlsoComeOutOnStandardError) {
  std::string line;
  for (const std::string& word : command({}, {"QT_QPA_PLATFORM=offscreen"}))
    line += (line.empty() ? "exec '" : " '") + word + "'";
  ChildProcess terminal({"script", "--quiet", "--return", "--command", line, "/dev/null"}, true);
  // The start logs whether the search shortcut could be registered (offscreen: never).
  const auto logged = terminal.waitForLine("search shortcut ", std::chrono::seconds(60));
  ASSERT_TRUE(logged.has_value()) << "nothing of the app's log reached the terminal";
  EXPECT_NE(logged->find("com.orvane.drive["), std::string::npos) << *logged;
}

}  // namespace
