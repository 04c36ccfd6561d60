// The disk map's walk and scan.
#include "DriveCore/space/DiskMapper.h"

#include <fcntl.h>
#include <sys/statvfs.h>
#include <sys/vfs.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <future>
#include <mutex>
#include <sstream>
#include <tuple>

#include "DriveCore/common/Errors.h"
#include "DriveCore/platform/ChildProcess.h"
#include "DriveCore/platform/FileSystem.h"
#include "DriveCore/platform/Places.h"
#include "DriveCore/platform/UniqueFd.h"
#include "DriveCore/space/CacheNames.h"
#include "DriveCore/space/SpaceWords.h"

namespace drive {
namespace {

// What is at the path; none when it cannot be looked at, which the walks count as nothing.
std::optional<FileSystem::Status> mapperStatus(
    const std::string& path, FileSystem::FinalLink finalLink = FileSystem::FinalLink::examined) {
  try {
    return FileSystem::standard().status(AT_FDCWD, path, finalLink);
  } catch (const DriveError&) {
    // None covers every failure alike, missing or refused, so a caller that needs the reason has
    // to call the file system itself, as walkAt does.
    return std::nullopt;
  }
}

// One row of the table below. The path has no leading slash, and the label, where there is one,
// names the part of system data the bytes are shown under.
struct HomeRule {
  const char* path;
  DiskCategory category;
  const char* label;  // nullptr: none
};

// Paths relative to the home folder; an item matches a rule when its path is exactly the
// home path, "/" and the rule's path. The first match counts.
const std::vector<HomeRule>& homeFolderRules() {
  // Lookups are by exact path, so a rule inside another's folder works in either order: the walk
  // meets .cache first and turns to developer on reaching .cache/pip. Order decides only between
  // two rules with the same path.
  static const std::vector<HomeRule> rules = {
      {"Pictures", DiskCategory::photos, nullptr},
      {"Downloads", DiskCategory::downloads, nullptr},
      {".local/share/Trash", DiskCategory::systemData, "bin"},
      {".cache/pip", DiskCategory::developer, nullptr},
      {".cache/yarn", DiskCategory::developer, nullptr},
      {".cache/pnpm", DiskCategory::developer, nullptr},
      {".cache/Homebrew", DiskCategory::developer, nullptr},
      {".cache/ms-playwright", DiskCategory::developer, nullptr},
      {".cache/huggingface", DiskCategory::developer, nullptr},
      {".cache/lm-studio", DiskCategory::developer, nullptr},
      {".cache", DiskCategory::systemData, "caches"},
      {".config", DiskCategory::systemData, "appData"},
      {".local/share", DiskCategory::systemData, "appData"},
      {".local/state", DiskCategory::systemData, "appData"},
      // Flatpak apps keep their data here, one folder per app id, and Snap apps here.
      {".var/app", DiskCategory::systemData, "appData"},
      {"snap", DiskCategory::systemData, "appData"},
      // Folders of virtual machines: the developer's, as the machines the page offers.
      {"VirtualBox VMs", DiskCategory::developer, nullptr},
      {".local/share/gnome-boxes/images", DiskCategory::developer, nullptr},
      {".local/share/libvirt/images", DiskCategory::developer, nullptr},
      // Apps that keep their data in a dot-folder of their own rather than the XDG folders.
      {".mozilla", DiskCategory::systemData, "appData"},
      {".steam", DiskCategory::systemData, "appData"},
      {".vscode", DiskCategory::systemData, "appData"},
      {".vscode-oss", DiskCategory::systemData, "appData"},
      {".java", DiskCategory::systemData, "appData"},
      {".pki", DiskCategory::systemData, "appData"},
      {".wine", DiskCategory::systemData, "appData"},
      {".zoom", DiskCategory::systemData, "appData"},
      // Mail stores of Thunderbird and Evolution, installed from packages or as flatpaks.
      {".thunderbird", DiskCategory::mail, nullptr},
      {".icedove", DiskCategory::mail, nullptr},
      {".local/share/evolution/mail", DiskCategory::mail, nullptr},
      {".var/app/org.mozilla.Thunderbird/.thunderbird", DiskCategory::mail, nullptr},
      {".var/app/org.gnome.Evolution/data/evolution/mail", DiskCategory::mail, nullptr},
      {".npm", DiskCategory::developer, nullptr},
      {".gradle", DiskCategory::developer, nullptr},
      {".m2", DiskCategory::developer, nullptr},
      {".cargo", DiskCategory::developer, nullptr},
      {".rustup", DiskCategory::developer, nullptr},
      {"go", DiskCategory::developer, nullptr},
      {".docker", DiskCategory::developer, nullptr},
      {".android", DiskCategory::developer, nullptr},
      {".bun", DiskCategory::developer, nullptr},
      {".nvm", DiskCategory::developer, nullptr},
      {".pyenv", DiskCategory::developer, nullptr},
      {".conda", DiskCategory::developer, nullptr},
      {"miniconda3", DiskCategory::developer, nullptr},
      {"anaconda3", DiskCategory::developer, nullptr},
      {".ollama", DiskCategory::developer, nullptr},
      {".lmstudio", DiskCategory::developer, nullptr},
  };
  return rules;
}

// A folder at this depth is not opened, so nothing under it is counted. The limit also bounds the
// recursion of walkAt and the descriptors it holds open.
constexpr int kDeepestMapped = 64;
// The longest list of entries under one category. The row's total still includes the entries left
// off.
constexpr std::size_t kEntriesShown = 12;

// Works on the text alone and follows no links: "/home/ann/../bob/" becomes "/home/bob". The
// trailing slash has to go because callers append "/" themselves and compare paths as strings; "/"
// alone stays as it is.
std::string mapperStandardized(const std::string& path) {
  std::string normal = std::filesystem::path(path).lexically_normal().string();
  while (normal.size() > 1 && normal.back() == '/') normal.pop_back();
  return normal;
}

// Gives the whole text when there is no slash, and an empty text when the path ends in one.
std::string mapperLastComponent(const std::string& path) {
  const auto slash = path.rfind('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

// Folders with these names become developer entries of their own wherever the walk meets them,
// except inside an apps folder.
bool ownEntry(const std::string& name) { return name == "node_modules" || name == ".venv" || name == "DerivedData"; }

// A virtual machine's bundle (a UTM or Parallels machine), which the space scan offers whole.
bool machineBundle(const std::string& name) {
  const auto dot = name.rfind('.');
  // A dot at the start marks a hidden name, not an extension, so ".utm" alone is no bundle.
  if (dot == std::string::npos || dot == 0) return false;
  std::string extension = name.substr(dot + 1);
  // Only ASCII capitals are lowered, so "Work.UTM" is looked up as "utm" whatever the locale.
  for (char& c : extension)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return SpaceScanner::machineExtensions().count(extension) != 0;
}

// Zero means either no such group or one that holds nothing; scan uses it to decide whether a
// system part may point to the group.
std::uint64_t groupBytes(const std::string& id, const std::vector<SpaceGroup>& groups) {
  for (const SpaceGroup& group : groups)
    if (group.id == id) return group.bytes();
  return 0;
}

// The pointer goes into the caller's vector and dangles once that vector grows, so use it before
// another group is pushed.
const SpaceGroup* groupWithId(const std::string& id, const std::vector<SpaceGroup>& groups) {
  for (const SpaceGroup& group : groups)
    if (group.id == id) return &group;
  return nullptr;
}

}  // namespace

// These texts are what SpaceGroup::category holds and what diskCategoryFromRaw reads back, so
// changing one here parts groups from their category.
const char* rawValue(DiskCategory category) {
  switch (category) {
    case DiskCategory::apps: return "apps";
    case DiskCategory::photos: return "photos";
    case DiskCategory::systemData: return "systemData";
    case DiskCategory::developer: return "developer";
    case DiskCategory::documents: return "documents";
    case DiskCategory::iosBackups: return "iosBackups";
    case DiskCategory::messages: return "messages";
    case DiskCategory::downloads: return "downloads";
    case DiskCategory::mail: return "mail";
    case DiskCategory::macOS: return "macOS";
  }
  // Reached only by a value none of the cases names.
  return "documents";
}

// This is the order scan builds its rows in, and its stable sort keeps it between categories of
// equal size.
const std::array<DiskCategory, 10>& allDiskCategories() {
  static const std::array<DiskCategory, 10> all = {
      DiskCategory::apps,      DiskCategory::photos,     DiskCategory::systemData, DiskCategory::developer,
      DiskCategory::documents, DiskCategory::iosBackups, DiskCategory::messages,   DiskCategory::downloads,
      DiskCategory::mail,      DiskCategory::macOS};
  return all;
}

// The reverse of rawValue. The match is exact, capitals included, and unknown text gives none
// rather than a default.
std::optional<DiskCategory> diskCategoryFromRaw(const std::string& text) {
  for (DiskCategory category : allDiskCategories())
    if (text == rawValue(category)) return category;
  return std::nullopt;
}

// None is an ordinary answer: scan leaves out categories without bytes, system data excepted.
std::optional<DiskUsage> DiskReport::usage(DiskCategory category) const {
  for (const DiskUsage& row : categories)
    if (row.category == category) return row;
  return std::nullopt;
}

// A group with no category is in no answer here, though the freeable total over all groups still
// counts it.
std::vector<SpaceGroup> DiskReport::groupsIn(DiskCategory category) const {
  std::vector<SpaceGroup> found;
  for (const SpaceGroup& group : groups)
    if (group.category && *group.category == rawValue(category)) found.push_back(group);
  return found;
}

std::uint64_t DiskReport::freeable(DiskCategory category) const {
  std::uint64_t sum = 0;
  for (const SpaceGroup& group : groupsIn(category)) sum += group.bytes();
  return sum;
}

std::uint64_t DiskReport::freeable() const {
  std::uint64_t sum = 0;
  for (const SpaceGroup& group : groups) sum += group.bytes();
  return sum;
}

// The category gets the bytes in every case, the entry and the label only when given. A category's
// total can therefore exceed the sum of its entries, and callers rely on that for bytes that
// belong to no single entry.
void DiskTally::add(DiskCategory category, const std::optional<std::string>& entry,
                    const std::optional<std::string>& label, std::uint64_t bytes) {
  byCategory[category] += bytes;
  if (entry) byEntry[category][*entry] += bytes;
  if (label) byLabel[*label] += bytes;
}

DiskMapOptions DiskMapOptions::forHome(std::string home) {
  DiskMapOptions options;
  options.home = home;
  options.applications = {Places::fromEnvironment().appsFolder().string()};
  options.toolRoots = {"/usr/local", "/home/linuxbrew/.linuxbrew"};
  options.sharedRoots = {"/var/lib/flatpak", "/var/lib/snapd"};
  options.crashFolders = {"/var/crash"};
  options.lastOpened = [](const std::string& path) { return SpaceScanner::lastUsedDate(path); };
  // The home is captured by value, since this function is called long after the parameter is gone.
  options.volume = [home] { return DiskMapper::volumeNumbers(home); };
  options.desktopEntryFolders = DiskMapper::standardDesktopEntryFolders();
  // The folder list is copied into the check here. Changing desktopEntryFolders on the returned
  // options later does not change what isInstalled looks through.
  options.isInstalled = [folders = options.desktopEntryFolders](const std::string& appId) {
    return DiskMapper::desktopEntryExists(folders, appId);
  };
  // This desktop keeps no folder from the user's own programs: everything is readable.
  options.fullAccess = [] { return true; };
  return options;
}

// homePath_ is built from options_.home, as the parameter has been moved from by then. This needs
// options_ to be declared before homePath_ in the class, because members are initialised in order
// of declaration.
DiskMapper::DiskMapper(DiskMapOptions options)
    : options_(std::move(options)), homePath_(mapperStandardized(options_.home)) {
  const auto& rules = homeFolderRules();
  // Filled from the last rule to the first, so that of two rules with one path the earlier
  // overwrites the later. With the home at "/home/ann", the first rule is stored as
  // "/home/ann/Pictures" with index 0.
  for (std::size_t at = rules.size(); at-- > 0;) rulePaths_[homePath_ + "/" + rules[at].path] = at;
}

// ---- The walk

std::optional<std::pair<DiskCategory, std::optional<std::string>>> DiskMapper::classify(
    const std::string& path, const std::string& name, std::optional<DiskCategory> within) const {
  // None means the item stays in the place it was found in. Inside an app nothing is reclassified,
  // so a node_modules an app ships counts as part of that app.
  if (within == DiskCategory::apps) return std::nullopt;
  if (ownEntry(name)) return std::make_pair(DiskCategory::developer, std::optional<std::string>());
  // Rules apply at a walk's root and within system data or documents. Photos, downloads, mail and
  // developer folders keep all they hold, apart from the names ownEntry knows.
  if (!within || within == DiskCategory::systemData || within == DiskCategory::documents) {
    const auto found = rulePaths_.find(path);
    if (found != rulePaths_.end()) {
      const HomeRule& rule = homeFolderRules()[found->second];
      return std::make_pair(rule.category, rule.label ? std::optional<std::string>(rule.label) : std::nullopt);
    }
  }
  return std::nullopt;
}

std::optional<std::pair<DiskCategory, std::optional<std::string>>> DiskMapper::placeOf(
    const std::string& path) const {
  // Answers for a path on its own, without a walk, from the rules alone. The home folder itself
  // and everything outside it give none, which scan's takeOut treats as the unmeasured rest.
  if (!path.starts_with(homePath_ + "/")) return std::nullopt;
  // Climbs one folder at a time, so the nearest rule wins: for "/home/ann/.config/foo/bar" it
  // tries that path, then ".config/foo", then finds ".config" with the label appData. The prefix
  // test above guarantees that the climb ends at the home path.
  for (std::string at = path; at.size() > homePath_.size(); at.erase(at.rfind('/'))) {
    const auto found = rulePaths_.find(at);
    if (found == rulePaths_.end()) continue;
    const HomeRule& rule = homeFolderRules()[found->second];
    return std::make_pair(rule.category,
                          rule.label ? std::optional<std::string>(rule.label) : std::nullopt);
  }
  return std::make_pair(DiskCategory::documents, std::optional<std::string>());
}

void DiskMapper::walk(const std::string& path, const std::string& name, int depth, WalkPlace place, dev_t device,
                      const std::set<std::string>& excluded, DiskTally& tally) const {
  // The root has no open folder above it, so AT_FDCWD tells walkAt to reach it by its full path;
  // items below it are reached by name.
  walkAt(AT_FDCWD, path, name, depth, std::move(place), device, excluded, tally);
}

// Every call below the root works relative to its folder's descriptor, so the kernel never
// walks a whole path again; one descriptor is open per level, at most 64.
void DiskMapper::walkAt(int folderFd, const std::string& path, const std::string& name, int depth, WalkPlace place,
                        dev_t device, const std::set<std::string>& excluded, DiskTally& tally) const {
  // A stopped walk just returns and leaves the tally partly filled. It is scan that throws
  // ScanStop afterwards, before such figures become a report.
  if (options_.stopped && options_.stopped()) return;
  const char* relative = folderFd == AT_FDCWD ? path.c_str() : name.c_str();
  FileSystem& fs = FileSystem::standard();
  FileSystem::Status status;
  try {
    status = fs.status(folderFd, relative);
  } catch (const DriveError& error) {
    // A folder that may be listed but not entered: its items cannot be measured.
    if ((error.code() == EACCES || error.code() == EPERM) && depth > 0 && inHome(path)) {
      const std::string above = path.substr(0, path.rfind('/'));
      // Items of one folder are walked one after another, so comparing with the last note keeps a
      // folder with many refused items from being noted for each of them.
      if (tally.unreadable.empty() || tally.unreadable.back() != above)
        tally.unreadable.push_back(above);
    }
    return;
  }
  // A root is judged as if nothing surrounded it, so a rule can match it whatever category the
  // walk starts with.
  const auto found = classify(path, name, depth == 0 ? std::nullopt : std::optional<DiskCategory>(place.category));
  if (!found || (found->first == place.category && found->second == place.label)) {
    // The first item at entryDepth or deeper becomes the entry, and all below inherits it. The
    // home walk uses 2: "~/Projects" at depth 1 is no entry, "~/Projects/site" at depth 2 is, and
    // a file right in the home counts for the category alone.
    if (!place.entry && depth >= place.entryDepth) place.entry = path;
  } else {
    // A label names a part of system data. Moving to another category without a label of its own
    // drops the old one, while a system data rule without a label would keep it.
    const bool wasSystem = found->first == DiskCategory::systemData;
    place.category = found->first;
    if (found->second)
      place.label = found->second;
    else if (!wasSystem)
      place.label.reset();
    // Such a folder is one entry as a whole. For a rule's folder the entries start one level down
    // instead: ".config" lies at depth 1, so "~/.config/foo" at depth 2 becomes an entry.
    if (ownEntry(name)) {
      place.entry = path;
      place.entryDepth = depth;
    } else {
      place.entry.reset();
      place.entryDepth = depth + 1;
    }
  }
  const bool isFolder = status.kind == FileSystem::Kind::directory;
  if (isFolder && depth > 0) {
    // Build output and virtual machines are a developer's, wherever they lie; an app's cache
    // is a cache, wherever the app keeps it. Each is an entry of its own.
    if ((place.buildOutput || machineBundle(name)) &&
        (place.category == DiskCategory::documents || place.category == DiskCategory::downloads)) {
      place.category = DiskCategory::developer;
      place.label.reset();
      place.entry = path;
      place.entryDepth = depth;
      // Nothing under this folder is offered as a duplicate.
      place.gather = false;
    } else if (place.category == DiskCategory::systemData && place.label != "caches" &&
               isAppCache(path, name, place.inProfile)) {
      place.label = "caches";
      place.entry = path;
      place.entryDepth = depth;
    }
  }
  place.buildOutput = false;
  if (status.kind == FileSystem::Kind::file) {
    const DiskTally::FileId id{static_cast<std::uint64_t>(status.device),
                               static_cast<std::uint64_t>(status.inode)};
    // Only files with two names or more are remembered, which keeps the set small. The name met
    // first carries all the bytes; the others return here and are no duplicate candidates either.
    if (status.links >= 2 && !tally.hardLinks.insert(id).second) return;
    std::uint64_t bytes = status.allocated;
    // The blocks files share are counted once, with the first file met, and on no file's
    // entry: removing any one of the files frees only what it holds alone.
    const SharedCharge shared = chargedBefore(folderFd, relative, status.device, bytes, tally);
    // chargedBefore limits both figures so that together they never exceed bytes, and this cannot
    // wrap. Two 100 MB files sharing 60 MB: the first has now = 60, so its entry gets 40 and the
    // category 100; the second has before = 60 and adds 40 to both. The category ends at 140.
    bytes -= shared.before + shared.now;
    tally.add(place.category, place.entry, place.label, bytes);
    if (shared.now) tally.add(place.category, std::nullopt, place.label, shared.now);
    // Grouped by logical size rather than allocated blocks, because files with equal content have
    // equal size even when stored differently.
    if (place.gather && status.size >= options_.duplicateMinimumBytes)
      tally.duplicateCandidates[status.size].emplace_back(path, id);
    return;
  }
  // Links, sockets, devices and the like count for nothing.
  if (!isFolder) return;
  if (status.device != device) return;  // another file system mounted inside
  // Excluded paths are compared as plain strings with the path built on the way down, which is why
  // scan standardizes them first. The test comes after the file branch, so it holds back folders,
  // not single files.
  if (excluded.count(path) || depth >= kDeepestMapped) return;
  UniqueFd fd;
  std::vector<FileSystem::Entry> names;
  try {
    // The item may have been replaced since its status was read; with these flags a link put in
    // its place fails to open instead of leading the walk elsewhere.
    fd = fs.open(folderFd, relative, O_RDONLY | O_DIRECTORY | O_NOFOLLOW);
    names = fs.listEntries(fd.get());
  } catch (const DriveError& error) {
    // An empty descriptor means the open itself was refused. A folder that opened but could not be
    // listed is skipped without a note.
    if (!fd && (error.code() == EACCES || error.code() == EPERM) && inHome(path))
      tally.unreadable.push_back(path);
    return;
  }
  bool gather = place.gather;
  if (gather && depth > 0) {
    // Decides for the items inside, not for this folder. Hidden folders, packages and libraries
    // hold copies that belong to their app, so the duplicate search stays out of them. Library and
    // Pictures are left out only directly under the root, at depth 1.
    gather =
        !(name[0] == '.' || name == "node_modules" || name.ends_with(".app") ||
          name.ends_with(".photoslibrary") || name.ends_with(".fcpbundle") ||
          name.ends_with(".logicx") || (depth == 1 && (name == "Library" || name == "Pictures")));
  }
  // The place each child starts from. Changes made to it below reach the whole folder, whatever
  // order its items are walked in.
  WalkPlace inner = place;
  inner.gather = gather;
  bool cargo = false, cmakeBuild = false;
  // A full pass over the names before any child is walked, since a marker file may be listed after
  // the siblings it changes. The profile mark, once set, is handed down to all folders below.
  for (const FileSystem::Entry& entry : names) {
    const std::string_view seen(entry.name);
    cargo = cargo || seen == "Cargo.toml";
    cmakeBuild = cmakeBuild || seen == "CMakeCache.txt";
    inner.inProfile = inner.inProfile || seen == kProfileMarker;
  }
  // A folder CMake configured is a build folder, whatever its name.
  if (cmakeBuild && depth > 0 &&
      (inner.category == DiskCategory::documents || inner.category == DiskCategory::downloads)) {
    // Replaces an entry inherited from above: in "~/src/app/build" the bytes go to the build
    // folder instead of "~/src/app".
    inner.category = DiskCategory::developer;
    inner.label.reset();
    inner.entry = path;
    inner.entryDepth = depth;
    inner.gather = false;
  }
  // In inode order the file system reads its inode tables front to back: far fewer seeks
  // when they are not cached. Which name of a hard-linked file counts first may change.
  std::sort(names.begin(), names.end(), [](const auto& a, const auto& b) {
    // The name settles ties, so two hard links to one file in the same folder are met in the same
    // order in every scan.
    return std::tie(a.inode, a.name) < std::tie(b.inode, b.name);
  });
  for (const FileSystem::Entry& entry : names) {
    const std::string& child = entry.name;
    // A fresh copy for each child, so that what one child's walk changes does not leak into the
    // next.
    WalkPlace childPlace = inner;
    // The name "target" is common, so it counts as build output only beside a Cargo.toml.
    childPlace.buildOutput = cargo && child == "target";
    // The descriptor has to stay open over the whole loop, because every child is looked up
    // relative to it; it closes when this call returns.
    walkAt(fd.get(), path + "/" + child, child, depth + 1, childPlace, device, excluded, tally);
  }
}

// Splits off the blocks a file shares with others: "before" was already charged to an earlier
// file, "now" is charged for the first time by this one. An empty answer charges the file with all
// it holds, which is what happens whenever sharing cannot be determined.
DiskMapper::SharedCharge DiskMapper::chargedBefore(int folderFd, const char* name, dev_t fileDevice,
                                                   std::uint64_t bytes, DiskTally& tally) const {
  if (bytes < SharedBlocksReader::kSmallest) return {};
  const auto device = static_cast<std::uint64_t>(fileDevice);
  // Whether a file system can share blocks is asked once for each device. After a "no", later
  // files there are not even opened.
  const auto known = tally.sharingDevices.find(device);
  if (known != tally.sharingDevices.end() && !known->second) return {};
  UniqueFd fd;
  try {
    // O_NONBLOCK keeps the open from hanging should a named pipe have taken the file's place since
    // its status was read.
    fd = FileSystem::standard().open(folderFd, name, O_RDONLY | O_NOFOLLOW | O_NONBLOCK);
  } catch (const DriveError&) {
    return {};  // not opened: charged with all it holds
  }
  if (known == tally.sharingDevices.end() &&
      !tally.sharingDevices.emplace(device, sharing().mayShare(fd.get())).first->second)
    return {};
  const auto extents = sharing().extents(fd.get());
  if (!extents) return {};
  // Kept apart by device, because physical positions mean something only within one file system.
  ByteRanges& charged = tally.sharedBlocks[device];
  SharedCharge shared;
  for (const FileExtent& extent : *extents) {
    if (!extent.shared) continue;
    // What add returns counts as newly charged, the remainder as charged before: an extent of 60
    // of which 20 were already covered gives now = 40 and before = 20.
    const std::uint64_t fresh = charged.add(extent.physical, extent.length);
    shared.before += extent.length - fresh;
    shared.now += fresh;
  }
  // Extents can add up to more than the file's allocated bytes. Limiting "before" first and "now"
  // to what is left keeps the caller's subtraction from going below zero.
  shared.before = std::min(shared.before, bytes);
  shared.now = std::min(shared.now, bytes - shared.before);
  return shared;
}

std::optional<std::uint64_t> DiskMapper::privateSize(const std::string& path) const {
  const std::optional<FileSystem::Status> status = mapperStatus(path);
  if (!status || status->kind != FileSystem::Kind::file) return std::nullopt;
  // The smaller of the two: a 10-byte file in a 4096-byte block counts as 10, and a sparse file as
  // the blocks it really has.
  const std::uint64_t held = std::min(status->allocated, status->size);
  return sharing().privateBytes(AT_FDCWD, path.c_str(), held);
}

bool DiskMapper::isAppCache(const std::string& path, const std::string& name,
                            bool inProfile) const {
  const std::string flatpaks = homePath_ + "/" + options_.layout.appData + "/";
  // The first slash after the appData prefix must be the one right before the name. So
  // "<appData>/<app id>/<name>" matches, and a folder of that name deeper in the app's data does
  // not.
  if (!options_.layout.appData.empty() && name == kFlatpakCacheName && path.starts_with(flatpaks) &&
      path.find('/', flatpaks.size()) == path.size() - name.size() - 1)
    return true;
  if (!inProfile) return false;
  // Cuts off the slash and the name, which relies on path ending in "/" and name, as walkAt builds
  // it.
  const std::string above = path.substr(0, path.size() - name.size() - 1);
  return isProfileCache(mapperLastComponent(above), name);
}

// Walks a root into a tally of its own and then books its system data under the label "shared",
// whatever labels the walk gave. Candidates for duplicates found there are dropped with the local
// tally.
void DiskMapper::measureShared(const std::string& root, DiskTally& tally, dev_t device) const {
  DiskTally local;
  // Hard links and shared blocks count once in the whole scan, whichever walk meets them first.
  local.hardLinks = std::move(tally.hardLinks);
  local.sharedBlocks = std::move(tally.sharedBlocks);
  local.sharingDevices = std::move(tally.sharingDevices);
  walk(root, mapperLastComponent(root), 0,
       WalkPlace{DiskCategory::systemData, std::nullopt, std::nullopt, 1, root == homePath_},
       device, {}, local);
  tally.hardLinks = std::move(local.hardLinks);
  tally.sharedBlocks = std::move(local.sharedBlocks);
  tally.sharingDevices = std::move(local.sharingDevices);
  std::uint64_t entries = 0;
  for (const auto& [entry, bytes] : local.byEntry[DiskCategory::systemData]) {
    tally.add(DiskCategory::systemData, entry, std::string("shared"), bytes);
    entries += bytes;
  }
  const std::uint64_t total = local.byCategory[DiskCategory::systemData];
  // Bytes without an entry, such as blocks charged as shared between files. The min keeps the
  // unsigned subtraction from wrapping.
  const std::uint64_t rest = total - std::min(total, entries);
  if (rest) tally.add(DiskCategory::systemData, std::nullopt, std::string("shared"), rest);
  // Developer folders found inside the root, for instance a node_modules, keep their category but
  // bring no entries along.
  for (const auto& [category, bytes] : local.byCategory)
    if (category != DiskCategory::systemData) tally.byCategory[category] += bytes;
}

// Shortens a path for display: "/home/ann/.config/foo" becomes "config / foo" and
// "/home/ann/.local/share/foo" becomes "share / foo". A path outside the home is shown whole, and
// an item right in the home keeps its name, dot included.
std::string DiskMapper::entryLabel(const std::string& path) const {
  const std::string last = mapperLastComponent(path);
  if (last.ends_with(".app")) return last.substr(0, last.size() - 4);
  if (!path.starts_with(homePath_ + "/")) return path;
  std::vector<std::string> pieces;
  std::stringstream rest(path.substr(homePath_.size() + 1));
  for (std::string piece; std::getline(rest, piece, '/');) {
    if (piece.empty()) continue;
    if (piece[0] == '.') piece.erase(0, 1);
    pieces.push_back(piece);
  }
  if (pieces.size() <= 1) return last;
  if (pieces.size() == 2) return pieces[0] + " / " + pieces[1];
  const std::string& above = pieces[pieces.size() - 2];
  // These folder names say nothing about the item in them, so its own name stands alone.
  if (above == "Library" || above == "Application Support" || above == "Containers" || above == "Caches") return last;
  return above + " / " + pieces.back();
}

// ---- Outside facts

std::optional<VolumeFigures> DiskMapper::volumeNumbers(const std::string& home) {
  // The volume's own totals (size, used, reserved for root) are a report, no step a test
  // fails; the seam's availableSpace() gives only what a writer may still use.
  struct statvfs volume;
  if (::statvfs(home.c_str(), &volume) != 0) return std::nullopt;
  VolumeFigures figures;
  // The block counts are in units of f_frsize; f_bsize steps in when a file system reports that as
  // zero.
  const std::uint64_t unit = volume.f_frsize ? volume.f_frsize : volume.f_bsize;
  figures.total = static_cast<std::uint64_t>(volume.f_blocks) * unit;
  figures.free = static_cast<std::uint64_t>(volume.f_bavail) * unit;
  // With 1000 blocks, 300 free and 250 of them open to ordinary users, data is 700, free is 250
  // and reserved is 50, which together make up the total again.
  figures.data = static_cast<std::uint64_t>(volume.f_blocks - volume.f_bfree) * unit;
  if (volume.f_bfree > volume.f_bavail)
    figures.reserved = static_cast<std::uint64_t>(volume.f_bfree - volume.f_bavail) * unit;
  struct statfs kind;
  constexpr long kBtrfsMagic = 0x9123683E;
  // The second test reads a field that is filled only when statfs succeeded, so the order matters.
  figures.reservedForMetadata =
      ::statfs(home.c_str(), &kind) == 0 && static_cast<long>(kind.f_type) == kBtrfsMagic;
  // Swap files (not partitions) take room on a file system: "Filename Type Size(KiB) ...".
  // Only those on the home's file system are part of its figures.
  const std::optional<FileSystem::Status> homeStatus =
      mapperStatus(home, FileSystem::FinalLink::followed);
  std::ifstream swaps("/proc/swaps");
  std::string line;
  // Skips the heading line. If the list cannot be opened, the reads simply fail and no swap is
  // added.
  std::getline(swaps, line);
  while (std::getline(swaps, line)) {
    std::istringstream fields(line);
    std::string file, type;
    std::uint64_t kibibytes = 0;
    if (fields >> file >> type >> kibibytes && type == "file" && homeStatus) {
      const auto swapStatus = mapperStatus(file, FileSystem::FinalLink::followed);
      // The size is listed in KiB, hence the factor.
      if (swapStatus && swapStatus->device == homeStatus->device) figures.swap += kibibytes * 1024;
    }
  }
  return figures;
}

std::optional<std::string> DiskMapper::toolOutput(const std::string& executable,
                                                  const std::vector<std::string>& arguments) {
  ChildOutcome outcome = runChild(ChildRun{executable, arguments});
  // None means the run did not succeed, which keeps it apart from a tool that ran well and printed
  // nothing.
  if (!outcome.succeeded()) return std::nullopt;
  return std::move(outcome.output);
}

// ---- The scan

DiskReport DiskMapper::scan(const ProgressText& progress) {
  // The steady clock measures the duration, so setting the computer's time during a scan does not
  // distort it; scannedAt takes the system clock.
  const auto started = std::chrono::steady_clock::now();
  // The space scan tells its places from its own thread: one text at a time reaches the caller.
  std::mutex sayLock;
  auto say = [&](const std::string& text) {
    if (!progress) return;
    std::lock_guard<std::mutex> held(sayLock);
    progress(text);
  };
  DiskTally tally;
  const auto homeStatus = mapperStatus(homePath_);
  const dev_t homeDevice = homeStatus ? homeStatus->device : 0;
  std::set<std::string> excluded;
  for (const std::string& path : options_.excluded) excluded.insert(mapperStandardized(path));

  // The space scan reads other things than the walks below and needs none of their results:
  // it runs beside them, and its texts are passed on as its walk reaches each place.
  say("Measuring your folders");
  // Declared after the lock and say, which its thread uses by reference. If this function leaves
  // early by an exception, the future goes first and its destructor waits for the thread, so
  // neither is destroyed while in use.
  std::future<SpaceReport> spaceScan;
  if (options_.spaceScan) {
    SpaceScanOptions scanOptions = *options_.spaceScan;
    // A stop test set for the space scan itself wins; otherwise stopping this scan stops that one
    // too.
    if (!scanOptions.stopped) scanOptions.stopped = options_.stopped;
    spaceScan = std::async(std::launch::async, [&, scanOptions = std::move(scanOptions)] {
      return SpaceScanner(scanOptions).scan(progress ? ProgressText(say) : ProgressText());
    });
  }
  walk(homePath_, mapperLastComponent(homePath_), 0,
       WalkPlace{DiskCategory::documents, std::nullopt, std::nullopt, 2, true}, homeDevice,
       excluded, tally);
  say("Measuring your apps");
  for (const std::string& folder : options_.applications)
    walk(folder, mapperLastComponent(folder), 0,
         WalkPlace{DiskCategory::apps, std::nullopt, std::nullopt, 1, folder == homePath_},
         homeDevice, excluded, tally);
  // A folder of an apps folder that no desktop entry starts is a tool's or a package's
  // files, not an app: it is counted with the files apps share.
  const std::vector<AppUsage> apps = installedApps(tally.byEntry);
  std::set<std::string> appPaths;
  for (const AppUsage& app : apps) appPaths.insert(app.path);
  auto& appEntries = tally.byEntry[DiskCategory::apps];
  for (auto entry = appEntries.begin(); entry != appEntries.end();) {
    // Moves an entry that is no app from the apps category to shared system data. The same bytes
    // are taken off one side and added to the other, so the sum over all categories does not
    // change.
    if (appPaths.count(entry->first)) {
      ++entry;
      continue;
    }
    tally.byCategory[DiskCategory::apps] -= entry->second;
    tally.add(DiskCategory::systemData, entry->first, std::string("shared"), entry->second);
    entry = appEntries.erase(entry);
  }
  // The rows are parts of what the home's file system uses: a root that lies on another one
  // (a separate /home keeps /usr/local and flatpak's folders on the system's disk) holds none
  // of it, and counted here it would push the measured rest, or the sum, off.
  say("Measuring what apps share");
  for (const std::string& root : options_.sharedRoots) {
    std::error_code error;
    if (!std::filesystem::exists(root, error)) continue;
    const std::string resolved = std::filesystem::canonical(root, error).string();
    // A root that resolves to "/" would measure the whole system as files apps share.
    if (error || resolved == "/") continue;
    const auto status = mapperStatus(resolved);
    if (!status || status->device != homeDevice) continue;
    measureShared(resolved, tally, homeDevice);
  }
  for (const std::string& root : options_.toolRoots) {
    std::error_code error;
    if (!std::filesystem::exists(root, error)) continue;
    const auto status = mapperStatus(root);
    if (!status || status->device != homeDevice) continue;
    walk(root, mapperLastComponent(root), 0,
         WalkPlace{DiskCategory::developer, std::nullopt, std::nullopt, 0, root == homePath_},
         homeDevice, excluded, tally);
  }
  // Everything is read only when no folder of the home refused to open.
  const bool fullAccess =
      (options_.fullAccess ? options_.fullAccess() : true) && tally.unreadable.empty();
  // Names at most three folders: with five unreadable ones the text lists three and ends in " and
  // 2 more".
  std::string unreadNote = "Folders that could not be read";
  for (std::size_t at = 0; at < tally.unreadable.size() && at < 3; ++at)
    unreadNote += (at == 0 ? ": " : ", ") + entryLabel(tally.unreadable[at]);
  if (tally.unreadable.size() > 3)
    unreadNote += " and " + std::to_string(tally.unreadable.size() - 3) + " more";

  say("Looking for what can go");
  std::vector<SpaceGroup> groups;
  if (spaceScan.valid()) {
    SpaceReport space = spaceScan.get();  // throws ScanStop when stopped
    for (SpaceGroup& group : space.groups) {
      const bool documents = group.id == "finalCut" || group.id == "oldProjects" || group.id == "largeFolders" ||
                             group.id == "largeFiles";
      group.category = documents ? "documents" : "developer";
      groups.push_back(std::move(group));
    }
  }
  for (auto found : {installers(apps), oldDownloads()})
    if (found) groups.push_back(std::move(*found));
  // The order of these searches matters: caches are told which paths the leftovers already offer,
  // and logs are told the paths of both.
  const auto leftoverGroup = leftovers();
  std::set<std::string> leftoverPaths;
  if (leftoverGroup)
    for (const SpaceItem& item : leftoverGroup->items) leftoverPaths.insert(item.path);
  const auto cacheGroup = appCaches(leftoverPaths);
  std::set<std::string> offeredFolders = leftoverPaths;
  if (cacheGroup)
    for (const SpaceItem& item : cacheGroup->items) offeredFolders.insert(item.path);
  for (auto found : {cacheGroup, leftoverGroup, oldLogs(offeredFolders), theBin()})
    if (found) groups.push_back(std::move(*found));
  // The walks end quietly when stopped, so this is where their partial figures are thrown away.
  if (options_.stopped && options_.stopped()) throw ScanStop();
  say("Looking for duplicate files");
  if (auto found = duplicates(tally.duplicateCandidates)) groups.push_back(std::move(*found));
  if (options_.stopped && options_.stopped()) throw ScanStop();

  // System figures. On this desktop a swap file lies in the data of its file system, so it is
  // taken out of what is left unmeasured rather than counted twice.
  std::uint64_t measured = 0;
  for (const auto& [category, bytes] : tally.byCategory) measured += bytes;
  const std::optional<VolumeFigures> volume = options_.volume ? options_.volume() : std::nullopt;
  const std::uint64_t purgeable = volume ? volume->purgeable : 0;
  const std::uint64_t swap = volume ? volume->swap : 0;
  const std::uint64_t reserved = volume ? volume->reserved : 0;
  const bool metadataRoom = volume && volume->reservedForMetadata;
  // Without volume figures the walks' sum stands in for the used space, which makes the rest zero.
  const std::uint64_t data = volume ? volume->data : measured;
  // What the file system uses but no walk reached: data 500, measured 380 and swap 20 leave 100.
  // When the parts exceed data, for example because files changed during the scan, the result is
  // zero instead of a wrapped number.
  const std::uint64_t rest =
      data > measured + purgeable + swap ? data - measured - purgeable - swap : 0;

  // Each byte of system data goes to one part: what the leftovers and old logs groups hold
  // is taken out of the part it lies in (a label, or the rest when the walks did not reach
  // it), as far as that part holds it.
  std::map<std::string, std::uint64_t> held = tally.byLabel;
  // Works on a copy of the labels, so the deductions below shift bytes between the shown parts and
  // leave the tally alone.
  held["rest"] = rest;
  auto takeOut = [&](const std::string& id) {
    std::uint64_t taken = 0;
    const SpaceGroup* found = groupWithId(id, groups);
    if (!found) return taken;
    for (const SpaceItem& item : found->items) {
      const auto itemStatus = mapperStatus(item.path);
      // Items that are gone or lie on another file system were never part of these figures.
      if (!itemStatus || itemStatus->device != homeDevice) continue;
      const auto place = placeOf(item.path);
      // Such an item is counted in another category's row, so there is no system part to take it
      // from.
      if (place && place->first != DiskCategory::systemData) continue;
      std::uint64_t& from = held[place && place->second ? *place->second : "rest"];
      // Never takes more than the part still holds: with 300 under appData, an item of 120 leaves
      // 180, and a later one of 200 takes just 180.
      const std::uint64_t bytes = std::min(from, item.bytes);
      from -= bytes;
      taken += bytes;
    }
    return taken;
  };
  // Both calls must come before the parts table, which reads what they leave in held. From here on
  // this name hides the method leftovers(), which was called further up.
  const std::uint64_t leftovers = takeOut("leftovers");
  const std::uint64_t logs = takeOut("oldLogs");
  // The last field names the group that can free the part. Caches and the bin get it only when
  // their group holds bytes, so the report does not point to an empty offer.
  const SystemPart parts[] = {
      {"caches", "Caches of your apps", "Apps make these again as they need them", held["caches"],
       groupBytes("appCaches", groups) ? std::optional<std::string>("appCaches") : std::nullopt},
      {"leftovers", "Leftovers of deleted apps", "Data of apps that are no longer on this computer",
       leftovers, "leftovers"},
      {"logs", "Logs and crash reports", "Older than a month", logs, "oldLogs"},
      {"bin", "The Bin", "Deleted files, still taking their space", held["bin"],
       groupBytes("theBin", groups) ? std::optional<std::string>("theBin") : std::nullopt},
      {"purgeable", "Snapshots and purgeable files",
       "Kept until the space is needed; they go on their own", purgeable, std::nullopt},
      {"swap", "Swap files", "Memory written to disk while apps run", swap, std::nullopt},
      {"shared", "Files apps share",
       "Outside your home folder: Flatpak and Snap runtimes, programs in /opt without a launcher",
       held["shared"], std::nullopt},
      {"appData", "Apps\u2019 data and settings",
       "What your apps keep in ~/.config, ~/.local/share, ~/.var/app and ~/snap", held["appData"],
       std::nullopt},
      {"reserved", "Reserved for the administrator",
       "The file system keeps this back so the system can still write when the disk is full",
       metadataRoom ? 0 : reserved, std::nullopt},
      // Btrfs keeps no blocks for the administrator: what it holds back is room for its records.
      {"metadata", "The file system\u2019s own records",
       "Btrfs keeps this room for its metadata: where each file lies, its names and checksums",
       metadataRoom ? reserved : 0, std::nullopt},
      {"rest", "Everything else",
       fullAccess ? "The system\u2019s own files, other users\u2019 files and what no folder shows"
                  : unreadNote,
       held["rest"], std::nullopt},
  };
  DiskReport report;
  for (const SystemPart& part : parts)
    if (part.bytes) report.systemParts.push_back(part);
  // Uses rest as first worked out, not what held has left, because bytes moved to leftovers or
  // logs are still system data. Reserved blocks are not in data, so they come on top of it.
  tally.byCategory[DiskCategory::systemData] += rest + purgeable + swap + reserved;

  // Category rows.
  for (DiskCategory category : allDiskCategories()) {
    if (category == DiskCategory::macOS) continue;
    const std::uint64_t bytes = tally.byCategory.count(category) ? tally.byCategory[category] : 0;
    // System data keeps its row even at zero; other categories without bytes are left out.
    if (bytes == 0 && category != DiskCategory::systemData) continue;
    std::vector<std::pair<std::string, std::uint64_t>> places(tally.byEntry[category].begin(), tally.byEntry[category].end());
    std::stable_sort(places.begin(), places.end(), [](const auto& a, const auto& b) { return a.second > b.second; });
    // Cut after sorting, so the largest entries remain.
    if (places.size() > kEntriesShown) places.resize(kEntriesShown);
    DiskUsage row{category, bytes, {}, {}};
    for (const auto& [path, entryBytes] : places) row.entries.push_back(DiskEntry{path, entryLabel(path), entryBytes});
    switch (category) {
      case DiskCategory::apps: {
        row.detail = countText(static_cast<std::int64_t>(apps.size()), "app");
        if (const auto idle = offloadable(apps); !idle.empty())
          row.detail += " \u00B7 " + std::to_string(idle.size()) + " not opened for " +
                        std::to_string(options_.appIdleDays / 30) + " months";
        break;
      }
      case DiskCategory::photos:
        row.detail = "Your Pictures folder";
        break;
      case DiskCategory::systemData:
        row.detail = fullAccess ? "Caches, app data, swap: what each is"
                                : "Partly measured: some folders could not be read";
        break;
      case DiskCategory::developer:
        row.detail = "Compilers, SDKs, containers, node_modules and package caches";
        break;
      case DiskCategory::documents: row.detail = "Desktop, Documents and the rest of your folders"; break;
      case DiskCategory::iosBackups: row.detail = countText(0, "backup"); break;
      case DiskCategory::messages:
        row.detail = "Chats and their attachments";
        break;
      case DiskCategory::downloads:
        if (const SpaceGroup* installers = groupWithId("installers", groups))
          row.detail = countText(static_cast<std::int64_t>(installers->items.size()), "installer") + " for apps you already have";
        else
          row.detail = "Your Downloads folder";
        break;
      case DiskCategory::mail:
        row.detail = "Thunderbird and Evolution mail";
        break;
      case DiskCategory::macOS: break;
    }
    report.categories.push_back(std::move(row));
  }
  std::stable_sort(report.categories.begin(), report.categories.end(),
                   [](const DiskUsage& a, const DiskUsage& b) { return a.bytes > b.bytes; });
  if (volume && volume->macOS)
    report.categories.push_back(DiskUsage{DiskCategory::macOS, volume->macOS, "The system itself. Nothing to do here.", {}});

  if (const auto idle = offloadable(apps); !idle.empty()) {
    SpaceGroup offload{"offloadApps", SpaceAction::offload, "Apps You Do Not Use",
                       countText(static_cast<std::int64_t>(idle.size()), "app") + " not opened for " +
                           std::to_string(options_.appIdleDays / 30) + " months",
                       {}, std::string("apps")};
    // Added only now, after the last use of pointers into groups. The category "apps" is what lets
    // groupsIn find the offer for that row.
    for (const AppUsage& app : idle) offload.items.push_back(SpaceItem{app.path, app.name, app.bytes, app.lastUsed});
    groups.push_back(std::move(offload));
  }
  for (const AppUsage& app : unrecorded(apps)) report.unrecordedApps.push_back(SpaceItem{app.path, app.name, app.bytes});
  report.apps = apps;
  // Done once every group is in, so that no empty offer reaches the report, whichever search it
  // came from.
  groups.erase(std::remove_if(groups.begin(), groups.end(), [](const SpaceGroup& group) { return group.items.empty(); }),
               groups.end());
  // Total and free are zero when the volume could not be read, which a reader of the report must
  // not take for a full disk.
  report.total = volume ? volume->total : 0;
  report.free = volume ? volume->free : 0;
  report.purgeable = purgeable;
  report.groups = std::move(groups);
  report.fullAccess = fullAccess;
  report.scannedAt = std::chrono::system_clock::now();
  report.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
  return report;
}

}  // namespace drive
