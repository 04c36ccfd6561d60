/*
 * Serves one loopback port from a single epoll thread and shares room between the local users who
 * connect. The loop accepts a peer, asks the kernel for its user, reads its bytes and calls the
 * Protocol; what the protocol then asks of a Connection only sets fields, which settle() carries
 * out. Handed-over work runs on FairWorkers threads and returns through the `done` list and an
 * eventfd, so its completion runs on the loop thread again. When connections, descriptors or
 * memory run short, the user holding the most loses a connection first.
 */
#include "DriveCore/platform/LoopbackListener.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <linux/inet_diag.h>
#include <linux/netlink.h>
#include <linux/sock_diag.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <pthread.h>
#include <sys/epoll.h>
#include <sys/eventfd.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/uio.h>
#include <syslog.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <map>
#include <mutex>
#include <set>
#include <thread>
#include <unordered_map>
#include <utility>
#include <vector>

#include "DriveCore/common/Errors.h"
#include "DriveCore/platform/FairWorkers.h"
#include "DriveCore/platform/FileSystem.h"
#include "DriveCore/platform/UniqueFd.h"

namespace drive {

namespace {

// Ids of what the loop watches besides connections.
constexpr std::uint64_t kWake = 3;
// Listeners are watched under their index (0 and 1), so ids from 16 up cannot be mistaken for a
// listener or for kWake. Ids count up without reuse: a late event or completion finds nothing
// rather than a stranger.
constexpr std::uint64_t kFirstConnection = 16;
// Peers whose user cannot be learnt share one turn and one count.
constexpr uid_t kUnknownUser = static_cast<uid_t>(-1);
// Descriptors left to the rest of the process.
constexpr rlim_t kLeftToOthers = 256;

// Errors meaning that this computer lacks the address family, as opposed to the port being taken;
// listenersAt() then goes on with IPv4 alone.
bool isAbsent(int error) {
  return error == EADDRNOTAVAIL || error == EAFNOSUPPORT || error == EPROTONOSUPPORT;
}

// Port 0 lets the system choose. On failure the exception closes the half-made socket through its
// UniqueFd.
UniqueFd listenOn(int family, std::uint16_t port) {
  UniqueFd fd(::socket(family, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0));
  if (!fd) throwSystemError(errno);
  // Never SO_REUSEPORT: with it another socket of ours could share the port. SO_REUSEADDR
  // lets a restart take the port back while old connections linger in TIME_WAIT, and no one
  // can bind a port that is listened on.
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
  if (result != 0 || ::listen(fd.get(), SOMAXCONN) != 0) throwSystemError(errno);
  return fd;
}

// Needs an IPv4 socket: callers pass the first listener, which listenersAt() opens with AF_INET.
std::uint16_t portOf(int fd) {
  sockaddr_in address{};
  socklen_t size = sizeof address;
  if (::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &size) != 0) throwSystemError(errno);
  return ntohs(address.sin_port);
}

// The IPv4 and, where this computer has IPv6, the IPv6 listener of one port.
std::vector<UniqueFd> listenersAt(std::uint16_t port) {
  // Each round starts with an empty list, so a pair that failed is closed before the next try.
  // With port 0 there are at most 33 rounds (attempt 0 to 32); a fixed port gets one.
  for (int attempt = 0;; ++attempt) {
    std::vector<UniqueFd> sockets;
    sockets.push_back(listenOn(AF_INET, port));
    const std::uint16_t chosen = portOf(sockets[0].get());
    try {
      sockets.push_back(listenOn(AF_INET6, chosen));
      return sockets;
    } catch (const DriveError& error) {
      if (isAbsent(error.code())) return sockets;
      // Someone else holds ::1 there: a port of the system's choosing is chosen again.
      if (port != 0 || attempt >= 32) throwSystemError(EADDRINUSE);
    }
  }
}

// A socket address's port (in network order) and address bytes, whichever its family.
struct Endpoint {
  std::uint16_t port;
  // Points into the sockaddr_storage given to endpointOf(), which must outlive this.
  const void* address;
  std::size_t size;
};
Endpoint endpointOf(const sockaddr_storage& at) {
  if (at.ss_family == AF_INET) {
    const auto& v4 = reinterpret_cast<const sockaddr_in&>(at);
    return {v4.sin_port, &v4.sin_addr, sizeof v4.sin_addr};
  }
  const auto& v6 = reinterpret_cast<const sockaddr_in6&>(at);
  return {v6.sin6_port, &v6.sin6_addr, sizeof v6.sin6_addr};
}

}  // namespace

