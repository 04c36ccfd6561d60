/*
 * Keeps the time each app folder was last seen open in one map, loaded from a small JSON file at
 * construction and written back whole after a change. record() reduces each path to its key, drops
 * what isApp() refuses, updates the map under lock_ and then calls save(), which encodes a
 * snapshot and replaces the file. Lookups read the map alone and do not go back to the file. When
 * a write fails, the map still holds the change for the rest of the process.
 */
#include "DriveCore/appbackup/AppLaunchLog.h"

#include <fcntl.h>

#include <algorithm>
#include <fstream>
#include <nlohmann/json.hpp>
#include <sstream>

#include "DriveCore/platform/FileSystem.h"
#include "DriveCore/platform/Places.h"
#include "DriveCore/space/SpaceScanner.h"

namespace drive {
namespace {

// Seconds from the Unix epoch to the start of 2001 in UTC: Unix time 978307260 is stored as 60,
// and a stored 0 reads back as 978307200.
constexpr double kLaunchSince2001 = 978307200.0;
constexpr auto kHour = std::chrono::seconds(3600);

double dateNumber(AppLaunchLog::Date date) {
  return std::chrono::duration<double>(date.time_since_epoch()).count() - kLaunchSince2001;
}

AppLaunchLog::Date dateOf(double number) {
  return AppLaunchLog::Date(std::chrono::duration_cast<AppLaunchLog::Date::duration>(
      std::chrono::duration<double>(number + kLaunchSince2001)));
}

}  // namespace

AppLaunchLog::AppLaunchLog(std::filesystem::path file, Date now, std::vector<std::string> applications)
    : file_(std::move(file)), applications_(std::move(applications)) {
  std::ifstream in(file_, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  if (auto read = in ? decode(text.str()) : std::nullopt)
    saved_ = std::move(*read);
  else
    saved_ = Saved{now, {}};
}

AppLaunchLog& AppLaunchLog::shared() {
  const Places places = Places::fromEnvironment();
  // The static is built on the first call only, so a later change in the environment does not move
  // the file.
  static AppLaunchLog log(places.appData() / "App Launches.json", std::chrono::system_clock::now(),
                          {places.appsFolder().string()});
  return log;
}

AppLaunchLog::Date AppLaunchLog::since() const {
  std::lock_guard<std::mutex> held(lock_);
  return saved_.since;
}

std::optional<AppLaunchLog::Date> AppLaunchLog::last(const std::string& path) const {
  std::lock_guard<std::mutex> held(lock_);
  // Goes through key() as record() does, so "/opt/foo/" finds what was stored for "/opt/foo".
  const auto found = saved_.opened.find(key(path));
  if (found == saved_.opened.end()) return std::nullopt;
  return found->second;
}

bool AppLaunchLog::isApp(const std::string& key) const {
  for (const std::string& folder : applications_) {
    // The size test comes first so that key[folder.size()] exists and a name follows it. With
    // "/opt", "/opt/foo" passes, "/optical" fails on the character after the prefix, and
    // "/opt/foo/bin" fails below on the slash left in its name.
    if (key.size() <= folder.size() + 1 || key.compare(0, folder.size(), folder) != 0 || key[folder.size()] != '/')
      continue;
    const std::string name = key.substr(folder.size() + 1);
    if (name.find('/') == std::string::npos && name != "." && name != "..") return true;
  }
  return false;
}

void AppLaunchLog::record(const std::vector<std::string>& paths, Date at) {
  bool changed = false;
  {
    std::lock_guard<std::mutex> held(lock_);
    for (const std::string& path : paths) {
      const std::string k = key(path);
      if (!isApp(k)) continue;
      const auto found = saved_.opened.find(k);
      // An earlier time counts as "less than an hour" too: dates only move forward.
      if (found != saved_.opened.end() && at - found->second < kHour) continue;
      saved_.opened[k] = at;
      changed = true;
    }
  }
  // save() takes lock_ itself and the mutex is not recursive, so the block above must have
  // released it.
  if (changed) save();
}

void AppLaunchLog::save() {
  // Taken before lock_, which is then held only while encoding, so readers do not wait for the
  // disk.
  std::lock_guard<std::mutex> ordered(writing_);
  std::string text;
  {
    std::lock_guard<std::mutex> held(lock_);
    try {
      text = encode(saved_);
    } catch (const std::exception&) {
      return;  // the record in memory keeps the change; the next save writes it
    }
  }
  try {
    FileSystem& fs = FileSystem::standard();
    UniqueFd folder = fs.makeDirectories(AT_FDCWD, file_.parent_path().string(), 0700, FileSystem::Resolve::plain);
    fs.writeAtomically(folder.get(), folder.get(), file_.filename().string(), Bytes(text.begin(), text.end()), 0600);
  } catch (const std::exception&) {
    // A record that cannot be written is only a weaker hint for the disk map; kept in memory.
  }
}

std::optional<AppLaunchLog::Date> AppLaunchLog::lastOpened(const std::string& path, const LastUsed& system) const {
  const std::optional<Date> a = system ? system(path) : std::nullopt;
  const std::optional<Date> b = last(path);
  if (a && b) return std::max(*a, *b);
  return a ? a : b;
}

std::optional<AppLaunchLog::Date> AppLaunchLog::lastOpened(const std::string& path) {
  return shared().lastOpened(path, [](const std::string& p) { return SpaceScanner::lastUsedDate(p); });
}

std::string AppLaunchLog::key(const std::string& path) {
  std::string k = path;
  while (k.size() > 1 && k.back() == '/') k.pop_back();
  return k;
}

std::string AppLaunchLog::encode(const Saved& saved) {
  nlohmann::json opened = nlohmann::json::object();
  for (const auto& [path, date] : saved.opened) opened[path] = dateNumber(date);
  // nlohmann keeps object members sorted by their bytes, as the file wants.
  nlohmann::json root = {{"opened", opened}, {"since", dateNumber(saved.since)}};
  // The strict handler makes dump() throw on a path that is not valid UTF-8; save() catches that
  // before it touches the file.
  return root.dump(-1, ' ', false, nlohmann::json::error_handler_t::strict);
}

std::optional<AppLaunchLog::Saved> AppLaunchLog::decode(const std::string& text) {
  // With exceptions off, broken text gives a discarded value, which is not an object and so fails
  // the next test.
  const nlohmann::json root = nlohmann::json::parse(text, nullptr, false);
  if (!root.is_object()) return std::nullopt;
  const auto opened = root.find("opened");
  const auto since = root.find("since");
  if (opened == root.end() || since == root.end() || !opened->is_object() || !since->is_number()) return std::nullopt;
  Saved saved{dateOf(since->get<double>()), {}};
  for (const auto& [path, date] : opened->items()) {
    if (!date.is_number()) return std::nullopt;
    saved.opened[path] = dateOf(date.get<double>());
  }
  return saved;
}

}  // namespace drive
