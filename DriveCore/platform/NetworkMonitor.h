// Watches whether this machine has a network path: "satisfied" while a default route exists
// (IPv4 or IPv6), not satisfied when none does. The engine owns one per drive on a store
// that uses the network, and tests swap in a fake.
#pragma once

#include <functional>
#include <memory>

namespace drive {

class NetworkMonitor {
 public:
  // Called with the state found at start, then with each change of it. Runs on the
  // monitor's own thread, one call at a time, with no lock of the monitor held.
  using Handler = std::function<void(bool satisfied)>;

  virtual ~NetworkMonitor() = default;

  // Starts watching; the first call of `handler` reports the state found at start. Call at
  // most once. Throws DriveError when the watch cannot be set up.
  virtual void start(Handler handler) = 0;

  // Stops at once: when it returns, `handler` is not running and is never called again.
  // Safe to call more than once, before start() and from any thread but the handler's own;
  // never with a lock held that the handler takes. The destructor cancels.
  virtual void cancel() = 0;
};

// The monitor over the kernel's routing table (netlink route events). Not started.
std::unique_ptr<NetworkMonitor> makeNetlinkNetworkMonitor();

}  // namespace drive
