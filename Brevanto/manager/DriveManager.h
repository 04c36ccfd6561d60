// The app's one controller of the drive on this machine: sets a drive up or opens one with its
// recovery code, mounts and unmounts it through the FUSE program, follows the engine through
// status.json and pins.json, keeps items on this machine, and runs the storage tools of the
// command line. Owned by the app for its whole run; every member belongs to the main thread,
// except roomLeft() and what LiveDrive offers, which any thread may read. Plain C++: the Qt
// layer only calls and shows it.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "Brevanto/manager/DriveUse.h"
#include "Brevanto/manager/LiveDrive.h"
#include "Brevanto/manager/MoveMode.h"
#include "Brevanto/manager/Processes.h"
#include "Brevanto/manager/ToolAnswer.h"
#include "DriveCore/account/Account.h"
#include "DriveCore/common/SecretBytes.h"
#include "DriveCore/config/DriveConfig.h"
#include "DriveCore/engine/DriveSettings.h"
#include "DriveCore/engine/DriveStatus.h"
#include "DriveCore/platform/Places.h"

namespace drive {
struct Account;
class BlobStore;
class Clock;
class FileSystem;
class MasterKey;
class SecretStore;
struct S3Config;
struct S3Credentials;
}  // namespace drive

namespace brevanto {

class MountTable;

// One item the engine keeps on this machine, as pins.json lists it.
struct KeptItem {
  std::uint64_t id = 0;
  std::string path;
  std::uint64_t remaining = 0;
  friend bool operator==(const KeptItem&, const KeptItem&) = default;
};

// The bucket check's seam: tries the conditional writes the engine relies on (see
// StorageConnectionTest.h). Throws the store's error or BlobError::invalidResponse.
using StorageTest = void (*)(const drive::S3Config&, const drive::S3Credentials&);

// What the manager works with; tests point every part at temporary places and fakes.
struct DriveManagerEnvironment {
  explicit DriveManagerEnvironment(drive::Places places) : places(std::move(places)) {}

  drive::Places places;
  std::shared_ptr<const drive::SecretStore> secrets;
  std::shared_ptr<Processes> processes;
  std::shared_ptr<MountTable> mounts;
  std::shared_ptr<drive::Clock> clock;
  // The FUSE program that mounts a drive: `mountProgram <state dir> <mount point>`.
  std::string mountProgram;
  // Where lines for the person at the terminal go (printLine in the app).
  void (*print)(const std::string&) = nullptr;
  StorageTest storageTest = nullptr;
  // Rebuilds the catalog in the state directory from the store's published catalog; throws
  // what the engine throws. None: the engine's restore.
  std::function<void(const std::filesystem::path&, drive::BlobStore&, const drive::MasterKey&)>
      restoreCatalog;
  // Where the files not uploaded yet are moved when a drive is forgotten; none: the process's
  // own file system.
  drive::FileSystem* fileSystem = nullptr;
  // How long to wait for a mount program that still flushes to let go of the state directory:
  // its uploads' 5 s, its publication's 5 s and its shutdown.
  std::chrono::milliseconds stateLockWait{15000};
  // The service's web site: the account server and the account's storage live under it.
  std::string site;
  // Fetches the signed-in account afresh; none when signed out. Empty: asks the account server
  // at `site` with the session token in `secrets`.
  std::function<std::optional<drive::Account>()> refreshAccount;

  // The user's places, the secrets the environment chose, real processes and mounts, and the
  // mount program from BREVANTO_MOUNT_PROGRAM or beside `appBinary`.
  static DriveManagerEnvironment standard(const std::filesystem::path& appBinary);
};

class DriveManager final : public LiveDrive {
 public:
  explicit DriveManager(DriveManagerEnvironment environment);
  ~DriveManager();
  DriveManager(const DriveManager&) = delete;
  DriveManager& operator=(const DriveManager&) = delete;

  // Observable state (the Qt layer reads these after each operation and each poll).
  const std::optional<drive::DriveConfig>& config() const { return config_; }
  const drive::DriveStatus& status() const { return status_; }
  const std::map<std::uint64_t, double>& uploadLeft() const { return uploadLeft_; }
  // Also read by the indexes' and the rules' workers while the poll rewrites it.
  bool mounted() const override { return mounted_.load(); }
  bool busy() const { return busy_; }
  const std::optional<std::string>& message() const { return message_; }
  void setMessage(std::optional<std::string> message) { message_ = std::move(message); }
  bool needsApproval() const { return needsApproval_; }
  bool mountFailed() const { return mountFailed_; }
  std::int64_t macFreeBytes() const { return macFreeBytes_; }
  std::int64_t macTotalBytes() const { return macTotalBytes_; }
  const drive::DriveSettings& settings() const { return settings_; }
  const std::vector<KeptItem>& keptItems() const { return keptItems_; }
  const std::filesystem::path& stateDir() const override { return stateDir_; }
  DriveUse& use() const override { return *use_; }
  const drive::Places& places() const { return environment_.places; }

