// The one way the core and the app run another program and wait for it: a child process with
// an argument vector, never a shell, whose output and error streams are collected, dropped or
// joined, with a time limit and a cancellation that end it with SIGTERM and then SIGKILL. The
// child is watched through a pidfd and, unless told otherwise, leads a process group of its
// own, which those signals end whole. Holds no state; any thread may call it, several at once.
// Two kinds of start stay outside it: the mount program's fusermount3, which clears a stale
// mount and is found in PATH as libfuse finds it, and the app's launches of desktop programs
// that outlive it (an app through "gio launch", a folder or link through Qt's desktop
// services), which nothing waits for.
#pragma once

#include <chrono>
#include <cstddef>
#include <limits>
#include <string>
#include <vector>

namespace drive {

class CancellationToken;

struct ChildRun {
  // Where one of the child's output streams goes.
  enum class Stream {
    null,        // the null device
    collected,   // a pipe read into the outcome
    withOutput,  // standard error only: the same pipe as standard output, in the order written
  };

  std::string executable;              // used as given, never searched for
  std::vector<std::string> arguments;  // after the program's own name
  // After this the child (its group) is sent SIGTERM, and SIGKILL `grace` later if it
  // lingers. Zero: no time limit.
  std::chrono::milliseconds limit{10'000};
  Stream output = Stream::collected;
  Stream errors = Stream::null;
  // Standard input is the null device unless the child shares the caller's.
  bool inheritInput = false;
  // Bytes kept of each collected stream; the rest is read and dropped, so that a child that
  // writes much never waits on a full pipe.
  std::size_t keep = std::numeric_limits<std::size_t>::max();
  std::chrono::milliseconds grace{1'000};
  // Cancelled while the child runs: it is ended as at the time limit. Looked at every 50 ms.
  // Not owned; must outlive the call.
  const CancellationToken* cancel = nullptr;
  // False: the child stays in the caller's process group (a program that must reach the
  // session's terminal or agent), and the signals reach the child alone.
  bool ownGroup = true;
};

struct ChildOutcome {
  enum class Ending { notStarted, exited, signalled, timedOut };
  // notStarted: which step failed.
  enum class Step { pipe, spawn };

  Ending ending = Ending::notStarted;
  int status = -1;     // the exit status when `exited`, the signal when `signalled`
  std::string output;  // what was read from standard output (and error, when joined)
  std::string errors;  // what was read from standard error, when collected alone
  // Whether the child was ended for a cancellation; `ending` and `status` then say how it
  // ended (exited, or the signal).
  bool cancelled = false;
  // When notStarted: the error number of the failed step.
  int startError = 0;
  Step failedStep = Step::spawn;

  bool succeeded() const { return ending == Ending::exited && status == 0; }
};

// Blocks until the child has ended and been reaped. Never throws.
ChildOutcome runChild(const ChildRun& run);

}  // namespace drive
