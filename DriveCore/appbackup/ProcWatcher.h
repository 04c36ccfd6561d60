// Which apps run on this computer, read from /proc every 2 seconds, fed into the launch
// record. A process runs an app when its systemd scope names the desktop id of an entry that
// starts the app, or when its program lies inside the app's folder. Owned by whoever starts
// it (the app's launch); its thread ends when it goes. runningApps() is stateless.
#pragma once

#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "DriveCore/space/DesktopEntries.h"

namespace drive {

class AppLaunchLog;

struct ProcPlaces {
  std::string proc = "/proc";
  std::vector<std::string> applications = {"/opt"};
  std::vector<std::string> entryFolders;  // desktop-entry folders, XDG order

  // /proc, the apps folder (Places) and the desktop's entry folders.
  static ProcPlaces standard();
};

// The app folders that have a running process now. `entries`: the desktop entries already
// read (read here when a process's scope names one and none are given).
std::set<std::string> runningApps(const ProcPlaces& places, const std::vector<AppEntry>* entries = nullptr);
// The desktop id a systemd unit name carries ("app-gnome-org.x.Foo-4711.scope" gives
// "org.x.Foo"), or "" for a unit that is no app's.
std::string desktopIdOfUnit(const std::string& unit);
// The desktop ids that running processes' systemd scopes name now: how the app-data backup
// tells an app is open wherever it is installed.
std::set<std::string> runningDesktopIds(const std::string& proc = "/proc");

class ProcWatcher {
 public:
  using Now = std::function<std::chrono::system_clock::time_point()>;

  ProcWatcher(ProcPlaces places, AppLaunchLog& log, std::chrono::milliseconds interval = std::chrono::seconds(2),
              Now now = [] { return std::chrono::system_clock::now(); });
  ~ProcWatcher();
  ProcWatcher(const ProcWatcher&) = delete;
  ProcWatcher& operator=(const ProcWatcher&) = delete;

  // Records what runs now, then every interval on a thread of its own until destroyed.
  void start();
  // One look: records the running apps at now(). One thread at a time (start() then its own).
  void tick();

 private:
  const ProcPlaces places_;
  AppLaunchLog& log_;
  const std::chrono::milliseconds interval_;
  const Now now_;
  // The desktop entries, read again once a minute (only the watch's thread uses them).
  std::vector<AppEntry> entries_;
  std::chrono::steady_clock::time_point entriesRead_;
  bool haveEntries_ = false;
  std::mutex lock_;
  std::condition_variable wake_;
  bool stopping_ = false;  // guarded by lock_
  std::thread thread_;
};

}  // namespace drive