namespace detail {

// The user of the process at the other end of a loopback connection, as the kernel's socket
// table says (the owner of the peer's socket, found by its address and port).
class PeerUsers {
 public:
  // A socket that cannot be opened is not an error here: of() then answers kUnknownUser for every
  // peer.
  PeerUsers() : fd_(::socket(AF_NETLINK, SOCK_DGRAM | SOCK_CLOEXEC, NETLINK_SOCK_DIAG)) {}

  // Asks for one exact socket, named by both its ends, instead of listing the table. A failure at
  // any step gives kUnknownUser, so the connection is still served.
  uid_t of(int connection) {
    sockaddr_storage local{}, peer{};
    socklen_t localSize = sizeof local, peerSize = sizeof peer;
    if (!fd_ || ::getsockname(connection, reinterpret_cast<sockaddr*>(&local), &localSize) != 0 ||
        ::getpeername(connection, reinterpret_cast<sockaddr*>(&peer), &peerSize) != 0)
      return kUnknownUser;
    struct {
      nlmsghdr header;
      inet_diag_req_v2 request;
    } message{};
    message.header.nlmsg_len = sizeof message;
    message.header.nlmsg_type = SOCK_DIAG_BY_FAMILY;
    message.header.nlmsg_flags = NLM_F_REQUEST;
    message.header.nlmsg_seq = ++sequence_;
    inet_diag_req_v2& request = message.request;
    request.sdiag_family = static_cast<std::uint8_t>(local.ss_family);
    request.sdiag_protocol = IPPROTO_TCP;
    request.idiag_states = ~0u;
    // The peer's socket: its own address and port are the source.
    const Endpoint ours = endpointOf(local), theirs = endpointOf(peer);
    // For a client at port 50000 talking to our port 8080, the source is 50000 and the destination
    // 8080. Ports and addresses stay in network order, as the kernel gave them.
    request.id.idiag_sport = theirs.port;
    request.id.idiag_dport = ours.port;
    std::memcpy(request.id.idiag_src, theirs.address, theirs.size);
    std::memcpy(request.id.idiag_dst, ours.address, ours.size);
    // With no cookie known, the kernel matches by addresses and ports alone.
    request.id.idiag_cookie[0] = INET_DIAG_NOCOOKIE;
    request.id.idiag_cookie[1] = INET_DIAG_NOCOOKIE;
    if (::send(fd_.get(), &message, sizeof message, 0) != static_cast<ssize_t>(sizeof message))
      return kUnknownUser;
    // The kernel answers within the send; never wait here.
    alignas(nlmsghdr) char answer[4096];
    for (;;) {
      const ssize_t got = ::recv(fd_.get(), answer, sizeof answer, MSG_DONTWAIT);
      if (got <= 0) return kUnknownUser;
      const auto* header = reinterpret_cast<const nlmsghdr*>(answer);
      if (!NLMSG_OK(header, static_cast<std::size_t>(got))) return kUnknownUser;
      if (header->nlmsg_seq != sequence_) continue;  // a late answer to an earlier question
      // An error reply, such as for a socket not found, has another type. The length check keeps
      // the read of idiag_uid inside the message.
      if (header->nlmsg_type != SOCK_DIAG_BY_FAMILY ||
          header->nlmsg_len < NLMSG_LENGTH(sizeof(inet_diag_msg)))
        return kUnknownUser;
      return static_cast<const inet_diag_msg*>(NLMSG_DATA(header))->idiag_uid;
    }
  }

 private:
  UniqueFd fd_;
  std::uint32_t sequence_ = 0;
};

}  // namespace detail

