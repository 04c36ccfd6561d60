#include "Brevanto/space/SpaceCommands.h"

#include <cstdio>
#include <set>
#include <sstream>

#include "DriveCore/common/ByteCount.h"

namespace brevanto {

std::string gigabyteText(std::uint64_t bytes) {
  char text[64];
  std::snprintf(text, sizeof text, "%.1f GB", static_cast<double>(bytes) / 1e9);
  return text;
}

drive::SpaceScanOptions spaceScanOptionsFor(const std::string& home, const std::string& mountPoint) {
  auto options = drive::SpaceScanOptions::forHome(home);
  options.excluded = {mountPoint};
  return options;
}

drive::DiskMapOptions diskMapOptionsFor(const std::string& home, const std::string& mountPoint) {
  auto options = drive::DiskMapOptions::forHome(home);
  options.excluded = {mountPoint};
  options.spaceScan = spaceScanOptionsFor(home, mountPoint);
  return options;
}

void runDiskMap(drive::DiskMapOptions options, const PrintLine& print) {
  drive::DiskMapper mapper(std::move(options));
  const drive::DiskReport report = mapper.scan([&](const std::string& text) { print("  \u2026 " + text); });
  char seconds[32];
  std::snprintf(seconds, sizeof seconds, "%.0f", report.seconds);
  print("disk " + gigabyteText(report.total) + " used " + gigabyteText(report.used()) + " free " +
        gigabyteText(report.free) + " purgeable " + gigabyteText(report.purgeable) + " full access " +
        (report.fullAccess ? "true" : "false") + " in " + seconds + " s");
  std::uint64_t sum = 0;
  for (const drive::DiskUsage& row : report.categories) {
    sum += row.bytes;
    print(std::string(drive::rawValue(row.category)) + ": " + gigabyteText(row.bytes) + " \u00B7 " + row.detail +
          " \u00B7 can free " + gigabyteText(report.freeable(row.category)));
    for (std::size_t at = 0; at < row.entries.size() && at < 4; ++at)
      print("    " + gigabyteText(row.entries[at].bytes) + "  " + row.entries[at].name);
  }
  print("system data parts:");
  for (const drive::SystemPart& part : report.systemParts)
    print("    " + gigabyteText(part.bytes) + "  " + part.title + (part.group ? " [" + *part.group + "]" : ""));
  print("suggestions:");
  for (const drive::SpaceGroup& group : report.groups)
    print("    " + gigabyteText(group.bytes()) + "  " + group.id + " (" + drive::rawValue(group.action) + ", " +
          std::to_string(group.items.size()) + " items) \u00B7 " + group.note);
  for (const drive::SpaceItem& item : report.unrecordedApps)
    print("    " + gigabyteText(item.bytes) + "  no record of being opened: " + item.name);
  print("sum of categories " + gigabyteText(sum) + " vs used " + gigabyteText(report.used()));
}

bool runFreeUp(const std::string& kinds, const drive::SpaceScanOptions& scan, drive::SpaceCleaner& cleaner,
               const PrintLine& print) {
  static const std::set<std::string> allowed = {"derivedData", "nodeModules", "packageCaches", "deviceSupport",
                                                "homebrew"};
  std::set<std::string> chosen;
  std::stringstream pieces(kinds);
  for (std::string piece; std::getline(pieces, piece, ',');)
    if (!piece.empty()) chosen.insert(piece);
  for (const std::string& kind : chosen) {
    if (!allowed.count(kind)) {
      print("--free-up takes only: derivedData, nodeModules, packageCaches, deviceSupport, homebrew");
      return false;
    }
  }
  const drive::SpaceReport report = drive::SpaceScanner(scan).scan();
  std::uint64_t chosenBytes = 0;
  std::vector<std::pair<const drive::SpaceGroup*, const drive::SpaceItem*>> work;
  for (const drive::SpaceGroup& group : report.groups) {
    if (!chosen.count(group.id)) continue;
    for (const drive::SpaceItem& item : group.items) {
      print("  " + drive::byteCountText(item.bytes) + "  " + item.path);
      chosenBytes += item.bytes;
      work.emplace_back(&group, &item);
    }
  }
  print("freeing " + drive::byteCountText(chosenBytes));
  std::uint64_t freed = 0;
  std::vector<std::pair<std::string, std::string>> failures;
  for (const auto& [group, item] : work) {
    try {
      // The five kinds are all groups whose items are removed for good.
      freed += cleaner.remove(*item, group->id);
    } catch (const std::exception& error) {
      failures.emplace_back(item->path, error.what());
    }
  }
  print("freed " + drive::byteCountText(freed) + ", " + std::to_string(failures.size()) + " not freed");
  for (const auto& [path, message] : failures) print("  FAILED " + path + ": " + message);
  return failures.empty();
}

}  // namespace brevanto
