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

const char* const kOffloadScript =
    "cp -R -- \"$1\" \"$2\" || { rm -rf -- \"$2\"; exit 10; }\n"
    "rm -rf -- \"$3\" || { rm -rf -- \"$2\"; exit 11; }\n"
    "mv -T -- \"$2\" \"$3\" || exit 12\n";

const char* const kBringBackScript =
    "if [ \"$5\" = root ]; then chown -R -h 0:0 -- \"$1\" || exit 10; fi\n"
    "mv -T -- \"$2\" \"$4\" || exit 11\n"
    "if mv -T -- \"$1\" \"$3\"; then rm -rf -- \"$4\"; exit 0; fi\n"
    "rm -rf -- \"$3\"; mv -T -- \"$4\" \"$2\"; exit 12\n";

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

AdminRunner checkedAdmin(AdminRunner inner, std::string applications, std::string temporary) {
  return [inner = std::move(inner), applications = std::move(applications),
          temporary = std::move(temporary)](const std::vector<std::string>& command) {
    const auto clean = [](const std::string& path) {
      if (path.empty() || path[0] != '/') return false;
      for (std::size_t at = 0; at <= path.size();) {
        const std::size_t slash = std::min(path.find('/', at), path.size());
        const std::string part = path.substr(at, slash - at);
        if (part == "." || part == "..") return false;
        at = slash + 1;
      }
      return true;
    };
    const auto straightIn = [&](const std::string& path) {
      return path.size() > applications.size() + 1 && path.compare(0, applications.size() + 1, applications + "/") == 0 &&
             path.find('/', applications.size() + 1) == std::string::npos;
    };
    const auto under = [&](const std::string& path) {
      return !temporary.empty() && path.compare(0, temporary.size() + 1, temporary + "/") == 0;
    };
    const bool offload = command.size() == 7 && command[2] == detail::kOffloadScript;
    const bool back = command.size() == 9 && command[2] == detail::kBringBackScript &&
                      (command[8] == "root" || command[8] == "user");
    bool fine = (offload || back) && command[0] == "/bin/sh" && command[1] == "-c" && command[3] == "sh";
    const std::size_t paths = offload ? 7 : 8;
    for (std::size_t at = 4; fine && at < paths; ++at)
      fine = clean(command[at]) && (straightIn(command[at]) || under(command[at]));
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
