// The tray's walks are the disk map's own.
#include "Brevanto/tray/TraySpace.h"

#include <chrono>

#include "DriveCore/space/SpaceCleaner.h"
#include "DriveCore/space/SpaceScanner.h"

namespace fs = std::filesystem;

namespace brevanto::tray {
namespace {

// A missing date stays missing instead of turning into 0, which would read as 1970. Fractions of a
// second are kept.
std::optional<double> seconds(const std::optional<drive::SpaceDate>& date) {
  if (!date) return std::nullopt;
  return std::chrono::duration<double>(date->time_since_epoch()).count();
}

}  // namespace

Census census(const fs::path& item) {
  const auto counted = drive::SpaceCleaner::census(item.string());
  return Census{counted.files, counted.bytes, counted.kept};
}

// `skipping` goes to the scanner unchanged; both dates may come back empty.
Measure measure(const fs::path& item, const std::set<std::string>& skipping) {
  const auto measured = drive::SpaceScanner::measure(item.string(), skipping);
  return Measure{measured.bytes, measured.files, seconds(measured.changed), seconds(measured.read)};
}

// Both arguments are paths, so swapped ones would still compile: the item comes first, its drive
// second.
void removeForGood(const fs::path& item, const fs::path& drive) {
  drive::SpaceCleaner::removeForGood(item.string(), drive.string());
}

}  // namespace brevanto::tray
