#include "DriveCore/appbackup/OffloadAdmin.h"

#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cstring>

#include "DriveCore/platform/UniqueFd.h"
#include "DriveCore/space/SpaceCleanError.h"

extern char** environ;

namespace drive {
namespace detail {

AdminOutcome runCollectingErrors(const std::vector<std::string>& argv) {
  int pipeEnds[2];
  if (::pipe2(pipeEnds, O_CLOEXEC) != 0) return AdminOutcome{-1, std::strerror(errno)};
  UniqueFd readEnd(pipeEnds[0]), writeEnd(pipeEnds[1]);
  posix_spawn_file_actions_t actions;
  ::posix_spawn_file_actions_init(&actions);
  ::posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  ::posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  ::posix_spawn_file_actions_adddup2(&actions, writeEnd.get(), 2);
  std::vector<char*> args;
  for (const std::string& arg : argv) args.push_back(const_cast<char*>(arg.c_str()));
  args.push_back(nullptr);
  pid_t child = 0;
  const int started = ::posix_spawn(&child, argv[0].c_str(), &actions, nullptr, args.data(), environ);
  ::posix_spawn_file_actions_destroy(&actions);
  writeEnd.reset();
  if (started != 0) return AdminOutcome{-1, argv[0] + ": " + std::strerror(started)};
  std::string errors;
  char buffer[4096];
  for (;;) {
    const ssize_t got = ::read(readEnd.get(), buffer, sizeof buffer);
    if (got > 0) {
      // Only the start is ever shown; the rest is drained so the tool never blocks on it.
      if (errors.size() < 65536) errors.append(buffer, static_cast<std::size_t>(got));
      continue;
    }
    if (got < 0 && errno == EINTR) continue;
    break;
  }
  int status = 0;
  while (::waitpid(child, &status, 0) < 0 && errno == EINTR) {
  }
  while (!errors.empty() && std::isspace(static_cast<unsigned char>(errors.back()))) errors.pop_back();
  while (!errors.empty() && std::isspace(static_cast<unsigned char>(errors.front()))) errors.erase(errors.begin());
  if (errors.size() > 300) errors.resize(300);
  const int code = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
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
    bool fine = !helper.empty() && command.size() == 3 && command[0] == helper &&
                known(command[1]) && command[2].compare(0, prefix.size(), prefix) == 0;
    if (fine) {
      const std::string app = command[2].substr(prefix.size());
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
    if (outcome.status == 126) throw SpaceCleanError("You cancelled the password.");
    if (outcome.status == 127) throw SpaceCleanError(outcome.errorText.empty() ? "The system refused" : outcome.errorText);
    return outcome;
  };
}

}  // namespace drive
