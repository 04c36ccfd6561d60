// What the drop tray needs of the disk map's walks: a census of an item (its files and
// bytes, links not followed), its measure (allocated bytes, files, newest change) and the
// removal of an item inside the drive for good. One seam, so the tray follows whatever the
// disk map does. Blocking; any thread.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <set>
#include <string>

namespace brevanto::tray {

struct Census {
  std::int64_t files = 0;
  std::uint64_t bytes = 0;
  // Files the drive keeps only on this computer: names starting with "._", and
  // ".metadata_never_index".
  std::int64_t kept = 0;
};

struct Measure {
  std::uint64_t bytes = 0;
  std::int64_t files = 0;
  std::optional<double> changed;  // newest content change, seconds since 1970
  std::optional<double> read;     // newest access
};

// Every regular file but ".DS_Store", with lstat, at most 256 folder levels; (0, 0, 0) for
// nothing at the path.
Census census(const std::filesystem::path& item);
// The item's allocated size, regular files and newest dates; entries named in `skipping`
// are not entered.
Measure measure(const std::filesystem::path& item, const std::set<std::string>& skipping);
// Moves an item inside the drive into its "Recently Deleted" folder under a hidden name and
// deletes it there; deletes it in place when the move fails. Reports nothing.
void removeForGood(const std::filesystem::path& item, const std::filesystem::path& drive);

}  // namespace brevanto::tray
