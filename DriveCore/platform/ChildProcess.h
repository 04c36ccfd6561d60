// Runs an outside program as a child process and collects its standard output, under a time
// limit. The program gets an argument vector, never a shell; its standard error and standard
// input are the null device. The child is watched through a pidfd and runs in a process group
// of its own, which the watchdog ends whole. Holds no state; any thread may call it, several at once.
#pragma once

#include <chrono>
#include <string>
#include <vector>

namespace drive {

struct ChildRun {
  std::string executable;              // used as given, never searched for
  std::vector<std::string> arguments;  // after the program's own name
  // After this the child's group is sent SIGTERM, and SIGKILL a second later if it lingers.
  std::chrono::milliseconds limit{10'000};
};

struct ChildOutcome {
  enum class Ending { notStarted, exited, signalled, timedOut };
  Ending ending = Ending::notStarted;
  int status = -1;     // the exit status when `exited`, the signal when `signalled`
  std::string output;  // everything read from standard output

  bool succeeded() const { return ending == Ending::exited && status == 0; }
};

// Blocks until the child has ended and been reaped.
ChildOutcome runChild(const ChildRun& run);

}  // namespace drive
