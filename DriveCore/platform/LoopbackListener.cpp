#include "DriveCore/platform/LoopbackListener.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <syslog.h>
#include <unistd.h>

#include <cerrno>
#include <condition_variable>
#include <map>
#include <mutex>
#include <thread>
#include <vector>

#include "DriveCore/platform/FileSystem.h"
#include "DriveCore/platform/UniqueFd.h"

namespace drive {

struct LoopbackListener::State {
  Handler handler;
  Options options;

  mutable std::mutex lock;
  // Guarded by lock.
  bool running = false;
  std::vector<UniqueFd> sockets;             // listening
  std::map<std::uint64_t, int> connections;  // open connection sockets by number
  std::vector<std::thread> ended;            // threads whose connection is over, to join
  std::map<std::uint64_t, std::thread> threads;
  std::uint64_t next = 0;

  UniqueFd wake;  // eventfd: stop, or a connection ended
  std::thread acceptor;

  void signal() const {
    const std::uint64_t one = 1;
    [[maybe_unused]] const ssize_t n = ::write(wake.get(), &one, sizeof one);
  }
};

namespace {

UniqueFd listenOn(int family, std::uint16_t port) {
  UniqueFd fd(::socket(family, SOCK_STREAM | SOCK_CLOEXEC, 0));
  if (!fd) throwSystemError(errno);
  const int on = 1;
  ::setsockopt(fd.get(), SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
  int result = 0;
  if (family == AF_INET) {
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    result = ::bind(fd.get(), reinterpret_cast<sockaddr*>(&address), sizeof address);
  } else {
    ::setsockopt(fd.get(), IPPROTO_IPV6, IPV6_V6ONLY, &on, sizeof on);
    sockaddr_in6 address{};
    address.sin6_family = AF_INET6;
    address.sin6_port = htons(port);
    address.sin6_addr = in6addr_loopback;
    result = ::bind(fd.get(), reinterpret_cast<sockaddr*>(&address), sizeof address);
  }
  if (result != 0 || ::listen(fd.get(), 128) != 0) throwSystemError(errno);
  return fd;
}

std::uint16_t portOf(int fd) {
  sockaddr_in address{};
  socklen_t size = sizeof address;
  if (::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &size) != 0) throwSystemError(errno);
  return ntohs(address.sin_port);
}

}  // namespace

void LoopbackListener::runConnection(const std::shared_ptr<State>& state, std::uint64_t number,
                                     int socket, std::chrono::steady_clock::time_point accepted) {
  try {
    state->handler(socket, accepted);
  } catch (const std::exception&) {
    syslog(LOG_WARNING, "page server: a connection ended with an error");
  }
  std::lock_guard<std::mutex> guard(state->lock);
  state->connections.erase(number);
  ::close(socket);
  auto self = state->threads.find(number);
  if (self != state->threads.end()) {
    state->ended.push_back(std::move(self->second));
    state->threads.erase(self);
  }
  state->signal();
}

void LoopbackListener::acceptLoop(const std::shared_ptr<State>& state) {
  for (;;) {
    std::vector<pollfd> polls{{state->wake.get(), POLLIN, 0}};
    std::vector<std::thread> finished;
    {
      std::lock_guard<std::mutex> guard(state->lock);
      if (!state->running) return;
      finished.swap(state->ended);
      // At the cap the listening sockets are not watched: peers wait in the backlog.
      if (static_cast<int>(state->connections.size()) < state->options.maxConnections) {
        for (const UniqueFd& s : state->sockets) polls.push_back({s.get(), POLLIN, 0});
      }
    }
    for (std::thread& t : finished) t.join();
    if (::poll(polls.data(), polls.size(), -1) < 0) {
      if (errno == EINTR) continue;
      return;
    }
    if (polls[0].revents & POLLIN) {
      std::uint64_t count = 0;
      [[maybe_unused]] const ssize_t n = ::read(state->wake.get(), &count, sizeof count);
    }
    for (std::size_t i = 1; i < polls.size(); ++i) {
      if (!(polls[i].revents & POLLIN)) continue;
      const int socket = ::accept4(polls[i].fd, nullptr, nullptr, SOCK_CLOEXEC);
      if (socket < 0) continue;
      const auto accepted = std::chrono::steady_clock::now();
      timeval idle{};
      const auto ms = state->options.idle.count();
      idle.tv_sec = static_cast<time_t>(ms / 1000);
      idle.tv_usec = static_cast<suseconds_t>((ms % 1000) * 1000);
      ::setsockopt(socket, SOL_SOCKET, SO_RCVTIMEO, &idle, sizeof idle);
      ::setsockopt(socket, SOL_SOCKET, SO_SNDTIMEO, &idle, sizeof idle);
      // Each answer is written whole: its last short segment must not wait for the peer's
      // delayed acknowledgement (tens of milliseconds a chunk).
      const int noDelay = 1;
      ::setsockopt(socket, IPPROTO_TCP, TCP_NODELAY, &noDelay, sizeof noDelay);
      std::lock_guard<std::mutex> guard(state->lock);
      if (!state->running) {
        ::close(socket);
        return;
      }
      const std::uint64_t number = state->next++;
      state->connections[number] = socket;
      try {
        state->threads[number] =
            std::thread(&LoopbackListener::runConnection, state, number, socket, accepted);
      } catch (const std::system_error&) {
        state->connections.erase(number);
        ::close(socket);
      }
    }
  }
}

LoopbackListener::LoopbackListener(Handler handler)
    : LoopbackListener(std::move(handler), Options()) {}

LoopbackListener::LoopbackListener(Handler handler, Options options)
    : state_(std::make_shared<State>()) {
  state_->handler = std::move(handler);
  state_->options = options;
  state_->wake = UniqueFd(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK));
  if (!state_->wake) throwSystemError(errno);
}

