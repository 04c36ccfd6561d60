/*
 * Tests running an external tool to its end and turning its outcome into success or an exception.
 * Small shell scripts stand for the tool, each written to a temporary folder. A tool that fails
 * gives SpaceCleanError, one that cannot be launched gives std::system_error, and one that
 * succeeds under a cancelled token gives CancelledError.
 */
#include <gtest/gtest.h>
#include <signal.h>

#include <chrono>
#include <system_error>
#include <thread>

#include "DriveCore/appbackup/ToolRun.h"
#include "DriveCore/space/SpaceCleanError.h"
#include "space/SpaceTestKit.h"
#include "support/TempDir.h"

using drive::CancellationToken;
using drive::runTool;
using drive::SpaceCleanError;
using space_test::writeScript;

namespace {

// Only SpaceCleanError becomes text; an exception of another type passes through and fails the
// test that called this.
std::string failureOf(const std::string& tool, const std::vector<std::string>& arguments = {}) {
  CancellationToken cancel;
  try {
    runTool(tool, arguments, cancel);
  } catch (const SpaceCleanError& error) {
    return error.description();
  }
  return "(succeeded)";
}

TEST(ToolRun, PassesArgumentsAsGivenAndSucceedsOnStatusZeroWhateverTheErrorStreamHolds) {
  testing_support::TempDir root;
  const std::string seen = root.file("seen");
  // Each argument is printed with a bar after it, so the boundaries between arguments show. The
  // 200000 bytes on standard output exceed the usual 64 KiB of a Linux pipe, so the script would
  // hang if that output went to a pipe nobody drained.
  writeScript(root.file("tool"),
              "printf '%s|' \"$@\" > '" + seen + "'; echo noise >&2; head -c 200000 /dev/zero");
  CancellationToken cancel;
  runTool(root.file("tool"), {"a b", "$HOME", ";rm -rf x", "*"}, cancel);
  // An unexpanded $HOME and * show that no shell interprets the arguments.
  EXPECT_EQ(space_test::readFile(seen), "a b|$HOME|;rm -rf x|*|");
}

TEST(ToolRun, NamesTheToolAndItsTrimmedErrorTextOrItsStatus) {
  testing_support::TempDir root;
  const std::string thousand(1000, 'e');
  // The message uses the error text trimmed at both ends and cut to 300 characters; if only white
  // space is left, the status takes its place. Bytes that are not UTF-8 each become U+FFFD,
  // written here as EF BF BD. A tool ended by a signal reports the signal's number, so kill -9
  // reads as status 9.
  struct Case {
    std::string body;
    std::string message;
  } cases[] = {
      {"printf '\\n\\n  %s  \\n' " + thousand + " >&2; exit 1",
       "tool stopped: " + std::string(300, 'e')},
      {"exit 2", "tool stopped: status 2"},
      {"printf '\\n \\n\\t\\n' >&2; exit 2", "tool stopped: status 2"},
      {"printf 'bad \\377\\376 byte\\n' >&2; exit 3",
       "tool stopped: bad \xEF\xBF\xBD\xEF\xBF\xBD byte"},
      // 300 characters, not bytes: a two-byte letter is one.
      {"for i in $(seq 400); do printf '\\303\\251' >&2; done; exit 1",
       [] {
         std::string e;
         for (int i = 0; i < 300; ++i) e += "\xC3\xA9";
         return "tool stopped: " + e;
       }()},
      {"kill -9 $$", "tool stopped: status 9"},
      // More error text than a pipe holds does not stall the tool.
      {"head -c 300000 /dev/zero | tr '\\0' x >&2; exit 4",
       "tool stopped: " + std::string(300, 'x')},
  };
  for (const Case& c : cases) {
    writeScript(root.file("tool"), c.body);
    EXPECT_EQ(failureOf(root.file("tool")), c.message) << c.body;
  }
}

TEST(ToolRun, ThrowsTheLaunchErrorForAToolThatCannotStart) {
  testing_support::TempDir root;
  space_test::writeFile(root.file("plain"), "#!/bin/sh\nexit 0\n");
  CancellationToken cancel;
  // A missing file, a file that is not executable and a folder all fail at launch, before there is
  // a status to report.
  for (const std::string& tool : {root.file("missing"), root.file("plain"), root.path()})
    EXPECT_THROW(runTool(tool, {}, cancel), std::system_error) << tool;
}

TEST(ToolRun, CancellingEndsTheToolAndWhatItStartedWithItsFailure) {
  testing_support::TempDir root;
  const std::string pidFile = root.file("pid");
  // The script records the pid of its background sleep and then waits, so cancelling has to end
  // two processes.
  writeScript(root.file("slow"), "sleep 30 & echo $! > '" + pidFile + "'; wait");
  CancellationToken cancel;
  std::thread canceller([&] {
    // The shell creates the file before echo fills it, so existence alone is not enough to read a
    // pid.
    while (!space_test::exists(pidFile) || space_test::readFile(pidFile).empty())
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    cancel.cancel();
  });
  const auto start = std::chrono::steady_clock::now();
  try {
    runTool(root.file("slow"), {}, cancel);
    ADD_FAILURE() << "a cancelled tool succeeded";
  } catch (const SpaceCleanError& error) {
    // 15 is SIGTERM, so a tool ended by cancelling reports its own failure and not CancelledError.
    EXPECT_EQ(error.description(), "slow stopped: status 15");
  } catch (const drive::CancelledError&) {
    // A busy machine may run the tool up to its pid before runTool looks at the token.
    ADD_FAILURE() << "the tool ran to its end although it was cancelled while running";
  }
  canceller.join();
  // The limit lies below the 30 seconds of the sleep, so waiting for the sleep to end would fail.
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(20));
  // Signal 0 only asks whether the process exists. The loop allows about two seconds, 100 tries of
  // 20 ms, for it to vanish.
  const pid_t sleeper = std::stoi(space_test::readFile(pidFile));
  // The grandchild went with the group (it may linger a moment as a zombie of init).
  for (int tries = 0; tries < 100 && ::kill(sleeper, 0) == 0; ++tries)
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  EXPECT_NE(::kill(sleeper, 0), 0);
}

TEST(ToolRun, ACancelledRunThatStillSucceededThrowsCancellation) {
  testing_support::TempDir root;
  const std::string marker = root.file("ran");
  writeScript(root.file("quick"), "touch '" + marker + "'");
  CancellationToken cancel;
  cancel.cancel();
  // Cancelled before the start: the tool still runs to its end.
  EXPECT_THROW(runTool(root.file("quick"), {}, cancel), drive::CancelledError);
  EXPECT_TRUE(space_test::exists(marker));
  // ... and a failure is still the tool's failure.
  writeScript(root.file("fails"), "exit 5");
  try {
    runTool(root.file("fails"), {}, cancel);
    ADD_FAILURE() << "a failing tool succeeded";
  } catch (const SpaceCleanError& error) {
    EXPECT_EQ(error.description(), "fails stopped: status 5");
  }
}

}  // namespace
