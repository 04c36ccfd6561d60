/*
 * Runs a command through pkexec and turns its ending into a status and a short error text.
 * pkexecRunner() puts pkexec in front of the command and throws when it could not start or ended
 * with 126 or 127; other statuses go back to the caller to judge. checkedAdmin() wraps a runner
 * and passes a command on only if it names the expected helper, a known operation and an app
 * directly inside the applications folder.
 */
#include "DriveCore/appbackup/OffloadAdmin.h"

#include <cctype>
#include <chrono>
#include <cstring>

#include "DriveCore/platform/ChildProcess.h"
#include "DriveCore/space/SpaceCleanError.h"

namespace drive {
namespace detail {

AdminOutcome runCollectingErrors(const std::vector<std::string>& argv) {
  ChildRun run;
  run.executable = argv.empty() ? std::string() : argv[0];
  run.arguments.assign(argv.begin() + (argv.empty() ? 0 : 1), argv.end());
  // As long as the password dialog takes, and in the caller's group: pkexec asks the
  // session's agent, which a group of its own would not reach from a terminal.
  run.limit = std::chrono::milliseconds::zero();
  run.output = ChildRun::Stream::null;
  run.errors = ChildRun::Stream::collected;
  run.ownGroup = false;
  // Only the start is ever shown; the rest is drained so the tool never blocks on it.
  run.keep = 65536;
  const ChildOutcome outcome = runChild(run);
  // -1 marks a tool that never started; no exit code can equal it, so pkexecRunner() can tell the
  // two apart.
  if (outcome.ending == ChildOutcome::Ending::notStarted) {
    if (outcome.failedStep == ChildOutcome::Step::pipe)
      return AdminOutcome{-1, std::strerror(outcome.startError)};
    return AdminOutcome{-1, run.executable + ": " + std::strerror(outcome.startError)};
  }
  std::string errors = outcome.errors;
  while (!errors.empty() && std::isspace(static_cast<unsigned char>(errors.back())))
    errors.pop_back();
  while (!errors.empty() && std::isspace(static_cast<unsigned char>(errors.front())))
    errors.erase(errors.begin());
  if (errors.size() > 300) errors.resize(300);
  // An ending other than a plain exit has 128 added, so a status of 9 becomes 137 and cannot be
  // taken for exit code 9.
  const int code =
      outcome.ending == ChildOutcome::Ending::exited ? outcome.status : 128 + outcome.status;
  return AdminOutcome{code, errors};
}

}  // namespace detail

AdminRunner checkedAdmin(AdminRunner inner, std::string helper, std::string applications) {
  return [inner = std::move(inner), helper = std::move(helper),
          applications = std::move(applications)](const std::vector<std::string>& command) {
    const auto known = [](const std::string& operation) {
      return operation == kAdminOffload || operation == kAdminBringBack ||
             operation == kAdminBringBackSystem;
    };
    const std::string prefix = applications + "/";
    // The size is tested before command[0] to command[2] are read, and && stops at the first
    // failure.
    bool fine = !helper.empty() && command.size() == 3 && command[0] == helper &&
                known(command[1]) && command[2].compare(0, prefix.size(), prefix) == 0;
    if (fine) {
      const std::string app = command[2].substr(prefix.size());
      // With "/opt", "/opt/foo" passes, while "/opt/", "/opt/..", "/opt/.foo" and "/opt/foo/bin"
      // are refused.
      fine = !app.empty() && app.front() != '.' && app.find('/') == std::string::npos;
    }
    if (!fine) {
      const std::string last = command.empty() ? std::string() : command.back();
      throw SpaceCleanError(last.substr(last.rfind('/') + 1) + " is not an app in " + applications);
    }
    return inner(command);
  };
}

AdminRunner pkexecRunner(std::string pkexec) {
  return [pkexec = std::move(pkexec)](const std::vector<std::string>& command) {
    std::vector<std::string> argv{pkexec};
    argv.insert(argv.end(), command.begin(), command.end());
    AdminOutcome outcome = detail::runCollectingErrors(argv);
    if (outcome.status == -1) throw SpaceCleanError(outcome.errorText);
    // pkexec itself ends with 126 when the password dialog is dismissed, and with 127 when
    // authorization is not obtained or an error occurs.
    if (outcome.status == 126) throw SpaceCleanError("You cancelled the password.");
    if (outcome.status == 127)
      throw SpaceCleanError(outcome.errorText.empty() ? "The system refused" : outcome.errorText);
    return outcome;
  };
}

}  // namespace drive
