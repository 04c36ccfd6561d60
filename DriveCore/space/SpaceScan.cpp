// The space scan: one walk of the home folder, then the finders side by side.
#include <fcntl.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <filesystem>
#include <future>
#include <mutex>
#include <nlohmann/json.hpp>
#include <thread>
#include <tuple>

#include "DriveCore/common/Errors.h"
#include "DriveCore/platform/FileSystem.h"
#include "DriveCore/platform/UniqueFd.h"
#include "DriveCore/space/SpaceScanner.h"
#include "DriveCore/space/SpaceWords.h"

namespace drive {
namespace {

using WallClock = std::chrono::system_clock;

// Matched as whole names, with case, against entries of any kind: a .git file marks a project just
// as a .git folder does. One match ends the walk of that folder and hands it to the project
// finder.
const std::set<std::string>& projectMarkers() {
  static const std::set<std::string> names = {
      ".git",         "package.json",     "Package.swift", "Cargo.toml",    "go.mod",
      "pyproject.toml", "requirements.txt", "Gemfile",     "pom.xml",       "build.gradle",
      "build.gradle.kts", "Podfile",      "pubspec.yaml",  "composer.json", "CMakeLists.txt",
      "Makefile"};
  return names;
}
// Held in lower case; walk() lowers an entry's extension before looking, so "App.XCODEPROJ"
// matches too.
const std::set<std::string>& projectFileExtensions() {
  static const std::set<std::string> names = {"xcodeproj", "xcworkspace", "sln"};
  return names;
}
// Extensions of folders that walk() does not enter. Meeting one also leaves the folder around it
// incomplete, so that folder cannot be offered whole as a large folder.
const std::set<std::string>& packageExtensions() {
  static const std::set<std::string> names = {
      "app",     "photoslibrary", "musiclibrary", "tvlibrary", "imovielibrary", "framework",
      "bundle",  "xcarchive",     "sparsebundle", "logicx",    "band",          "pages",
      "numbers", "key",           "rtfd",         "lproj"};
  return names;
}

// Expects no trailing slash: "a/b" gives "b", but "a/b/" would give an empty name. Text without a
// slash comes back unchanged.
std::string scanLastComponent(const std::string& path) {
  const auto slash = path.rfind('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

// The extension of a name as written ("" when there is none or the name is only a dot-name).
std::string scanExtension(const std::string& name) {
  const auto dot = name.rfind('.');
  if (dot == std::string::npos || dot == 0) return "";
  return name.substr(dot + 1);
}

// Cuts at the last dot only: "a.b.avd" becomes "a.b", while ".avd" stays as it is. emulators()
// passes a whole path as well, which works because the last component is already known to have an
// extension; otherwise a dot in a parent folder's name could be the one found.
std::string withoutExtension(const std::string& name) {
  const auto dot = name.rfind('.');
  if (dot == std::string::npos || dot == 0) return name;
  return name.substr(0, dot);
}

// ASCII letters only, without a locale: the bytes of other UTF-8 letters lie outside A to Z and
// pass unchanged.
std::string scanLower(std::string text) {
  for (char& c : text)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return text;
}

// One listed entry with its status already read, so callers need no second look at the disk. Both
// flags are false for a plain file and equally for a device, socket or pipe, so code that wants
// files must check status.kind.
struct ScanEntry {
  std::string path;
  std::string name;
  bool folder = false;
  bool link = false;
  FileSystem::Status status;
};

// A folder's immediate entries, hidden ones too, by path; none when it cannot be listed. An
// entry whose status cannot be read is left out.
std::vector<ScanEntry> listFolder(const std::string& folder) {
  std::vector<ScanEntry> entries;
  FileSystem& fs = FileSystem::standard();
  UniqueFd fd;
  std::vector<FileSystem::Entry> names;
  try {
    fd = fs.open(AT_FDCWD, folder, O_RDONLY | O_DIRECTORY);
    names = fs.listEntries(fd.get());
  } catch (const DriveError&) {
    // An empty result therefore means either an empty folder or one that could not be listed;
    // callers treat both as nothing to offer.
    return entries;
  }
  // Looked at in inode order (fewer seeks when nothing is cached), then sorted by path.
  std::sort(names.begin(), names.end(), [](const auto& a, const auto& b) {
    return std::tie(a.inode, a.name) < std::tie(b.inode, b.name);
  });
  for (const FileSystem::Entry& name : names) {
    FileSystem::Status status;
    try {
      // Resolved against the open descriptor, so the entry examined belongs to the folder that was
      // listed even if that folder is renamed meanwhile.
      status = fs.status(fd.get(), name.name);
    } catch (const DriveError&) {
      continue;
    }
    entries.push_back(ScanEntry{folder + "/" + name.name, name.name,
                                status.kind == FileSystem::Kind::directory,
                                status.kind == FileSystem::Kind::link, status});
  }
  std::sort(entries.begin(), entries.end(),
            [](const ScanEntry& a, const ScanEntry& b) { return a.path < b.path; });
  return entries;
}

// An entry that is a link to a folder has its folder flag false and drops out here, so a finder
// does not measure a tree through such a link.
std::vector<ScanEntry> realFolders(const std::string& folder) {
  std::vector<ScanEntry> folders;
  for (ScanEntry& entry : listFolder(folder))
    if (entry.folder) folders.push_back(std::move(entry));
  return folders;
}

void sortBySize(std::vector<SpaceItem>& items) {
  // Stable, so items of equal size keep the order they arrived in; for listed folders that is path
  // order, and repeated scans show ties alike.
  std::stable_sort(items.begin(), items.end(),
                   [](const SpaceItem& a, const SpaceItem& b) { return a.bytes > b.bytes; });
}

// A missing date neither wins nor loses: the other one is returned, and the result is empty only
// when both are missing.
std::optional<SpaceDate> later(std::optional<SpaceDate> a, std::optional<SpaceDate> b) {
  if (a && b) return std::max(*a, *b);
  return a ? a : b;
}

// An empty list still makes a group; scan() drops it at the end because its bytes() is zero. Items
// are ordered largest first here, so whoever adds to the group afterwards must sort again, as
// scan() does for build data.
SpaceGroup makeGroup(std::string id, SpaceAction action, std::string title, std::string note,
                     std::vector<SpaceItem> items) {
  sortBySize(items);
  return SpaceGroup{std::move(id), action, std::move(title), std::move(note), std::move(items), std::nullopt};
}

// Works on the text alone and resolves no links: "/h/u//a/./b/" becomes "/h/u/a/b". Excluded paths
// and walked paths both pass through it, so a doubled or trailing slash on either side does not
// prevent a match.
std::string scanStandardized(const std::string& path) {
  std::string normal = std::filesystem::path(path).lexically_normal().string();
  while (normal.size() > 1 && normal.back() == '/') normal.pop_back();
  return normal;
}

}  // namespace

const std::set<std::string>& SpaceScanner::machineExtensions() {
  static const std::set<std::string> names = {"utm", "pvm", "vmwarevm", "vbox", "vmbundle"};
  return names;
}

// Supplies the two hooks that finders can do without: with no runTool, docker() returns no group,
// and with no lastOpened, large files and bundles are judged by their modification time alone.
SpaceScanOptions SpaceScanOptions::forHome(std::string home) {
  SpaceScanOptions options;
  options.home = std::move(home);
  options.runTool = SpaceScanner::runTool;
  options.lastOpened = [](const std::string& path) { return SpaceScanner::lastUsedDate(path); };
  return options;
}

// Counts back from options_.now, not from the clock, so the finders share one moment however long
// the scan runs. The days are widened before multiplying: in a 32-bit int, anything above 24,855
// days would overflow. 90 days is 7,776,000 seconds.
SpaceDate SpaceScanner::cutoff(int days) const {
  return options_.now - std::chrono::seconds(static_cast<std::int64_t>(days) * 86'400);
}

// ---- The walk

struct SpaceScanner::WalkState {
  const ProgressText* progress;
  // Shared by the whole recursion: deeper calls append, and a folder offered whole cuts the large
  // files and folders back to what they were when it was entered.
  WalkFinds finds;
  SpaceDate cutoff;
  // In scanStandardized() form; a path put in otherwise might never match.
  std::set<std::string> excluded;
  SharedBlocksReader sharing;
};

// Returns the folder's measure only if nothing below had to be passed over; none tells the caller
// that this folder, and so the ones above it, cannot be offered whole. With a project at
// Documents/Work/app, app is recorded as a project, and Work and Documents both return none. What
// was already found in them stays in state.finds.
std::optional<SpaceMeasure> SpaceScanner::walk(const std::string& folder, int depth,
                                               WalkState& state) const {
  if (options_.stopped && options_.stopped()) return std::nullopt;
  // Depth 0 is the home folder, so this speaks once for each folder directly in it and stays quiet
  // further down.
  if (depth == 1 && state.progress && *state.progress)
    (*state.progress)("Looking in " + scanLastComponent(folder));
  // Its machines are offered by the machine finder; their disks are no large files.
  for (const std::string& machines : options_.layout.machineFolders)
    if (folder == inHome(machines)) return std::nullopt;
  const std::vector<ScanEntry> entries = listFolder(folder);
  // The home folder itself is exempt: a .git or Makefile lying there would otherwise make all of
  // it one project and end the walk at once.
  if (depth >= 1) {
    // Checked over all entries before any is entered, so a project contributes no large files or
    // folders of its own, whatever order its entries come in.
    for (const ScanEntry& entry : entries) {
      if (projectMarkers().count(entry.name) ||
          projectFileExtensions().count(scanLower(scanExtension(entry.name)))) {
        state.finds.projects.push_back(folder);
        return std::nullopt;
      }
    }
  }
  SpaceMeasure total;
  bool complete = true;
  // Marks how much had been found before this folder's entries, for the cut further down.
  const std::size_t filesBefore = state.finds.largeFiles.size();
  const std::size_t foldersBefore = state.finds.largeFolders.size();
  for (const ScanEntry& entry : entries) {
    // Links are neither followed nor counted, and they do not make the folder incomplete.
    if (entry.link) continue;
    if (entry.folder) {
      const std::string extension = scanLower(scanExtension(entry.name));
      // The order of the cases matters: an excluded path is tested first, so an excluded library
      // or machine is not recorded as a find. Each case before the last passes the folder over and
      // so makes this one incomplete.
      if (state.excluded.count(scanStandardized(entry.path))) {
        complete = false;
      } else if (extension == "fcpbundle") {
        state.finds.finalCutLibraries.push_back(entry.path);
        complete = false;
      } else if (machineExtensions().count(extension)) {
        state.finds.machines.push_back(entry.path);
        complete = false;
      } else if (entry.name[0] == '.' || entry.name == "node_modules" ||
                 packageExtensions().count(extension) ||
                 (depth == 0 && options_.layout.homeFoldersSkipped.count(entry.name))) {
        complete = false;
      } else {
        // At the depth limit a folder is measured in one go instead of walked. Its bytes still
        // count towards the folders above, but nothing inside it is recorded as a project,
        // machine, library or large file.
        const std::optional<SpaceMeasure> inside =
            depth < options_.depth ? walk(entry.path, depth + 1, state) : measure(entry.path, {}, options_.stopped);
        // One incomplete folder makes its parent incomplete too, and so on up to the home folder.
        if (!inside) {
          complete = false;
        } else {
          total.bytes += inside->bytes;
          total.shared += inside->shared;
          total.files += inside->files;
          total.changed = later(total.changed, inside->changed);
        }
      }
      continue;
    }
    if (entry.name[0] == '.') continue;
    const FileSystem::Status& status = entry.status;
    if (status.kind != FileSystem::Kind::file) continue;
    // The space allocated on disk, not the length: a sparse 10 GB file with 1 GB written counts as
    // 1 GB.
    const std::uint64_t held = status.allocated;
    const std::uint64_t shared =
        state.sharing.sharedOf(AT_FDCWD, entry.path.c_str(), status.device, held);
    // Blocks a reflinked copy shares with another file are not freed with it.
    const std::uint64_t bytes = held - shared;
    const SpaceDate changed = WallClock::time_point(
        std::chrono::duration_cast<WallClock::duration>(std::chrono::nanoseconds(status.modified)));
    // The total keeps held and shared apart, so the folder is judged by freed() further down,
    // while the single file is judged by its unshared bytes.
    total.bytes += held;
    total.shared += shared;
    total.files += 1;
    total.changed = later(total.changed, changed);
    if (bytes >= options_.largeFileBytes) {
      // The later of the two dates decides, so an old file opened recently is not offered. Without
      // a lastOpened hook or an answer from it, the modification date stands alone.
      const auto used = later(changed, options_.lastOpened ? options_.lastOpened(entry.path) : std::nullopt);
      if (used && *used < state.cutoff)
        state.finds.largeFiles.push_back(SpaceItem{entry.path, entry.name, bytes, used});
    }
  }
  if (!complete) return std::nullopt;
  // Depth 2 is the first that can be offered: Documents/Old may be, Documents itself may not. One
  // recently changed file anywhere in the total is enough to keep the folder out, as total.changed
  // is the newest date.
  if (depth >= 2 && total.freed() >= options_.largeFolderBytes && total.changed &&
      *total.changed < state.cutoff) {
    // The folder stands in for what was found inside it, so the same bytes are not offered twice.
    // If three large files were known on entry and two were added below, the list goes back to
    // three and the folder is added instead.
    state.finds.largeFiles.resize(filesBefore);
    state.finds.largeFolders.resize(foldersBefore);
    state.finds.largeFolders.push_back(
        SpaceItem{folder, scanLastComponent(folder), total.freed(), total.changed});
  }
  return total;
}

SpaceScanner::WalkFinds SpaceScanner::walkHome(const ProgressText& progress) const {
  // A single SharedBlocksReader serves the whole walk, while measure() makes its own for each
  // call.
  WalkState state{&progress, {}, cutoff(options_.largeIdleDays), {}, SharedBlocksReader()};
  for (const std::string& path : options_.excluded) state.excluded.insert(scanStandardized(path));
  // The returned total is not needed; what counts is what the walk left in state.finds.
  walk(options_.home, 0, state);
  return std::move(state.finds);
}

// ---- The finders of fixed places

std::optional<SpaceGroup> SpaceScanner::derivedData() const {
  // With no folder in the layout this still returns a group, though an empty one, instead of none:
  // scan() adds the build folders of idle projects to it and can do so only if it exists.
  std::vector<SpaceItem> items;
  std::int64_t projects = 0;
  if (!options_.layout.derivedData.empty()) {
    for (const ScanEntry& entry : realFolders(inHome(options_.layout.derivedData))) {
      const Measure measured = measure(entry.path, {}, options_.stopped);
      if (measured.freed() == 0) continue;
      std::string name = entry.name;
      const auto dash = name.rfind('-');
      // Drops a suffix of a dash and at least 20 characters: "MyApp-" with 28 letters after it has
      // 29 from the dash on and becomes "MyApp", while "my-project" has only 8 and keeps its name.
      if (dash != std::string::npos && name.size() - dash >= 21) name = name.substr(0, dash);
      // A folder ending in ".noindex" is offered like the others but not counted as a project.
      if (name.size() < 8 || name.compare(name.size() - 8, 8, ".noindex") != 0) projects += 1;
      items.push_back(SpaceItem{entry.path, name, measured.freed(), measured.changed});
    }
  }
  return makeGroup("derivedData", SpaceAction::rebuild, "Build Data",
                   plainCountText(std::max<std::int64_t>(projects, 1), "project"),
                   std::move(items));
}

std::optional<SpaceGroup> SpaceScanner::simulators() const {
  // No simulator tool exists on this system: xcrun is never found, so no group.
  return std::nullopt;
}

// Reads the first word of a size: "1.5GB (45%)" gives "1.5GB" and then 1,500,000,000. Units are
// decimal. Anything that is not a number directly followed by a known unit gives none instead of a
// guess.
std::optional<std::uint64_t> SpaceScanner::reclaimableBytes(const std::string& text) {
  const std::string amount = text.substr(0, text.find(' '));
  static const std::pair<const char*, double> units[] = {{"TB", 1e12}, {"GB", 1e9}, {"MB", 1e6},
                                                         {"KB", 1e3},  {"kB", 1e3}, {"B", 1}};
  // "B" has to stay last: the other units end in it too, and "1.5GB" would be split into "1.5G"
  // and "B".
  for (const auto& [suffix, factor] : units) {
    const std::size_t length = std::char_traits<char>::length(suffix);
    if (amount.size() < length || amount.compare(amount.size() - length, length, suffix) != 0) continue;
    const std::string number = amount.substr(0, amount.size() - length);
    if (number.empty()) return std::nullopt;
    char* end = nullptr;
    const double value = std::strtod(number.c_str(), &end);
    // strtod stops at the first character it cannot use, so "12xGB" is refused here rather than
    // read as 12.
    if (end != number.c_str() + number.size()) return std::nullopt;
    const double product = std::trunc(value * factor);
    // The bound is 2 to the 64th, the first value that no longer fits; converting it, a negative
    // number, an infinity or a NaN to an unsigned integer would be undefined.
    if (!std::isfinite(product) || product < 0 || product >= 18446744073709551616.0) return std::nullopt;
    return static_cast<std::uint64_t>(product);
  }
  return std::nullopt;
}

std::optional<SpaceGroup> SpaceScanner::docker() const {
  if (!options_.runTool) return std::nullopt;
  const auto output = options_.runTool("docker", {"system", "df", "--format", "{{json .}}"});
  if (!output) return std::nullopt;
  std::size_t start = 0;
  // Goes by lines, one JSON object in each. The last line needs no newline: end is then the text's
  // size, and start moves past it, which ends the loop. A closing newline leaves only an empty
  // line, which is skipped.
  while (start <= output->size()) {
    std::size_t end = output->find('\n', start);
    if (end == std::string::npos) end = output->size();
    const std::string line = output->substr(start, end - start);
    start = end + 1;
    if (line.empty()) continue;
    // Parsing with exceptions off gives a discarded value for a broken line; it is not an object,
    // so that line is passed over and the rest still read.
    const auto json = nlohmann::json::parse(line, nullptr, false);
    if (!json.is_object() || json.value("Type", nlohmann::json()) != "Images") continue;
    const auto reclaimable = json.find("Reclaimable");
    if (reclaimable == json.end() || !reclaimable->is_string()) continue;
    const auto bytes = reclaimableBytes(reclaimable->get<std::string>());
    if (!bytes || *bytes == 0) continue;
    // "docker:images" is a label, not a path on disk. The item carries a command instead: --all
    // widens the prune from dangling images to those without a container, and --force skips
    // Docker's question.
    SpaceItem item{"docker:images", "Images no container uses", *bytes};
    item.command = std::vector<std::string>{"docker", "image", "prune", "--all", "--force"};
    return makeGroup("docker", SpaceAction::rebuild, "Docker Images", "Not used by any container", {item});
  }
  return std::nullopt;
}

std::optional<SpaceGroup> SpaceScanner::homebrew() const {
  const std::string folder = inHome(options_.layout.homebrew);
  if (options_.layout.homebrew.empty() || !isRealFolder(folder)) return std::nullopt;
  const Measure measured = measure(folder, {}, options_.stopped);
  // Nothing is checked for zero here; an empty download folder makes a group that scan() leaves
  // out.
  SpaceItem item{folder, "Downloaded installers", measured.freed(), measured.changed};
  item.contentsOnly = true;
  return makeGroup("homebrew", SpaceAction::rebuild, "Homebrew Downloads", "Installers for installed packages",
                   {item});
}

std::optional<SpaceGroup> SpaceScanner::archives() const {
  std::vector<SpaceItem> items;
  if (!options_.layout.archives.empty()) {
    const SpaceDate limit = cutoff(options_.archiveMinimumAgeDays);
    // Two levels are read: folders in the archives folder, then the .xcarchive folders in each of
    // those. An archive lying directly in the top folder is not looked at.
    for (const ScanEntry& day : realFolders(inHome(options_.layout.archives))) {
      for (const ScanEntry& entry : realFolders(day.path)) {
        if (scanExtension(entry.name) != "xcarchive") continue;
        const Measure measured = measure(entry.path, {}, options_.stopped);
        // Strictly older than the limit: an archive changed exactly at it, or one without a date,
        // is left out.
        if (measured.freed() == 0 || !measured.changed || !(*measured.changed < limit)) continue;
        items.push_back(SpaceItem{entry.path, withoutExtension(entry.name), measured.freed(),
                                  measured.changed});
      }
    }
  }
  const auto count = static_cast<std::int64_t>(items.size());
  return makeGroup("archives", SpaceAction::keep, "Build Archives",
                   plainCountText(count, "archive") + " with symbols", std::move(items));
}

std::optional<SpaceGroup> SpaceScanner::models() const {
  // Gathers path and shown name from three differently arranged stores first, so that one loop
  // below can apply the same tests to them all.
  std::vector<std::pair<std::string, std::string>> candidates;
  const SpaceLayout& layout = options_.layout;
  if (!layout.ollamaModels.empty() && isRealFolder(inHome(layout.ollamaModels)))
    candidates.emplace_back(inHome(layout.ollamaModels), "Ollama models");
  if (!layout.huggingFaceHub.empty()) {
    for (const ScanEntry& entry : listFolder(inHome(layout.huggingFaceHub))) {
      if (entry.name.rfind("models--", 0) != 0) continue;
      std::string name = entry.name.substr(8);
      // Turns the folder name back into a model's name: "models--acme--tiny" loses its first eight
      // characters, and "acme--tiny" then becomes "acme/tiny". Each search resumes after the slash
      // just put in.
      for (std::size_t at = name.find("--"); at != std::string::npos; at = name.find("--", at + 1))
        name.replace(at, 2, "/");
      candidates.emplace_back(entry.path, name);
    }
  }
  for (const std::string& root : layout.lmStudioModelRoots)
    for (const ScanEntry& outer : realFolders(inHome(root)))
      for (const ScanEntry& inner : realFolders(outer.path))
        candidates.emplace_back(inner.path, outer.name + "/" + inner.name);

  const SpaceDate limit = cutoff(options_.modelIdleDays);
  std::vector<SpaceItem> items;
  for (const auto& [path, name] : candidates) {
    // The Hugging Face entries come from listFolder(), which returns files and links as well;
    // those fall out here.
    if (!isRealFolder(path)) continue;
    const Measure measured = measure(path, {}, options_.stopped);
    const auto used = measured.newest();
    // A model with no known date is not offered, as nothing shows that it is idle.
    if (measured.freed() == 0 || !used || !(*used < limit)) continue;
    items.push_back(SpaceItem{path, name, measured.freed(), used});
  }
  const std::string note = std::to_string(items.size()) + " not loaded in " + std::to_string(options_.modelIdleDays) + " days";
  return makeGroup("models", SpaceAction::keep, "Model Weights", note, std::move(items));
}

std::optional<SpaceGroup> SpaceScanner::packageCaches() const {
  std::vector<SpaceItem> items;
  for (const SpaceLayout::PackageCache& cache : options_.layout.packageCaches) {
    const std::string folder = inHome(cache.folder);
    if (!isRealFolder(folder)) continue;
    const Measure measured = measure(folder, {}, options_.stopped);
    if (measured.freed() == 0) continue;
    SpaceItem item{folder, cache.name, measured.freed(), measured.changed};
    item.contentsOnly = true;
    items.push_back(std::move(item));
  }
  return makeGroup("packageCaches", SpaceAction::rebuild, "Package Caches", "Downloaded again when needed",
                   std::move(items));
}

std::optional<SpaceGroup> SpaceScanner::deviceSupport() const {
  std::vector<SpaceItem> items;
  for (const std::string& platformFolder : options_.layout.deviceSupport) {
    // Takes the word before the first space: "iOS DeviceSupport" gives "iOS", so its entry "17.0"
    // is shown as "iOS 17.0". A folder name without a space is used whole.
    const std::string platform =
        scanLastComponent(platformFolder).substr(0, scanLastComponent(platformFolder).find(' '));
    for (const ScanEntry& entry : realFolders(inHome(platformFolder))) {
      const Measure measured = measure(entry.path, {}, options_.stopped);
      if (measured.freed() == 0) continue;
      items.push_back(
          SpaceItem{entry.path, platform + " " + entry.name, measured.freed(), measured.changed});
    }
  }
  const auto count = static_cast<std::int64_t>(items.size());
  return makeGroup("deviceSupport", SpaceAction::rebuild, "Device Support",
                   plainCountText(count, "system version") + " copied from devices", std::move(items));
}

std::optional<SpaceGroup> SpaceScanner::emulators() const {
  std::vector<SpaceItem> items;
  if (!options_.layout.androidEmulators.empty()) {
    const SpaceDate limit = cutoff(options_.simulatorIdleDays);
    for (const ScanEntry& entry : realFolders(inHome(options_.layout.androidEmulators))) {
      if (scanExtension(entry.name) != "avd") continue;
      const Measure measured = measure(entry.path, {}, options_.stopped);
      if (measured.freed() == 0 || !measured.changed || !(*measured.changed < limit)) continue;
      std::string name = withoutExtension(entry.name);
      std::replace(name.begin(), name.end(), '_', ' ');
      SpaceItem item{entry.path, name, measured.freed(), measured.changed};
      // The emulator's .ini file lies beside its folder: "Pixel_7.avd" goes with "Pixel_7.ini" and
      // is shown as "Pixel 7". It is built from the path, not from the shown name, whose
      // underscores are already gone.
      const std::string sibling = withoutExtension(entry.path) + ".ini";
      bool there = false;
      try {
        there = FileSystem::standard().statusIfExists(AT_FDCWD, sibling).has_value();
      } catch (const DriveError&) {
        // Left out, as one that is not there.
      }
      // Attached only when it exists, so the item does not name a path with nothing at it.
      if (there) item.extraPaths = std::vector<std::string>{sibling};
      items.push_back(std::move(item));
    }
  }
  const std::string note =
      std::to_string(items.size()) + " not run in " + std::to_string(options_.simulatorIdleDays) + " days";
  return makeGroup("emulators", SpaceAction::rebuild, "Unused Android Emulators", note, std::move(items));
}

// ---- Projects, libraries and machines

namespace {

// Does not look inside a node_modules it has found, so nested ones are not listed again beside the
// outer one that holds them. With a limit of 4, project/a/b/c/d/node_modules is still found, but
// one a level deeper is not. Hidden folders are not entered.
void findNodeModules(const std::string& folder, int depth, std::vector<std::string>& found, int limit) {
  for (const ScanEntry& entry : realFolders(folder)) {
    if (entry.name == "node_modules")
      found.push_back(entry.path);
    else if (depth < limit && entry.name[0] != '.')
      findNodeModules(entry.path, depth + 1, found, limit);
  }
}

// What one project has to offer. Left as constructed, it offers nothing, which is also the answer
// for a project without a dated file.
struct ProjectFinds {
  std::vector<SpaceItem> nodeModules;
  std::vector<SpaceItem> builds;
  std::optional<SpaceItem> oldProject;
};

// A folder of that name does not count, and a failed look is taken as no.
bool projectHasFile(const std::string& folder, const char* name) {
  try {
    const auto status = FileSystem::standard().statusIfExists(AT_FDCWD, folder + "/" + name);
    return status && status->kind == FileSystem::Kind::file;
  } catch (const DriveError&) {
    return false;
  }
}

// What builds wrote into a project: a Rust target beside its Cargo.toml, and folders of the
// project that CMake configured (any name: build, build-release, cmake-build-debug).
std::vector<std::string> buildFolders(const std::string& project) {
  std::vector<std::string> found;
  // "target" is too common a name to go by alone, so it counts only beside a Cargo.toml. A CMake
  // folder is known by the cache file inside it, whatever its own name.
  const bool cargo = projectHasFile(project, "Cargo.toml");
  for (const ScanEntry& entry : realFolders(project))
    if ((cargo && entry.name == "target") || projectHasFile(entry.path, "CMakeCache.txt"))
      found.push_back(entry.path);
  return found;
}

ProjectFinds inspectProject(const std::string& project, SpaceDate nodeCutoff, SpaceDate projectCutoff,
                            std::uint64_t minimumBytes, const ScanStopped& stopped) {
  ProjectFinds finds;
  // node_modules is left out of both size and date, so installing packages does not make an idle
  // project look active, and their bytes appear only in their own items.
  const SpaceMeasure measured = SpaceScanner::measure(project, {"node_modules"}, stopped);
  if (!measured.changed) return finds;
  const std::string name = scanLastComponent(project);
  if (*measured.changed < nodeCutoff) {
    std::vector<std::string> folders;
    findNodeModules(project, 0, folders, 4);
    for (const std::string& folder : folders) {
      const SpaceMeasure modules = SpaceScanner::measure(folder, {}, stopped);
      // Shown under the project's name and date, since it is the project that has been idle. Two
      // such folders in one project give two items with the same name.
      if (modules.freed() > 0)
        finds.nodeModules.push_back(SpaceItem{folder, name, modules.freed(), measured.changed});
    }
    for (const std::string& folder : buildFolders(project)) {
      const SpaceMeasure built = SpaceScanner::measure(folder, {}, stopped);
      if (built.freed() > 0)
        finds.builds.push_back(SpaceItem{folder, name + " / " + scanLastComponent(folder),
                                         built.freed(), built.changed});
    }
  }
  // Tested separately from the block above, so a project can be offered whole and also have its
  // node_modules listed.
  if (*measured.changed < projectCutoff && measured.freed() >= minimumBytes)
    finds.oldProject = SpaceItem{project, name, measured.freed(), measured.changed};
  return finds;
}

}  // namespace

SpaceScanner::ProjectGroups SpaceScanner::projectGroups(const std::vector<std::string>& projects,
                                                        const ProgressText& progress) const {
  const SpaceDate nodeCutoff = cutoff(options_.nodeIdleDays);
  const SpaceDate projectCutoff = cutoff(options_.projectIdleDays);
  // At least one byte, so a project that would free nothing is not offered even when the option is
  // zero.
  const std::uint64_t minimumBytes = std::max<std::uint64_t>(options_.projectMinimumBytes, 1);
  std::vector<ProjectFinds> results(projects.size());
  std::atomic<std::size_t> next{0};
  std::atomic<std::size_t> finished{0};
  // Six workers take the projects in list order; each writes only its own slots, and the
  // results are merged below, in list order, by this thread alone.
  std::vector<std::thread> workers;
  for (int worker = 0; worker < 6 && worker < static_cast<int>(projects.size()); ++worker) {
    workers.emplace_back([&] {
      // next++ hands each index to exactly one worker, so no two inspect the same project and a
      // slow one does not hold up the others.
      for (std::size_t at = next++; at < projects.size(); at = next++) {
        results[at] = inspectProject(projects[at], nodeCutoff, projectCutoff, minimumBytes, options_.stopped);
        const std::size_t done = ++finished;
        // Called on the worker threads, possibly by two at once, so the progress function must
        // bear that.
        if (done % 10 == 0 && progress)
          progress("Looked at " + std::to_string(done) + " of " + std::to_string(projects.size()) + " projects");
      }
    });
  }
  // results may be read only after this: joining makes the workers' writes visible here and
  // ensures none is still running.
  for (std::thread& worker : workers) worker.join();
  std::vector<SpaceItem> nodeItems, oldItems, builds;
  std::int64_t idle = 0;
  for (ProjectFinds& found : results) {
    // Counts projects, not folders: one with three node_modules adds one to the note and three to
    // the items.
    if (!found.nodeModules.empty()) idle += 1;
    for (SpaceItem& item : found.nodeModules) nodeItems.push_back(std::move(item));
    for (SpaceItem& item : found.builds) builds.push_back(std::move(item));
    if (found.oldProject) oldItems.push_back(std::move(*found.oldProject));
  }
  // Whole months of 30 days and never zero: 180 days reads as 6 months, 45 as 1, and 10 also as 1.
  const int months = options_.projectIdleDays >= 30 ? options_.projectIdleDays / 30 : 1;
  const std::string oldNote = plainCountText(static_cast<std::int64_t>(oldItems.size()), "folder") + ", idle for " +
                              plainCountText(months, "month");
  return {makeGroup("nodeModules", SpaceAction::rebuild, "node_modules",
                    plainCountText(idle, "idle project"), std::move(nodeItems)),
          makeGroup("oldProjects", SpaceAction::keep, "Old Projects", oldNote, std::move(oldItems)),
          std::move(builds)};
}

// Shared by video libraries and virtual machines, which differ only in title, idle limit and the
// verb of the note.
SpaceGroup SpaceScanner::oldBundleGroup(const std::vector<std::string>& bundles, const std::string& id,
                                        const std::string& title, int idleDays, const std::string& verb) const {
  const SpaceDate limit = cutoff(idleDays);
  std::set<std::string> seen;
  std::vector<SpaceItem> items;
  for (const std::string& bundle : bundles) {
    std::error_code error;
    const std::string resolved = std::filesystem::canonical(bundle, error).string();
    // The same bundle reached by two paths is offered once, under the path met first. If it cannot
    // be resolved, the path as given serves as the key.
    if (!seen.insert(error ? bundle : resolved).second) continue;
    const Measure measured = measure(bundle, {}, options_.stopped);
    if (measured.freed() == 0) continue;
    // Either date can keep a bundle out: one opened or changed since the limit is in use, and one
    // with neither date is left out as unknown.
    const auto used = later(options_.lastOpened ? options_.lastOpened(bundle) : std::nullopt, measured.changed);
    if (!used || !(*used < limit)) continue;
    items.push_back(
        SpaceItem{bundle, withoutExtension(scanLastComponent(bundle)), measured.freed(), used});
  }
  const std::string note =
      std::to_string(items.size()) + " not " + verb + " in " + std::to_string(idleDays) + " days";
  return makeGroup(id, SpaceAction::keep, title, note, std::move(items));
}

SpaceGroup SpaceScanner::finalCutGroup(const WalkFinds& finds) const {
  return oldBundleGroup(finds.finalCutLibraries, "finalCut", "Video Libraries",
                        options_.finalCutIdleDays, "opened");
}

std::vector<std::string> SpaceScanner::machineBundles() const {
  // These folders hold nothing but machines: a folder per machine (VirtualBox) or a disk
  // image per machine (GNOME Boxes, libvirt), whatever their names.
  std::vector<std::string> bundles;
  for (const std::string& root : options_.layout.machineFolders)
    for (const ScanEntry& entry : listFolder(inHome(root)))
      if (!entry.link && entry.name[0] != '.' &&
          (entry.folder || entry.status.kind == FileSystem::Kind::file))
        bundles.push_back(entry.path);
  return bundles;
}

SpaceGroup SpaceScanner::machinesGroup(const WalkFinds& finds) const {
  std::vector<std::string> bundles = finds.machines;
  // Joins the machines found by their extension during the walk with those in the fixed folders,
  // which walk() does not enter; a machine in both lists is dropped once by oldBundleGroup().
  for (std::string& bundle : machineBundles()) bundles.push_back(std::move(bundle));
  return oldBundleGroup(bundles, "machines", "Virtual Machines", options_.machineIdleDays, "started");
}

// ---- The scan

SpaceReport SpaceScanner::scan(const ProgressText& progress) const {
  const SpaceDate started = WallClock::now();
  // A second clock for the duration: setting the system time during a scan would spoil a
  // difference of wall-clock times.
  const auto steady = std::chrono::steady_clock::now();
  if (progress) progress("Looking through your folders");
  // Has to finish before the tasks below start, as three of them read finds by reference. It is
  // not changed again, and it is declared before their futures, which wait for their tasks when
  // destroyed, so it outlives them even if something throws.
  const WalkFinds finds = walkHome(progress);

  using Finder = std::optional<SpaceGroup> (SpaceScanner::*)() const;
  // The order is relied on below, where the results are picked by position: found[0] is build data
  // and found[8] the emulators. A finder added in the middle shifts those numbers.
  const Finder finders[] = {&SpaceScanner::derivedData, &SpaceScanner::simulators, &SpaceScanner::docker,
                            &SpaceScanner::homebrew,    &SpaceScanner::archives,   &SpaceScanner::models,
                            &SpaceScanner::packageCaches, &SpaceScanner::deviceSupport, &SpaceScanner::emulators};
  std::vector<std::future<std::optional<SpaceGroup>>> running;
  for (Finder finder : finders)
    running.push_back(std::async(std::launch::async, [this, finder] { return (this->*finder)(); }));
  auto projects = std::async(std::launch::async, [&] { return projectGroups(finds.projects, progress); });
  auto finalCut = std::async(std::launch::async, [&] { return finalCutGroup(finds); });
  auto machines = std::async(std::launch::async, [&] { return machinesGroup(finds); });

  // Copied, because finds is const and the tasks just started are reading it.
  std::vector<SpaceItem> largeFolders = finds.largeFolders, largeFiles = finds.largeFiles;
  const std::string idle = " in " + std::to_string(options_.largeIdleDays) + " days";
  // Both notes take their counts before the lists are moved into the groups.
  const std::string foldersNote = std::to_string(largeFolders.size()) + " not changed" + idle;
  const std::string filesNote = std::to_string(largeFiles.size()) + " not opened" + idle;
  SpaceGroup folders = makeGroup("largeFolders", SpaceAction::keep, "Large Folders", foldersNote, std::move(largeFolders));
  SpaceGroup files = makeGroup("largeFiles", SpaceAction::keep, "Large Files", filesNote, std::move(largeFiles));

  std::vector<std::optional<SpaceGroup>> found;
  // Waits for the finders in table order, whichever ends first; an exception thrown in one comes
  // out of get() here.
  for (auto& finder : running) found.push_back(finder.get());
  auto [nodeModules, oldProjects, builds] = projects.get();
  // The build folders of idle projects are build data too, beside the build tools' own folder.
  if (found[0] && !builds.empty()) {
    std::set<std::string> projectNames;
    for (const SpaceItem& item : found[0]->items) projectNames.insert(item.name);
    for (SpaceItem& item : builds) {
      // Build items are named "app / build"; the part before " / " is the project. The set counts
      // a project once, even with several build folders or an entry in the build tools' own folder
      // too.
      projectNames.insert(item.name.substr(0, item.name.find(" / ")));
      found[0]->items.push_back(std::move(item));
    }
    // makeGroup() sorted the group before these items were added at its end.
    sortBySize(found[0]->items);
    found[0]->note = plainCountText(static_cast<std::int64_t>(projectNames.size()), "project");
  }
  // derivedData, simulators, docker, homebrew, archives, models, packageCaches, deviceSupport, emulators
  std::optional<SpaceGroup> slots[] = {found[0], found[1], found[8],         found[2],
                                       nodeModules, found[6], found[7],     found[3],
                                       folders,    files,    finalCut.get(), machines.get(),
                                       found[5],   oldProjects, found[4]};
  SpaceReport report;
  report.scannedAt = started;
  // Groups enter the report in the order of the slots, not by size or by which task ended first;
  // absent ones and those with nothing to free are left out.
  for (auto& slot : slots)
    if (slot && slot->bytes() > 0) report.groups.push_back(std::move(*slot));
  // Asked after the last task has ended: a stopped measure() returns what it had so far, and
  // throwing here keeps such partial sizes out of any report.
  if (options_.stopped && options_.stopped()) throw ScanStop();
  report.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - steady).count();
  return report;
}

}  // namespace drive
