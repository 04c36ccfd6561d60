// Finding installed apps whose settings and data the backup can keep.
#include <fcntl.h>
#include <unicode/coll.h>

#include <algorithm>
#include <cstring>
#include <fstream>
#include <memory>

#include "DriveCore/appbackup/AppBackup.h"
#include "DriveCore/common/ByteCount.h"
#include "DriveCore/common/Errors.h"
#include "DriveCore/platform/FileSystem.h"
#include "DriveCore/space/CacheNames.h"
#include "DriveCore/space/DesktopEntries.h"

namespace drive {
namespace {

namespace fs = std::filesystem;

// Deeper trees are not measured further (they cannot come from links, which are never followed).
constexpr int kMaxFindDepth = 256;
// A desktop entry is a few kilobytes; anything far larger is not one.
constexpr std::uintmax_t kLargestEntry = 1 << 20;

std::string trimmed(const std::string& text) {
  const auto begin = text.find_first_not_of(" \t");
  if (begin == std::string::npos) return {};
  const auto end = text.find_last_not_of(" \t");
  return text.substr(begin, end - begin + 1);
}

// Settings live in the configuration folders (a flatpak's own included); everything else is data.
bool isSettings(const std::string& path) {
  return path.starts_with(".config/") || path.ends_with("/config");
}

// What a desktop entry's main group says of where the app keeps its data.
struct EntryKeys {
  std::string windowClass;  // StartupWMClass
  std::string flatpak;      // X-Flatpak: the flatpak's id
  std::string snap;         // X-SnapInstanceName
  bool appImage = false;    // X-AppImage-Version, as AppImage's desktop integration writes
  bool noDisplay = false;   // NoDisplay=true: not shown in menus
  std::string exec;
};

EntryKeys readEntryKeys(const fs::path& entry) {
  EntryKeys found;
  std::error_code error;
  if (!fs::is_regular_file(entry, error) || fs::file_size(entry, error) > kLargestEntry || error)
    return found;
  std::ifstream in(entry, std::ios::binary);
  bool inMain = false;
  for (std::string line; std::getline(in, line);) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (!line.empty() && line.front() == '[') {
      inMain = line == "[Desktop Entry]";
      continue;
    }
    const auto equals = line.find('=');
    if (!inMain || equals == std::string::npos) continue;
    const std::string key = trimmed(line.substr(0, equals));
    const std::string value = trimmed(line.substr(equals + 1));
    if (key == "StartupWMClass") found.windowClass = value;
    if (key == "X-Flatpak") found.flatpak = value;
    if (key == "X-SnapInstanceName") found.snap = value;
    if (key == "X-AppImage-Version") found.appImage = true;
    if (key == "NoDisplay") found.noDisplay = value == "true";
    if (key == "Exec") found.exec = value;
  }
  return found;
}

// A flatpak keeps all it has in its own folder of ~/.var/app; what lies in ~/.config under
// its name belongs to the app of the same name installed from a package.
std::optional<std::string> flatpakId(const EntryKeys& keys, const std::string& bundleID) {
  if (!keys.flatpak.empty()) return detail::isOneComponent(keys.flatpak) ? keys.flatpak : bundleID;
  const std::string exec = keys.exec;
  if (exec.starts_with("flatpak run ") || exec.starts_with("/usr/bin/flatpak run "))
    return bundleID;
  return std::nullopt;
}

// How the app of the desktop entry is installed (AppDataCandidate::kind).
std::string kindOf(const fs::path& entry, const EntryKeys& keys, const fs::path& home,
                   bool flatpak) {
  if (flatpak) return "Flatpak";
  const std::string program = programOfExec(keys.exec);
  if (!keys.snap.empty() || program.starts_with("/snap/bin/")) return "Snap";
  std::string lowered = program;
  for (char& c : lowered)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  if (keys.appImage || lowered.ends_with(".appimage")) return "AppImage";
  return entry.string().starts_with(home.string() + "/") ? "local" : "package";
}

// Folders of the home whose names no app's data takes, though an app may be called so.
const std::set<std::string>& commonDotFolders() {
  static const std::set<std::string> names = {
      ".cache", ".config", ".local", ".var", ".ssh", ".gnupg", ".pki", ".themes", ".icons",
      ".fonts", ".mozilla", ".java", ".npm", ".cargo", ".snap", ".Trash",
      // A Windows program's launcher runs wine: the prefix holds every such program.
      ".wine"};
  return names;
}

std::string asciiLowered(std::string text) {
  for (char& c : text)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return text;
}

// A folder's entry names; none when it cannot be listed.
std::vector<std::string> entryNames(const fs::path& folder) {
  try {
    FileSystem& files = FileSystem::standard();
    return files.list(files.open(AT_FDCWD, folder.string(), O_RDONLY | O_DIRECTORY).get());
  } catch (const DriveError&) {
    return {};
  }
}

// A browser or Electron profile keeps "Local State" at its top, a notes app its database:
// though it lies in the configuration folder it is the app's whole data, so it never counts as
// settings.
bool holdsDataAt(const fs::path& item) {
  const std::vector<std::string> listed = entryNames(item);
  return AppBackup::holdsData(std::set<std::string>(listed.begin(), listed.end()));
}

// Logical bytes of a whole tree, nothing left out.
std::uint64_t treeLength(const fs::path& item, int depth) {
  const auto status = FileSystem::standard().statusOrNone(AT_FDCWD, item.string());
  if (!status) return 0;
  if (status->kind == FileSystem::Kind::file) return status->size;
  if (status->kind != FileSystem::Kind::directory || depth >= kMaxFindDepth) return 0;
  std::uint64_t sum = 0;
  for (const std::string& name : entryNames(item)) sum += treeLength(item / name, depth + 1);
  return sum;
}

// What a backed-up item holds, as the backup would copy it.
struct ItemTally {
  std::uint64_t bytes = 0;    // kept, own records included
  std::uint64_t own = 0;      // of them, in the user's own records
  std::uint64_t fetched = 0;  // left out because the app fetches it again
  bool cachesLeftOut = false;
  std::vector<std::string> ownPaths;  // the own records, relative to the home
};

void measureTree(const fs::path& item, const std::string& relative, int depth,
                 AppBackup::Within within, bool own, ItemTally& tally) {
  FileSystem& files = FileSystem::standard();
  const auto status = files.statusOrNone(AT_FDCWD, item.string());
  if (!status) return;
  if (status->kind == FileSystem::Kind::file) {
    const auto length = status->size;
    tally.bytes += length;
    if (own) tally.own += length;
    return;
  }
  if (status->kind != FileSystem::Kind::directory || depth >= kMaxFindDepth) return;
  const std::vector<std::string> listed = entryNames(item);
  const std::set<std::string> names(listed.begin(), listed.end());
  const std::string folderName = item.filename().string();
  for (const std::string& name : listed) {
    const auto entry = files.statusOrNone(AT_FDCWD, (item / name).string());
    if (!entry) continue;
    const auto verdict = AppBackup::judge(folderName, names, within, name,
                                          entry->kind == FileSystem::Kind::directory);
    if (verdict.kind == AppBackup::Verdict::Kind::cache) {
      tally.cachesLeftOut = true;
      continue;
    }
    if (verdict.kind == AppBackup::Verdict::Kind::fetched) {
      tally.fetched += treeLength(item / name, depth + 1);
      continue;
    }
    const bool ownHere = !own && verdict.own;
    if (ownHere) tally.ownPaths.push_back(relative + "/" + name);
    measureTree(item / name, relative + "/" + name, depth + 1, verdict.inner, own || verdict.own,
                tally);
  }
}

}  // namespace

