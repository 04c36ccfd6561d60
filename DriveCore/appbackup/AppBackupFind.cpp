// Finding installed apps whose settings and data the backup can keep.
#include <sys/stat.h>
#include <unicode/coll.h>

#include <algorithm>
#include <fstream>
#include <memory>

#include "DriveCore/appbackup/AppBackup.h"
#include "DriveCore/common/ByteCount.h"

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
  struct stat status;
  return ::lstat((item / "Local State").c_str(), &status) == 0 && S_ISREG(status.st_mode);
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
      {"org.mozilla.Thunderbird", {".thunderbird"}},
  };
  return table;
}

// The StartupWMClass of a desktop entry's main group, or "".
std::string entryWindowClass(const fs::path& entry) {
  std::error_code error;
  if (!fs::is_regular_file(entry, error) || fs::file_size(entry, error) > kLargestEntry || error)
    return {};
  std::ifstream in(entry, std::ios::binary);
  bool inMain = false;
  std::string found;
  for (std::string line; std::getline(in, line);) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (!line.empty() && line.front() == '[') {
      inMain = line == "[Desktop Entry]";
      continue;
    }
    const auto equals = line.find('=');
    if (inMain && equals != std::string::npos &&
        trimmed(line.substr(0, equals)) == "StartupWMClass")
      found = trimmed(line.substr(equals + 1));
  }
  return found;
}

std::string asciiLowered(std::string text) {
  for (char& c : text)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return text;
}

void measure(const fs::path& item, int depth, std::uint64_t& bytes, bool& leftOut) {
  struct stat status;
  if (::lstat(item.c_str(), &status) != 0) return;
  if (S_ISREG(status.st_mode)) {
    bytes += static_cast<std::uint64_t>(status.st_size);
    return;
  }
  if (!S_ISDIR(status.st_mode) || depth >= kMaxFindDepth) return;
  std::error_code error;
  for (fs::directory_iterator entries(item, error), end; !error && entries != end;
       entries.increment(error)) {
    const std::string name = entries->path().filename().string();
    if (AppBackup::isLeftOut(name)) {
      leftOut = true;
      continue;
    }
    measure(entries->path(), depth + 1, bytes, leftOut);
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

const std::set<std::string>& AppBackup::leftOutNames() {
  static const std::set<std::string> names = {
      "Caches", "Cache", "Code Cache", "GPUCache", "CacheStorage", "ShaderCache", "DawnCache",
      "GrShaderCache", "Crashpad", "Logs", "logs", "tmp", "Service Worker", "blob_storage",
      ".DS_Store", "LOCK", "lockfile", "SingletonLock", "SingletonSocket", "SingletonCookie",
      "Saved Application State",
      // What browsers and Electron apps cache on Linux.
      "GraphiteDawnCache", "component_crx_cache", "Crash Reports", "CachedData", "startupCache",
      "cache2"};
  return names;
}

bool AppBackup::isLeftOut(const std::string& name) {
  return leftOutNames().count(name) != 0 || name.ends_with(".lock");
}

std::pair<std::uint64_t, bool> AppBackup::measureData(const fs::path& item) {
  std::uint64_t bytes = 0;
  bool leftOut = false;
  measure(item, 0, bytes, leftOut);
  return {bytes, leftOut};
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
  // Linux apps name their folders after the desktop id, the app's name or its window class,
  // often in lower case (Evolution keeps "evolution", VS Code "Code").
  std::vector<std::string> keys;
  const std::string windowClass = entryWindowClass(app);
  for (const std::string& key :
       {bundleID, name, windowClass, asciiLowered(name), asciiLowered(windowClass)})
    if (detail::isOneComponent(key) && std::find(keys.begin(), keys.end(), key) == keys.end())
      keys.push_back(key);
  std::vector<std::string> items;
  for (const std::string& key : keys) items.push_back(".config/" + key);
  for (const std::string& key : keys) items.push_back(".local/share/" + key);
  if (const auto own = ownDataFolders().find(bundleID); own != ownDataFolders().end())
    items.insert(items.end(), own->second.begin(), own->second.end());
  // A flatpak keeps everything under its own folder; its "cache" stays behind.
  const std::string sandbox = ".var/app/" + bundleID;
  std::vector<std::string> inSandbox;
  bool sandboxLeftOut = false;
  std::error_code error;
  for (fs::directory_iterator listing(options_.home / sandbox, error), end;
       !error && listing != end; listing.increment(error)) {
    const std::string child = listing->path().filename().string();
    if (child == "cache" || isLeftOut(child))
      sandboxLeftOut = true;
    else
      inSandbox.push_back(sandbox + "/" + child);
  }
  std::sort(inSandbox.begin(), inSandbox.end());
  items.insert(items.end(), inSandbox.begin(), inSandbox.end());

  std::vector<std::string> included, settingsPaths;
  std::uint64_t settingsBytes = 0, dataBytes = 0;
  bool leftOut = false;
  for (const std::string& path : items) {
    if (std::find(included.begin(), included.end(), path) != included.end()) continue;
    const fs::path item = options_.home / path;
    struct stat status;
    if (::lstat(item.c_str(), &status) != 0 || S_ISLNK(status.st_mode)) continue;
    const auto [bytes, something] = measureData(item);
    if (bytes == 0) continue;
    included.push_back(path);
    leftOut = leftOut || something || (sandboxLeftOut && path.starts_with(sandbox + "/"));
    (isSettings(path) && !isBrowserProfile(item) ? settingsBytes : dataBytes) += bytes;
    if (isSettings(path) && !isBrowserProfile(item)) settingsPaths.push_back(path);
  }
  if (included.empty()) return std::nullopt;

  AppDataCandidate result;
  result.bundleID = bundleID;
  result.name = name;
  result.appPath = app.string();
  const std::uint64_t total = settingsBytes + dataBytes;
  if (total > options_.largestApp) {
    result.paths = settingsPaths;
    if (result.paths.empty()) return std::nullopt;
    result.note = "Settings, not its " + byteCountText(dataBytes) + " of data";
    result.bytes = settingsBytes;
  } else {
    result.paths = included;
    result.bytes = total;
    if (dataBytes > 0)
      result.note = leftOut ? "Settings and data, caches left out" : "Settings and data";
    else
      result.note = "Settings";
  }
  const auto synced = syncedBrowsers().find(bundleID);
  if (synced != syncedBrowsers().end()) result.offBecause = synced->second;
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
