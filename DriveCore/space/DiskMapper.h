// The disk map: what fills the disk that holds the home folder, by category, with the named
// parts of system data and the clean-up groups found on the way. A mapper runs one scan at a
// time on its caller's thread; the report is a plain value.
#pragma once

#include <sys/stat.h>
#include <sys/types.h>

#include <array>
#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "DriveCore/platform/BlockSharing.h"
#include "DriveCore/space/SpaceScanner.h"
#include "DriveCore/space/SpaceTypes.h"

namespace drive {

enum class DiskCategory { apps, photos, systemData, developer, documents, iosBackups, messages, downloads, mail, macOS };

const char* rawValue(DiskCategory category);
std::optional<DiskCategory> diskCategoryFromRaw(const std::string& text);
const std::array<DiskCategory, 10>& allDiskCategories();

struct DiskEntry {
  std::string path;
  std::string name;
  std::uint64_t bytes = 0;
  friend bool operator==(const DiskEntry&, const DiskEntry&) = default;
};

struct DiskUsage {
  DiskCategory category = DiskCategory::documents;
  std::uint64_t bytes = 0;
  std::string detail;
  std::vector<DiskEntry> entries;
  friend bool operator==(const DiskUsage&, const DiskUsage&) = default;
};

struct SystemPart {
  std::string id;
  std::string title;
  std::string note;
  std::uint64_t bytes = 0;
  std::optional<std::string> group;
  friend bool operator==(const SystemPart&, const SystemPart&) = default;
};

struct AppUsage {
  std::string path;
  std::string name;
  std::optional<std::string> bundleID;
  std::uint64_t bytes = 0;
  std::optional<SpaceDate> lastUsed;
  bool appStore = false;
  bool ownedBySystem = false;
  friend bool operator==(const AppUsage&, const AppUsage&) = default;
};

struct DiskReport {
  std::uint64_t total = 0;
  std::uint64_t free = 0;
  std::uint64_t purgeable = 0;
  std::vector<DiskUsage> categories;
  std::vector<SystemPart> systemParts;
  std::vector<AppUsage> apps;
  std::vector<SpaceGroup> groups;
  bool fullAccess = false;
  SpaceDate scannedAt;
  double seconds = 0;
  std::vector<SpaceItem> unrecordedApps;

  std::uint64_t used() const { return free > total ? 0 : total - free; }
  std::optional<DiskUsage> usage(DiskCategory category) const;
  std::vector<SpaceGroup> groupsIn(DiskCategory category) const;
  std::uint64_t freeable(DiskCategory category) const;
  std::uint64_t freeable() const;
  friend bool operator==(const DiskReport&, const DiskReport&) = default;
};

struct VolumeFigures {
  std::uint64_t total = 0, free = 0, purgeable = 0, macOS = 0, swap = 0, data = 0;
  // Blocks the file system keeps for the administrator: neither free for the user nor in
  // `data`, yet counted by "used" (total minus free).
  std::uint64_t reserved = 0;
  // Those blocks are what btrfs holds back for its metadata, not the administrator's.
  bool reservedForMetadata = false;
};

struct DiskMapOptions {
  std::string home;
  std::vector<std::string> applications;
  std::vector<std::string> toolRoots;
  std::vector<std::string> sharedRoots;
  SpaceDate now = std::chrono::system_clock::now();
  std::vector<std::string> excluded;
  std::optional<SpaceScanOptions> spaceScan;
  LastOpened lastOpened;
  std::optional<SpaceDate> launchesSince;
  std::function<std::optional<VolumeFigures>()> volume;
  std::function<bool()> fullAccess;
  std::function<bool(const std::string& appId)> isInstalled;
  int appIdleDays = 90;
  std::uint64_t appMinimumBytes = 200'000'000;
  std::uint64_t duplicateMinimumBytes = 1'000'000;
  std::uint64_t duplicateReadBudget = 20'000'000'000;
  int oldDownloadDays = 365;
  std::uint64_t cacheMinimumBytes = 50'000'000;
  int leftoverIdleDays = 60;
  int logAgeDays = 30;
  // Folders of the system's crash reports; the home owner's reports in them are offered.
  std::vector<std::string> crashFolders;
  SpaceLayout layout = SpaceLayout::desktop();
  // What files share of their blocks (reflinked copies on btrfs and XFS); a test may fake it.
  // Not owned: it outlives the mapper.
  const BlockSharing* sharing = &BlockSharing::standard();
  // The folders that hold desktop entries (applications/ inside each XDG data folder).
  std::vector<std::string> desktopEntryFolders;
  // Asked between folders and files; true ends the scan, which then throws ScanStop. The space
  // scan inside it is asked too.
  ScanStopped stopped;

  // This desktop's places: apps in the apps folder (Places: /opt), tools in /usr/local and
  // linuxbrew, shared files in flatpak's and snap's folders, crash reports in /var/crash; the
  // home's file system for the figures.
  static DiskMapOptions forHome(std::string home);
};

// The running totals of one scan.
struct DiskTally {
  using FileId = std::pair<std::uint64_t, std::uint64_t>;  // st_dev, st_ino
  struct FileIdHash {
    std::size_t operator()(const FileId& id) const { return std::hash<std::uint64_t>()(id.first * 1'000'003 ^ id.second); }
  };

