/*
 * Runs small shell scripts through the scanner's tool runner, and reads last-used dates from a
 * bookmark file. Scripts are written into two temporary folders that the runner searches in order;
 * its answer is the script's standard output, or nullopt when the tool fails, hangs or cannot be
 * started. A marker file reveals a script that ran when it should not have.
 */
#include <gtest/gtest.h>

#include <chrono>

#include "DriveCore/space/SpaceScanner.h"
#include "space/SpaceTestKit.h"
#include "support/TempDir.h"

using drive::SpaceScanner;
using space_test::writeScript;

namespace {

struct ToolFolders {
  testing_support::TempDir root;
  std::string first = root.file("usr-bin");
  std::string second = root.file("local-bin");
  std::string marker = root.file("started");
  // Members are initialised in the order they are declared, so root must stay above the paths, and
  // both folders above the runner.
  drive::ToolRunner run = SpaceScanner::toolRunner({first, second});
};

TEST(ToolRun, AnswersTheOutputOfAToolThatEndsWithStatusZeroAndNothingOtherwise) {
  ToolFolders folders;
  // Each argument is printed with a bar after it, which shows that spaces, $HOME and ;rm arrive
  // untouched by a shell. The line sent to standard error must not appear in the answer.
  writeScript(folders.first + "/prints", "printf '%s|' \"$@\"; echo >&2 noise");
  writeScript(folders.first + "/fails", "echo partial; exit 1");
  writeScript(folders.first + "/quiet", "exit 0");
  EXPECT_EQ(folders.run("prints", {"a b", "$HOME", ";rm"}), "a b|$HOME|;rm|");
  EXPECT_EQ(folders.run("fails", {}), std::nullopt);
  // Success without output is an empty string, which callers can tell apart from the nullopt of a
  // failure.
  EXPECT_EQ(folders.run("quiet", {}), std::string());
}

TEST(ToolRun, TakesTheFirstFolderThatHoldsTheToolAndStartsNothingWhenNoneDoes) {
  ToolFolders folders;
  writeScript(folders.second + "/tool", "echo second");
  EXPECT_EQ(folders.run("tool", {}), "second\n");
  writeScript(folders.first + "/tool", "echo first");
  // The same runner now finds the newer script, so the folders are looked through again on each
  // call.
  EXPECT_EQ(folders.run("tool", {}), "first\n");

  // Not executable, a folder, or a name that leaves the folders: nothing is started.
  space_test::writeFile(folders.first + "/plain", "touch " + folders.marker);
  std::filesystem::create_directories(folders.first + "/folder");
  // This script is executable and "../outside" does lead to it from the first folder, so only the
  // check on the name keeps it from starting.
  writeScript(folders.root.file("outside"), "touch " + folders.marker);
  for (const std::string tool : {"plain", "folder", "missing", "../outside", ""})
    EXPECT_EQ(folders.run(tool, {}), std::nullopt) << tool;
  EXPECT_FALSE(space_test::exists(folders.marker));
}

TEST(ToolRun, EndsAToolThatHangsAfterTenSecondsEvenWhenItIgnoresTheFirstSignal) {
  ToolFolders folders;
  // The shell ignores SIGTERM and its own child keeps the output pipe open after it dies.
  writeScript(folders.first + "/hangs", "trap '' TERM; echo begun; sleep 40; sleep 40");
  const auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(folders.run("hangs", {}), std::nullopt);
  const auto seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  EXPECT_GE(seconds, 10.0);
  // The upper bound leaves time for the second signal yet stays far below the 40 seconds for which
  // the orphaned sleep could hold the pipe open.
  EXPECT_LT(seconds, 20.0);
}

TEST(LastUsed, TakesTheNewestVisitOrChangeOfTheFilesBookmark) {
  testing_support::TempDir root;
  const std::string xbel = root.file("recently-used.xbel");
  space_test::writeFile(xbel, R"(<?xml version="1.0" encoding="UTF-8"?>
<xbel version="1.0">
  <bookmark href="file:///home/ann/My%20App.desktop" added="2024-01-01T00:00:00Z"
            modified="2024-02-01T00:00:00.5Z" visited="2024-03-01T10:20:30.123456Z"/>
  <bookmark href="file:///home/ann/other" modified="2025-01-01T00:00:00Z"/>
</xbel>)");
  const auto date = SpaceScanner::lastUsedDate("/home/ann/My App.desktop", xbel);
  ASSERT_TRUE(date);
  // The visit is the newest of the three dates, and the value is 2024-03-01 10:20:30 UTC in whole
  // seconds. The path matches only once %20 is decoded to a space.
  EXPECT_EQ(std::chrono::system_clock::to_time_t(*date), 1709288430);
  EXPECT_EQ(SpaceScanner::lastUsedDate("/home/ann/never", xbel), std::nullopt);
  EXPECT_EQ(SpaceScanner::lastUsedDate("/home/ann/other", root.file("missing.xbel")), std::nullopt);
}

}  // namespace
