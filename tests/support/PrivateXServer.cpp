/*
 * Starts Xvfb as a child process and hands it out once it has proved to be the server behind the
 * display it named. Each attempt forks, reads the display number from a pipe, then connects and
 * compares process ids. An attempt that fails is ended and reaped before the next one begins. The
 * returned object owns the process, and destroying it stops the server.
 */
#include "PrivateXServer.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>
#include <xcb/xcb.h>

namespace testing_support {

namespace {

// Waiting after the signal reaps the child, so no zombie is left and the server is gone on return.
void end(pid_t pid) {
  ::kill(pid, SIGTERM);
  ::waitpid(pid, nullptr, 0);
}

// Whether the server answering on `display` is the process `pid`.
bool answers(const std::string& display, pid_t pid) {
  xcb_connection_t* c = xcb_connect(display.c_str(), nullptr);
  ucred peer{};
  socklen_t size = sizeof peer;
  // The order matters: a failed connection has no descriptor to ask about. The kernel supplies the
  // peer's pid, so another server on the same display is told apart.
  const bool ours = !xcb_connection_has_error(c) &&
                    ::getsockopt(xcb_get_file_descriptor(c), SOL_SOCKET, SO_PEERCRED, &peer,
                                 &size) == 0 &&
                    peer.pid == pid;
  xcb_disconnect(c);
  return ours;
}

}  // namespace

std::unique_ptr<PrivateXServer> PrivateXServer::start(int width, int height, std::string* why,
                                                      const std::vector<std::string>& extra) {
  const auto say = [why](std::string text) -> std::unique_ptr<PrivateXServer> {
    if (why) *why = std::move(text);
    return nullptr;
  };
  if (::access("/usr/bin/Xvfb", X_OK) != 0)
    return say("Xvfb is not installed (scripts/install-deps.sh brings it)");
  const std::string screen = std::to_string(width) + "x" + std::to_string(height) + "x24";
  std::string last = "Xvfb named no display";
  for (int attempt = 0; attempt < 8; ++attempt) {
    int fds[2];
    if (::pipe2(fds, O_CLOEXEC) != 0) return say("no pipe for Xvfb");
    // Taken before the fork, so that the child can tell whether its parent ended before the death
    // signal was set up.
    const pid_t parent = ::getpid();
    const pid_t pid = ::fork();
    if (pid == 0) {
      ::prctl(PR_SET_PDEATHSIG, SIGTERM);
      if (::getppid() != parent) ::_exit(127);
      // The write end must survive exec; its output would only clutter the test's.
      ::fcntl(fds[1], F_SETFD, 0);
      const int nothing = ::open("/dev/null", O_RDWR);
      ::dup2(nothing, 1);
      ::dup2(nothing, 2);
      const std::string fd = std::to_string(fds[1]);
      // -noreset: the probe below is the server's first client, and a server that resets when
      // its last client leaves drops a client that connects in that moment (the program's own).
      std::vector<std::string> args = {"Xvfb", "-displayfd", fd,    "-screen", "0",
                                       screen, "-nolisten",  "tcp", "-noreset"};
      args.insert(args.end(), extra.begin(), extra.end());
      // These pointers lead into the strings of args, which must not change until exec.
      std::vector<char*> argv;
      for (std::string& arg : args) argv.push_back(arg.data());
      argv.push_back(nullptr);
      ::execv("/usr/bin/Xvfb", argv.data());
      ::_exit(127);
    }
    ::close(fds[1]);
    if (pid < 0) {
      ::close(fds[0]);
      return say("Xvfb could not be started");
    }
    char buffer[16] = {};
    // Blocks until Xvfb writes its number. With the parent's write end closed, a child that exits
    // without writing gives 0 here instead of a hang. "99\n" becomes ":99".
    const ssize_t got = ::read(fds[0], buffer, sizeof buffer - 1);
    ::close(fds[0]);
    std::string display = got > 0 ? ":" + std::string(buffer, static_cast<std::size_t>(got)) : "";
    while (!display.empty() && display.back() == '\n') display.pop_back();
    if (!display.empty() && answers(display, pid))
      return std::unique_ptr<PrivateXServer>(new PrivateXServer(pid, display));
    // Kept so that the caller learns the reason of the final attempt.
    last = display.empty() ? "Xvfb named no display" : "Xvfb did not answer on " + display;
    end(pid);
  }
  return say(last);
}

PrivateXServer::~PrivateXServer() { end(pid_); }

}  // namespace testing_support
