// One earlier version of a file: an older copy lying in a batch folder of the drive's trash.
// A plain value.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>

namespace drive {

struct EarlierVersion {
  using Date = std::chrono::system_clock::time_point;
  // Stands for "no date": the earliest time point there is.
  static constexpr Date distantPast = Date::min();

  std::string url;           // where the version lies: a path inside a batch folder of the trash
  Date saved = distantPast;  // its content modification time
  std::optional<Date> putAside;  // the time its batch folder's name gives
  std::uint64_t size = 0;        // bytes; 0 when unknown

  // The identity lists use: the path.
  const std::string& id() const { return url; }

  friend bool operator==(const EarlierVersion&, const EarlierVersion&) = default;
};

}  // namespace drive
