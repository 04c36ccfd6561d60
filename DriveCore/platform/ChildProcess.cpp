#include "DriveCore/platform/ChildProcess.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>

#include "DriveCore/platform/UniqueFd.h"

extern char** environ;

namespace drive {
namespace {

// A program that ignores SIGTERM gets this long before SIGKILL.
constexpr std::chrono::milliseconds kChildGrace{1'000};

int openPidfd(pid_t pid) { return static_cast<int>(::syscall(SYS_pidfd_open, pid, 0)); }

// The child leads its own process group, so what it started goes too. Until the leader is
// reaped its id, and so the group's, cannot be reused.
void sendSignal(pid_t pid, int signal) { ::kill(-pid, signal); }

// Appends what the pipe holds now; false once it reported its end (or failed).
bool drain(int fd, std::string& output) {
  char buffer[16384];
  while (true) {
    const ssize_t got = ::read(fd, buffer, sizeof buffer);
    if (got > 0) {
      output.append(buffer, static_cast<std::size_t>(got));
      continue;
    }
    if (got == 0) return false;
    if (errno == EINTR) continue;
    return errno == EAGAIN;
  }
}

}  // namespace

ChildOutcome runChild(const ChildRun& run) {
  ChildOutcome outcome;
  int fds[2];
  if (::pipe2(fds, O_CLOEXEC | O_NONBLOCK) != 0) return outcome;
  UniqueFd readEnd(fds[0]);
  UniqueFd writeEnd(fds[1]);
  // The child's end blocks, or a program that writes much would meet EAGAIN.
  ::fcntl(writeEnd.get(), F_SETFL, 0);

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_adddup2(&actions, writeEnd.get(), STDOUT_FILENO);
  posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
  std::vector<char*> argv;
  argv.push_back(const_cast<char*>(run.executable.c_str()));
  for (const std::string& argument : run.arguments) argv.push_back(const_cast<char*>(argument.c_str()));
  argv.push_back(nullptr);
  posix_spawnattr_t attributes;
  posix_spawnattr_init(&attributes);
  posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETPGROUP);
  posix_spawnattr_setpgroup(&attributes, 0);
  pid_t pid = -1;
  const int failed =
      ::posix_spawn(&pid, run.executable.c_str(), &actions, &attributes, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  posix_spawnattr_destroy(&attributes);
  writeEnd.reset();
  if (failed != 0) return outcome;

  UniqueFd pidfd(openPidfd(pid));
  const auto start = std::chrono::steady_clock::now();
  auto deadline = start + run.limit;
  bool terminated = false, killed = false, pipeOpen = true, exited = false;
  while (!exited) {
    const auto now = std::chrono::steady_clock::now();
    if (now >= deadline) {
      if (!terminated) {
        sendSignal(pid, SIGTERM);
        terminated = true;
        deadline = now + kChildGrace;
      } else if (!killed) {
        sendSignal(pid, SIGKILL);
        killed = true;
        deadline = now + std::chrono::hours(24);
      }
      continue;
    }
    pollfd watched[2] = {{pidfd.get(), POLLIN, 0}, {pipeOpen ? readEnd.get() : -1, POLLIN, 0}};
    const auto wait = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - now).count();
    // Without a pidfd (kernels before 5.3) the loop looks at the child every 50 ms instead.
    const int timeout = pidfd ? static_cast<int>(std::min<long long>(wait + 1, 60'000)) : 50;
    if (::poll(watched, 2, timeout) < 0 && errno != EINTR) break;
    if (pipeOpen && (watched[1].revents & (POLLIN | POLLHUP | POLLERR)))
      pipeOpen = drain(readEnd.get(), outcome.output);
    if (!pidfd || (watched[0].revents & POLLIN)) {
      int status = 0;
      const pid_t done = ::waitpid(pid, &status, pidfd ? 0 : WNOHANG);
      if (done == pid) {
        exited = true;
        if (WIFEXITED(status)) {
          outcome.ending = ChildOutcome::Ending::exited;
          outcome.status = WEXITSTATUS(status);
        } else {
          outcome.ending = ChildOutcome::Ending::signalled;
          outcome.status = WIFSIGNALED(status) ? WTERMSIG(status) : -1;
        }
      } else if (done < 0 && errno != EINTR) {
        break;
      }
    }
  }
  if (!exited) {
    // poll or waitpid failed for good: end the child rather than leave it behind.
    sendSignal(pid, SIGKILL);
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    outcome.ending = ChildOutcome::Ending::signalled;
    outcome.status = SIGKILL;
  }
  // What the program wrote just before it ended; a grandchild that keeps the pipe open is
  // not waited for.
  if (pipeOpen) drain(readEnd.get(), outcome.output);
  if (terminated) outcome.ending = ChildOutcome::Ending::timedOut;
  return outcome;
}

}  // namespace drive
