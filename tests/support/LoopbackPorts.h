// Loopback ports as tests of the page server's owners see them: the listening sockets of this
// process at a port shut under their owner (a listener lost), and one page asked of a port.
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
  const int fd = ::socket(family, SOCK_STREAM | SOCK_CLOEXEC, 0);
  timeval limit{10, 0};
  ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
  int connected = -1;
  if (family == AF_INET6) {
    sockaddr_in6 a{};
    a.sin6_family = AF_INET6;
    a.sin6_port = htons(port);
    a.sin6_addr = in6addr_loopback;
    connected = ::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
  } else {
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(port);
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    connected = ::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
  }
  std::string answer;
  const std::string request = "GET / HTTP/1.1\r\nHost: " + host + "\r\nConnection: close\r\n\r\n";
  if (connected == 0 &&
      ::send(fd, request.data(), request.size(), MSG_NOSIGNAL) ==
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
