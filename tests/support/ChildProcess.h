// A program started by a test or benchmark (a test peer, a command-line client), with its
// standard output read through a pipe. Ended and reaped when the object goes: SIGTERM to its
// own pid, SIGKILL after 5 s. Header-only so that benchmarks can use it too. One owner thread.
#pragma once

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

extern char** environ;

namespace testing_support {

class ChildProcess {
 public:
  // Runs argv[0] (a path, or a name looked up in PATH) with the rest as arguments. Standard
  // error goes to the pipe as well when `mergeErrors` is set, else to the test's own.
  explicit ChildProcess(const std::vector<std::string>& argv, bool mergeErrors = false) {
    int fds[2];
    if (pipe2(fds, O_CLOEXEC) != 0) throw std::runtime_error("pipe2 failed");
    readEnd_ = fds[0];
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, fds[1], STDOUT_FILENO);
    if (mergeErrors) posix_spawn_file_actions_adddup2(&actions, fds[1], STDERR_FILENO);
    std::vector<char*> args;
    for (const std::string& arg : argv) args.push_back(const_cast<char*>(arg.c_str()));
    args.push_back(nullptr);
    const int failed = posix_spawnp(&pid_, args[0], &actions, nullptr, args.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    close(fds[1]);
    if (failed != 0) {
      close(readEnd_);
      throw std::runtime_error("cannot start " + argv[0] + ": " + std::strerror(failed));
    }
  }

  ~ChildProcess() {
    if (pid_ > 0) {
      kill(pid_, SIGTERM);
      const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
      while (!reap(false) && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
      if (pid_ > 0) {
        kill(pid_, SIGKILL);
        reap(true);
      }
    }
    close(readEnd_);
  }

  ChildProcess(const ChildProcess&) = delete;
  ChildProcess& operator=(const ChildProcess&) = delete;

  pid_t pid() const { return pid_; }

  // Reads output until a line containing `marker` arrives; none at end of output or time-out.
  std::optional<std::string> waitForLine(std::string_view marker,
                                         std::chrono::milliseconds timeout) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    while (true) {
      std::size_t newline;
      while ((newline = buffer_.find('\n')) != std::string::npos) {
        std::string line = buffer_.substr(0, newline);
        buffer_.erase(0, newline + 1);
        if (line.find(marker) != std::string::npos) return line;
      }
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
          deadline - std::chrono::steady_clock::now());
      if (left.count() <= 0 || !readSome(left)) return std::nullopt;
    }
  }

  // Waits for the program to end; returns its exit status (128 + signal when killed) and
  // everything it wrote.
  int wait(std::string* output = nullptr) {
    while (readSome(std::chrono::hours(1))) {
    }
    if (output) *output = buffer_;
    reap(true);
    return status_;
  }

  // Runs a program to its end.
  static int run(const std::vector<std::string>& argv, std::string* output = nullptr) {
    ChildProcess process(argv, true);
    return process.wait(output);
  }

 private:
  bool readSome(std::chrono::milliseconds timeout) {
    pollfd fd{readEnd_, POLLIN, 0};
    const int ready = poll(&fd, 1, static_cast<int>(timeout.count()));
    if (ready <= 0) return false;
    char chunk[4096];
    const ssize_t got = read(readEnd_, chunk, sizeof chunk);
    if (got <= 0) return false;
    buffer_.append(chunk, static_cast<std::size_t>(got));
    return true;
  }

  bool reap(bool block) {
    if (pid_ <= 0) return true;
    int status = 0;
    pid_t done;
    do {
      done = waitpid(pid_, &status, block ? 0 : WNOHANG);
    } while (done < 0 && errno == EINTR);
    if (done != pid_) return false;
    status_ = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    pid_ = -1;
    return true;
  }

  pid_t pid_ = -1;
  int readEnd_ = -1;
  int status_ = -1;
  std::string buffer_;
};

}  // namespace testing_support
