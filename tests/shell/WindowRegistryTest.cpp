/*
 * Exercises the window registry against a recording host and the delayed opening of set-up against
 * a clock moved by hand, so no real window or waiting is involved. The registry has the host
 * create a window that does not exist yet and then raises it, and the host logs both steps. The
 * start-up cases call begin once and then poll as the clock advances.
 */
#include <gtest/gtest.h>

#include <set>

#include "Brevanto/shell/LabelStart.h"
#include "Brevanto/shell/WindowRegistry.h"
#include "DriveCore/platform/ManualClock.h"

using brevanto::LabelStart;
using brevanto::WindowRegistry;
using brevanto::WindowSpec;
using namespace std::chrono_literals;

namespace {

// Marks an id as open when it is created, so exists answers true until a test clears the set. With
// failing set, create returns false before it records anything.
struct RecordingHost : brevanto::WindowHost {
  std::set<std::string> open;
  std::vector<std::string> made, raised;
  bool failing = false;
  bool create(const WindowSpec& spec) override {
    if (failing) return false;
    made.push_back(spec.id);
    open.insert(spec.id);
    return true;
  }
  bool exists(const std::string& id) const override { return open.count(id) > 0; }
  void raise(const std::string& id) override { raised.push_back(id); }
};

TEST(WindowRegistryTest, OpensEachWindowOnceAndRaisesItAfterwards) {
  RecordingHost host;
  WindowRegistry registry(host, WindowRegistry::appWindows("Drive"));
  EXPECT_TRUE(registry.open("settings"));
  EXPECT_TRUE(registry.open("settings"));
  EXPECT_EQ(host.made, std::vector<std::string>{"settings"});
  // The first open raises the window too, so two requests give one creation and two raises.
  EXPECT_EQ(host.raised, (std::vector<std::string>{"settings", "settings"}));

  host.open.clear();  // the user closed it: the next request makes it again
  EXPECT_TRUE(registry.open("settings"));
  EXPECT_EQ(host.made.size(), 2u);

  EXPECT_FALSE(registry.open("nowhere"));
  host.failing = true;
  EXPECT_FALSE(registry.open("main"));
  // The three raises belong to the three successful opens of settings; neither the unknown id nor
  // the failed creation added one.
  EXPECT_EQ(host.raised.size(), 3u);
}

TEST(WindowRegistryTest, WindowsCarryTheirTitlesAndTheMainWindowsSize) {
  RecordingHost host;
  WindowRegistry registry(host, WindowRegistry::appWindows("Drive"));
  EXPECT_EQ(registry.spec("setup")->title, "Set Up Drive");
  EXPECT_EQ(registry.spec("main")->title, "Drive");
  EXPECT_EQ(registry.spec("settings")->title, "Drive Settings");
  EXPECT_EQ(registry.spec("recovery")->title, "Recovery Code");
  const WindowSpec& main = *registry.spec("main");
  // The first size; the smallest fits small screens (WindowChromeTest).
  EXPECT_EQ(std::tie(main.width, main.height, main.minWidth, main.minHeight),
            std::make_tuple(1100, 690, WindowRegistry::kSmallestWidth,
                            WindowRegistry::kSmallestHeight));
  EXPECT_TRUE(main.resizable);

  EXPECT_EQ(WindowRegistry::windowForRequest("com.orvane.drive.showMainWindow"), "main");
  EXPECT_EQ(WindowRegistry::windowForRequest("com.orvane.drive.showSettings"), "settings");
  EXPECT_EQ(WindowRegistry::windowForRequest("AccountWantsSignIn"), "setup");
  EXPECT_EQ(WindowRegistry::windowForRequest("showmainwindow"), std::nullopt);
}

TEST(LabelStartTest, SetUpOpensAfterTheWaitWhenNoDriveOrNoAccount) {
  struct Case {
    bool commandRun, hasDrive, signedIn, opens;
  };
  // The fields are commandRun, hasDrive, signedIn and opens: set-up opens unless drive and account
  // are both there, and a command run keeps it shut even when both are missing.
  for (const Case c : {Case{false, false, false, true}, Case{false, true, false, true},
                       Case{false, false, true, true}, Case{false, true, true, false},
                       Case{true, false, false, false}}) {
    drive::ManualClock clock;
    int opened = 0;
    LabelStart start(clock, [&] { ++opened; });
    const auto wait = start.begin(c.commandRun, c.hasDrive, c.signedIn);
    EXPECT_EQ(wait.has_value(), c.opens);
    // The wait is 400 ms: at 399 poll still refuses, and one more millisecond makes it due.
    clock.advance(399ms);
    EXPECT_FALSE(start.poll());
    clock.advance(1ms);
    EXPECT_EQ(start.poll(), c.opens);
    EXPECT_FALSE(start.poll());  // once
    EXPECT_EQ(opened, c.opens ? 1 : 0);
  }
}

}  // namespace
