// Pieces of the netlink network monitor that tests reach directly.
#pragma once

#include <cstddef>
#include <cstdint>

namespace drive::detail {

// Reads the route messages of one netlink dump, buffer by buffer.
class RouteScan {
 public:
  // Reads the messages of one received buffer. Returns true once the dump's end arrived.
  // Throws DriveError for an error answer (its errno) and EIO for a malformed buffer.
  bool feed(const std::uint8_t* data, std::size_t size);

  // Whether a usable default route (IPv4 or IPv6, unicast, outside the local table) was seen.
  bool defaultRoute() const { return defaultRoute_; }

 private:
  bool defaultRoute_ = false;
};

}  // namespace drive::detail