  std::map<DiskCategory, std::uint64_t> byCategory;
  std::map<DiskCategory, std::map<std::string, std::uint64_t>> byEntry;
  std::map<std::string, std::uint64_t> byLabel;
  std::unordered_set<FileId, FileIdHash> hardLinks;
  // Per device: the blocks shared between files (reflinked copies) already charged to one of
  // them, and whether the device's files can share blocks at all (asked once).
  std::unordered_map<std::uint64_t, ByteRanges> sharedBlocks;
  std::unordered_map<std::uint64_t, bool> sharingDevices;
  std::map<std::uint64_t, std::vector<std::pair<std::string, FileId>>> duplicateCandidates;
  // Folders of the home that could not be read, in the order met: what lies in them is in
  // no row but "Everything else".
  std::vector<std::string> unreadable;

  void add(DiskCategory category, const std::optional<std::string>& entry, const std::optional<std::string>& label,
           std::uint64_t bytes);
};

class DiskMapper {
 public:
  explicit DiskMapper(DiskMapOptions options);
  const DiskMapOptions& options() const { return options_; }

  // Throws ScanStop when `stopped` said so during the scan.
  DiskReport scan(const ProgressText& progress = nullptr);

  // What the walk carries from a folder to the items in it.
  struct WalkPlace {
    DiskCategory category;
    std::optional<std::string> label;
    std::optional<std::string> entry;
    int entryDepth;
    bool gather;
    // Inside a Chromium or Electron profile (a folder that holds "Local State"), whose cache
    // folders are caches wherever the profile lies.
    bool inProfile = false;
    // The folder is a build's output (a Rust target beside its Cargo.toml).
    bool buildOutput = false;
  };
  // Adds the item at `path` and everything below it: allocated blocks, a file with several
  // names once, other file systems, excluded folders and folders at depth 64 not entered,
  // links never followed.
  void walk(const std::string& path, const std::string& name, int depth, WalkPlace place, dev_t device,
            const std::set<std::string>& excluded, DiskTally& tally) const;
  void measureShared(const std::string& root, DiskTally& tally, dev_t device) const;
  std::optional<std::pair<DiskCategory, std::optional<std::string>>> classify(
      const std::string& path, const std::string& name, std::optional<DiskCategory> within) const;
  std::string entryLabel(const std::string& path) const;
  // The bytes of the file no other file shares (at most its allocated bytes), when its blocks
  // can be shared; none otherwise.
  std::optional<std::uint64_t> privateSize(const std::string& path) const;

  // The clean-up finders of the disk map; each gives a group or nothing.
  std::vector<AppUsage> installedApps(const std::map<DiskCategory, std::map<std::string, std::uint64_t>>& sizes) const;
  std::vector<AppUsage> offloadable(const std::vector<AppUsage>& apps) const;
  std::vector<AppUsage> unrecorded(const std::vector<AppUsage>& apps) const;
  bool isOffloadCandidate(const AppUsage& app) const;
  std::optional<SpaceGroup> installers(const std::vector<AppUsage>& apps);
  std::optional<SpaceGroup> oldDownloads() const;
  std::optional<SpaceGroup> leftovers() const;
  std::optional<SpaceGroup> appCaches(const std::set<std::string>& skipping) const;
  // Logs inside a folder of `skipping` (offered whole by another group) are left to it.
  std::optional<SpaceGroup> oldLogs(const std::set<std::string>& skipping = {}) const;
  std::optional<SpaceGroup> theBin() const;
  std::optional<SpaceGroup> duplicates(const std::map<std::uint64_t, std::vector<std::pair<std::string, DiskTally::FileId>>>& candidates) const;
  bool belongsToInstalledApp(const std::string& name) const;
  static bool installerMatches(const std::string& baseName, const std::string& key);
  bool looksLikeCopy(const std::string& path) const;
  bool keepsBefore(const std::string& a, const std::string& b) const;

  // Whether a desktop entry <id>.desktop lies in one of the folders.
  static bool desktopEntryExists(const std::vector<std::string>& folders, const std::string& appId);
  // applications/ in $XDG_DATA_HOME, $XDG_DATA_DIRS and flatpak's exports.
  static std::vector<std::string> standardDesktopEntryFolders();

  // The home's file system from statvfs, swap files from /proc/swaps.
  static std::optional<VolumeFigures> volumeNumbers(const std::string& home);
  // Runs an executable (no search) under the 10-second watchdog; its output when it ended
  // with status 0.
  static std::optional<std::string> toolOutput(const std::string& executable, const std::vector<std::string>& arguments);

 private:
  // The category and label the home folder's rules give `path` (those of the deepest rule
  // above it; `documents` under none); nothing outside the home folder.
  std::optional<std::pair<DiskCategory, std::optional<std::string>>> placeOf(
      const std::string& path) const;
  const BlockSharing& sharing() const {
    return options_.sharing ? *options_.sharing : BlockSharing::standard();
  }
  bool inHome(const std::string& path) const {
    return path == homePath_ || path.starts_with(homePath_ + "/");
  }
  // Of a file's bytes, the blocks it shares with other files: those already charged with
  // another file met before, and those charged now, for the first time.
  struct SharedCharge {
    std::uint64_t before = 0;
    std::uint64_t now = 0;
  };
  SharedCharge chargedBefore(int folderFd, const char* name, dev_t device, std::uint64_t bytes,
                             DiskTally& tally) const;
  // Whether a folder of system data holds an app's cache: a flatpak's cache folder, or a
  // cache folder of a Chromium or Electron profile.
  bool isAppCache(const std::string& path, const std::string& name, bool inProfile) const;
  void walkAt(int folderFd, const std::string& path, const std::string& name, int depth, WalkPlace place, dev_t device,
              const std::set<std::string>& excluded, DiskTally& tally) const;

  DiskMapOptions options_;
  std::string homePath_;
  std::set<std::string> installerNames_;
  std::unordered_map<std::string, std::size_t> rulePaths_;  // full path -> the first rule of that path
};

}  // namespace drive
