// Finding installed apps whose settings and data the backup can keep.
#include <fcntl.h>
#include <unicode/coll.h>

#include <algorithm>
#include <fstream>
#include <memory>

#include "DriveCore/appbackup/AppBackup.h"
#include "DriveCore/common/ByteCount.h"
#include "DriveCore/common/Errors.h"
#include "DriveCore/platform/FileSystem.h"
#include "DriveCore/space/CacheNames.h"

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

// A browser or Electron profile keeps "Local State" at its top: though it lies in the
// configuration folder it is the app's whole data, so it never counts as settings.
bool isBrowserProfile(const fs::path& item) {
  const auto status =
      FileSystem::standard().statusOrNone(AT_FDCWD, (item / "Local State").string());
  return status && status->kind == FileSystem::Kind::file;
}

// Settings live in the configuration folders (a flatpak's own included); everything else is data.
bool isSettings(const std::string& path) {
  return path.starts_with(".config/") || path.ends_with("/config");
}

// Apps that keep their data in a dot-folder of their own rather than in the XDG folders,
// by desktop id.
const std::map<std::string, std::vector<std::string>>& ownDataFolders() {
  static const std::map<std::string, std::vector<std::string>> table = {
      {"firefox", {".mozilla/firefox"}},
      {"firefox-esr", {".mozilla/firefox"}},
      {"thunderbird", {".thunderbird"}},
      // Debian's Steam keeps its library here; the list of an editor's extensions lies beside
      // the extensions themselves.
      {"steam", {".steam/debian-installation"}},
      {"code", {".vscode/extensions"}},
      {"code-oss", {".vscode-oss/extensions"}},
      {"codium", {".vscode-oss/extensions"}},
  };
  return table;
}

// What a desktop entry's main group says of where the app keeps its data.
struct EntryKeys {
  std::string windowClass;  // StartupWMClass
  std::string flatpak;      // X-Flatpak: the flatpak's id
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

bool isVersionName(const std::string& name) {
  bool dot = false;
  for (char c : name) {
    if (c == '.')
      dot = true;
    else if (c < '0' || c > '9')
      return false;
  }
  return dot && !name.empty() && name.front() != '.' && name.back() != '.';
}

// The small files of a mail or browser profile that are the user's own: settings, address
// books, filters, passwords and certificates.
const std::set<std::string>& profileRecords() {
  static const std::set<std::string> names = {
      "prefs.js",           "user.js",      "abook.sqlite",       "history.sqlite",
      "msgFilterRules.dat", "training.dat", "virtualFolders.dat", "key4.db",
      "logins.json",        "cert9.db",     "handlers.json"};
  return names;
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

const std::set<std::string>& AppBackup::leftOutNames() {
  static const std::set<std::string> names = [] {
    std::set<std::string> made = profileCacheNames();
    for (const char* name :
         {"Caches", "CacheStorage", "Crashpad", "Logs", "logs", "tmp", "Service Worker",
          "blob_storage", ".DS_Store", "LOCK", "lockfile", "SingletonLock", "SingletonSocket",
          "SingletonCookie", "Saved Application State",
          // What browsers cache and crash reporters keep on Linux.
          "Crash Reports", "startupCache", "cache2"})
      made.insert(name);
    return made;
  }();
  return names;
}

AppBackup::Verdict AppBackup::judge(const std::string& folderName,
                                    const std::set<std::string>& names, Within within,
                                    const std::string& name, bool isFolder) {
  using Kind = Verdict::Kind;
  switch (within) {
    case Within::serverMail:
      // An IMAP account's folders hold the server's mail; its filters are the user's.
      if (isFolder) return {Kind::keep, false, Within::serverMail};
      if (name == "msgFilterRules.dat") return {Kind::keep, true, Within::plain};
      return {Kind::fetched};
    case Within::extensionList:
      if (!isFolder && name == "extensions.json") return {Kind::keep, true, Within::plain};
      return {Kind::fetched};
    case Within::plain:
      break;
  }
  if (isLeftOut(name)) return {Kind::cache};
  // A Steam library: the saves and settings are the user's, the client, its runtimes, Proton,
  // the games and their shader caches come from Steam again.
  if (names.count("steamapps") && (names.count("userdata") || names.count("ubuntu12_32"))) {
    if (name == "userdata" || name == "config") return {Kind::keep, true, Within::plain};
    return {Kind::fetched};
  }
  // A Mozilla profile (Thunderbird's, Firefox's): an IMAP account's mail and the search
  // database built from it come from the server again.
  if (names.count("prefs.js")) {
    if (name == "ImapMail" && isFolder) return {Kind::keep, false, Within::serverMail};
    if (name == "global-messages-db.sqlite") return {Kind::fetched};
    if (!isFolder && profileRecords().count(name)) return {Kind::keep, true, Within::plain};
  }
  // Modules an Electron app downloads for its version (Discord's 0.0.35/modules).
  if (name == "modules" && isFolder && isVersionName(folderName)) return {Kind::fetched};
  // Extension packages VS Code downloaded; the extensions themselves beside their list.
  if (name == "CachedExtensionVSIXs") return {Kind::fetched};
  if (name == "extensions" && isFolder &&
      (folderName == ".vscode" || folderName == ".vscode-oss" || folderName == "vscode" ||
       folderName == "vscode-oss"))
    return {Kind::keep, false, Within::extensionList};
  return {};
}

bool AppBackup::isLeftOut(const std::string& name) {
  return leftOutNames().count(name) != 0 || name.ends_with(".lock");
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
    // Linux apps name their folders after the desktop id, the app's name or its window
    // class, often in lower case (Evolution keeps "evolution", VS Code "Code").
    std::vector<std::string> names;
    for (const std::string& key :
         {bundleID, name, keys.windowClass, asciiLowered(name), asciiLowered(keys.windowClass)})
      if (detail::isOneComponent(key) && std::find(names.begin(), names.end(), key) == names.end())
        names.push_back(key);
    for (const std::string& key : names) items.push_back(".config/" + key);
    for (const std::string& key : names) items.push_back(".local/share/" + key);
    if (const auto own = ownDataFolders().find(bundleID); own != ownDataFolders().end())
      items.insert(items.end(), own->second.begin(), own->second.end());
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
    const bool settings = isSettings(path) && !isBrowserProfile(item);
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

std::vector<AppDataCandidate> AppBackup::candidates() const {
  std::vector<AppDataCandidate> found;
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
      if (auto made = candidate(bundleID, name, entry)) found.push_back(std::move(*made));
    }
  }
  detail::sortItemsByName(found);
  return found;
}

}  // namespace drive
