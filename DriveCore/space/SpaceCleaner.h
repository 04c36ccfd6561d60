// The space cleaner: carries out what the user chose to free. This header holds the
// operations other features share too (counting a tree, removing an item of the drive for
// good, asking the drive whether a file is stored); they are static and stateless, and any
// thread may call them.
#pragma once

#include <cstdint>
#include <string>

#include "DriveCore/space/SpaceCleanError.h"
#include "DriveCore/space/SpaceTypes.h"

namespace drive {

class SpaceCleaner {
 public:
  struct Census {
    std::int64_t files = 0;
    std::uint64_t bytes = 0;
    std::int64_t kept = 0;  // files the drive keeps only on this computer
  };

  // Regular files under `path` (never through a link), the sum of their lengths, and how
  // many of them the drive never uploads. Folders deeper than 256 levels are not read.
  static Census census(const std::string& path);
  // The walk behind census(); `depth` 0 for the starting path. Adds to the three counters.
  static void tallyTree(const std::string& path, const std::string& name, int depth,
                        std::int64_t& kept, std::int64_t& files, std::uint64_t& bytes);

  // Removes an item of the mounted drive at `drive` for good: moved into the drive's
  // "Recently Deleted" under a fresh ".unfinished-" name, where removal deletes at once,
  // then removed there (or where it is when the move fails). Reports nothing.
  static void removeForGood(const std::string& item, const std::string& drive);

  // Whether the drive says a file's content is in its storage: the attribute
  // user.com.orvane.drive.stored of the path itself (a link is not followed) reads exactly
  // "yes".
  static bool driveSaysStored(const std::string& path);
};

}  // namespace drive
