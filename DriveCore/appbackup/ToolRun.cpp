#include "DriveCore/appbackup/ToolRun.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <system_error>

#include "DriveCore/appbackup/OffloadShared.h"
#include "DriveCore/common/Utf8.h"
#include "DriveCore/platform/UniqueFd.h"
#include "DriveCore/space/SpaceCleanError.h"

extern char** environ;

namespace drive {
namespace {

// How often a running tool looks at its cancellation token (the token has no callback).
constexpr int kCancelPollMs = 50;
// A tool that ignores SIGTERM after a cancellation is killed after this.
constexpr std::chrono::seconds kToolGrace{5};
// Only the first 300 characters after trimming are shown; leading white space is rarely long.
constexpr std::size_t kKeptErrorBytes = 64 * 1024;
constexpr std::size_t kDetailCharacters = 300;

bool isBlank(unsigned char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f';
}

// Appends what the pipe holds now, keeping at most kKeptErrorBytes; false once it ended.
bool drainToolOutput(int fd, std::string& kept) {
  char buffer[16384];
  while (true) {
    const ssize_t got = ::read(fd, buffer, sizeof buffer);
    if (got > 0) {
      const std::size_t room = kKeptErrorBytes - std::min(kKeptErrorBytes, kept.size());
      kept.append(buffer, std::min(room, static_cast<std::size_t>(got)));
      continue;
    }
    if (got == 0) return false;
    if (errno == EINTR) continue;
    return errno == EAGAIN;
  }
}

}  // namespace

namespace detail {

std::string toolErrorDetail(const std::string& errorOutput) {
  std::size_t begin = 0, end = errorOutput.size();
  while (begin < end && isBlank(static_cast<unsigned char>(errorOutput[begin]))) ++begin;
  while (end > begin && isBlank(static_cast<unsigned char>(errorOutput[end - 1]))) --end;
  const std::string text = validUTF8(errorOutput.substr(begin, end - begin));
  // Cut after 300 characters (code points), not bytes.
  std::size_t characters = 0, at = 0;
  for (; at < text.size(); ++at) {
    if ((static_cast<unsigned char>(text[at]) & 0xC0) != 0x80 && characters++ == kDetailCharacters)
      break;
  }
  return text.substr(0, at);
}

}  // namespace detail

void runTool(const std::string& tool, const std::vector<std::string>& arguments,
             const CancellationToken& cancel) {
  int fds[2];
  if (::pipe2(fds, O_CLOEXEC | O_NONBLOCK) != 0)
    throw std::system_error(errno, std::generic_category(), "cannot start " + tool);
  UniqueFd readEnd(fds[0]);
  UniqueFd writeEnd(fds[1]);
  ::fcntl(writeEnd.get(), F_SETFL, 0);

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_adddup2(&actions, writeEnd.get(), STDERR_FILENO);
  std::vector<char*> argv;
  argv.push_back(const_cast<char*>(tool.c_str()));
  for (const std::string& argument : arguments) argv.push_back(const_cast<char*>(argument.c_str()));
  argv.push_back(nullptr);
  posix_spawnattr_t attributes;
  posix_spawnattr_init(&attributes);
  // Its own group, so a cancellation also ends what the tool started.
  posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETPGROUP);
  posix_spawnattr_setpgroup(&attributes, 0);
  // A cancellation from before the start leaves the tool to run to its end; only the result
  // then says so. Read before the spawn: a cancellation made while the tool already runs
  // (it may run a long time before this thread is scheduled again) must end it.
  const bool cancelledBeforeStart = cancel.isCancelled();
  pid_t pid = -1;
  const int failed = ::posix_spawn(&pid, tool.c_str(), &actions, &attributes, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  posix_spawnattr_destroy(&attributes);
  writeEnd.reset();
  if (failed != 0) throw std::system_error(failed, std::generic_category(), "cannot start " + tool);

  UniqueFd pidfd(static_cast<int>(::syscall(SYS_pidfd_open, pid, 0)));
  std::string errorOutput;
  bool pipeOpen = true, terminated = cancelledBeforeStart, killed = true;
  std::chrono::steady_clock::time_point killAt;
  int status = 0;
  while (true) {
    if (!terminated && cancel.isCancelled()) {
      // Until the leader is reaped the group's id cannot be reused.
      ::kill(-pid, SIGTERM);
      terminated = true;
      killed = false;
      killAt = std::chrono::steady_clock::now() + kToolGrace;
    } else if (terminated && !killed && std::chrono::steady_clock::now() >= killAt) {
      ::kill(-pid, SIGKILL);
      killed = true;
    }
    pollfd watched[2] = {{pidfd.get(), POLLIN, 0}, {pipeOpen ? readEnd.get() : -1, POLLIN, 0}};
    // Without a pidfd (kernels before 5.3) the child is looked at on every turn instead.
    if (::poll(watched, 2, kCancelPollMs) < 0 && errno != EINTR) {
      ::kill(-pid, SIGKILL);
      while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
      }
      break;
    }
    if (pipeOpen && (watched[1].revents & (POLLIN | POLLHUP | POLLERR)))
      pipeOpen = drainToolOutput(readEnd.get(), errorOutput);
    if (!pidfd || (watched[0].revents & POLLIN)) {
      const pid_t done = ::waitpid(pid, &status, pidfd ? 0 : WNOHANG);
      if (done == pid) break;
    }
  }
  // What it wrote just before it ended; a grandchild that keeps the pipe open is not waited for.
  if (pipeOpen) drainToolOutput(readEnd.get(), errorOutput);

  const int code = WIFEXITED(status)     ? WEXITSTATUS(status)
                   : WIFSIGNALED(status) ? WTERMSIG(status)
                                         : -1;
  if (WIFEXITED(status) && code == 0) {
    cancel.check();
    return;
  }
  std::string detail = detail::toolErrorDetail(errorOutput);
  if (detail.empty()) detail = "status " + std::to_string(code);
  throw SpaceCleanError(detail::lastComponent(tool) + " stopped: " + detail);
}

}  // namespace drive
