#include "DriveCore/platform/ChildProcess.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

#include "DriveCore/platform/CancellationToken.h"
#include "DriveCore/platform/UniqueFd.h"

extern char** environ;

namespace drive {
namespace {

// How often a run with a cancellation token looks at it (the token has no callback).
constexpr std::chrono::milliseconds kCancelPoll{50};

using Steady = std::chrono::steady_clock;

int openPidfd(pid_t pid) { return static_cast<int>(::syscall(SYS_pidfd_open, pid, 0)); }

// A pipe whose reading end does not block (it is drained between polls) and whose writing
// end, the child's, does (a program that writes much would meet EAGAIN otherwise).
bool makePipe(UniqueFd& readEnd, UniqueFd& writeEnd) {
  int fds[2];
  if (::pipe2(fds, O_CLOEXEC | O_NONBLOCK) != 0) return false;
  readEnd.reset(fds[0]);
  writeEnd.reset(fds[1]);
  ::fcntl(writeEnd.get(), F_SETFL, 0);
  return true;
}

// Appends what the pipe holds now, up to `keep` bytes in all; false once it reported its end
// (or failed).
bool drain(int fd, std::string& kept, std::size_t keep) {
  char buffer[16384];
  while (true) {
    const ssize_t got = ::read(fd, buffer, sizeof buffer);
    if (got > 0) {
      const std::size_t room = keep - std::min(keep, kept.size());
      kept.append(buffer, std::min(room, static_cast<std::size_t>(got)));
      continue;
    }
    if (got == 0) return false;
    if (errno == EINTR) continue;
    return errno == EAGAIN;
  }
}

// One collected stream of the child.
struct Collected {
  UniqueFd readEnd;
  std::string* into = nullptr;
  bool open() const { return static_cast<bool>(readEnd); }
};

}  // namespace

ChildOutcome runChild(const ChildRun& run) {
  ChildOutcome outcome;
  Collected output, errors;
  UniqueFd outputWrite, errorsWrite;
  const bool collectOutput = run.output == ChildRun::Stream::collected;
  const bool collectErrors = run.errors == ChildRun::Stream::collected;
  if ((collectOutput && !makePipe(output.readEnd, outputWrite)) ||
      (collectErrors && !makePipe(errors.readEnd, errorsWrite))) {
    outcome.startError = errno;
    outcome.failedStep = ChildOutcome::Step::pipe;
    return outcome;
  }
  output.into = &outcome.output;
  errors.into = &outcome.errors;

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  if (!run.inheritInput) {
    posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
  }
  if (collectOutput) {
    posix_spawn_file_actions_adddup2(&actions, outputWrite.get(), STDOUT_FILENO);
  } else {
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
  }
  if (collectErrors) {
    posix_spawn_file_actions_adddup2(&actions, errorsWrite.get(), STDERR_FILENO);
  } else if (run.errors == ChildRun::Stream::withOutput && collectOutput) {
    posix_spawn_file_actions_adddup2(&actions, outputWrite.get(), STDERR_FILENO);
  } else {
    posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
  }
  std::vector<char*> argv;
  argv.push_back(const_cast<char*>(run.executable.c_str()));
  for (const std::string& argument : run.arguments)
    argv.push_back(const_cast<char*>(argument.c_str()));
  argv.push_back(nullptr);
  posix_spawnattr_t attributes;
  posix_spawnattr_init(&attributes);
  if (run.ownGroup) {
    posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETPGROUP);
    posix_spawnattr_setpgroup(&attributes, 0);
  }
  pid_t pid = -1;
  const int failed =
      ::posix_spawn(&pid, run.executable.c_str(), &actions, &attributes, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  posix_spawnattr_destroy(&attributes);
  outputWrite.reset();
  errorsWrite.reset();
  if (failed != 0) {
    outcome.startError = failed;
    return outcome;
  }

  // A group leader's id, and so its group's, cannot be reused until the leader is reaped.
  const auto sendSignal = [&](int signal) { ::kill(run.ownGroup ? -pid : pid, signal); };
  UniqueFd pidfd(openPidfd(pid));
  const bool limited = run.limit > std::chrono::milliseconds::zero();
  const Steady::time_point deadline = Steady::now() + run.limit;
  bool terminated = false, killed = false, exited = false, timedOut = false;
  Steady::time_point killAt{};
  while (!exited) {
    const Steady::time_point now = Steady::now();
    if (!terminated) {
      const bool late = limited && now >= deadline;
      const bool cancelled = run.cancel && run.cancel->isCancelled();
      if (late || cancelled) {
        sendSignal(SIGTERM);
        terminated = true;
        timedOut = late;
        outcome.cancelled = !late;
        killAt = now + run.grace;
      }
    } else if (!killed && now >= killAt) {
      sendSignal(SIGKILL);
      killed = true;
    }
    // The next moment something is due: the limit, the SIGKILL, a look at the token.
    std::chrono::milliseconds wait{60'000};
    const auto until = [&](Steady::time_point at) {
      wait = std::min(wait, std::chrono::duration_cast<std::chrono::milliseconds>(at - now) +
                                std::chrono::milliseconds(1));
    };
    if (!terminated && limited) until(deadline);
    if (terminated && !killed) until(killAt);
    if (!terminated && run.cancel) wait = std::min(wait, kCancelPoll);
    // Without a pidfd (kernels before 5.3) the loop looks at the child every 50 ms instead.
    if (!pidfd) wait = std::min(wait, std::chrono::milliseconds(50));
    wait = std::max(wait, std::chrono::milliseconds::zero());

    pollfd watched[3] = {{pidfd.get(), POLLIN, 0},
                         {output.open() ? output.readEnd.get() : -1, POLLIN, 0},
                         {errors.open() ? errors.readEnd.get() : -1, POLLIN, 0}};
    if (::poll(watched, 3, static_cast<int>(wait.count())) < 0 && errno != EINTR) break;
    for (auto [stream, index] : {std::pair{&output, 1}, std::pair{&errors, 2}}) {
      if (stream->open() && (watched[index].revents & (POLLIN | POLLHUP | POLLERR)) &&
          !drain(stream->readEnd.get(), *stream->into, run.keep)) {
        stream->readEnd.reset();
      }
    }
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
    sendSignal(SIGKILL);
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    outcome.ending = ChildOutcome::Ending::signalled;
    outcome.status = SIGKILL;
  }
  // What the program wrote just before it ended; a grandchild that keeps a pipe open is not
  // waited for.
  for (Collected* stream : {&output, &errors}) {
    if (stream->open()) drain(stream->readEnd.get(), *stream->into, run.keep);
  }
  if (timedOut) outcome.ending = ChildOutcome::Ending::timedOut;
  return outcome;
}

}  // namespace drive