namespace detail {

bool isOneComponent(const std::string& name) {
  return !name.empty() && name != "." && name != ".." && name.find('/') == std::string::npos &&
         name.find('\0') == std::string::npos;
}

template <class Item>
void sortItemsByName(std::vector<Item>& items) {
  UErrorCode status = U_ZERO_ERROR;
  // The C locale maps to en_US_POSIX, whose order puts every capital first.
  icu::Locale locale = icu::Locale::getDefault();
  if (std::string(locale.getName()) == "en_US_POSIX") locale = icu::Locale::getRoot();
  std::unique_ptr<icu::Collator> collator(icu::Collator::createInstance(locale, status));
  if (U_FAILURE(status) || !collator) {
    std::stable_sort(items.begin(), items.end(),
                     [](const Item& a, const Item& b) { return a.name < b.name; });
    return;
  }
  collator->setStrength(icu::Collator::SECONDARY);
  std::stable_sort(items.begin(), items.end(), [&](const Item& a, const Item& b) {
    UErrorCode compared = U_ZERO_ERROR;
    return collator->compareUTF8(a.name, b.name, compared) == UCOL_LESS;
  });
}

void sortByName(std::vector<BackedUpApp>& apps) { sortItemsByName(apps); }

}  // namespace detail

std::string AppBackup::fileName(const std::string& name) {
  std::string result = name;
  std::replace(result.begin(), result.end(), '/', '-');
  std::replace(result.begin(), result.end(), ':', '-');
  result = trimmed(result);
  if (result.empty() || result.front() == '.') return "This Computer";
  return result;
}

