// Which command a launch runs, and which launches are command runs.
#include <gtest/gtest.h>

#include "Brevanto/manager/LaunchOptions.h"

namespace {

using brevanto::LaunchChoice;
using brevanto::LaunchCommand;
using Args = std::vector<std::string>;

Args launch(Args rest) {
  rest.insert(rest.begin(), "/usr/bin/Brevanto");
  return rest;
}

TEST(LaunchDispatch, TriesTheCommandsInTheirFixedOrder) {
  struct Case {
    Args arguments;
    LaunchChoice expected;
  };
  const std::vector<Case> cases = {
      {{}, {LaunchCommand::normalStart, "", ""}},
      {{"--unmount", "--check-storage"}, {LaunchCommand::checkStorage, "--check-storage", ""}},
      // Model probes follow their own list, not the order of the arguments.
      {{"--suggest-tidy", "/f", "--suggest-name", "/a.txt"},
       {LaunchCommand::modelProbe, "--suggest-name", "/a.txt"}},
      // A probe without a value is skipped for the next one that has one.
      {{"--rule", "--suggest-name"}, {LaunchCommand::modelProbe, "--rule", "--suggest-name"}},
      {{"--inside-try", "/d", "--suggest-look", "/f"},
       {LaunchCommand::insideTry, "--inside-try", "/d"}},
      // "--keep" takes "--disk-map" as its value, and the disk map still comes first.
      {{"--keep", "--disk-map"}, {LaunchCommand::diskMap, "--disk-map", ""}},
      {{"--forget-test-drive", "--disk-map"}, {LaunchCommand::diskMap, "--disk-map", ""}},
      {{"--render", "home", "/out.png"}, {LaunchCommand::render, "--render", "home"}},
      {{"--render", "home", "--unmount"}, {LaunchCommand::render, "--render", "home"}},
      {{"--render", "home"}, {LaunchCommand::normalStart, "", ""}},
      {{"--unmount", "--render", "home"}, {LaunchCommand::unmount, "--unmount", ""}},
      {{"--free-up", "caches", "--sweep-storage"}, {LaunchCommand::freeUp, "--free-up", "caches"}},
      {{"--storage-report", "--sweep-storage"},
       {LaunchCommand::sweepStorage, "--sweep-storage", ""}},
      {{"--move-to-account", "--dry", "--storage-report"},
       {LaunchCommand::moveToAccount, "--move-to-account", ""}},
      {{"--keep", "/a", "--unkeep", "/b"}, {LaunchCommand::keep, "--keep", "/a"}},
      // The last argument has no value: treated as absent, the next steps are tried.
      {{"--unkeep", "/b", "--keep"}, {LaunchCommand::unkeep, "--unkeep", "/b"}},
      {{"--keep"}, {LaunchCommand::normalStart, "", ""}},
      // Only the first occurrence counts, even when a later one has a value.
      {{"--upload-speed", "4", "--upload-speed", "9"},
       {LaunchCommand::uploadSpeed, "--upload-speed", "4"}},
      {{"--tray-drop", "/f", "--into", "x"}, {LaunchCommand::trayDrop, "--tray-drop", "/f"}},
      {{"--Unmount"}, {LaunchCommand::normalStart, "", ""}},
      {{"--unmount=1"}, {LaunchCommand::normalStart, "", ""}},
      {{"--create-test-drive", "--exit-after-mount"}, {LaunchCommand::normalStart, "", ""}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(brevanto::chooseLaunchCommand(launch(c.arguments)), c.expected)
        << testing::PrintToString(c.arguments);
  }
}

TEST(LaunchDispatch, CommandRunsAreWholeArgumentsOfTheTable) {
  const std::vector<std::pair<Args, bool>> cases = {
      {{"--render", "home"}, true},
      {{"--move-to-account", "--dry"}, false},
      {{"--upload-speed=3"}, false},
      {{"--with-model"}, false},
      {{"--keep"}, true},
      {{"--second-mac"}, true},
      {{"--DISK-MAP"}, false},
      {{}, false},
  };
  for (const auto& [arguments, expected] : cases)
    EXPECT_EQ(brevanto::isCommandRun(launch(arguments)), expected)
        << testing::PrintToString(arguments);
  EXPECT_EQ(brevanto::commandOptions().size(), 25u);
}

TEST(LaunchDispatch, LaunchArgumentTakesTheValueAfterTheFirstOccurrence) {
  EXPECT_EQ(brevanto::launchArgument(launch({"--into"}), "--into"), std::nullopt);
  EXPECT_EQ(brevanto::launchArgument(launch({"--into", "a", "--into", "b"}), "--into"), "a");
  EXPECT_EQ(brevanto::launchArgument(launch({"x"}), "--into"), std::nullopt);
}

TEST(LaunchDispatch, TheMoveToAccountRunIsChosenByItsModifiers) {
  using brevanto::MoveMode;
  const std::vector<std::pair<Args, MoveMode>> cases = {
      {{"--move-to-account"}, MoveMode::copyAndCheck},
      {{"--move-to-account", "--dry"}, MoveMode::dryRun},
      {{"--move-to-account", "--finish"}, MoveMode::copyCheckAndSwitch},
      {{"--finish", "--move-to-account", "--dry"}, MoveMode::dryRun},
      {{"--move-to-account", "--dry=yes"}, MoveMode::copyAndCheck},
  };
  for (const auto& [arguments, expected] : cases)
    EXPECT_EQ(brevanto::moveModeOf(launch(arguments)), expected)
        << testing::PrintToString(arguments);
}

}  // namespace
