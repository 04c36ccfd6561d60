// The drive-full state that the menu-bar panel and the home page show.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

namespace brevanto {

struct DriveFull {
  struct Folder {
    std::string name;
    std::uint64_t bytes = 0;
    friend bool operator==(const Folder&, const Folder&) = default;
  };
  std::uint64_t used = 0;
  std::uint64_t quota = 0;
  std::uint64_t trash = 0;        // bytes in Recently Deleted
  std::int64_t trashItems = 0;    // items in Recently Deleted
  std::optional<Folder> largest;  // looked up by the panel itself
  friend bool operator==(const DriveFull&, const DriveFull&) = default;
};

}  // namespace brevanto
