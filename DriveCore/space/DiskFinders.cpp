// The disk map's clean-up finders, its list of installed apps and its duplicate search.
#include <fcntl.h>

#include <algorithm>
#include <cctype>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <limits>
#include <sstream>

#include "DriveCore/common/Errors.h"
#include "DriveCore/platform/FileSystem.h"
#include "DriveCore/platform/Places.h"
#include "DriveCore/space/CacheNames.h"
#include "DriveCore/space/DesktopEntries.h"
#include "DriveCore/space/DiskMapper.h"
#include "DriveCore/space/SpaceDigest.h"
#include "DriveCore/space/SpaceWords.h"

namespace drive {
namespace {

constexpr auto kDay = std::chrono::seconds(86'400);

// The status is read once, while listing, so later checks of kind, owner and age go by that
// moment.
struct FolderEntry {
  std::string path;
  std::string name;
  FileSystem::Status status;
};

// What is at the path, a link examined; none when it cannot be looked at.
std::optional<FileSystem::Status> finderStatus(
    const std::string& path, FileSystem::FinalLink finalLink = FileSystem::FinalLink::examined) {
  try {
    return FileSystem::standard().status(AT_FDCWD, path, finalLink);
  } catch (const DriveError&) {
    return std::nullopt;
  }
}

// A folder's direct entries in listing order, without links and what cannot be read.
std::vector<FolderEntry> entriesOf(const std::string& folder) {
  std::vector<FolderEntry> entries;
  std::vector<std::string> names;
  try {
    FileSystem& fs = FileSystem::standard();
    names = fs.list(fs.open(AT_FDCWD, folder, O_RDONLY | O_DIRECTORY).get());
  } catch (const DriveError&) {
    // A missing folder looks like an empty one, so the finders list optional places without
    // checking for them first.
    return entries;
  }
  for (const std::string& name : names) {
    if (name == ".DS_Store" || name == ".localized") continue;
    const std::string path = folder + "/" + name;
    const auto status = finderStatus(path);
    // Dropping links here keeps the recursive searches inside the folder they started from and out
    // of loops.
    if (!status || status->kind == FileSystem::Kind::link) continue;
    entries.push_back(FolderEntry{path, name, *status});
  }
  return entries;
}

std::string lower(std::string text) {
  // std::tolower is undefined for a negative value, which a UTF-8 byte is where char is signed;
  // hence the cast.
  for (char& c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return text;
}

// Bytes from 0x80 up belong to multi-byte UTF-8 characters and count as letters, so names in other
// scripts keep a key.
bool isLetter(unsigned char c) { return std::isalpha(c) || c >= 0x80; }

// Lower-case letters only, with digits, spaces and signs dropped: "VS Code 1.9" gives "vscode".
std::string letterKey(const std::string& name) {
  std::string key;
  for (unsigned char c : lower(name))
    if (isLetter(c)) key += static_cast<char>(c);
  return key;
}

// "a.tar.gz" gives "gz"; a name whose only dot comes first, such as ".bashrc", has no extension.
std::string extensionOf(const std::string& name) {
  const auto dot = name.rfind('.');
  return dot == std::string::npos || dot == 0 ? "" : name.substr(dot + 1);
}

// At least three pieces between dots, none empty: "org.gnome.Maps" passes, "org.gnome" has too
// few, and "a..b" or a dot at the end fails on the empty piece.
bool looksLikeAppId(const std::string& name) {
  std::size_t pieces = 0, start = 0;
  while (true) {
    const std::size_t dot = name.find('.', start);
    const std::string piece = name.substr(start, dot == std::string::npos ? std::string::npos : dot - start);
    if (piece.empty()) return false;
    for (unsigned char c : piece)
      if (!(c >= 0x80 || std::isalnum(c) || c == '-' || c == '_')) return false;
    ++pieces;
    if (dot == std::string::npos) break;
    start = dot + 1;
  }
  return pieces >= 3;
}

// The closing dot belongs to each prefix, so "com.applesauce.x" is not taken for a "com.apple."
// name.
bool ownOrSystem(const std::string& name) {
  return name.starts_with("com.apple.") || name.starts_with("com.orvane.");
}

// Puts the largest item first; the stable sort leaves items of equal size in the order the finder
// met them.
SpaceGroup group(std::string id, SpaceAction action, std::string title, std::string note, std::vector<SpaceItem> items,
                 const char* category) {
  std::stable_sort(items.begin(), items.end(), [](const SpaceItem& a, const SpaceItem& b) { return a.bytes > b.bytes; });
  return SpaceGroup{std::move(id), action, std::move(title), std::move(note), std::move(items), std::string(category)};
}

// The words allowed after the app's name in an installer's file name. Digits split words in
// installerMatches, which is why fragments stand here: "amd64" is looked up as "amd", "v2" as "v"
// and "el9" as "el". Entries must be lower case, since the name is lowered before the lookup.
const std::set<std::string>& installerWords() {
  static const std::set<std::string> words = {
      "mac",     "macos",  "osx",    "os",     "x",       "darwin", "universal", "arm",    "aarch",   "intel",
      "amd",     "apple",  "silicon", "applesilicon", "installer", "install", "setup", "latest", "release", "stable",
      "beta",    "alpha",  "rc",     "v",      "b",       "build",  "dmg",       "pkg",    "signed",  "full",
      "lts",     "nightly", "preview", "canary", "dev",
      // This desktop's packages name their systems and formats the same way.
      "linux",   "deb",    "rpm",    "ubuntu", "debian",  "noarch", "gnu",       "el",     "fc",      "all"};
  return words;
}

// Whether a folder's files came from the system's packages (dpkg lists each one it placed).
bool packaged(const std::string& path) {
  // Filled on the first call and kept for the life of the process, so packages installed later are
  // not noticed. dpkg writes folders as lines of their own, so an app folder such as "/opt/foo" is
  // found by its exact path. Without a dpkg database the set is empty and the answer is false.
  static const std::set<std::string> listed = [] {
    std::set<std::string> lines;
    for (const FolderEntry& entry : entriesOf("/var/lib/dpkg/info")) {
      if (extensionOf(entry.name) != "list") continue;
      std::ifstream in(entry.path);
      for (std::string line; std::getline(in, line);)
        if (line.starts_with("/opt/")) lines.insert(line);
    }
    return lines;
  }();
  return listed.count(path) > 0;
}

// What removing the file at `path` would give back: the blocks it holds, never more than its
// length (a sparse file of a gigabyte may hold a few kilobytes). None when it is gone.
std::optional<std::uint64_t> heldBytes(const std::string& path, std::uint64_t length) {
  const auto status = finderStatus(path);
  if (!status) return std::nullopt;
  return std::min(status->allocated, length);
}

}  // namespace

std::vector<std::string> DiskMapper::standardDesktopEntryFolders() {
  const Places places = Places::fromEnvironment();
  // The order counts: appEntries lets the first folder win for an id, so the user's own entries
  // come before the system's.
  std::vector<std::string> folders = {(places.dataHome() / "applications").string()};
  const char* dirs = std::getenv("XDG_DATA_DIRS");
  std::stringstream list(dirs && *dirs ? dirs : "/usr/local/share:/usr/share");
  for (std::string dir; std::getline(list, dir, ':');)
    if (!dir.empty() && dir[0] == '/') folders.push_back(dir + "/applications");
  // These may already stand in XDG_DATA_DIRS; appEntries then passes over the repeated ids.
  folders.push_back((places.dataHome() / "flatpak/exports/share/applications").string());
  folders.push_back("/var/lib/flatpak/exports/share/applications");
  return folders;
}

bool DiskMapper::desktopEntryExists(const std::vector<std::string>& folders,
                                    const std::string& appId) {
  // The link is followed, so an exported entry whose target is gone does not count as present.
  for (const std::string& folder : folders)
    if (finderStatus(folder + "/" + appId + ".desktop", FileSystem::FinalLink::followed))
      return true;
  return false;
}

bool DiskMapper::belongsToInstalledApp(const std::string& name) const {
  std::vector<std::string> pieces;
  std::stringstream split(name);
  for (std::string piece; std::getline(split, piece, '.');)
    if (!piece.empty()) pieces.push_back(piece);
  if (pieces.size() < 3 || !options_.isInstalled) return false;
  // Drops pieces from the end until a known app is met: "org.foo.App.helper.cache" is asked as it
  // is, then as "org.foo.App.helper", then as "org.foo.App". It stops at three pieces, because
  // "org.foo" would name a vendor and not one app.
  while (pieces.size() >= 3) {
    std::string joined;
    for (const std::string& piece : pieces) joined += (joined.empty() ? "" : ".") + piece;
    if (options_.isInstalled(joined)) return true;
    pieces.pop_back();
  }
  return false;
}

// ---- Apps

std::vector<AppUsage> DiskMapper::installedApps(
    const std::map<DiskCategory, std::map<std::string, std::uint64_t>>& sizes) const {
  // An app of an app folder is a folder directly in it that a desktop entry runs from.
  const std::vector<AppEntry> entries = appEntries(options_.desktopEntryFolders, options_.applications);
  // Goes through the applications folders rather than the entries, so an app with several desktop
  // entries is counted once, under the first of them.
  std::vector<AppUsage> apps;
  const auto appSizes = sizes.find(DiskCategory::apps);
  for (const std::string& folder : options_.applications) {
    for (const FolderEntry& entry : entriesOf(folder)) {
      if (!(entry.status.kind == FileSystem::Kind::directory)) continue;
      const AppEntry* known = entryFor(entries, entry.path);
      // A folder that no desktop entry runs from is not treated as an app.
      if (!known) continue;
      AppUsage app;
      app.path = entry.path;
      app.name = known->name;
      app.bundleID = known->id;
      std::optional<std::uint64_t> bytes;
      if (appSizes != sizes.end()) {
        const auto size = appSizes->second.find(entry.path);
        if (size != appSizes->second.end()) bytes = size->second;
      }
      // A size already in the given tally is reused; the folder is walked only when the tally has
      // none for this exact path.
      app.bytes =
          bytes ? *bytes : SpaceScanner::measure(entry.path, {}, options_.stopped, sharing()).bytes;
      // Without a record this stays empty, and offloadable and unrecorded then decide by how far
      // the launch records go back.
      app.lastUsed = options_.lastOpened ? options_.lastOpened(entry.path) : std::nullopt;
      app.ownedBySystem = entry.status.owner == 0;
      apps.push_back(std::move(app));
    }
  }
  std::stable_sort(apps.begin(), apps.end(), [](const AppUsage& a, const AppUsage& b) { return a.bytes > b.bytes; });
  return apps;
}

// Gates both offloadable and unrecorded, so an app refused here appears in neither list.
bool DiskMapper::isOffloadCandidate(const AppUsage& app) const {
  if ((app.bundleID.value_or("")).starts_with("com.orvane.")) return false;
  if (app.path.starts_with(homePath_ + "/Applications")) return false;
  // What the system's packages placed is the package manager's to remove, never ours.
  if (packaged(app.path)) return false;
  // The app must lie straight inside an applications folder: with "/opt" listed, "/opt/foo"
  // qualifies and "/opt/a/foo" does not.
  const std::string parent = std::filesystem::path(app.path).parent_path().string();
  return std::find(options_.applications.begin(), options_.applications.end(), parent) != options_.applications.end();
}

std::vector<AppUsage> DiskMapper::offloadable(const std::vector<AppUsage>& apps) const {
  const SpaceDate cutoff = options_.now - options_.appIdleDays * kDay;
  std::vector<AppUsage> kept;
  for (const AppUsage& app : apps) {
    if (app.bytes < options_.appMinimumBytes || !isOffloadCandidate(app)) continue;
    // A missing last use proves idleness only if launches have been recorded for the whole idle
    // period. With appIdleDays at 90, an app without a record counts as idle when records began
    // 120 days ago, but not when they began 30 days ago.
    const bool idle = app.lastUsed ? *app.lastUsed < cutoff : (options_.launchesSince && *options_.launchesSince < cutoff);
    if (idle) kept.push_back(app);
  }
  return kept;
}

std::vector<AppUsage> DiskMapper::unrecorded(const std::vector<AppUsage>& apps) const {
  const SpaceDate cutoff = options_.now - options_.appIdleDays * kDay;
  // In this case offloadable already judges apps without a record, so returning nothing keeps an
  // app from standing in both lists.
  if (options_.launchesSince && *options_.launchesSince < cutoff) return {};
  std::vector<AppUsage> kept;
  for (const AppUsage& app : apps)
    if (app.bytes >= options_.appMinimumBytes && !app.lastUsed && isOffloadCandidate(app)) kept.push_back(app);
  return kept;
}

// ---- Clean-up groups

bool DiskMapper::installerMatches(const std::string& baseName, const std::string& key) {
  // `key` must come from letterKey: lower-case letters only, as the comparison below passes over
  // everything else in the name. For key "foobar", "Foo-Bar_2.1_amd64" matches: the dash is
  // skipped, the key ends at "r", and the one word left is "amd".
  const std::string name = lower(baseName);
  std::size_t at = 0;
  for (char wanted : key) {
    while (at < name.size() && !isLetter(static_cast<unsigned char>(name[at]))) ++at;
    if (at >= name.size() || name[at] != wanted) return false;
    ++at;
  }
  std::string run;
  // The added space ends the last run, which would otherwise go unchecked when the name ends in a
  // letter.
  for (const char c : name.substr(at) + " ") {
    if (isLetter(static_cast<unsigned char>(c))) {
      run += c;
    } else {
      // An unknown word after the key means another product: key "foobar" against "foobarista_1"
      // leaves "ista" and fails.
      if (!run.empty() && !installerWords().count(run)) return false;
      run.clear();
    }
  }
  return true;
}

std::optional<SpaceGroup> DiskMapper::installers(const std::vector<AppUsage>& apps) {
  // A name with fewer than four bytes of letters gives no key, as so short a beginning would fit
  // many unrelated files.
  std::vector<std::string> keys;
  for (const AppUsage& app : apps)
    if (const std::string key = letterKey(app.name); key.size() >= 4) keys.push_back(key);
  std::vector<SpaceItem> items;
  for (const FolderEntry& entry : entriesOf(homePath_ + "/" + options_.layout.downloads)) {
    // A zip can hold anything, so it counts only when its name mentions linux; deb and rpm files
    // count by extension alone.
    const std::string extension = lower(extensionOf(entry.name));
    // An AppImage is the app itself, never an installer.
    if (!(extension == "deb" || extension == "rpm" || (extension == "zip" && lower(entry.name).find("linux") != std::string::npos)))
      continue;
    // The dot is certain to be there, since a name without an extension has been passed over
    // above.
    const std::string base = entry.name.substr(0, entry.name.rfind('.'));
    const std::string baseKey = letterKey(base);
    for (const std::string& key : keys) {
      // The prefix test is a cheap first sieve; installerMatches then checks the words that follow
      // the app's name.
      if (!baseKey.starts_with(key) || !installerMatches(base, key)) continue;
      const auto measured = SpaceScanner::measure(entry.path, {}, options_.stopped, sharing());
      SpaceItem item{entry.path, entry.name, measured.freed(), measured.changed};
      item.note = "The app is among your apps (" + key + ")";
      items.push_back(std::move(item));
      // One match is enough: a file that fits two apps must not be offered, and its bytes counted,
      // twice.
      break;
    }
  }
  // oldDownloads skips the paths kept here, so this method has to run before it. The set is
  // emptied before the early return, so a run that finds nothing leaves no paths of an earlier run
  // behind.
  installerNames_.clear();
  for (const SpaceItem& item : items) installerNames_.insert(item.path);
  if (items.empty()) return std::nullopt;
  const auto count = static_cast<std::int64_t>(items.size());
  return group("installers", SpaceAction::rebuild, "Installers You Have Used",
               countText(count, "installer") + " for apps you already have", std::move(items), "downloads");
}

std::optional<SpaceGroup> DiskMapper::oldDownloads() const {
  const SpaceDate cutoff = options_.now - options_.oldDownloadDays * kDay;
  std::vector<SpaceItem> items;
  for (const FolderEntry& entry : entriesOf(homePath_ + "/" + options_.layout.downloads)) {
    // Already offered as an installer, and one file must not stand in two groups.
    if (installerNames_.count(entry.path)) continue;
    const auto measured = SpaceScanner::measure(entry.path, {}, options_.stopped, sharing());
    // The later of the last change and the last opening counts: a file changed two years ago but
    // opened last week is still in use.
    std::optional<SpaceDate> used = measured.changed;
    if (const auto opened = options_.lastOpened ? options_.lastOpened(entry.path) : std::nullopt)
      used = used ? std::max(*used, *opened) : opened;
    // Both limits must hold: at least 10,000,000 bytes to gain and a known date before the cutoff.
    // An entry without any date is left out.
    if (measured.freed() >= 10'000'000 && used && *used < cutoff)
      items.push_back(SpaceItem{entry.path, entry.name, measured.freed(), used});
  }
  if (items.empty()) return std::nullopt;
  return group("oldDownloads", SpaceAction::bin, "Old Downloads", "Not opened for a year or more", std::move(items),
               "downloads");
}

std::optional<SpaceGroup> DiskMapper::leftovers() const {
  const SpaceDate cutoff = options_.now - options_.leftoverIdleDays * kDay;
  const std::pair<std::string, const char*> folders[] = {{options_.layout.appData, "App data"},
                                                         {options_.layout.caches, "Cache"}};
  std::vector<SpaceItem> items;
  for (const auto& [folder, note] : folders) {
    // An empty setting means there is no such folder; without this check the home folder itself
    // would be listed.
    if (folder.empty()) continue;
    for (const FolderEntry& entry : entriesOf(homePath_ + "/" + folder)) {
      // Only a name in the form of an app id can be compared with the installed apps, so a plainly
      // named folder is never offered, however old it is.
      if (!(entry.status.kind == FileSystem::Kind::directory) || !looksLikeAppId(entry.name) ||
          ownOrSystem(entry.name) || belongsToInstalledApp(entry.name))
        continue;
      const auto measured = SpaceScanner::measure(entry.path, {}, options_.stopped, sharing());
      if (measured.freed() < 1'000'000) continue;
      // A folder without a date counts as older than any cutoff here, unlike in oldDownloads,
      // where it is left out.
      if (!(measured.changed.value_or(SpaceDate::min()) < cutoff)) continue;
      SpaceItem item{entry.path, entry.name, measured.freed(), measured.changed};
      item.note = note;
      items.push_back(std::move(item));
    }
  }
  if (items.empty()) return std::nullopt;
  return group("leftovers", SpaceAction::bin, "Leftovers of Deleted Apps",
               "Data of apps that are no longer on this computer", std::move(items), "systemData");
}

namespace {

// The cache folders of the profile at `folder`, at most three levels down, none inside another.
void findProfileCaches(const std::string& folder, int depth, std::vector<std::string>& found) {
  // isProfileCache needs the parent's name, because the two Service Worker caches are recognised
  // only under that folder.
  const std::string name = folder.substr(folder.rfind('/') + 1);
  for (const FolderEntry& entry : entriesOf(folder)) {
    if (!(entry.status.kind == FileSystem::Kind::directory)) continue;
    // A match is not searched further, so no found folder contains another and the sum in `offer`
    // counts no byte twice. The depth reaches just far enough for "Default/Service
    // Worker/CacheStorage": Default is met at depth 0, Service Worker at 1 and CacheStorage at 2.
    if (isProfileCache(name, entry.name))
      found.push_back(entry.path);
    else if (depth < 2)
      findProfileCaches(entry.path, depth + 1, found);
  }
}

}  // namespace

std::optional<SpaceGroup> DiskMapper::appCaches(const std::set<std::string>& skipping) const {
  std::vector<SpaceItem> items;
  const SpaceLayout& layout = options_.layout;
  // True for a skipped folder and for what lies below it; the slash keeps a skipped "Foo" from
  // covering its neighbour "Foo2".
  auto offeredElsewhere = [&](const std::string& path) {
    return std::any_of(skipping.begin(), skipping.end(), [&](const std::string& folder) {
      return path == folder || path.starts_with(folder + "/");
    });
  };
  // One item per app: its cache folders are emptied, the folders themselves stay.
  auto offer = [&](const std::string& name, const std::vector<std::string>& folders) {
    std::uint64_t bytes = 0;
    std::optional<SpaceDate> changed;
    for (const std::string& folder : folders) {
      const auto measured = SpaceScanner::measure(folder, {}, options_.stopped, sharing());
      bytes += measured.freed();
      // The newest change among the app's cache folders dates the whole item.
      if (measured.changed && (!changed || *measured.changed > *changed))
        changed = measured.changed;
    }
    // The minimum applies to the sum, so several small caches of one app can reach it together.
    // The test for an empty list must stay ahead of front(), which is undefined on an empty
    // vector.
    if (folders.empty() || bytes < options_.cacheMinimumBytes) return;
    // The first folder stands as the item's path and the others travel in extraPaths; a consumer
    // has to handle both to gain the bytes shown.
    SpaceItem item{folders.front(), name, bytes, changed};
    item.contentsOnly = true;
    if (folders.size() > 1)
      item.extraPaths = std::vector<std::string>(folders.begin() + 1, folders.end());
    items.push_back(std::move(item));
  };
  if (!layout.caches.empty()) {
    for (const FolderEntry& entry : entriesOf(homePath_ + "/" + layout.caches)) {
      // Left out are folders given in `skipping`, the names ownOrSystem knows, developer caches
      // and hidden folders.
      if (!(entry.status.kind == FileSystem::Kind::directory) || skipping.count(entry.path) ||
          ownOrSystem(entry.name) || layout.developerCacheNames.count(entry.name) ||
          entry.name[0] == '.')
        continue;
      offer(entry.name, {entry.path});
    }
  }
  // Chromium and Electron profiles keep their caches beside the user's data, in the
  // configuration folders, a flatpak's own included.
  std::vector<std::string> profileRoots;
  for (const std::string& folder : layout.libraryFolders)
    profileRoots.push_back(homePath_ + "/" + folder);
  // Listed once for both loops below. It stays empty when the layout names no app data folder,
  // because listing the bare home would take its folders for flatpaks.
  std::vector<FolderEntry> flatpaks;
  if (!layout.appData.empty()) flatpaks = entriesOf(homePath_ + "/" + layout.appData);
  for (const FolderEntry& app : flatpaks)
    if ((app.status.kind == FileSystem::Kind::directory))
      profileRoots.push_back(app.path + "/config");
  for (const std::string& root : profileRoots) {
    for (const FolderEntry& entry : entriesOf(root)) {
      if (entry.status.kind != FileSystem::Kind::directory || ownOrSystem(entry.name) ||
          offeredElsewhere(entry.path))
        continue;
      // The marker must be a regular file; a link in its place does not make the folder a profile,
      // since finderStatus examines the link itself.
      const auto marker = finderStatus(entry.path + "/" + kProfileMarker);
      if (!marker || marker->kind != FileSystem::Kind::file) continue;
      std::vector<std::string> found;
      findProfileCaches(entry.path, 0, found);
      // Sorted so that the folder chosen as the item's path is the same from run to run.
      std::sort(found.begin(), found.end());
      offer(entry.name, found);
    }
  }
  // A flatpak's own cache folder, beside its data.
  for (const FolderEntry& app : flatpaks) {
    // This path is put together by hand and did not pass through entriesOf, which drops links and
    // unreadable entries, so it needs its own check.
    const std::string cache = app.path + "/" + kFlatpakCacheName;
    if (!(app.status.kind == FileSystem::Kind::directory) || ownOrSystem(app.name) ||
        offeredElsewhere(app.path) || !SpaceScanner::isRealFolder(cache))
      continue;
    offer(app.name, {cache});
  }
  if (items.empty()) return std::nullopt;
  return group("appCaches", SpaceAction::rebuild, "Caches of Your Apps", "Apps make these again as they need them",
               std::move(items), "systemData");
}

namespace {

// Limits the logs collected over all patterns and crash folders together, not the files looked at.
constexpr std::size_t kMostOldLogs = 5'000;

// A log by its name, rotated or compressed or both: app.log, app.log.1, app.log.2.gz,
// app.log-20250101.xz.
bool looksLikeLogName(const std::string& name) {
  // Strips a packing suffix, then a rotation number with its separator: "app.log-20250101.xz"
  // becomes "app.log-20250101", then "app.log", and passes. Only one packing suffix is removed.
  std::string rest = lower(name);
  for (const char* packed : {".gz", ".xz", ".bz2", ".zst"})
    if (rest.ends_with(packed)) {
      rest.erase(rest.size() - std::string(packed).size());
      break;
    }
  std::size_t digits = rest.size();
  while (digits > 0 && std::isdigit(static_cast<unsigned char>(rest[digits - 1]))) --digits;
  // The number goes only when a dot or dash stands before it, so "app.log2" stays whole and is no
  // log; a name made of digits alone is left as it is.
  if (digits < rest.size() && digits > 0 && (rest[digits - 1] == '.' || rest[digits - 1] == '-'))
    rest.erase(digits - 1);
  return rest.ends_with(".log");
}

bool isLogFolderName(const std::string& name) { return name == "logs" || name == "log"; }

}  // namespace

std::optional<SpaceGroup> DiskMapper::oldLogs(const std::set<std::string>& skipping) const {
  const SpaceDate cutoff = options_.now - options_.logAgeDays * kDay;
  std::vector<SpaceItem> items;
  auto consider = [&](const FolderEntry& entry) {
    if (!(entry.status.kind == FileSystem::Kind::file)) return;
    // The status gives the change time in nanoseconds since 1970; the system clock's own unit may
    // be coarser, so the conversion has to be explicit.
    const SpaceDate changed = std::chrono::system_clock::time_point(
        std::chrono::duration_cast<std::chrono::system_clock::duration>(
            std::chrono::nanoseconds(entry.status.modified)));
    if (!(changed < cutoff)) return;
    // Counts the blocks held, not the length, so a sparse log does not promise more than it gives
    // back.
    const auto bytes = entry.status.allocated;
    items.push_back(SpaceItem{entry.path, entry.name, bytes, changed});
  };
  // Links are never followed, so the walk cannot go round; it ends at the first 5,000 logs.
  std::function<void(const std::string&, bool)> walkLogs = [&](const std::string& folder,
                                                               bool logFolder) {
    // Tested at each level, so a skipped folder is left out even when the walk started above it.
    if (skipping.count(folder)) return;
    for (const FolderEntry& entry : entriesOf(folder)) {
      if (items.size() >= kMostOldLogs) return;
      // Once inside a folder named "logs" or "log", files count whatever they are called, and the
      // flag passes down to subfolders. Elsewhere a file has to look like a log by its name.
      if ((entry.status.kind == FileSystem::Kind::directory))
        walkLogs(entry.path, logFolder || isLogFolderName(entry.name));
      else if (logFolder || looksLikeLogName(entry.name))
        consider(entry);
    }
  };
  for (const std::string& pattern : options_.layout.logFolders) {
    std::vector<std::string> roots = {homePath_};
    std::stringstream pieces(pattern);
    for (std::string piece; std::getline(pieces, piece, '/');) {
      std::vector<std::string> deeper;
      for (const std::string& root : roots) {
        if (piece != "*") {
          deeper.push_back(root + "/" + piece);
          continue;
        }
        for (const FolderEntry& entry : entriesOf(root))
          if ((entry.status.kind == FileSystem::Kind::directory)) deeper.push_back(entry.path);
      }
      roots = std::move(deeper);
    }
    // Logs inside a developer tool's folder belong to that tool's row, not to system data.
    for (const std::string& root : roots) {
      const auto place = placeOf(root);
      // Catches a root lying below a skipped folder; a root that is itself skipped is turned away
      // by the first line of walkLogs.
      const bool inside =
          std::any_of(skipping.begin(), skipping.end(),
                      [&](const std::string& folder) { return root.starts_with(folder + "/"); });
      if (place && place->first == DiskCategory::systemData && !inside)
        walkLogs(root, isLogFolderName(std::filesystem::path(root).filename().string()));
    }
  }
  // The system's crash folders hold every user's reports; only this home's owner's are offered.
  if (const auto homeStatus = finderStatus(homePath_, FileSystem::FinalLink::followed))
    for (const std::string& folder : options_.crashFolders)
      for (const FolderEntry& entry : entriesOf(folder))
        if (items.size() < kMostOldLogs && entry.status.owner == homeStatus->owner) consider(entry);
  std::uint64_t total = 0;
  for (const SpaceItem& item : items) total += item.bytes;
  // The limit is on the total, so many tiny logs are offered once together they reach 1,000,000
  // bytes.
  if (total < 1'000'000) return std::nullopt;
  return group("oldLogs", SpaceAction::rebuild, "Old Logs and Crash Reports", "Older than a month",
               std::move(items), "systemData");
}

std::optional<SpaceGroup> DiskMapper::theBin() const {
  // Without a bin in the layout, the paths below would point at "files" and "info" in the home
  // folder itself.
  if (options_.layout.bin.empty()) return std::nullopt;
  const std::string bin = homePath_ + "/" + options_.layout.bin;
  std::vector<SpaceItem> items;
  std::uint64_t total = 0;
  for (const FolderEntry& entry : entriesOf(bin + "/files")) {
    const auto measured = SpaceScanner::measure(entry.path, {}, options_.stopped, sharing());
    // An entry that would give nothing back is passed over and is missing from the count shown in
    // the group's note.
    if (measured.freed() == 0) continue;
    SpaceItem item{entry.path, entry.name, measured.freed()};
    // The item's record goes with it, or the file manager would list a deleted file that is gone.
    const std::string info = bin + "/info/" + entry.name + ".trashinfo";
    if (finderStatus(info)) item.extraPaths = std::vector<std::string>{info};
    total += item.bytes;
    items.push_back(std::move(item));
  }
  if (total < 1'000'000) return std::nullopt;
  const auto count = static_cast<std::int64_t>(items.size());
  return group("theBin", SpaceAction::rebuild, "Empty the Bin", countText(count, "item") + " you deleted, still taking their space",
               std::move(items), "systemData");
}

// ---- Duplicates

bool DiskMapper::looksLikeCopy(const std::string& path) const {
  // The folders are matched from the home's top only, while " copy" and "(1)" may stand anywhere
  // in the rest of the path, a folder's name included.
  const std::string relative = path.size() > homePath_.size() ? path.substr(homePath_.size() + 1) : "";
  return relative.starts_with("Downloads/") || relative.starts_with("Desktop/") ||
         relative.find(" copy") != std::string::npos || relative.find("(1)") != std::string::npos;
}

// The order in which duplicates are kept: no sign of being a copy first, then the latest opening,
// then the path. "Documents/a.pdf" is kept over "Downloads/a.pdf" even if the download was opened
// more recently. A file without a recorded opening loses to one with a record, and the path
// settles ties, so the choice is repeatable.
bool DiskMapper::keepsBefore(const std::string& a, const std::string& b) const {
  const bool copyA = looksLikeCopy(a), copyB = looksLikeCopy(b);
  if (copyA != copyB) return !copyA;
  const auto dateA = (options_.lastOpened ? options_.lastOpened(a) : std::nullopt).value_or(SpaceDate::min());
  const auto dateB = (options_.lastOpened ? options_.lastOpened(b) : std::nullopt).value_or(SpaceDate::min());
  if (dateA != dateB) return dateA > dateB;
  return a < b;
}

// Takes files already grouped by exact length, drops further names of the same file, splits each
// group by digest and offers all but the first in keepsBefore's order. Only files of equal length
// are ever read and compared.
std::optional<SpaceGroup> DiskMapper::duplicates(
    const std::map<std::uint64_t, std::vector<std::pair<std::string, DiskTally::FileId>>>& candidates) const {
  std::uint64_t budget = options_.duplicateReadBudget;
  std::vector<SpaceItem> items;
  // Runs from the largest length down, so the reading budget goes first where a duplicate gives
  // back most.
  for (auto size = candidates.rbegin(); size != candidates.rend(); ++size) {
    if (size->second.size() < 2) continue;
    // A digest reads only what a file holds, so that is what the budget is charged; a file
    // gone meanwhile is charged its length, and its digest then fails.
    std::map<std::string, std::uint64_t> held;
    std::vector<std::string> files;
    std::set<DiskTally::FileId> seen;
    std::uint64_t toRead = 0;
    for (const auto& [path, id] : size->second) {
      // Paths with one id are hard links to the same file; deleting one would free nothing.
      if (!seen.insert(id).second) continue;
      files.push_back(path);
      held[path] = heldBytes(path, size->first).value_or(size->first);
      const std::uint64_t most = std::numeric_limits<std::uint64_t>::max();
      // The sum stops at the largest value instead of wrapping round, since a wrapped, small total
      // would slip under the budget.
      toRead = held[path] > most - toRead ? most : toRead + held[path];
    }
    // A group is read whole or not at all, and smaller ones still get their turn. With a budget of
    // 10 GB, three files of 4 GB need 12 and are skipped; two of 3 GB then need 6 and leave 4.
    if (files.size() < 2 || budget < toRead) continue;
    std::map<std::string, std::vector<std::string>> byDigest;
    for (const std::string& path : files) {
      // A stopped search returns nothing, not even the duplicates found so far.
      if (options_.stopped && options_.stopped()) return std::nullopt;
      // A file whose reading failed has no digest and is not compared at all.
      const auto digest = fileDigest(path);
      if (!digest) continue;
      // Only files that gave a digest are charged; the minimum keeps the unsigned budget from
      // wrapping below zero.
      budget -= std::min(budget, held[path]);
      byDigest[*digest].push_back(path);
    }
    for (auto& [digest, paths] : byDigest) {
      if (paths.size() < 2) continue;
      std::sort(paths.begin(), paths.end(), [this](const std::string& a, const std::string& b) { return keepsBefore(a, b); });
      // A reference into `paths`, which must not be reordered or changed while the items below are
      // built.
      const std::string& kept = paths.front();
      const std::string place =
          kept.starts_with(homePath_ + "/") ? kept.substr(homePath_.size() + 1) : kept;
      std::string shown;
      // Spaces the separators for reading: "Documents/a.pdf" is shown as "Documents / a.pdf".
      for (char c : place) shown += c == '/' ? std::string(" / ") : std::string(1, c);
      for (std::size_t at = 1; at < paths.size(); ++at) {
        if (paths[at] == kept) continue;
        // A copy that shares its blocks with another file (a reflinked copy) frees only what
        // it holds alone; one that holds less than a tenth of its blocks alone is no gain.
        std::uint64_t bytes = held[paths[at]];
        // For a copy holding 100 MB, 5 MB of its own is under the tenth and the copy is not
        // offered; 40 MB of its own is offered as 40 MB. When privateSize gives no answer, the
        // full held size stands.
        if (const auto own = privateSize(paths[at])) {
          if (*own < held[paths[at]] / 10) continue;
          bytes = std::min(bytes, *own);
        }
        SpaceItem item{paths[at], std::filesystem::path(paths[at]).filename().string(), bytes};
        item.note = "Same as " + shown;
        item.twinOf = kept;
        items.push_back(std::move(item));
      }
    }
  }
  if (items.empty()) return std::nullopt;
  const auto count = static_cast<std::int64_t>(items.size());
  return group("duplicates", SpaceAction::bin, "Duplicate Files", countText(count, "file") + " saved more than once",
               std::move(items), "documents");
}

}  // namespace drive
