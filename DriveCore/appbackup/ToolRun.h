// The one way the app-backup and offloading engine starts a system tool: a child process with
// an argument vector (never a shell), its output discarded and its error stream collected for
// the message. Holds no state; any thread may call it, several at once. Blocks the calling
// thread until the tool has ended and been reaped; there is no time limit.
#pragma once

#include <string>
#include <vector>

#include "DriveCore/platform/CancellationToken.h"

namespace drive {

// Returns when `tool` (an absolute path, used as given) ended with status 0.
// Throws:
// - std::system_error when the tool cannot be started (missing, not executable);
// - SpaceCleanError "<tool's last path component> stopped: <detail>" for any other ending,
//   the detail being its trimmed error output cut to 300 characters (invalid UTF-8 shown as
//   U+FFFD), or "status N" (N the exit status, or the signal that ended it) when that is empty;
// - CancelledError when `cancel` was cancelled and the tool still ended with status 0.
// Cancelling while the tool runs sends SIGTERM to it (and what it started); one that ignores
// that gets SIGKILL a few seconds later. A token cancelled before the call lets the tool run
// to its end and then throws as above.
void runTool(const std::string& tool, const std::vector<std::string>& arguments,
             const CancellationToken& cancel);

namespace detail {
// The runner's message detail from raw error output; empty when it holds only white space.
std::string toolErrorDetail(const std::string& errorOutput);
}  // namespace detail

}  // namespace drive
