// Running programs: output of both streams, exit statuses, programs that cannot start and
// daemons that keep the pipe open.
#include <gtest/gtest.h>
#include <signal.h>

#include "Brevanto/manager/Processes.h"

namespace {

TEST(SystemProcesses, CollectsBothStreamsAndTheStatus) {
  brevanto::SystemProcesses processes;
  const auto result = processes.run("/bin/sh", {"-c", "echo out; echo err >&2; exit 3"});
  EXPECT_EQ(result.status, 3);
  EXPECT_EQ(result.output, "out\nerr");
}

TEST(SystemProcesses, NoShellReadsTheArguments) {
  brevanto::SystemProcesses processes;
  EXPECT_EQ(processes.run("/bin/echo", {"a;b", "$(x)"}).output, "a;b $(x)");
}

TEST(SystemProcesses, AProgramThatCannotStartGivesMinusOne) {
  brevanto::SystemProcesses processes;
  const auto result = processes.run("/nonexistent/program", {});
  EXPECT_EQ(result.status, -1);
  EXPECT_EQ(result.output, "No such file or directory");
}

TEST(SystemProcesses, ADaemonHoldingThePipeDoesNotHoldUpTheCaller) {
  brevanto::SystemProcesses processes;
  // The background child inherits the pipe and lives on after its parent exits; a runner
  // that read to the pipe's end would wait until the test's time-out.
  const auto result = processes.run("/bin/sh", {"-c", "sleep 600 & echo $!; exit 0"});
  EXPECT_EQ(result.status, 0);
  const pid_t daemon = std::stoi(result.output);
  ASSERT_GT(daemon, 1);
  ::kill(daemon, SIGKILL);
}

TEST(SystemProcesses, InvalidUtf8IsReplaced) {
  brevanto::SystemProcesses processes;
  EXPECT_EQ(processes.run("/usr/bin/printf", {"a\\377b"}).output,
            "a\xEF\xBF\xBD"
            "b");
}

TEST(SystemProcesses, OutputLargerThanThePipeIsReadWhileTheProgramRuns) {
  brevanto::SystemProcesses processes;
  // 200 KB fills the pipe three times over: a runner that waited for the exit first would
  // wait forever.
  const auto result = processes.run("/bin/sh", {"-c", "head -c 200000 /dev/zero | tr '\\0' x"});
  EXPECT_EQ(result.status, 0);
  EXPECT_EQ(result.output, std::string(200000, 'x'));
}

}  // namespace
