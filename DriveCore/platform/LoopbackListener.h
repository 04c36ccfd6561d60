// A TCP listener on this computer's loopback addresses (127.0.0.1 and, when it can, ::1 on
// the same port) that runs each accepted connection on a thread of its own. It keeps at most
// `maxConnections` open: further peers wait in the system's backlog until one ends. A
// connection that neither sends nor takes bytes for `idle` fails its next read or write
// (the handler sees a timeout and ends it), so idle peers cannot hold every place.
// Concurrent: start, stop and the handlers' threads may overlap; stop waits for every thread.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>

namespace drive {

class LoopbackListener {
 public:
  struct Options {
    int maxConnections = 64;
    std::chrono::milliseconds idle{30'000};
  };
  // Runs on the connection's thread with the connected socket and when it was accepted (its
  // thread may start later); the listener closes the socket once it returns. Exceptions
  // escaping it end only that connection.
  using Handler = std::function<void(int socket, std::chrono::steady_clock::time_point accepted)>;

  explicit LoopbackListener(Handler handler);
  LoopbackListener(Handler handler, Options options);
  // Stops.
  ~LoopbackListener();
  LoopbackListener(const LoopbackListener&) = delete;
  LoopbackListener& operator=(const LoopbackListener&) = delete;

  // Listens on 127.0.0.1:port (0: the system chooses) and then on [::1] at the same port,
  // a failure of the second ignored. Returns the port. Throws DriveError with the system's
  // error when the first cannot listen (the port taken, say); nothing then stays open.
  // Starting a started listener throws DriveError(EALREADY).
  std::uint16_t start(std::uint16_t port);
  // Stops accepting, ends every open connection (their sockets are shut down under the
  // handlers) and waits for their threads. The listener may be started again.
  void stop();

  bool listening() const;
  // Connections open now.
  int open() const;

 private:
  struct State;
  static void acceptLoop(const std::shared_ptr<State>& state);
  static void runConnection(const std::shared_ptr<State>& state, std::uint64_t number, int socket,
                            std::chrono::steady_clock::time_point accepted);
  std::shared_ptr<State> state_;
};

}  // namespace drive