  bool hasDrive() const override;
  std::string volumeName() const override;
  bool ownStorage() const;
  // The drive's recovery code. No drive: DriveError(ENOENT); a missing key: the secret
  // store's error.
  drive::SecretString recoveryCode() const;
  // Replaces the configuration of the same drive: another drive id throws DriveError(EINVAL,
  // "That is not this drive's settings"); a failed save is thrown and changes nothing.
  void updateConfig(const drive::DriveConfig& config);

  // The drive's room left in bytes; none when no quota is known. Any thread.
  static std::optional<std::uint64_t> roomLeft();

  // One pass of the one-second poll.
  void refreshStatus();

  // Setting up and mounting.
  std::filesystem::path mountPoint() const override;
  // Makes and records a new drive; gives its recovery code. A drive already set up:
  // DriveError(EEXIST, "A drive is already set up").
  std::string setUpDrive(const std::string& name, const drive::DriveConfig::Backend& backend,
                         const std::optional<drive::S3Credentials>& credentials,
                         std::optional<std::uint64_t> quota);
  // Records an existing drive on this machine under a new id of its own and rebuilds its
  // catalog from the store; does not mount. A malformed code throws before anything is
  // stored; any later failure removes what was stored (keys, partial catalog) and is thrown.
  void openWithRecoveryCode(const std::string& name, const drive::DriveConfig::Backend& backend,
                            const std::optional<drive::S3Credentials>& credentials,
                            const std::string& recoveryCode, std::optional<std::uint64_t> quota);
  // openWithRecoveryCode in two halves, so a window keeps painting while the catalog comes
  // down. The first blocks on the network and may run on any thread: it touches only what the
  // manager was built with, refuses (EEXIST) while a config.json exists, and leaves nothing
  // behind when it fails. The second, on the main thread, records the opened drive; a drive set
  // up meanwhile refuses it with EEXIST.
  drive::DriveConfig restoreWithRecoveryCode(const std::string& name,
                                             const drive::DriveConfig::Backend& backend,
                                             const std::optional<drive::S3Credentials>& credentials,
                                             const std::string& recoveryCode,
                                             std::optional<std::uint64_t> quota) const;
  void adoptOpenedDrive(const drive::DriveConfig& config);
  bool mountDrive();
  // mountDrive in three parts, so the mount program's wait can run off the main thread:
  // beginMount (main thread) gives the work, or none when there is none (then `answer` is
  // mountDrive's answer); runMount (any thread) makes the folder and runs the program;
  // finishMount (main thread) records the outcome and gives mountDrive's answer.
  struct MountJob {
    std::filesystem::path point;
    std::filesystem::path stateDir;
    std::string program;
    std::shared_ptr<Processes> processes;
  };
  struct MountRun {
    std::optional<std::string> refusal;  // the folder could not be used; nothing was run
    CommandResult result;
  };
  std::optional<MountJob> beginMount(bool& answer);
  static MountRun runMount(const MountJob& job);
  bool finishMount(const MountJob& job, const MountRun& run);
  bool unmount();
  // unmount in three parts, so the unmount program and the wait for the mount program's last
  // flush run off the main thread: beginUnmount (main thread) gives the work, or none while
  // another runs; runUnmountJob (any thread) runs the unmount program and, once it worked,
  // waits for the state directory to be let go; finishUnmount (main thread) records the
  // outcome and gives unmount's answer.
  struct UnmountJob {
    std::filesystem::path point;
    std::filesystem::path stateDir;
    std::shared_ptr<Processes> processes;
    std::chrono::milliseconds stateLockWait{0};
    std::shared_ptr<DriveUse> use;
  };
  std::optional<UnmountJob> beginUnmount();
  static CommandResult runUnmountJob(const UnmountJob& job);
  bool finishUnmount(const UnmountJob& job, const CommandResult& result);
  // The approval watch: after a mount failed because the file system was not allowed yet,
  // the app calls approvalTick() every 3 s while approvalWatching(); each tick retries the
  // mount, for at most 300 ticks. Starting it while it runs does nothing.
  void startApprovalWatch();
  bool approvalWatching() const { return approvalAttempts_.has_value(); }
  void approvalTick();
  // After this machine was signed out from another device: forgets a drive on the account's
  // storage once it is unmounted (a drive elsewhere stays). Files not uploaded yet are moved
  // to "<app> Recovered <date>" in the home folder first, and message() says where; when
  // they cannot be moved, nothing is forgotten.
  void forgetAfterRemoteSignOut();
  // Keeps the quota of a drive on this account's storage equal to the account's; a failed
  // save goes to the system log and changes nothing.
  void followAccount(const drive::Account& account);

  // Storage tools of the command line; each answers one text and whether it did what was
  // asked, and throws nothing.
  ToolAnswer forgetTestDrive();
  ToolAnswer sweepStorage();
  ToolAnswer storageReport();
  ToolAnswer checkStorage();
  // Moves a drive from its own bucket into the account's storage (see MoveMode); prints the
  // plan and progress with `print` and answers the result line.
  ToolAnswer moveToAccount(MoveMode mode);

