/*
 * Finds running apps by walking the process table, and has a background thread hand the result to
 * a launch log at a fixed interval. Each process is first matched by where its program lies, and
 * only if that fails by the desktop id in its cgroup's unit name. The lookups keep no state
 * between calls; the watcher keeps the desktop entries between its looks. Processes can vanish
 * during a walk, so unreadable links and files count as no match instead of an error.
 */
#include "DriveCore/appbackup/ProcWatcher.h"

#include <fcntl.h>
#include <unistd.h>

#include <cctype>
#include <fstream>

#include "DriveCore/appbackup/AppLaunchLog.h"
#include "DriveCore/common/Errors.h"
#include "DriveCore/platform/FileSystem.h"
#include "DriveCore/platform/Places.h"
#include "DriveCore/space/DesktopEntries.h"
#include "DriveCore/space/DiskMapper.h"

namespace drive {
namespace {

std::string unescapeUnit(const std::string& text) {
  std::string out;
  for (std::size_t at = 0; at < text.size(); ++at) {
    // A backslash sequence counts only with two hex digits after it: "\x2d" becomes "-", while a
    // cut-off "\x2" is copied as it stands.
    if (text.compare(at, 2, "\\x") == 0 && at + 3 < text.size() && std::isxdigit(static_cast<unsigned char>(text[at + 2])) &&
        std::isxdigit(static_cast<unsigned char>(text[at + 3]))) {
      out += static_cast<char>(std::stoi(text.substr(at + 2, 2), nullptr, 16));
      // Three here and one from the loop step over all four characters.
      at += 3;
    } else {
      out += text[at];
    }
  }
  return out;
}

// The unit of the process's own cgroup (the last component of its cgroup v2 path).
std::string unitOf(const std::string& cgroupFile) {
  std::ifstream in(cgroupFile);
  for (std::string line; std::getline(in, line);) {
    // "0::" starts the cgroup v2 line; lines of v1 hierarchies carry other numbers and are
    // skipped.
    if (line.compare(0, 3, "0::") != 0) continue;
    return line.substr(line.rfind('/') + 1);
  }
  return {};
}

std::string programOf(const std::string& exeLink) {
  std::string program;
  try {
    program = FileSystem::standard().readSymbolicLink(AT_FDCWD, exeLink);
  } catch (const DriveError&) {
    return {};  // gone, or another user's: not an app of this session
  }
  // A program whose file was replaced or removed (an offloaded app still running) reads so.
  const std::string deleted = " (deleted)";
  // The suffix is cut so that the path still falls inside the app's folder when it is matched.
  if (program.size() > deleted.size() && program.compare(program.size() - deleted.size(), deleted.size(), deleted) == 0)
    program.resize(program.size() - deleted.size());
  return program;
}

// The entries of the process table; none when it cannot be read.
std::vector<std::string> processesIn(const std::string& proc) {
  try {
    FileSystem& fs = FileSystem::standard();
    // The opened folder lives until the end of this statement, long enough for the listing.
    return fs.list(fs.open(AT_FDCWD, proc, O_RDONLY | O_DIRECTORY).get());
  } catch (const DriveError&) {
    return {};
  }
}

}  // namespace

ProcPlaces ProcPlaces::standard() {
  ProcPlaces places;
  places.applications = {Places::fromEnvironment().appsFolder().string()};
  places.entryFolders = DiskMapper::standardDesktopEntryFolders();
  return places;
}

std::string desktopIdOfUnit(const std::string& unit) {
  std::string rest;
  if (unit.compare(0, 4, "app-") != 0) return {};
  // The lengths ensure something is left between "app-" and the suffix: 4 + 6 for a scope, 4 + 8
  // for a service.
  const bool scope = unit.size() > 10 && unit.compare(unit.size() - 6, 6, ".scope") == 0;
  const bool service = unit.size() > 12 && unit.compare(unit.size() - 8, 8, ".service") == 0;
  if (!scope && !service) return {};
  rest = unit.substr(4, unit.size() - 4 - (scope ? 6 : 8));
  if (service) {
    rest = rest.substr(0, rest.find('@'));
  } else {
    // A scope ends in "-<random>"; without one it names no app.
    const auto dash = rest.rfind('-');
    if (dash == std::string::npos) return {};
    rest.resize(dash);
  }
  // "[<launcher>-]<id>": the id's own dashes are escaped as \x2d.
  const auto dash = rest.rfind('-');
  // Unescaping comes after the split, or an id's own dash would be taken for the separator:
  // "app-gnome-org.x.My\x2dApp-4711.scope" gives "org.x.My-App".
  return unescapeUnit(dash == std::string::npos ? rest : rest.substr(dash + 1));
}

std::set<std::string> runningApps(const ProcPlaces& places, const std::vector<AppEntry>* given) {
  std::set<std::string> running;
  std::vector<AppEntry> read;
  const std::vector<AppEntry>* entries = given;
  for (const std::string& pid : processesIn(places.proc)) {
    // Process folders are named by number; the other entries of the table are passed over.
    if (pid.empty() || !std::isdigit(static_cast<unsigned char>(pid[0]))) continue;
    const std::string base = places.proc + "/" + pid;
    const std::string app = appFolderOf(programOf(base + "/exe"), places.applications);
    if (!app.empty()) {
      running.insert(app);
      continue;
    }
    const std::string id = desktopIdOfUnit(unitOf(base + "/cgroup"));
    if (id.empty()) continue;
    // The entries are read at most once per call, and only when a process's unit names an id.
    if (!entries) {
      read = appEntries(places.entryFolders, places.applications);
      entries = &read;
    }
    // The search does not stop at the first hit, so every entry with this id adds its folder.
    for (const AppEntry& entry : *entries)
      if (entry.id == id) running.insert(entry.folder);
  }
  return running;
}

std::set<std::string> runningDesktopIds(const std::string& proc) {
  std::set<std::string> ids;
  for (const std::string& pid : processesIn(proc)) {
    if (pid.empty() || !std::isdigit(static_cast<unsigned char>(pid[0]))) continue;
    const std::string id = desktopIdOfUnit(unitOf(proc + "/" + pid + "/cgroup"));
    if (!id.empty()) ids.insert(id);
  }
  return ids;
}

ProcWatcher::ProcWatcher(ProcPlaces places, AppLaunchLog& log, std::chrono::milliseconds interval, Now now)
    : places_(std::move(places)), log_(log), interval_(interval), now_(std::move(now)) {}

ProcWatcher::~ProcWatcher() {
  {
    // The flag is set under the lock so that the thread cannot miss the wake-up between checking
    // it and going to sleep. The join then waits for a look in progress, which still uses the
    // members.
    std::lock_guard<std::mutex> held(lock_);
    stopping_ = true;
  }
  wake_.notify_all();
  if (thread_.joinable()) thread_.join();
}

void ProcWatcher::start() {
  // The first look runs on the caller's thread before the other exists, so the entries need no
  // lock. Call start() once: assigning over a running std::thread ends the program.
  tick();
  thread_ = std::thread([this] {
    std::unique_lock<std::mutex> held(lock_);
    // A timeout with no stop asked yields false and leads to the next look; true ends the thread.
    while (!wake_.wait_for(held, interval_, [this] { return stopping_; })) {
      // The lock is released during the look so that the destructor can set the flag meanwhile.
      held.unlock();
      tick();
      held.lock();
    }
  });
}

void ProcWatcher::tick() {
  // The age of the entries is measured on the steady clock, which changes to the computer's time
  // do not affect; now_ supplies only the time that is logged.
  const auto now = std::chrono::steady_clock::now();
  if (!haveEntries_ || now - entriesRead_ >= std::chrono::minutes(1)) {
    entries_ = appEntries(places_.entryFolders, places_.applications);
    entriesRead_ = now;
    haveEntries_ = true;
  }
  const std::set<std::string> running = runningApps(places_, &entries_);
  log_.record(std::vector<std::string>(running.begin(), running.end()), now_());
}

}  // namespace drive
