#include "DriveCore/platform/NetlinkNetworkMonitor.h"

#include <linux/netlink.h>
#include <linux/rtnetlink.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <mutex>
#include <optional>
#include <vector>

#include "DriveCore/common/Errors.h"
#include "DriveCore/platform/NetworkMonitor.h"
#include "DriveCore/platform/ThreadTracker.h"

namespace drive {

namespace detail {

namespace {

bool isDefaultRoute(const nlmsghdr* header) {
  if (header->nlmsg_len < NLMSG_LENGTH(sizeof(rtmsg))) throw DriveError(EIO, "short route");
  const auto* route = static_cast<const rtmsg*>(NLMSG_DATA(header));
  if (route->rtm_family != AF_INET && route->rtm_family != AF_INET6) return false;
  if (route->rtm_dst_len != 0 || route->rtm_type != RTN_UNICAST) return false;
  // Tables above 255 are only named by the attribute.
  std::uint32_t table = route->rtm_table;
  int length = static_cast<int>(RTM_PAYLOAD(header));
  for (const rtattr* attribute = RTM_RTA(route); RTA_OK(attribute, length);
       attribute = RTA_NEXT(attribute, length)) {
    if (attribute->rta_type == RTA_TABLE && RTA_PAYLOAD(attribute) >= sizeof(std::uint32_t)) {
      std::memcpy(&table, RTA_DATA(attribute), sizeof table);
    }
  }
  return table != RT_TABLE_LOCAL;
}

}  // namespace

bool RouteScan::feed(const std::uint8_t* data, std::size_t size) {
  // The kernel aligns its buffers for nlmsghdr; a copy keeps odd test buffers safe too.
  std::vector<std::uint32_t> aligned((size + 3) / 4);
  std::memcpy(aligned.data(), data, size);
  const auto* header = reinterpret_cast<const nlmsghdr*>(aligned.data());
  int remaining = static_cast<int>(size);
  for (; NLMSG_OK(header, remaining); header = NLMSG_NEXT(header, remaining)) {
    switch (header->nlmsg_type) {
      case NLMSG_DONE:
        return true;
      case NLMSG_ERROR: {
        if (header->nlmsg_len < NLMSG_LENGTH(sizeof(nlmsgerr))) throw DriveError(EIO);
        const auto* error = static_cast<const nlmsgerr*>(NLMSG_DATA(header));
        if (error->error == 0) break;  // an acknowledgement
        throw DriveError(-error->error, "route dump refused");
      }
      case RTM_NEWROUTE:
        if (isDefaultRoute(header)) defaultRoute_ = true;
        break;
      default:
        break;
    }
  }
  if (remaining != 0) throw DriveError(EIO, "malformed netlink message");
  return false;
}

}  // namespace detail

namespace {

class FileDescriptor {
 public:
  explicit FileDescriptor(int fd = -1) : fd_(fd) {}
  ~FileDescriptor() {
    if (fd_ >= 0) ::close(fd_);
  }
  FileDescriptor(const FileDescriptor&) = delete;
  FileDescriptor& operator=(const FileDescriptor&) = delete;
  int get() const { return fd_; }
  int release() {
    int fd = fd_;
    fd_ = -1;
    return fd;
  }

 private:
  int fd_;
};

DriveError systemError(const char* what) { return DriveError(errno, what); }

int openRouteSocket(std::uint32_t groups) {
  int fd = ::socket(AF_NETLINK, SOCK_RAW | SOCK_CLOEXEC, NETLINK_ROUTE);
  if (fd < 0) throw systemError("netlink socket");
  FileDescriptor guard(fd);
  sockaddr_nl address{};
  address.nl_family = AF_NETLINK;
  address.nl_groups = groups;
  if (::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
    throw systemError("netlink bind");
  }
  // The kernel answers a dump at once; the bound only keeps a broken answer from hanging.
  timeval timeout{5, 0};
  ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout);
  return guard.release();
}

class NetlinkNetworkMonitor final : public NetworkMonitor {
 public:
  ~NetlinkNetworkMonitor() override { cancel(); }

  void start(Handler handler) override {
    std::lock_guard<std::mutex> guard(mutex_);
    if (started_ || cancelled_) return;
    events_.emplace(openEvents());
    dump_.emplace(openDump());
    wake_.emplace(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK));
    if (wake_->get() < 0) throw systemError("eventfd");
    started_ = true;
    threads_.start("drive.network", [this, handler = std::move(handler)] { run(handler); });
  }

