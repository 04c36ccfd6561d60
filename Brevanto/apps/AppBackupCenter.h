// The app's controller of app-data backups: decides when this computer's apps are backed up
// into the drive (daily on mains power, an app that was open as soon as it quits), runs
// backups and restores through the engine on a worker, keeps the user's choices and the
// restores that wait for an app in the preferences, and offers once to restore another
// computer's backup. Every member belongs to the main thread; the engine's long work runs
// through `Environment::background` and its answers come back through `post`. Plain C++: the
// clock, the power source, open and installed apps, the timers and both queues are injected.
#pragma once

#include <chrono>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "DriveCore/appbackup/AppBackup.h"

namespace drive {
class Places;
class Preferences;
}  // namespace drive

namespace brevanto {

class AppBackupCenter : public std::enable_shared_from_this<AppBackupCenter> {
 public:
  static constexpr const char* onKey = "appBackup.on";
  static constexpr const char* offKey = "appBackup.off";
  static constexpr const char* onAnywayKey = "appBackup.onAnyway";
  static constexpr const char* offeredKey = "appBackup.offered";
  static constexpr const char* pendingKey = "appBackup.pending";
  static constexpr std::chrono::seconds dailyGap{72'000};
  static constexpr std::chrono::seconds checkEvery{1'800};
  static constexpr std::chrono::seconds firstCheck{20};

  struct Environment {
    std::filesystem::path home;
    std::vector<std::filesystem::path> applications;  // desktop-entry folders
    std::filesystem::path keepBefore;                 // "<app data>/Before Restore"
    std::filesystem::path temporary;                  // the cache home
    std::shared_ptr<drive::Preferences> preferences;
    // The drive manager: whether the drive is mounted, and where.
    std::function<bool()> mounted;
    std::function<std::filesystem::path()> mountPoint;
    std::function<drive::BackupDate()> now;
    std::function<bool()> onPower;
    // Called from workers too: must be thread-safe.
    std::function<bool(const std::string&)> isAppRunning;
    std::function<bool(const std::string&)> isInstalled;
    std::function<std::string()> computerName;
    // Runs a job on the main thread after the current one; runs a job on a worker.
    std::function<void(std::function<void()>)> post;
    std::function<void(std::function<void()>)> background;
    // Timers on the main thread: once after a delay, and repeating.
    std::function<void(std::chrono::seconds, std::function<void()>)> after;
    std::function<void(std::chrono::seconds, std::function<void()>)> every;
    // Asks the settings window to open on the app-backup tab.
    std::function<void()> showBackupSettings;
  };

  // The parts the places and the system decide: the home, the desktop-entry folders,
  // "<app data>/Before Restore", the cache home, the clock, mains power, the computer's name
  // and installed apps (a desktop entry of the id). The launch adds the drive manager's, the
  // queues, the timers, open apps and the settings window's.
  static Environment standardParts(const drive::Places& places);
  static std::shared_ptr<AppBackupCenter> make(Environment environment);
  // The app's one centre once the launch made it (none before, and in command runs).
  static std::shared_ptr<AppBackupCenter>& shared();

  // Published state; `changed` (when set) is called on the main thread after any change.
  bool enabled() const { return enabled_; }
  const std::vector<drive::AppDataCandidate>& candidates() const { return candidates_; }
  // The apps shown in menus whose data was found nowhere, found with the candidates.
  const std::vector<drive::AppBackup::InstalledApp>& notFound() const { return notFound_; }
  const std::optional<drive::AppBackupManifest>& manifest() const { return manifest_; }
  const std::vector<drive::AppBackupManifest>& backups() const { return backups_; }
  bool working() const { return working_; }
  bool restoring() const { return restoring_; }
  const std::set<std::string>& waiting() const { return waiting_; }
  const std::optional<std::string>& problem() const { return problem_; }
  const std::optional<std::string>& restoredNote() const { return restoredNote_; }
  bool wantsRestore() const { return wantsRestore_; }
  std::function<void()> changed;

  // Stores "appBackup.on"; switching on checks at once whether a backup is due.
  void setEnabled(bool on);
  void setWantsRestore(bool wants);

  // Once at launch: the timers; a second call does nothing.
  void start();
  void tick();
  void refresh();
  void checkDue();
  void loadCandidates();
  std::vector<drive::AppDataCandidate> includedCandidates() const;
  bool isIncluded(const drive::AppDataCandidate& candidate) const;
  std::vector<drive::AppBackupManifest> backupsOfOtherMacs() const;
  bool isInstalled(const std::string& bundleID) const { return environment_.isInstalled(bundleID); }
  void setIncluded(const drive::AppDataCandidate& candidate, bool on);
  void backUpNow(const std::optional<std::vector<std::string>>& only);
  void restoreApps(const std::vector<drive::BackedUpApp>& apps,
                   const drive::AppBackupManifest& from);
  void restorePending();
  void offerOnce();
  // The process watch saw an app end.
  void appDidQuit(const std::optional<std::string>& bundleID);

  std::map<std::string, std::vector<std::string>> readPending() const;
  std::string thisMacName() const;
  drive::AppBackup makeBackup() const;

  // For the screen renderer: a centre in the given state that runs and writes nothing.
  struct SampleState {
    bool enabled = true;
    bool working = false;
    std::vector<drive::AppDataCandidate> candidates;
    std::vector<drive::AppBackup::InstalledApp> notFound;
    std::optional<drive::AppBackupManifest> manifest;
    std::vector<drive::AppBackupManifest> backups;
    std::set<std::string> waiting;
    std::optional<std::string> problem;
    std::optional<std::string> restoredNote;
    std::set<std::string> installed;
    bool mounted = true;
  };
  static std::shared_ptr<AppBackupCenter> sample(SampleState state,
                                                 std::shared_ptr<drive::Preferences> preferences);
  bool mounted() const { return environment_.mounted(); }

 private:
  explicit AppBackupCenter(Environment environment);
  void publish();
  // Runs `work` on a worker and `then` on the main thread with its answer or its failure.
  template <class Result>
  void offMain(std::function<Result()> work,
               std::function<void(std::optional<Result>, std::optional<std::string>)> then);

  Environment environment_;
  bool enabled_ = false;
  std::vector<drive::AppDataCandidate> candidates_;
  std::vector<drive::AppBackup::InstalledApp> notFound_;
  std::optional<drive::AppBackupManifest> manifest_;
  std::vector<drive::AppBackupManifest> backups_;
  bool working_ = false;
  bool restoring_ = false;
  std::set<std::string> waiting_;
  std::optional<std::string> problem_;
  std::optional<std::string> restoredNote_;
  bool wantsRestore_ = false;
  bool started_ = false;
  // A sample keeps the state it was posed in: it reads no drive.
  bool sample_ = false;
};

// Whether the computer runs on mains power as /sys/class/power_supply tells: a mains supply
// online, or no battery at all; true when nothing can be read.
bool onMainsPower(const std::filesystem::path& supplies = "/sys/class/power_supply");
// PRETTY_HOSTNAME of /etc/machine-info, else the host name, else "This Computer".
std::string computerName(const std::filesystem::path& machineInfo = "/etc/machine-info");

}  // namespace brevanto