const std::map<std::string, std::string>& AppBackup::syncedBrowsers() {
  static const std::map<std::string, std::string> table = {
      // The Debian packages' desktop ids, then the flatpaks'.
      {"google-chrome", "Your Google account syncs it"},
      {"firefox", "Your Firefox account syncs it"},
      {"firefox-esr", "Your Firefox account syncs it"},
      {"microsoft-edge", "Your Microsoft account syncs it"},
      {"brave-browser", "Brave Sync looks after it"},
      {"com.google.Chrome", "Your Google account syncs it"},
      {"org.mozilla.firefox", "Your Firefox account syncs it"},
      {"com.microsoft.Edge", "Your Microsoft account syncs it"},
      {"com.brave.Browser", "Brave Sync looks after it"},
  };
  return table;
}

AppBackup::Within AppBackup::startOf(const fs::path& item) {
  const auto status = FileSystem::standard().statusOrNone(AT_FDCWD, item.string());
  if (!status || status->kind != FileSystem::Kind::directory) return Within::plain;
  const fs::path folder = item.parent_path();
  const std::vector<std::string> listed = entryNames(folder);
  return judge(folder.filename().string(), std::set<std::string>(listed.begin(), listed.end()),
               Within::plain, item.filename().string(), true)
      .inner;
}

std::pair<std::uint64_t, bool> AppBackup::measureData(const fs::path& item) {
  ItemTally tally;
  measureTree(item, item.filename().string(), 0, startOf(item), false, tally);
  return {tally.bytes, tally.cachesLeftOut || tally.fetched > 0};
}

std::optional<std::pair<std::string, std::string>> AppBackup::appInfo(const fs::path& entry) {
  std::error_code error;
  if (!fs::is_regular_file(entry, error) || fs::file_size(entry, error) > kLargestEntry || error)
    return std::nullopt;
  std::ifstream in(entry, std::ios::binary);
  if (!in) return std::nullopt;
  const std::string id = entry.stem().string();
  if (!detail::isOneComponent(id) || entry.extension() != ".desktop") return std::nullopt;
  bool inMain = false, seenMain = false;
  std::optional<std::string> name;
  for (std::string line; std::getline(in, line);) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (!line.empty() && line.front() == '[') {
      inMain = line == "[Desktop Entry]";
      seenMain = seenMain || inMain;
      continue;
    }
    if (!inMain) continue;
    const auto equals = line.find('=');
    if (equals == std::string::npos) continue;
    const std::string key = trimmed(line.substr(0, equals));
    const std::string value = trimmed(line.substr(equals + 1));
    // An entry that only hides another, a link or a folder, or offloading's stand-in.
    if (key == "Hidden" && value == "true") return std::nullopt;
    if (key == "Type" && value != "Application") return std::nullopt;
    if (key == "X-BrevantoStandIn") return std::nullopt;
    if (key == "Name" && !value.empty()) name = value;
  }
  if (!seenMain) return std::nullopt;
  return std::make_pair(id, name.value_or(id));
}

