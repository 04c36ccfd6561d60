// Another local user, for attacks on what runs as root: a forked child that takes a throwaway
// user and group id no account has (and no supplementary groups), runs `body` and exits with
// its result. Parent and child speak in single bytes over a socket pair: the child says it
// reached a point, the parent tells it to go on. The body runs after fork: in a parent that
// has started threads, keep it to plain system calls.
#pragma once

#include <grp.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <functional>
#include <utility>

namespace testing_support {

class OtherUser {
 public:
  static constexpr uid_t kId = 48'173;

  // The child's end.
  class Line {
   public:
    explicit Line(int fd) : fd_(fd) {}
    bool say() const {
      const char byte = 1;
      return ::send(fd_, &byte, 1, MSG_NOSIGNAL) == 1;
    }
    // Waits for the parent's word; false once the parent has closed its end.
    bool hear() const {
      char byte = 0;
      return ::recv(fd_, &byte, 1, 0) == 1;
    }
    // Whether the parent spoke or went, without waiting.
    bool told() const {
      char byte = 0;
      const ssize_t got = ::recv(fd_, &byte, 1, MSG_DONTWAIT);
      return got == 1 || got == 0;
    }

   private:
    int fd_;
  };

  explicit OtherUser(const std::function<int(const Line&)>& body) {
    int ends[2];
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, ends) != 0) return;
    child_ = ::fork();
    if (child_ == 0) {
      ::close(ends[0]);
      if (::setgroups(0, nullptr) != 0 || ::setresgid(kId, kId, kId) != 0 ||
          ::setresuid(kId, kId, kId) != 0 || ::getuid() != kId)
        ::_exit(120);
      ::_exit(body(Line(ends[1])));
    }
    ::close(ends[1]);
    if (child_ < 0) {
      ::close(ends[0]);
      return;
    }
    fd_ = ends[0];
  }
  ~OtherUser() { finish(); }
  OtherUser(const OtherUser&) = delete;
  OtherUser& operator=(const OtherUser&) = delete;

  // Runs `body` as the other user and waits for it: its result, or -1.
  static int run(const std::function<int()>& body) {
    OtherUser user([&](const Line&) { return body(); });
    return user.finish();
  }

  bool started() const { return fd_ >= 0; }
  // Waits until the child says it reached its point; false when it ended first.
  bool hear() const {
    char byte = 0;
    return fd_ >= 0 && ::recv(fd_, &byte, 1, 0) == 1;
  }
  bool say() const {
    const char byte = 1;
    return fd_ >= 0 && ::send(fd_, &byte, 1, MSG_NOSIGNAL) == 1;
  }
  // Closes the parent's end and waits for the child (killed when it is still there after
  // 10 s); its exit status, 128 + the signal that ended it, or -1.
  int finish() {
    if (child_ <= 0) return status_;
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
    const int pidfd = static_cast<int>(::syscall(SYS_pidfd_open, child_, 0));
    pollfd ended{pidfd, POLLIN, 0};
    if (pidfd < 0 || ::poll(&ended, 1, 10'000) != 1) ::kill(child_, SIGKILL);
    if (pidfd >= 0) ::close(pidfd);
    int status = 0;
    while (::waitpid(child_, &status, 0) < 0 && errno == EINTR) {
    }
    child_ = 0;
    status_ = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    return status_;
  }

 private:
  pid_t child_ = -1;
  int fd_ = -1;
  int status_ = -1;
};

}  // namespace testing_support
