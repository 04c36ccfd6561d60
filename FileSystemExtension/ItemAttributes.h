// What the volume reports of one item: the full set of attributes, built from a catalog record
// or a node of the shared tree. Plain values.
#pragma once

#include <cstdint>
#include <ctime>
#include <optional>

#include "DriveCore/catalog/CatalogRecords.h"

namespace mountelle {

struct ItemAttributes {
  drive::ItemType type = drive::ItemType::file;
  std::uint32_t mode = 0;  // permission, set-id and sticky bits only
  std::uint32_t uid = 0;
  std::uint32_t gid = 0;
  std::uint32_t linkCount = 1;
  std::uint32_t flags = 0;
  std::uint64_t size = 0;
  std::uint64_t allocSize = 0;
  std::uint64_t id = 0;
  std::uint64_t parent = 0;
  timespec modifyTime{};
  timespec changeTime{};
  timespec accessTime{};
  timespec birthTime{};
};

// Nanoseconds since 1970 as a valid timespec: whole seconds rounded down, so that times
// before 1970 keep tv_nsec within [0, 999999999] (−1 ns is −1 s and 999999999 ns).
timespec timespecOf(std::int64_t nanoseconds);
// The inverse; none when the time lies outside what 64-bit nanoseconds can hold
// (before 1677 or after 2262) or tv_nsec is out of range.
std::optional<std::int64_t> nanosecondsOf(const timespec& time);

}  // namespace mountelle