LoopbackListener::~LoopbackListener() { stop(); }

std::uint16_t LoopbackListener::start(std::uint16_t port) {
  std::lock_guard<std::mutex> guard(state_->lock);
  if (state_->running) throwSystemError(EALREADY);
  UniqueFd v4 = listenOn(AF_INET, port);
  const std::uint16_t chosen = portOf(v4.get());
  state_->sockets.clear();
  state_->sockets.push_back(std::move(v4));
  try {
    state_->sockets.push_back(listenOn(AF_INET6, chosen));
  } catch (const std::exception&) {
    // No IPv6 loopback here: IPv4 alone serves.
  }
  state_->running = true;
  state_->acceptor = std::thread(&LoopbackListener::acceptLoop, state_);
  return chosen;
}

void LoopbackListener::stop() {
  std::thread acceptor;
  {
    std::lock_guard<std::mutex> guard(state_->lock);
    if (!state_->running) return;
    state_->running = false;
    acceptor = std::move(state_->acceptor);
    state_->signal();
  }
  acceptor.join();
  std::map<std::uint64_t, std::thread> threads;
  std::vector<std::thread> ended;
  {
    std::lock_guard<std::mutex> guard(state_->lock);
    state_->sockets.clear();
    // The handlers' reads and writes fail at once; each then ends its connection.
    for (const auto& [number, socket] : state_->connections) ::shutdown(socket, SHUT_RDWR);
  }
  for (;;) {
    std::thread next;
    {
      std::lock_guard<std::mutex> guard(state_->lock);
      if (!state_->ended.empty()) {
        next = std::move(state_->ended.back());
        state_->ended.pop_back();
      } else if (!state_->threads.empty()) {
        next = std::move(state_->threads.begin()->second);
        state_->threads.erase(state_->threads.begin());
      } else {
        break;
      }
    }
    next.join();
  }
}

bool LoopbackListener::listening() const {
  std::lock_guard<std::mutex> guard(state_->lock);
  return state_->running;
}

int LoopbackListener::open() const {
  std::lock_guard<std::mutex> guard(state_->lock);
  return static_cast<int>(state_->connections.size());
}

}  // namespace drive
