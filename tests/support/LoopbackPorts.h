// Loopback ports as the page server's tests use them: sockets bound to or connected to the
// loopback address of a family (system calls only: other users' children use them too), the
// listening sockets of this process at a port shut under their owner (a listener lost), and
// one page asked of a port.
#pragma once

#include <arpa/inet.h>
#include <dirent.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <string>

namespace testing_support {

inline socklen_t loopbackAddress(int family, std::uint16_t port, sockaddr_storage& address) {
  address = sockaddr_storage{};
  if (family == AF_INET6) {
    auto& v6 = reinterpret_cast<sockaddr_in6&>(address);
    v6.sin6_family = AF_INET6;
    v6.sin6_port = htons(port);
    v6.sin6_addr = in6addr_loopback;
    return sizeof v6;
  }
  auto& v4 = reinterpret_cast<sockaddr_in&>(address);
  v4.sin_family = AF_INET;
  v4.sin_port = htons(port);
  v4.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  return sizeof v4;
}

// A socket bound to the loopback address of `family` at `port` (0: one the system chooses),
// IPv6 alone for AF_INET6, past connections closed a moment ago when `reuse` (as servers
// bind); -1 when it cannot be.
inline int bindLoopback(int family, std::uint16_t port, bool reuse = false) {
  const int fd = ::socket(family, SOCK_STREAM | SOCK_CLOEXEC, 0);
  const int on = 1;
  if (reuse) ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
  if (family == AF_INET6) ::setsockopt(fd, IPPROTO_IPV6, IPV6_V6ONLY, &on, sizeof on);
  sockaddr_storage address;
  const socklen_t size = loopbackAddress(family, port, address);
  if (fd >= 0 && ::bind(fd, reinterpret_cast<sockaddr*>(&address), size) == 0) return fd;
  if (fd >= 0) ::close(fd);
  return -1;
}

// A connection to the loopback address of `family` at `port`; -1 when it cannot be made.
inline int connectLoopback(int family, std::uint16_t port) {
  const int fd = ::socket(family, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_storage address;
  const socklen_t size = loopbackAddress(family, port, address);
  if (fd >= 0 && ::connect(fd, reinterpret_cast<sockaddr*>(&address), size) == 0) return fd;
  if (fd >= 0) ::close(fd);
  return -1;
}

// Shuts every socket of this process that listens at `port`; how many there were.
inline int shutListenersAt(std::uint16_t port) {
  int shut = 0;
  DIR* fds = ::opendir("/proc/self/fd");
  if (!fds) return 0;
  while (const dirent* entry = ::readdir(fds)) {
    const int fd = std::atoi(entry->d_name);
    if (fd <= 2 || fd == ::dirfd(fds)) continue;
    int listening = 0;
    socklen_t size = sizeof listening;
    sockaddr_storage address{};
    socklen_t addressSize = sizeof address;
    if (::getsockopt(fd, SOL_SOCKET, SO_ACCEPTCONN, &listening, &size) != 0 || !listening ||
        ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &addressSize) != 0)
      continue;
    const std::uint16_t at =
        address.ss_family == AF_INET6
            ? ntohs(reinterpret_cast<const sockaddr_in6&>(address).sin6_port)
            : ntohs(reinterpret_cast<const sockaddr_in&>(address).sin_port);
    if ((address.ss_family == AF_INET || address.ss_family == AF_INET6) && at == port &&
        ::shutdown(fd, SHUT_RDWR) == 0)
      ++shut;
  }
  ::closedir(fds);
  return shut;
}

// The body of GET / at the loopback address of `family` and `port`, asked with `host`; empty
// when nothing answered.
inline std::string fetchPage(std::uint16_t port, int family, const std::string& host) {
  const int fd = connectLoopback(family, port);
  if (fd < 0) return {};
  timeval limit{10, 0};
  ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
  std::string answer;
  const std::string request = "GET / HTTP/1.1\r\nHost: " + host + "\r\nConnection: close\r\n\r\n";
  if (::send(fd, request.data(), request.size(), MSG_NOSIGNAL) ==
      static_cast<ssize_t>(request.size())) {
    char chunk[4096];
    for (ssize_t n; (n = ::recv(fd, chunk, sizeof chunk, 0)) > 0;)
      answer.append(chunk, static_cast<std::size_t>(n));
  }
  ::close(fd);
  const std::size_t body = answer.find("\r\n\r\n");
  return body == std::string::npos ? std::string() : answer.substr(body + 4);
}

}  // namespace testing_support