// Everything that lives from start() to stop(). Once the thread runs, the connection tables belong
// to it alone; workers touch `done` under its lock and the eventfd, and other threads read the
// atomics.
struct LoopbackListener::Loop {
  Loop(Protocol& protocol, const Options& options) : protocol(protocol), options(options) {}

  Protocol& protocol;
  const Options options;
  // The limit in force: the option's, lowered where the process may not open enough descriptors.
  int maxConnections = 0;
  UniqueFd epoll;
  UniqueFd wake;     // eventfd: work done, or stop
  UniqueFd reserve;  // given up to take a peer off the backlog when descriptors run out
  std::vector<UniqueFd> listeners;
  detail::PeerUsers peers;
  std::atomic<bool> running{false};
  std::atomic<bool> listening{false};
  std::atomic<int> open{0};
  std::thread thread;
  std::unique_ptr<FairWorkers> workers;
  // One receive buffer for all connections, as the loop reads one at a time.
  Bytes scratch;

  // The loop's own, below.
  std::unordered_map<std::uint64_t, std::unique_ptr<Connection>> connections;
  std::uint64_t next = kFirstConnection;
  // Ordered by time, then id: the first entry expires next, and equal times stay distinct. Each
  // connection has one entry here and the same one in its user's byDeadline; both must change
  // together, since expire() and evict() look the id up with at(), which throws if it is gone.
  std::set<std::pair<Clock::time_point, std::uint64_t>> deadlines;
  struct User {
    std::set<std::pair<Clock::time_point, std::uint64_t>> byDeadline;
    std::size_t bytes = 0;
  };
  std::map<uid_t, User> users;
  // The sum of `counted_` over all connections, and so also of every user's `bytes`.
  std::size_t bytes = 0;

  std::mutex doneLock;  // guards done
  std::vector<std::pair<std::uint64_t, Completion>> done;

  // Called by workers and by stop(). Several signals before the loop wakes add up to one wake-up.
  // The result can be ignored: a non-blocking eventfd refuses a write when its counter is full,
  // and then the loop is due to wake anyway.
  void signal() const {
    const std::uint64_t one = 1;
    [[maybe_unused]] const ssize_t n = ::write(wake.get(), &one, sizeof one);
  }

  void run();
  void accept(std::size_t which);
  void add(int fd);
  void event(std::uint64_t id, std::uint32_t events);
  void read(Connection& c);
  void flush(Connection& c);
  // Sends what waits, starts handed-over work, tells the protocol, closes, and files the
  // connection's deadline, interest and bytes anew; false when it was closed.
  bool settle(Connection& c);
  void call(Connection& c, void (Protocol::*what)(Connection&));
  void finishWork();
  void expire();
  // Closes the connection of the heaviest user (by count, or by bytes held) nearest its
  // deadline; false when there is none.
  bool evict(bool byBytes);
  void destroy(Connection& c);
  void lose(std::size_t which);
};

