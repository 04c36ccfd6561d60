// A loopback server that keeps each request exactly as its bytes arrived and answers every
// connection with fixed bytes, then closes it. For what a parsing server would hide (a header
// with an empty value) and for answers that are not HTTP at all. Thread-safe.
#pragma once

#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace testing_support {

class RawHttpServer {
 public:
  explicit RawHttpServer(
      std::string reply = "HTTP/1.1 200 OK\r\nContent-Length: 2\r\nConnection: close\r\n\r\nok");
  ~RawHttpServer();
  RawHttpServer(const RawHttpServer&) = delete;
  RawHttpServer& operator=(const RawHttpServer&) = delete;

  int port() const { return port_; }
  std::string address() const { return "http://127.0.0.1:" + std::to_string(port_); }
  // The head (request line and headers) of each request received, in order.
  std::vector<std::string> heads() const;

 private:
  void serve(int client);

  std::string reply_;
  int socket_ = -1;
  int port_ = 0;
  mutable std::mutex lock_;
  std::vector<std::string> heads_;
  std::thread thread_;
};

}  // namespace testing_support
