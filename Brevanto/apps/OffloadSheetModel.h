// What the sheet that confirms offloading shows: its title, sentence, notes and buttons, from
// the chosen apps. A value made on the main thread; the QML sheet only lays it out.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "DriveCore/space/SpaceTypes.h"

namespace brevanto {

struct OffloadSheetModel {
  struct Note {
    std::string symbol;
    std::string text;
    friend bool operator==(const Note&, const Note&) = default;
  };
  // The owner of a path, read without following a link; nothing when unreadable.
  using Owner = std::function<std::optional<uid_t>(const std::string& path)>;

  std::string title;
  std::string sentence;
  std::vector<Note> notes;
  std::string cancel = "Cancel";
  std::string confirm;
  std::uint64_t total = 0;

  static OffloadSheetModel make(const std::vector<drive::SpaceItem>& items, const std::string& appName,
                                const Owner& owner = lstatOwner);
  static std::optional<uid_t> lstatOwner(const std::string& path);
  // "A", "A and B", "A, B and C".
  static std::string joinedNames(const std::vector<std::string>& names);
};

}  // namespace brevanto