  void cancel() override {
    {
      std::lock_guard<std::mutex> guard(mutex_);
      if (cancelled_) return;
      cancelled_ = true;
      stopping_ = true;
      if (!started_) return;
      std::uint64_t one = 1;
      // An eventfd write of 1 cannot fail short of a counter overflow.
      [[maybe_unused]] ssize_t written = ::write(wake_->get(), &one, sizeof one);
    }
    // The thread leaves poll() at once; waiting without a bound also waits out a running
    // handler call, which the contract promises.
    threads_.close(Clock::Duration::max());
  }

 private:
  static int openEvents() { return openRouteSocket(RTMGRP_IPV4_ROUTE | RTMGRP_IPV6_ROUTE); }
  static int openDump() { return openRouteSocket(0); }

  // Asks the kernel for every route and answers whether a default route is among them.
  bool hasDefaultRoute() {
    struct {
      nlmsghdr header;
      rtmsg route;
    } request{};
    request.header.nlmsg_len = NLMSG_LENGTH(sizeof(rtmsg));
    request.header.nlmsg_type = RTM_GETROUTE;
    request.header.nlmsg_flags = NLM_F_REQUEST | NLM_F_DUMP;
    request.header.nlmsg_seq = ++sequence_;
    request.route.rtm_family = AF_UNSPEC;
    sockaddr_nl kernel{};
    kernel.nl_family = AF_NETLINK;
    if (::sendto(dump_->get(), &request, request.header.nlmsg_len, 0,
                 reinterpret_cast<sockaddr*>(&kernel), sizeof kernel) < 0) {
      throw systemError("route dump request");
    }
    detail::RouteScan scan;
    std::vector<std::uint8_t> buffer(32 * 1024);
    for (;;) {
      ssize_t got = ::recv(dump_->get(), buffer.data(), buffer.size(), 0);
      if (got < 0) {
        if (errno == EINTR) continue;
        throw systemError("route dump");
      }
      if (scan.feed(buffer.data(), static_cast<std::size_t>(got))) return scan.defaultRoute();
    }
  }

  // Reads every queued event; true when one may have changed the routes (or some were lost).
  bool drainEvents() {
    std::vector<std::uint8_t> buffer(32 * 1024);
    bool changed = false;
    for (;;) {
      ssize_t got = ::recv(events_->get(), buffer.data(), buffer.size(), MSG_DONTWAIT);
      if (got < 0) {
        if (errno == EINTR) continue;
        // ENOBUFS: the kernel dropped events; the dump that follows catches up.
        if (errno == ENOBUFS) changed = true;
        return changed;
      }
      if (got == 0) return changed;
      changed = true;
    }
  }

  void run(const Handler& handler) {
    std::optional<bool> reported;
    bool needDump = true;
    for (;;) {
      if (needDump) {
        bool satisfied;
        try {
          satisfied = hasDefaultRoute();
        } catch (const DriveError&) {
          // Without an answer the previous state stands; the next event asks again.
          satisfied = reported.value_or(true);
        }
        if (reported != satisfied) {
          std::lock_guard<std::mutex> guard(mutex_);
          if (stopping_) return;
          reported = satisfied;
          try {
            handler(satisfied);
          } catch (...) {
            // The watch goes on; the handler's own failure is its caller's to report.
          }
        }
      }
      pollfd watched[2] = {{events_->get(), POLLIN, 0}, {wake_->get(), POLLIN, 0}};
      if (::poll(watched, 2, -1) < 0 && errno != EINTR) return;
      if (watched[1].revents != 0) return;
      needDump = watched[0].revents != 0 && drainEvents();
      if (watched[0].revents & (POLLERR | POLLHUP | POLLNVAL)) needDump = true;
    }
  }

  std::mutex mutex_;  // guards started_, cancelled_, stopping_; held while the handler runs
  bool started_ = false;
  bool cancelled_ = false;
  bool stopping_ = false;
  std::uint32_t sequence_ = 0;  // monitor thread only
  std::optional<FileDescriptor> events_;
  std::optional<FileDescriptor> dump_;
  std::optional<FileDescriptor> wake_;
  ThreadTracker threads_;
};

}  // namespace

std::unique_ptr<NetworkMonitor> makeNetlinkNetworkMonitor() {
  return std::make_unique<NetlinkNetworkMonitor>();
}

}  // namespace drive
