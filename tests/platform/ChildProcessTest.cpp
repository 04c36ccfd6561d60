// The one process runner: where the child's streams go, how much of them is kept, and how a
// time limit or a cancellation ends a child that will not end by itself.
#include <gtest/gtest.h>
#include <signal.h>

#include <chrono>
#include <filesystem>
#include <thread>

#include "DriveCore/platform/CancellationToken.h"
#include "DriveCore/platform/ChildProcess.h"
#include "support/TempDir.h"

namespace drive {
namespace {

using namespace std::chrono_literals;

ChildRun shell(const std::string& script) {
  ChildRun run;
  run.executable = "/bin/sh";
  run.arguments = {"-c", script};
  return run;
}

TEST(ChildProcess, StreamsGoWhereTheyAreSentAndOnlyTheKeptStartIsKept) {
  // Error output alone, more of it than a pipe holds, kept to its first bytes; the output
  // dropped; standard input the null device, so a reader ends at once.
  ChildRun run = shell("cat; echo gone; head -c 300000 /dev/zero | tr '\\0' e >&2; exit 4");
  run.output = ChildRun::Stream::null;
  run.errors = ChildRun::Stream::collected;
  run.keep = 1000;
  ChildOutcome outcome = runChild(run);
  EXPECT_EQ(outcome.ending, ChildOutcome::Ending::exited);
  EXPECT_EQ(outcome.status, 4);
  EXPECT_EQ(outcome.output, "");
  EXPECT_EQ(outcome.errors, std::string(1000, 'e'));

  // Both streams into one pipe, in the order written.
  run = shell("echo out; echo err >&2; echo again");
  run.errors = ChildRun::Stream::withOutput;
  outcome = runChild(run);
  EXPECT_TRUE(outcome.succeeded());
  EXPECT_EQ(outcome.output, "out\nerr\nagain\n");

  run = shell("true");
  run.executable = "/nonexistent/program";
  outcome = runChild(run);
  EXPECT_EQ(outcome.ending, ChildOutcome::Ending::notStarted);
  EXPECT_EQ(outcome.startError, ENOENT);
  EXPECT_EQ(outcome.failedStep, ChildOutcome::Step::spawn);
}

TEST(ChildProcess, TheLimitAndACancellationEndAChildThatIgnoresTerm) {
  struct Case {
    const char* name;
    bool cancel;  // else the time limit ends it
  };
  for (const Case& c : {Case{"limit", false}, Case{"cancel", true}}) {
    SCOPED_TRACE(c.name);
    testing_support::TempDir dir;
    const std::string ready = dir.file("ready");
    // Ignores SIGTERM (and so does its sleep), so only the SIGKILL after the grace ends it.
    ChildRun run = shell("trap '' TERM; touch '" + ready + "'; sleep 30");
    run.limit = c.cancel ? 0ms : 300ms;
    run.grace = 100ms;
    CancellationToken token;
    if (c.cancel) run.cancel = &token;
    std::thread canceller([&] {
      if (!c.cancel) return;
      while (!std::filesystem::exists(ready)) std::this_thread::sleep_for(5ms);
      token.cancel();
    });
    const auto start = std::chrono::steady_clock::now();
    const ChildOutcome outcome = runChild(run);
    canceller.join();
    EXPECT_LT(std::chrono::steady_clock::now() - start, 10s);
    EXPECT_EQ(outcome.cancelled, c.cancel);
    if (c.cancel) {
      EXPECT_EQ(outcome.ending, ChildOutcome::Ending::signalled);
      EXPECT_EQ(outcome.status, SIGKILL);
    } else {
      EXPECT_EQ(outcome.ending, ChildOutcome::Ending::timedOut);
      EXPECT_GE(std::chrono::steady_clock::now() - start, 300ms);
    }
  }
}

}  // namespace
}  // namespace drive