// Each turn waits for events or the nearest deadline, handles the batch, then expires what is due.
// On the way out the connections are closed here, by the thread that owns them.
void LoopbackListener::Loop::run() {
  std::vector<epoll_event> events(256);
  while (running.load()) {
    int timeout = -1;
    if (!deadlines.empty()) {
      // Rounded up: with 0.4 ms left the wait is 1 ms, not a spin of zero waits until the time
      // comes. A deadline already past gives 0.
      const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadlines.begin()->first -
                                                                      Clock::now());
      timeout = static_cast<int>(std::clamp<std::int64_t>(left.count(), 0, 60'000));
    }
    const int n = ::epoll_wait(epoll.get(), events.data(), static_cast<int>(events.size()), timeout);
    // After an interrupted wait n is -1, so no event is handled but deadlines are still checked.
    if (n < 0 && errno != EINTR) {
      syslog(LOG_ERR, "page server: the event loop failed: %s", std::strerror(errno));
      break;
    }
    for (int i = 0; i < n; ++i) {
      const std::uint64_t id = events[static_cast<std::size_t>(i)].data.u64;
      const std::uint32_t what = events[static_cast<std::size_t>(i)].events;
      if (id == kWake) {
        // Resets the counter, which would otherwise wake every turn. It comes before finishWork()
        // so that a completion added after the list is taken signals anew.
        std::uint64_t count = 0;
        [[maybe_unused]] const ssize_t got = ::read(wake.get(), &count, sizeof count);
        finishWork();
      } else if (id < listeners.size()) {
        if (what & (EPOLLERR | EPOLLHUP))
          lose(static_cast<std::size_t>(id));
        else
          accept(static_cast<std::size_t>(id));
      } else {
        event(id, what);
      }
    }
    expire();
  }
  while (!connections.empty()) destroy(*connections.begin()->second);
  listeners.clear();
  listening = false;
}

// Both halves go together, so a later event of the same batch can find its listener already gone;
// the first check covers that. Entries are emptied, not erased, because run() tells listener ids
// by the size of the list. Open connections go on.
void LoopbackListener::Loop::lose(std::size_t which) {
  if (!listeners[which]) return;
  syslog(LOG_WARNING, "page server: a listener was lost");
  // A half of the port alone may not go on: the other half could be taken by someone else.
  for (UniqueFd& listener : listeners) {
    if (listener) ::epoll_ctl(epoll.get(), EPOLL_CTL_DEL, listener.get(), nullptr);
    listener.reset();
  }
  listening = false;
}

void LoopbackListener::Loop::accept(std::size_t which) {
  // A turn takes many: the backlog must not fill while connections are served.
  for (int taken = 0; taken < 512 && listeners[which]; ++taken) {
    const int fd =
        ::accept4(listeners[which].get(), nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
    if (fd >= 0) {
      add(fd);
      continue;
    }
    const int error = errno;
    if (error == EAGAIN || error == EWOULDBLOCK) return;
    // These concern one peer or a signal, not the listener. The try still counts towards the 512,
    // which bounds the loop.
    if (error == EINTR || error == ECONNABORTED || error == EPROTO || error == EPERM) continue;
    if (error == EMFILE || error == ENFILE) {
      // Out of descriptors: one of ours goes, or the peer is taken off the backlog and closed
      // with the descriptor kept for this.
      if (evict(false)) continue;
      if (!reserve) return;
      // Closing the reserve frees the descriptor that accept4 needs; closing the peer frees it
      // again for a new reserve. Left in the backlog, the peer would keep the listener readable
      // and the loop spinning.
      reserve.reset();
      const int dropped = ::accept4(listeners[which].get(), nullptr, nullptr, SOCK_CLOEXEC);
      if (dropped >= 0) ::close(dropped);
      reserve = UniqueFd(::open("/dev/null", O_RDONLY | O_CLOEXEC));
      continue;
    }
    // The kernel is short of memory: the listener stays, and a later turn tries again.
    if (error == ENOBUFS || error == ENOMEM) return;
    lose(which);
    return;
  }
}

// Owns `fd` from the start: an early return closes it, and after release() destroy() does. At the
// limit, room comes from the user with the most connections, so whoever fills the table pays for
// it.
void LoopbackListener::Loop::add(int fd) {
  UniqueFd owned(fd);
  while (static_cast<int>(connections.size()) >= maxConnections && evict(false)) {
  }
  // evict(false) finds a victim whenever a connection exists, so this is reached only with a limit
  // of zero or less.
  if (static_cast<int>(connections.size()) >= maxConnections) return;
  // Each answer is written whole: its last short segment must not wait for the peer's delayed
  // acknowledgement.
  const int on = 1;
  ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
  auto made = std::unique_ptr<Connection>(new Connection());
  Connection& c = *made;
  c.id_ = next++;
  c.fd_ = fd;
  c.user_ = peers.of(fd);
  c.idle_ = options.idle;
  // Mirrors what epoll was told, so that settle() makes a system call only on a change.
  c.events_ = EPOLLIN;
  epoll_event watch{};
  watch.events = EPOLLIN;
  watch.data.u64 = c.id_;
  if (::epoll_ctl(epoll.get(), EPOLL_CTL_ADD, fd, &watch) != 0) return;
  owned.release();
  const Clock::time_point now = Clock::now();
  c.until_ = c.indexed_ = now + options.idle;
  deadlines.emplace(c.indexed_, c.id_);
  users[c.user_].byDeadline.emplace(c.indexed_, c.id_);
  connections.emplace(c.id_, std::move(made));
  open = static_cast<int>(connections.size());
  // Comes last, once every index knows the connection: the call ends in settle(), which may
  // destroy it.
  call(c, &Protocol::opened);
}

// An exception from the protocol costs this one connection, not the loop. settle() must follow, as
// it carries out what the protocol asked for; `c` may be gone on return.
void LoopbackListener::Loop::call(Connection& c, void (Protocol::*what)(Connection&)) {
  try {
    (protocol.*what)(c);
  } catch (const std::exception&) {
    syslog(LOG_WARNING, "page server: a connection ended with an error");
    c.closed_ = true;
  }
  settle(c);
}

void LoopbackListener::Loop::event(std::uint64_t id, std::uint32_t events) {
  auto found = connections.find(id);
  // An earlier event of the same batch may have destroyed or evicted this connection.
  if (found == connections.end()) return;
  Connection& c = *found->second;
  if (events & EPOLLERR) {
    destroy(c);
    return;
  }
  if (events & EPOLLOUT) flush(c);
  // Reading comes before heeding a hang-up, so bytes that arrived ahead of it still reach the
  // protocol. When they are used up, recv returns 0 and read() closes.
  if (!c.closed_ && (events & (EPOLLIN | EPOLLHUP)) && c.reading_ && !c.closing_) {
    read(c);
    return;
  }
  // Nothing reads this connection now, and epoll reports a hang-up whether asked to or not: kept
  // open, it would wake the loop every turn.
  if (events & EPOLLHUP) c.closed_ = true;
  settle(c);
}

// One recv for each event, so a busy peer cannot hold the loop; what is left raises the event
// again.
void LoopbackListener::Loop::read(Connection& c) {
  const ssize_t got = ::recv(c.fd_, scratch.data(), scratch.size(), 0);
  if (got > 0) {
    c.input_.insert(c.input_.end(), scratch.begin(), scratch.begin() + got);
    call(c, &Protocol::received);
    return;
  }
  // The peer finished sending with nothing pending, or failed.
  if (got == 0 || (errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR)) c.closed_ = true;
  settle(c);
}

// Sends until the queue is empty or the socket is full, up to eight chunks a call without joining
// them. A failure only sets `closed_`; destroying is left to settle(), so `c` stays valid for the
// caller.
void LoopbackListener::Loop::flush(Connection& c) {
  while (!c.closed_ && c.outputBytes_ > 0) {
    iovec parts[8];
    std::size_t count = 0;
    for (auto at = c.output_.begin(); at != c.output_.end() && count < std::size(parts); ++at) {
      // Only the front chunk can be partly sent; `outputAt_` counts its bytes already gone.
      const std::size_t skip = at == c.output_.begin() ? c.outputAt_ : 0;
      parts[count++] = {at->data() + skip, at->size() - skip};
    }
    msghdr message{};
    message.msg_iov = parts;
    message.msg_iovlen = count;
    // Without MSG_NOSIGNAL a peer that has closed would raise SIGPIPE, which by default ends the
    // process.
    ssize_t n = ::sendmsg(c.fd_, &message, MSG_NOSIGNAL | MSG_DONTWAIT);
    if (n < 0 && errno == EINTR) continue;
    // The socket is full: settle() sees bytes waiting and asks for EPOLLOUT, and event() resumes
    // here.
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return;
    if (n <= 0) {
      c.closed_ = true;
      return;
    }
    c.outputBytes_ -= static_cast<std::size_t>(n);
    // With chunks of 100 and 50 bytes and n = 120, the first is dropped and n becomes 20; as 20 <
    // 50, `outputAt_` becomes 20 and 30 bytes remain.
    while (n > 0) {
      const std::size_t left = c.output_.front().size() - c.outputAt_;
      if (static_cast<std::size_t>(n) < left) {
        c.outputAt_ += static_cast<std::size_t>(n);
        break;
      }
      n -= static_cast<ssize_t>(left);
      c.output_.pop_front();
      c.outputAt_ = 0;
    }
  }
}

// Goes round until nothing changes, since sent() may itself queue output, submit work or close.
// Callers must not use `c` after a false return.
bool LoopbackListener::Loop::settle(Connection& c) {
  for (;;) {
    if (c.closed_) {
      destroy(c);
      return false;
    }
    if (c.pending_) {
      const std::uint64_t id = c.id_;
      c.working_ = true;
      // The worker gets the id, not the connection, which may be gone before the work ends.
      const bool queued = workers->submit(c.user_, id, [this, id, work = std::move(*c.pending_)] {
        Completion completion;
        try {
          completion = work();
        } catch (const std::exception&) {
          syslog(LOG_WARNING, "page server: a request failed");
        }
        // Failed work still needs a completion: without one `working_` would stay set, and the
        // connection could neither submit again nor expire.
        if (!completion) completion = [](Connection& ended) { ended.close(); };
        {
          std::lock_guard<std::mutex> guard(doneLock);
          done.emplace_back(id, std::move(completion));
        }
        signal();
      });
      // Moving the work out leaves the optional engaged; without this the next round would submit
      // again.
      c.pending_.reset();
      // Refused work brings no completion, so the connection would wait for an answer in vain.
      if (!queued) c.closed_ = true;
      continue;
    }
    flush(c);
    if (c.closed_) continue;
    if (c.outputBytes_ == 0) {
      if (c.closing_) {
        c.closed_ = true;
        continue;
      }
      if (!c.toldSent_) {
        // Set before the call, because a send() inside sent() clears it again; that way the
        // protocol is told once for each time the queue drains.
        c.toldSent_ = true;
        try {
          protocol.sent(c);
        } catch (const std::exception&) {
          c.closed_ = true;
        }
        continue;
      }
    }
    break;
  }
  // Input is not watched while the protocol has reading off, or waiting data would wake the loop
  // every turn. The same holds for EPOLLOUT with nothing to send, as an idle socket is writable.
  const std::uint32_t wanted =
      (c.reading_ && !c.closing_ ? EPOLLIN : 0u) | (c.outputBytes_ > 0 ? EPOLLOUT : 0u);
  if (wanted != c.events_) {
    epoll_event watch{};
    watch.events = wanted;
    watch.data.u64 = c.id_;
    ::epoll_ctl(epoll.get(), EPOLL_CTL_MOD, c.fd_, &watch);
    c.events_ = wanted;
  }
  User& user = users[c.user_];
  // setDeadline() changes `until_` alone; the entries are still filed under `indexed_` and must be
  // removed by that old key.
  if (c.until_ != c.indexed_) {
    deadlines.erase({c.indexed_, c.id_});
    user.byDeadline.erase({c.indexed_, c.id_});
    c.indexed_ = c.until_;
    deadlines.emplace(c.indexed_, c.id_);
    user.byDeadline.emplace(c.indexed_, c.id_);
  }
  // Erasing input keeps its capacity; the swap gives back the buffer a large message left behind.
  if (c.input_.empty() && c.input_.capacity() > options.receive) Bytes().swap(c.input_);
  const std::size_t held = c.input_.size() + c.outputBytes_ + c.workHeld_;
  // Replaces this connection's old share: with a total of 1000, 200 counted before and 500 held
  // now, the total becomes 1300. Subtracting first cannot wrap, as the total includes `counted_`.
  bytes = bytes - c.counted_ + held;
  user.bytes = user.bytes - c.counted_ + held;
  c.counted_ = held;
  // Eviction may pick this very connection, so from here on the id is used instead of `c`.
  const std::uint64_t id = c.id_;
  while (bytes > options.memory && evict(true)) {
  }
  return connections.contains(id);
}

// Takes the whole list under the lock and runs the completions outside it, so workers are not held
// up.
void LoopbackListener::Loop::finishWork() {
  std::vector<std::pair<std::uint64_t, Completion>> finished;
  {
    std::lock_guard<std::mutex> guard(doneLock);
    finished.swap(done);
  }
  for (auto& [id, completion] : finished) {
    auto found = connections.find(id);
    if (found == connections.end()) continue;  // gone meanwhile: the answer is dropped
    Connection& c = *found->second;
    // Cleared before the completion runs, so that it may submit the next work.
    c.working_ = false;
    c.workHeld_ = 0;
    try {
      completion(c);
    } catch (const std::exception&) {
      c.closed_ = true;
    }
    settle(c);
  }
}

void LoopbackListener::Loop::expire() {
  const Clock::time_point now = Clock::now();
  while (!deadlines.empty() && deadlines.begin()->first <= now) {
    Connection& c = *connections.at(deadlines.begin()->second);
    if (c.working_) {
      // Work that runs is not cut off by its connection's clock, only by eviction.
      c.until_ = now + options.idle;
      // Files the new deadline; otherwise this entry would stay first and the loop would not end.
      settle(c);
      continue;
    }
    destroy(c);
  }
}

// With five connections for one user and two for another, the first user loses the one nearest its
// deadline. On a tie the lower uid is picked, as only a greater load replaces the choice.
bool LoopbackListener::Loop::evict(bool byBytes) {
  User* heaviest = nullptr;
  for (auto& [uid, user] : users) {
    if (user.byDeadline.empty()) continue;
    if (!heaviest || (byBytes ? user.bytes > heaviest->bytes
                              : user.byDeadline.size() > heaviest->byDeadline.size()))
      heaviest = &user;
  }
  if (!heaviest) return false;
  for (const auto& [deadline, id] : heaviest->byDeadline) {
    Connection& c = *connections.at(id);
    // For memory the nearest that holds any.
    if (byBytes && c.counted_ == 0) continue;
    // Must return at once: destroy() erases from the set being walked, and perhaps the user with
    // it.
    destroy(c);
    return true;
  }
  return false;
}

// Takes the connection out of every index and total, then frees it, so the caller's reference
// dangles afterwards. The id is copied first because erasing by `c.id_` would read from what is
// being freed. Work already running is not waited for; finishWork() drops its answer.
void LoopbackListener::Loop::destroy(Connection& c) {
  const std::uint64_t id = c.id_;
  if (c.working_) workers->withdraw(c.user_, id);
  deadlines.erase({c.indexed_, id});
  User& user = users[c.user_];
  user.byDeadline.erase({c.indexed_, id});
  user.bytes -= c.counted_;
  bytes -= c.counted_;
  if (user.byDeadline.empty()) users.erase(c.user_);
  ::close(c.fd_);
  connections.erase(id);
  open = static_cast<int>(connections.size());
}

// A count beyond the input drops all of it.
void LoopbackListener::Connection::consume(std::size_t count) {
  input_.erase(input_.begin(), input_.begin() + static_cast<std::ptrdiff_t>(
                                                    std::min(count, input_.size())));
}

void LoopbackListener::Connection::setReading(bool on) { reading_ = on; }

// Only queues; settle() sends once the protocol's call has returned. Empty bytes are ignored and
// so bring no further sent() call.
void LoopbackListener::Connection::send(Bytes bytes) {
  if (bytes.empty()) return;
  outputBytes_ += bytes.size();
  output_.push_back(std::move(bytes));
  toldSent_ = false;
}

void LoopbackListener::Connection::closeAfterSending() { closing_ = true; }

void LoopbackListener::Connection::close() { closed_ = true; }

// A deadline can shorten the idle limit but not extend it: with 30 s idle, 10 s stays 10 s and 60
// s becomes 30 s. Without one, the idle time starts afresh.
void LoopbackListener::Connection::setDeadline(std::optional<Clock::time_point> deadline) {
  const Clock::time_point idle = Clock::now() + idle_;
  until_ = deadline ? std::min(*deadline, idle) : idle;
}

// settle() passes the work on. `held` counts towards the memory limit until the completion is due,
// so a large answer in the making is accounted for.
void LoopbackListener::Connection::submit(std::size_t held, Work work) {
  if (working_ || pending_) {
    closed_ = true;  // one at a time
    return;
  }
  workHeld_ = held;
  pending_ = std::move(work);
}

LoopbackListener::LoopbackListener(Protocol& protocol) : LoopbackListener(protocol, Options()) {}

LoopbackListener::LoopbackListener(Protocol& protocol, Options options)
    : protocol_(protocol), options_(options) {}

LoopbackListener::~LoopbackListener() { stop(); }

// `loop_` is set last: if a step throws, the listener stays stopped and start() can be called
// again.
std::uint16_t LoopbackListener::start(std::uint16_t port) {
  if (loop_) throwSystemError(EALREADY);
  auto loop = std::make_unique<Loop>(protocol_, options_);
  loop->listeners = listenersAt(port);
  const std::uint16_t chosen = portOf(loop->listeners[0].get());
  // Each connection takes a descriptor: the process may need more than it was given.
  rlimit limit{};
  if (::getrlimit(RLIMIT_NOFILE, &limit) == 0) {
    // For 1000 connections this asks for 1000 + 512 = 1512 descriptors, raised no further than the
    // hard limit.
    const rlim_t wanted = static_cast<rlim_t>(options_.maxConnections) + 2 * kLeftToOthers;
    if (limit.rlim_cur < wanted && limit.rlim_cur < limit.rlim_max) {
      limit.rlim_cur = std::min(wanted, limit.rlim_max);
      ::setrlimit(RLIMIT_NOFILE, &limit);
      ::getrlimit(RLIMIT_NOFILE, &limit);
    }
  }
  // A limit of 1024 leaves 768 for connections; at 512 or below a fixed 64 is used.
  const rlim_t room = limit.rlim_cur > 2 * kLeftToOthers ? limit.rlim_cur - kLeftToOthers : 64;
  loop->maxConnections =
      static_cast<int>(std::min<rlim_t>(static_cast<rlim_t>(options_.maxConnections), room));
  loop->epoll = UniqueFd(::epoll_create1(EPOLL_CLOEXEC));
  loop->wake = UniqueFd(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK));
  loop->reserve = UniqueFd(::open("/dev/null", O_RDONLY | O_CLOEXEC));
  if (!loop->epoll || !loop->wake) throwSystemError(errno);
  for (std::size_t i = 0; i < loop->listeners.size(); ++i) {
    epoll_event watch{};
    watch.events = EPOLLIN;
    watch.data.u64 = i;
    if (::epoll_ctl(loop->epoll.get(), EPOLL_CTL_ADD, loop->listeners[i].get(), &watch) != 0)
      throwSystemError(errno);
  }
  epoll_event watch{};
  watch.events = EPOLLIN;
  watch.data.u64 = kWake;
  if (::epoll_ctl(loop->epoll.get(), EPOLL_CTL_ADD, loop->wake.get(), &watch) != 0)
    throwSystemError(errno);
  // At least one byte: recv into an empty buffer returns 0, which read() takes for the peer's end.
  loop->scratch.resize(std::max<std::size_t>(options_.receive, 1));
  loop->workers = std::make_unique<FairWorkers>(
      "share.worker", static_cast<std::size_t>(std::max(options_.workers, 1)));
  // Must come before the thread starts, or run() could see false and end at once.
  loop->running = true;
  loop->listening = true;
  loop->thread = std::thread([raw = loop.get()] { raw->run(); });
  ::pthread_setname_np(loop->thread.native_handle(), "share.listener");
  loop_ = std::move(loop);
  return chosen;
}

// The flag falls before the signal, so the woken loop sees it; without the signal a loop with no
// deadlines would wait forever. The loop is joined before the workers stop, because it still
// withdraws work from them, and they stop before the reset, because their tasks use `done` and
// `wake`.
void LoopbackListener::stop() {
  if (!loop_) return;
  loop_->running = false;
  loop_->signal();
  loop_->thread.join();
  // What runs finishes first; its answer then finds no connection.
  loop_->workers->stop();
  loop_.reset();
}

// Also turns false when a listener is lost; the port is not reopened until stop() and start().
bool LoopbackListener::listening() const { return loop_ && loop_->listening.load(); }

int LoopbackListener::open() const { return loop_ ? loop_->open.load() : 0; }

}  // namespace drive
