/*
 * Listens on a loopback port that the kernel picks and serves one connection at a time on its own
 * thread. Each complete request head is stored under lock_, where heads() copies it for the test's
 * thread, and then the fixed reply goes out. The destructor wakes the thread through the listening
 * socket and joins it before closing that socket.
 */
#include "support/RawHttpServer.h"

#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdlib>
#include <stdexcept>

namespace testing_support {

RawHttpServer::RawHttpServer(std::string reply) : reply_(std::move(reply)) {
  socket_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t length = sizeof address;
  if (socket_ < 0 || ::bind(socket_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
      ::listen(socket_, 16) != 0 ||
      ::getsockname(socket_, reinterpret_cast<sockaddr*>(&address), &length) != 0)
    throw std::runtime_error("the raw server cannot listen");
  // The address was bound with port 0, so the real port is known only from getsockname().
  port_ = ntohs(address.sin_port);
  // Started last, when the socket and the reply are ready. Clients may connect even before it
  // runs, as the socket already queues them.
  thread_ = std::thread([this] {
    while (true) {
      const int client = ::accept4(socket_, nullptr, nullptr, SOCK_CLOEXEC);
      if (client < 0) return;  // the listening socket was shut down
      serve(client);
      ::close(client);
    }
  });
}

RawHttpServer::~RawHttpServer() {
  ::shutdown(socket_, SHUT_RDWR);
  // Joining before the close keeps the descriptor number from being reused while the thread may
  // still accept on it. A connection being served is finished first.
  thread_.join();
  ::close(socket_);
}

std::vector<std::string> RawHttpServer::heads() const {
  std::lock_guard<std::mutex> guard(lock_);
  return heads_;
}

void RawHttpServer::serve(int client) {
  std::string received;
  char chunk[65536];
  std::size_t headEnd;
  while ((headEnd = received.find("\r\n\r\n")) == std::string::npos) {
    const ssize_t got = ::read(client, chunk, sizeof chunk);
    if (got <= 0) return;
    received.append(chunk, static_cast<std::size_t>(got));
  }
  // The 2 keeps the line end of the last header and drops the blank line, so every header line in
  // the head ends in "\r\n".
  const std::string head = received.substr(0, headEnd + 2);
  // Read the body too, so that closing does not reset the connection under the client.
  std::size_t bodyLength = 0;
  const std::size_t at = head.find("Content-Length: ");
  // 16 is the length of "Content-Length: ", matched exactly as spelled; without it the body counts
  // as empty.
  if (at != std::string::npos) bodyLength = std::strtoul(head.c_str() + at + 16, nullptr, 10);
  // With headEnd at 100 and a body of 5 bytes, reading goes on until 109 bytes are there; the 4
  // covers the blank line's "\r\n\r\n".
  while (received.size() < headEnd + 4 + bodyLength) {
    const ssize_t got = ::read(client, chunk, sizeof chunk);
    if (got <= 0) break;
    received.append(chunk, static_cast<std::size_t>(got));
  }
  {
    // Stored before the reply is sent, so a client that has its answer finds its request in
    // heads().
    std::lock_guard<std::mutex> guard(lock_);
    heads_.push_back(head);
  }
  std::size_t sent = 0;
  while (sent < reply_.size()) {
    const ssize_t wrote = ::write(client, reply_.data() + sent, reply_.size() - sent);
    if (wrote <= 0) return;
    sent += static_cast<std::size_t>(wrote);
  }
}

}  // namespace testing_support