std::optional<AppDataCandidate> AppBackup::candidate(const std::string& bundleID,
                                                     const std::string& name,
                                                     const fs::path& app) const {
  // The id and the name become folder names under the home: each must stay one component.
  if (!detail::isOneComponent(bundleID)) return std::nullopt;
  const EntryKeys keys = readEntryKeys(app);
  const std::optional<std::string> flatpak = flatpakId(keys, bundleID);
  std::vector<std::string> items;
  if (!flatpak) {
    // Linux apps name their folders after the desktop id, the app's name, its window class or
    // the program its entry runs, often in lower case (Evolution keeps "evolution", VS Code
    // "Code", Kodi "~/.kodi"), sometimes with a number (Anki's "Anki2").
    std::string program = fs::path(programOfExec(keys.exec)).filename().string();
    for (const char* suffix : {".AppImage", ".appimage", ".sh"})
      if (program.ends_with(suffix)) program.resize(program.size() - std::strlen(suffix));
    std::vector<std::string> names, lowered;
    for (const std::string& key :
         {bundleID, name, keys.windowClass, asciiLowered(name), asciiLowered(keys.windowClass),
          program, asciiLowered(program), asciiLowered(bundleID)}) {
      if (!detail::isOneComponent(key)) continue;
      if (std::find(names.begin(), names.end(), key) == names.end()) names.push_back(key);
      const std::string low = asciiLowered(key);
      if (std::find(lowered.begin(), lowered.end(), low) == lowered.end()) lowered.push_back(low);
    }
    for (const std::string& key : names) items.push_back(".config/" + key);
    for (const std::string& key : names) items.push_back(".local/share/" + key);
    for (const std::string& key : lowered)
      if (!commonDotFolders().count("." + key)) items.push_back("." + key);
    for (const std::string& entry : entryNames(options_.home / ".local/share")) {
      const std::string low = asciiLowered(entry);
      for (const std::string& key : lowered) {
        if (!low.starts_with(key) || low.size() == key.size()) continue;
        const std::string number = low.substr(key.size());
        if (std::all_of(number.begin(), number.end(), [](char c) { return c >= '0' && c <= '9'; }))
          items.push_back(".local/share/" + entry);
      }
    }
    for (const KnownApp& known : knownApps())
      for (const std::string& key : lowered)
        if (std::find(known.names.begin(), known.names.end(), key) != known.names.end()) {
          items.insert(items.end(), known.folders.begin(), known.folders.end());
          break;
        }
    // A folder that holds the program itself is the app, not its data (Joplin's AppImage lies
    // in ~/.joplin); one inside another found is part of it.
    const std::string runs = programOfExec(keys.exec);
    const std::vector<std::string> all = items;
    std::erase_if(items, [&](const std::string& item) {
      if (runs.starts_with((options_.home / item).string() + "/")) return true;
      return std::any_of(all.begin(), all.end(), [&](const std::string& other) {
        return item.size() > other.size() && item.starts_with(other + "/");
      });
    });
  }
  // A flatpak keeps everything under its own folder (and only there); its "cache" stays
  // behind. A packaged app may have a folder there too, from a flatpak of it once installed.
  const std::string sandbox = ".var/app/" + flatpak.value_or(bundleID);
  std::vector<std::string> inSandbox;
  bool sandboxLeftOut = false;
  std::error_code error;
  for (fs::directory_iterator listing(options_.home / sandbox, error), end;
       flatpak && !error && listing != end; listing.increment(error)) {
    const std::string child = listing->path().filename().string();
    if (child == kFlatpakCacheName || isLeftOut(child))
      sandboxLeftOut = true;
    else
      inSandbox.push_back(sandbox + "/" + child);
  }
  std::sort(inSandbox.begin(), inSandbox.end());
  items.insert(items.end(), inSandbox.begin(), inSandbox.end());

  std::vector<std::string> included, settingsPaths, ownPaths;
  std::uint64_t settingsBytes = 0, dataBytes = 0, ownBytes = 0, fetched = 0;
  bool leftOut = false;
  for (const std::string& path : items) {
    if (std::find(included.begin(), included.end(), path) != included.end()) continue;
    const fs::path item = options_.home / path;
    const auto status = FileSystem::standard().statusOrNone(AT_FDCWD, item.string());
    if (!status || status->kind == FileSystem::Kind::link) continue;
    ItemTally tally;
    measureTree(item, path, 0, startOf(item), false, tally);
    fetched += tally.fetched;
    if (tally.bytes == 0) continue;
    included.push_back(path);
    leftOut = leftOut || tally.cachesLeftOut || (sandboxLeftOut && path.starts_with(sandbox + "/"));
    const bool settings = isSettings(path) && !holdsDataAt(item);
    if (settings) {
      settingsBytes += tally.bytes;
      settingsPaths.push_back(path);
    } else {
      dataBytes += tally.bytes;
      ownBytes += tally.own;
      ownPaths.insert(ownPaths.end(), tally.ownPaths.begin(), tally.ownPaths.end());
    }
  }
  if (included.empty()) return std::nullopt;

  AppDataCandidate result;
  result.bundleID = bundleID;
  result.name = name;
  result.appPath = app.string();
  result.kind = kindOf(app, keys, options_.home, flatpak.has_value());
  const std::uint64_t total = settingsBytes + dataBytes;
  // What is left out because the app fetches it again is said with its size.
  auto withFetched = [&](const std::string& base) {
    return fetched > 0 ? base + ", not the " + byteCountText(fetched) + " it downloads again"
                       : base;
  };
  if (total > options_.largestApp && !(settingsPaths.empty() && ownPaths.empty())) {
    // Over the limit the app keeps its settings and its own records (saves, address books,
    // filters); the rest of its data waits for the user.
    result.paths = settingsPaths;
    result.paths.insert(result.paths.end(), ownPaths.begin(), ownPaths.end());
    result.note = "Settings, not its " + byteCountText(dataBytes - ownBytes) + " of data";
    result.bytes = settingsBytes + ownBytes;
  } else {
    result.paths = included;
    result.bytes = total;
    if (dataBytes > 0)
      result.note = fetched > 0 ? withFetched("Settings and data")
                    : leftOut   ? "Settings and data, caches left out"
                                : "Settings and data";
    else
      result.note = withFetched("Settings");
  }
  const auto synced = syncedBrowsers().find(bundleID);
  if (synced != syncedBrowsers().end()) result.offBecause = synced->second;
  // Nothing of its own is small enough: it is offered switched off, saying why, rather than
  // left out without a word; switched on anyway, all of it is backed up.
  if (total > options_.largestApp && settingsPaths.empty() && ownPaths.empty() &&
      !result.offBecause)
    result.offBecause = "Its " + byteCountText(total) + " of data is more than a backup holds";
  return result;
}

AppBackup::Survey AppBackup::survey() const {
  Survey found;
  std::set<std::string> seen;
  for (const fs::path& folder : options_.applications) {
    std::error_code error;
    std::vector<fs::path> entries;
    for (fs::directory_iterator listing(folder, error), end; !error && listing != end;
         listing.increment(error))
      entries.push_back(listing->path());
    for (const fs::path& entry : entries) {
      if (entry.extension() != ".desktop") continue;
      const auto info = appInfo(entry);
      if (!info) continue;
      const auto& [bundleID, name] = *info;
      if (seen.count(bundleID) || bundleID.starts_with("com.orvane.")) continue;
      seen.insert(bundleID);
      if (auto made = candidate(bundleID, name, entry)) {
        found.candidates.push_back(std::move(*made));
        continue;
      }
      const EntryKeys keys = readEntryKeys(entry);
      if (!keys.noDisplay)
        found.notFound.push_back(
            {bundleID, name,
             kindOf(entry, keys, options_.home, flatpakId(keys, bundleID).has_value())});
    }
  }
  detail::sortItemsByName(found.candidates);
  detail::sortItemsByName(found.notFound);
  return found;
}

}  // namespace drive
