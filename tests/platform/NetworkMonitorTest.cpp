/*
 * Checks the detection of default routes at two levels. RouteScan is fed netlink messages built by
 * hand: feed answers false until the message ending the dump arrives, and defaultRoute is read
 * after that. The real monitor is then compared with what /proc says and, in a network namespace
 * of its own, with routes the test adds and removes. That last test needs the ip program and is
 * skipped where the namespace is not permitted.
 */
#include <gtest/gtest.h>
#include <linux/netlink.h>
#include <linux/rtnetlink.h>
#include <sched.h>
#include <sys/socket.h>

#include <atomic>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <future>
#include <optional>
#include <sstream>
#include <thread>
#include <vector>

#include "DriveCore/common/Errors.h"
#include "DriveCore/platform/NetlinkNetworkMonitor.h"
#include "DriveCore/platform/NetworkMonitor.h"

namespace {

using drive::detail::RouteScan;

// The fields of a route message that the scan's verdict depends on; the defaults describe an
// ordinary route in the main table.
struct Route {
  Route(unsigned char family, unsigned char dstLength, unsigned char type = RTN_UNICAST,
        unsigned char table = RT_TABLE_MAIN, std::optional<std::uint32_t> tableAttribute = {})
      : family(family),
        dstLength(dstLength),
        type(type),
        table(table),
        tableAttribute(tableAttribute) {}
  unsigned char family;
  unsigned char dstLength;
  unsigned char type;
  unsigned char table;
  std::optional<std::uint32_t> tableAttribute;
};

// Adds one netlink message. The header states the length without padding, while the buffer grows
// to the aligned length so that the next message starts where a reader expects it: a 5-byte body
// gives a length of 21 and takes 24 bytes.
void append(std::vector<std::uint8_t>& buffer, std::uint16_t type, const void* body,
            std::size_t size) {
  nlmsghdr header{};
  header.nlmsg_len = NLMSG_LENGTH(size);
  header.nlmsg_type = type;
  // Marks the message as part of a dump, which goes on until NLMSG_DONE.
  header.nlmsg_flags = NLM_F_MULTI;
  std::size_t at = buffer.size();
  buffer.resize(at + NLMSG_ALIGN(header.nlmsg_len));
  std::memcpy(buffer.data() + at, &header, sizeof header);
  std::memcpy(buffer.data() + at + NLMSG_HDRLEN, body, size);
}

void appendRoute(std::vector<std::uint8_t>& buffer, const Route& route) {
  std::vector<std::uint8_t> body(NLMSG_ALIGN(sizeof(rtmsg)));
  rtmsg message{};
  message.rtm_family = route.family;
  message.rtm_dst_len = route.dstLength;
  message.rtm_type = route.type;
  message.rtm_table = route.table;
  std::memcpy(body.data(), &message, sizeof message);
  // The table field in the header has only one byte, so a number such as 51820 has to travel in a
  // 32-bit RTA_TABLE attribute behind the route header.
  if (route.tableAttribute) {
    rtattr attribute{};
    attribute.rta_len = RTA_LENGTH(sizeof(std::uint32_t));
    attribute.rta_type = RTA_TABLE;
    std::size_t at = body.size();
    body.resize(at + RTA_ALIGN(attribute.rta_len));
    std::memcpy(body.data() + at, &attribute, sizeof attribute);
    std::memcpy(body.data() + at + RTA_LENGTH(0), &*route.tableAttribute, sizeof(std::uint32_t));
  }
  append(buffer, RTM_NEWROUTE, body.data(), body.size());
}

void appendDone(std::vector<std::uint8_t>& buffer) {
  int zero = 0;
  append(buffer, NLMSG_DONE, &zero, sizeof zero);
}

TEST(RouteScanTest, FindsOnlyUsableDefaultRoutes) {
  struct Case {
    const char* name;
    Route route;
    bool isDefault;
  };
  // A prefix length of 0 is not enough: the type and table count too. Where the attribute is
  // present it names the table, and 255 there is the same local table as RT_TABLE_LOCAL.
  const Case cases[] = {
      {"IPv4 default in main", {AF_INET, 0}, true},
      {"IPv6 default in main", {AF_INET6, 0}, true},
      {"IPv4 subnet", {AF_INET, 24}, false},
      {"default in the local table", {AF_INET, 0, RTN_UNICAST, RT_TABLE_LOCAL}, false},
      {"unreachable IPv6 default", {AF_INET6, 0, RTN_UNREACHABLE}, false},
      {"default in a policy table named by attribute",
       {AF_INET, 0, RTN_UNICAST, RT_TABLE_COMPAT, 51820},
       true},
      {"local table named by attribute", {AF_INET, 0, RTN_UNICAST, RT_TABLE_COMPAT, 255}, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<std::uint8_t> buffer;
    // A subnet route comes first, so the scan has to step over one message to reach the one in
    // question.
    appendRoute(buffer, Route(AF_INET, 16));
    appendRoute(buffer, c.route);
    RouteScan scan;
    EXPECT_FALSE(scan.feed(buffer.data(), buffer.size()));
    // The end arrives in a buffer of its own, as a long dump is spread over several reads; the
    // scan must keep its finding between calls.
    std::vector<std::uint8_t> end;
    appendDone(end);
    EXPECT_TRUE(scan.feed(end.data(), end.size()));
    EXPECT_EQ(scan.defaultRoute(), c.isDefault);
  }
}

TEST(RouteScanTest, RefusesErrorAnswersAndCutMessages) {
  std::vector<std::uint8_t> refused;
  nlmsgerr error{};
  // The kernel reports errors as negative errno values; the exception carries the positive one.
  error.error = -EPERM;
  append(refused, NLMSG_ERROR, &error, sizeof error);
  try {
    RouteScan().feed(refused.data(), refused.size());
    ADD_FAILURE() << "an error answer was accepted";
  } catch (const drive::DriveError& e) {
    EXPECT_EQ(e.code(), EPERM);
  }

  std::vector<std::uint8_t> cut;
  appendRoute(cut, Route(AF_INET, 0));
  // The header still announces 28 bytes, 16 for itself and 12 for the route, but only 24 are left.
  cut.resize(cut.size() - 4);
  try {
    RouteScan().feed(cut.data(), cut.size());
    ADD_FAILURE() << "a cut message was accepted";
  } catch (const drive::DriveError& e) {
    EXPECT_EQ(e.code(), EIO);
  }
}

// The kernel's own answer through /proc, independent of netlink.
bool procHasDefaultRoute() {
  std::ifstream v4("/proc/net/route");
  std::string line;
  std::getline(v4, line);  // column names
  while (std::getline(v4, line)) {
    std::istringstream fields(line);
    std::string interface, destination, gateway, flags, refs, use, metric, mask;
    fields >> interface >> destination >> gateway >> flags >> refs >> use >> metric >> mask;
    if (destination == "00000000" && mask == "00000000") return true;
  }
  std::ifstream v6("/proc/net/ipv6_route");
  // This table has no line of column names, so reading starts with the first line.
  while (std::getline(v6, line)) {
    std::istringstream fields(line);
    std::string destination, length, source, sourceLength, next, metric, refs, use, flags;
    fields >> destination >> length >> source >> sourceLength >> next >> metric >> refs >> use >>
        flags;
    // RTF_REJECT (0x200) marks the kernel's unreachable default.
    if (length == "00" && (std::stoul(flags, nullptr, 16) & 0x200) == 0 &&
        destination == std::string(32, '0')) {
      return true;
    }
  }
  return false;
}

TEST(NetlinkNetworkMonitorTest, ReportsTheKernelsStateAtStartAndStopsAtOnce) {
  auto monitor = drive::makeNetlinkNetworkMonitor();
  std::promise<bool> first;
  std::atomic<int> calls{0};
  monitor->start([&](bool satisfied) {
    // A promise can be set only once, and later reports would throw without this check.
    if (calls++ == 0) first.set_value(satisfied);
  });
  EXPECT_EQ(first.get_future().get(), procHasDefaultRoute());
  monitor->cancel();
  // Taken after the first cancel, so any report made by the second one would show as a difference.
  const int seen = calls.load();
  monitor->cancel();  // again: nothing left to do
  EXPECT_EQ(calls.load(), seen);
}

// The states a handler reported, in order; waits end on the next report (bounded, in case
// it never comes).
class Reports {
 public:
  void add(bool satisfied) {
    std::lock_guard<std::mutex> guard(lock_);
    states_.push_back(satisfied);
    changed_.notify_all();
  }
  // Hands out the reports one at a time. A report that came before the call is not lost, because
  // read_ lags behind states_. A timeout gives nullopt, which equals neither true nor false and so
  // fails the comparison.
  std::optional<bool> next() {
    std::unique_lock<std::mutex> lock(lock_);
    if (!changed_.wait_for(lock, std::chrono::seconds(10),
                           [&] { return states_.size() > read_; })) {
      return std::nullopt;
    }
    return states_[read_++];
  }

 private:
  std::mutex lock_;
  std::condition_variable changed_;
  std::vector<bool> states_;
  std::size_t read_ = 0;
};

// In a network namespace of its own (where permitted), the test adds and removes the default
// route and the monitor follows.
TEST(NetlinkNetworkMonitorTest, FollowsTheDefaultRouteAsItComesAndGoes) {
  bool isolated = true;
  // unshare moves only the calling thread, so a separate one keeps the rest of the test program in
  // its normal network. The join below also makes reading isolated there free of a race.
  std::thread inside([&] {
    // Only this thread (and what it starts) moves into the new namespace.
    if (::unshare(CLONE_NEWNET) != 0) {
      isolated = false;
      return;
    }
    auto ip = [](const std::string& arguments) {
      // The shell is started from this thread and inherits its namespace, so ip changes the routes
      // the monitor sees.
      return std::system(("PATH=/usr/sbin:/sbin:/usr/bin:/bin ip " + arguments).c_str()) == 0;
    };
    // The loopback device of a new namespace starts down, and a route cannot be added through it
    // until it is up.
    ASSERT_TRUE(ip("link set lo up"));
    Reports reports;
    auto monitor = drive::makeNetlinkNetworkMonitor();
    monitor->start([&](bool satisfied) { reports.add(satisfied); });
    EXPECT_EQ(reports.next(), false) << "a new namespace has no default route";
    ASSERT_TRUE(ip("route add default dev lo"));
    EXPECT_EQ(reports.next(), true);
    ASSERT_TRUE(ip("route add 10.1.0.0/16 dev lo"));  // another route changes nothing
    ASSERT_TRUE(ip("route del default"));
    // Had the subnet route caused a report of its own, that true would be read here in place of
    // false.
    EXPECT_EQ(reports.next(), false);
    monitor->cancel();
  });
  inside.join();
  if (!isolated) GTEST_SKIP() << "no permission for a network namespace of its own";
}

}  // namespace