  // Keeping items and the drive's settings. The item is resolved (links followed) and must lie
  // on the mounted drive; the attribute is set on the resolved path without following a link,
  // so no link leads it out of the drive.
  std::optional<std::string> keep(const std::filesystem::path& item, bool on);
  // The question to ask before keeping a large item, and whether the user went ahead.
  struct KeepQuestion {
    std::string title;
    std::string text;
    std::string got;  // the button that goes ahead; the other one is "Cancel"
  };
  using Confirm = std::function<bool(const KeepQuestion&)>;
  // Keeps each chosen item in order, asking first where its size calls for it; an item that
  // fails puts its name and the reason into message() and the next one goes on. The window
  // layer measures off the main thread where folders may be large; here it is measured inline.
  void keepChosen(const std::vector<std::filesystem::path>& items, const Confirm& confirm);
  enum class SpeedKind { full, gentle, limit };
  struct UploadSpeed {
    SpeedKind kind = SpeedKind::full;
    std::uint64_t megabits = 0;  // for limit
    std::string label() const;
    friend bool operator==(const UploadSpeed&, const UploadSpeed&) = default;
  };
  UploadSpeed uploadSpeed() const;

  // URLs of the app's scheme (dodadoruder://<action>?path=...): the file manager's commands
  // and the app's own windows. "settings", "keep" and "unkeep" act here; the other actions go
  // to the owner set for them and are ignored while none is. Every path is resolved and must
  // lie inside the mounted drive before anyone acts on it; the owners get the resolved path.
  // The earlier-versions window alone gets the path as received: it judges it itself.
  struct UrlOwners {
    std::function<void()> showSettings;
    std::function<void()> showMainWindow;
    std::function<void()> showShared;
    std::function<void()> tray;
    std::function<void()> search;
    // With the "app" value as received; the owner acts only on an app its records name.
    std::function<void(const std::string& app)> bringBack;
    std::function<void(const std::filesystem::path&)> share, shareWith, versions, suggestName, tidy,
        whats;
    // Asks before keeping a large item; none: large items are kept without asking.
    Confirm confirmKeep;
    // Runs the keeping later on the main thread, so the URLs after it are not held up; none:
    // at once.
    std::function<void(std::function<void()>)> later;
  };
  void setUrlOwners(UrlOwners owners) { urlOwners_ = std::move(owners); }
  // Handles one URL; one it does not understand is ignored without a word. Main thread.
  void handleURL(const std::string& url);
  // The item resolved, when it lies inside the mounted drive (the drive's own folder counts
  // only with `folderCounts`).
  std::optional<std::filesystem::path> insideDrive(const std::filesystem::path& item,
                                                   bool folderCounts) const;
  // True when the speed was saved; otherwise message() says why and nothing changed.
  bool setUploadSpeed(const UploadSpeed& speed);
  int cacheBudgetGB() const;
  void setCacheBudget(int gibibytes);
  // Saves the drive's settings (settings.json, which the engine re-reads) with `change` made to
  // them: true when saved; otherwise message() says "<what> could not be saved: …" and nothing
  // changed.
  bool changeSettings(const std::function<void(drive::DriveSettings&)>& change,
                      const std::string& what);

 private:
  void noteRoomLeft();
  void updatePaces();
  void noticeFolderChanges(const std::vector<drive::FolderChange>& changes);
  CommandResult runUnmount(const std::filesystem::path& mountPoint, bool force);
  std::string rescueFolderName() const;
  // After each change of config_: what other threads read of it.
  void noteConfig();

  DriveManagerEnvironment environment_;
  std::filesystem::path stateDir_;
  std::shared_ptr<DriveUse> use_ = std::make_shared<DriveUse>();
  std::optional<drive::DriveConfig> config_;
  // The drive's name as config_ last held it (none: no drive), for every thread.
  mutable std::mutex liveLock_;
  std::optional<std::string> liveName_;  // guarded by liveLock_
  drive::DriveStatus status_;
  bool statusRead_ = false;  // a status.json was decoded at least once
  std::map<std::uint64_t, double> uploadLeft_;
  struct Pace;
  std::map<std::uint64_t, std::shared_ptr<Pace>> paces_;
  std::atomic<bool> mounted_{false};
  bool busy_ = false;
  std::optional<std::string> message_;
  bool needsApproval_ = false;
  bool mountFailed_ = false;
  std::int64_t macFreeBytes_ = 0;
  std::int64_t macTotalBytes_ = 0;
  drive::DriveSettings settings_;
  std::vector<KeptItem> keptItems_;
  std::uint64_t noticedChange_ = 0;
  std::optional<int> approvalAttempts_;  // ticks so far while the watch runs
  UrlOwners urlOwners_;
  // The touches of changed folders, joined before the manager goes.
  struct Looker {
    std::thread thread;
    std::shared_ptr<std::atomic<bool>> done;
  };
  std::vector<Looker> lookers_;
};

}  // namespace brevanto
