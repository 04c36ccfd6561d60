// A TCP server on this computer's loopback addresses (127.0.0.1 and ::1 on one port) driven by
// one event loop (epoll): an open connection costs a descriptor and the bytes it holds, no
// thread, so thousands of idle or slow peers are held at once, and the listeners' backlog is
// drained on every turn so a new peer is always taken in. A Protocol makes sense of the bytes
// on the loop's thread; work that may block goes to a few worker threads, which take the local
// users whose connections asked for it in turn (the peer's user is asked of the kernel), so
// one user's flood cannot keep the workers from another. Every connection has a deadline (the
// protocol's, or `idle` when it sets none); it is closed when that passes, and when places or
// memory run short the connection nearest its deadline of the user who holds the most goes
// first, whatever it is doing.
// Threads: start, stop and the queries from any one owner thread; the Protocol's calls and
// every Connection call run on the loop's thread.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <optional>

#include "DriveCore/common/Bytes.h"

namespace drive {

class LoopbackListener {
 public:
  using Clock = std::chrono::steady_clock;
  struct Options {
    // Open connections at most (fewer when the process may not open that many descriptors).
    int maxConnections = 4096;
    // Bytes held for all connections at most: what they sent and what waits to be sent to
    // them or to be worked on.
    std::size_t memory = std::size_t{192} << 20;
    // How long a connection whose protocol sets no deadline lives without a change.
    std::chrono::milliseconds idle{30'000};
    int workers = 4;
    // Bytes asked for in one receive.
    std::size_t receive = 262'144;
  };

  class Connection;
  // What runs the connections' conversations. Each call may change the connection (consume
  // its input, send, close, set its deadline, hand work over); what it sent goes out once it
  // returns.
  class Protocol {
   public:
    virtual ~Protocol() = default;
    // A new connection (its deadline is `idle` unless set here).
    virtual void opened(Connection&) {}
    // Bytes arrived: they are at the end of input().
    virtual void received(Connection&) = 0;
    // Everything sent so far has gone out.
    virtual void sent(Connection&) {}
  };
  // Runs on the loop's thread once the work is done, while its connection is still open.
  using Completion = std::function<void(Connection&)>;
  using Work = std::function<Completion()>;

  class Connection {
   public:
    // Bytes received and not yet consumed.
    const Bytes& input() const { return input_; }
    void consume(std::size_t count);
    // While off, what the peer sends waits in the system, and an end of its sending goes
    // unseen.
    void setReading(bool on);
    // Queues bytes to go out after what waits (they are not copied).
    void send(Bytes bytes);
    // Closes once what was sent has gone out; nothing more is read.
    void closeAfterSending();
    void close();
    // When it must be done by, and at most the listener's `idle` from now: it is closed then.
    // None: `idle` from now.
    void setDeadline(std::optional<Clock::time_point> deadline);
    // Runs `work` on a worker, in turn with other users' work, and then its completion here.
    // At most one at a time; `held` bytes it carries count as the connection's while it waits
    // and runs. Work whose connection has gone is dropped while it waits, or its completion
    // after it ran.
    void submit(std::size_t held, Work work);
    // The protocol's own state of this connection.
    std::shared_ptr<void> state;

   private:
    friend class LoopbackListener;
    Connection() = default;
    std::uint64_t id_ = 0;
    int fd_ = -1;
    uid_t user_ = 0;
    Bytes input_;
    std::deque<Bytes> output_;
    std::size_t outputAt_ = 0;     // of the first
    std::size_t outputBytes_ = 0;  // not yet sent
    bool reading_ = true;
    bool closing_ = false;  // after sending
    bool closed_ = false;
    bool toldSent_ = true;  // the protocol has heard of the last send going out
    bool working_ = false;
    std::size_t workHeld_ = 0;
    std::size_t counted_ = 0;  // bytes counted as its in the listener's memory
    std::optional<Work> pending_;  // submitted while the protocol's call runs
    std::chrono::milliseconds idle_{0};
    Clock::time_point until_;    // the deadline in force
    Clock::time_point indexed_;  // the deadline it is filed under
    std::uint32_t events_ = 0;
  };

  explicit LoopbackListener(Protocol& protocol);
  LoopbackListener(Protocol& protocol, Options options);
  // Stops.
  ~LoopbackListener();
  LoopbackListener(const LoopbackListener&) = delete;
  LoopbackListener& operator=(const LoopbackListener&) = delete;

  // Listens on 127.0.0.1 and ::1 at the port, 0 for one the system chooses that is free on
  // both; returns it. A port another program holds on either address is never taken: the
  // browser may reach a name of this computer on either, so a half held by someone else would
  // hand them the peers. Without IPv6 on this computer (nobody can hold ::1) IPv4 alone serves.
  // Throws DriveError with the system's error (EADDRINUSE for a port held on one address)
  // when it cannot listen; nothing then stays open. Throws DriveError(EALREADY) when started.
  std::uint16_t start(std::uint16_t port);
  // Stops listening, ends every connection and waits for the loop and the workers (work that
  // runs finishes first). It may be started again.
  void stop();

  // Whether it listens now: false before a start, after a stop, and once a listener was lost
  // (then nothing listens until it is started again).
  bool listening() const;
  // Connections open now.
  int open() const;

 private:
  struct Loop;
  Protocol& protocol_;
  const Options options_;
  std::unique_ptr<Loop> loop_;
};

}  // namespace drive
