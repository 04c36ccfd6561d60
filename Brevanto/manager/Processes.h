// The seam through which the drive manager runs other programs (the mount program, the
// unmount tools). Implementations may be called from any thread; a call blocks its thread
// until the program has exited.
#pragma once

#include <string>
#include <vector>

namespace brevanto {

// The outcome of a finished process: its exit status (-1 when it could not start, 128 + the
// signal when a signal ended it) and what it wrote to standard output and error together,
// trimmed of white space at both ends.
struct CommandResult {
  int status = -1;
  std::string output;
  friend bool operator==(const CommandResult&, const CommandResult&) = default;
};

class Processes {
 public:
  virtual ~Processes() = default;
  // Runs the program at `path` (no shell, no PATH lookup) with `arguments` and waits for it.
  // Never throws: a program that cannot start gives status -1 and the reason as output.
  virtual CommandResult run(const std::string& path, const std::vector<std::string>& arguments) = 0;
};

// Runs real processes: standard input from /dev/null, standard output and error into one
// pipe. The pipe is read until the program exits, not until it is closed, so a daemon the
// program leaves behind holding the pipe does not hold up the caller; what is already in the
// pipe when the program exits is read too. The child is always waited for.
class SystemProcesses : public Processes {
 public:
  CommandResult run(const std::string& path, const std::vector<std::string>& arguments) override;
};

}  // namespace brevanto
