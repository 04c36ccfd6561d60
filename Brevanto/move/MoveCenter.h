// The app's controller of storage moves: keeps the move's record in move.json, starts, pauses,
// resumes and clears moves, follows a drive another computer moved, and runs a move's copy
// rounds, switch-over and removal of the old copies. One centre lives for the app's run.
// Every member belongs to the main thread. The run is one thread of the centre: it does the
// stores' work there and touches the centre and its neighbours only through jobs posted to
// the main thread; progress reports are posted and never awaited. Plain C++: the Qt layer
// only calls and shows it.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <exception>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "DriveCore/account/Account.h"
#include "DriveCore/config/DriveConfig.h"
#include "DriveCore/engine/DriveStatus.h"
#include "DriveCore/move/DriveMoveRecord.h"
#include "DriveCore/stores/s3/S3Config.h"

namespace drive {
class BlobStore;
class CancellationToken;
class Clock;
class SecretStore;
}  // namespace drive

namespace brevanto {

class MoveCenter : public std::enable_shared_from_this<MoveCenter> {
 public:
  using Done = std::function<void(const std::exception_ptr&)>;

  static constexpr const char* noDriveText = "No drive is set up on this computer.";

  // What the centre reads of the drive manager and the account centre, and asks of them.
  // Every function is called on the main thread.
  struct Neighbours {
    // DriveManager: config(), status(), mounted(), refreshStatus(), updateConfig() (throws),
    // unmount() and mountDrive() (their answers).
    std::function<std::optional<drive::DriveConfig>()> config;
    std::function<drive::DriveStatus()> status;
    std::function<bool()> mounted;
    std::function<void()> refreshStatus;
    std::function<void(const drive::DriveConfig&)> updateConfig;
    std::function<bool()> unmount;
    std::function<bool()> mountDrive;
    // The same, answering later on the main thread, so the run keeps the main thread free
    // while the unmount program and the mount program work. Empty: the run uses the above.
    std::function<void(std::function<void(bool)>)> unmountLater;
    std::function<void(std::function<void(bool)>)> mountLater;
    // AccountCenter: the stored account; refresh (then runs when it ended, never failing);
    // canUseStorage and useStorage with the storage word ("own", "managed"), ending with the
    // failure or null. Empty account functions act as a signed-out centre.
    std::function<std::optional<drive::Account>()> account;
    std::function<void(std::function<void()> then)> refreshAccount;
    std::function<void(const std::string& word, Done)> canUseStorage;
    std::function<void(const std::string& word, Done)> useStorage;
    // Runs a job on the main thread after the current one (never inline).
    std::function<void(std::function<void()>)> post;
  };

  struct Environment {
    std::filesystem::path stateDir;
    // The check's temporary catalog goes into a private folder made here.
    std::filesystem::path cacheDir;
    std::shared_ptr<const drive::SecretStore> secrets;
    std::shared_ptr<drive::Clock> clock;
    // The service's web site: where the account's storage lives.
    std::string site;
    // The app runs a launch-argument command: no account follows.
    bool commandRun = false;
  };

  static std::shared_ptr<MoveCenter> make(Environment environment, Neighbours neighbours);
  // A centre for the screen renderer: reads and writes no file, runs nothing.
  static std::shared_ptr<MoveCenter> sample(drive::DriveMoveRecord::Kind kind, bool paused,
                                            const std::string& site = "https://brevanto.example");
  // A sample centre's waiting and time-left texts (a live centre ignores this).
  void setSampleTexts(std::optional<std::string> waiting, std::optional<std::string> timeLeft);
  ~MoveCenter();
  MoveCenter(const MoveCenter&) = delete;
  MoveCenter& operator=(const MoveCenter&) = delete;

  // Published state; `changed` (when set) is called on the main thread after any of it changed.
  const std::optional<drive::DriveMoveRecord>& record() const { return record_; }
  bool sheetShown() const { return sheetShown_; }
  void setSheetShown(bool shown);
  const std::optional<std::string>& waiting() const { return waiting_; }
  const std::optional<std::string>& timeLeft() const { return timeLeft_; }
  const std::optional<std::string>& blocked() const { return blocked_; }
  bool isPreview() const { return preview_; }
  std::function<void()> changed;

  // A record is held whose phase is not done.
  bool isMoving() const;
  // Reads move.json once, while no record is held.
  void load();
  // Starts a move of the configured drive into `to`; the destination's bucket keys go to the
  // slot "next". No drive: DriveError(ENOENT); a move under way: DriveError(EBUSY); a keychain
  // failure is thrown with nothing changed.
  void start(drive::DriveMoveRecord::Kind kind, const drive::DriveConfig::Backend& to,
             const std::optional<drive::S3Credentials>& keys, std::optional<std::uint64_t> quota);
  // Points this computer's drive at the store another computer moved it to, copying nothing.
  // Blocks on the store while it reads the head. The head must open with this drive's key,
  // else "Your drive is not in that storage." and nothing changes. A failure after the drive
  // left the file manager puts the old keys back and mounts it again before it is thrown.
  void follow(const drive::DriveConfig::Backend& to,
              const std::optional<drive::S3Credentials>& keys, std::optional<std::uint64_t> quota);
  // After every account the account centre stores: a drive in a bucket follows an account that
  // may use the account's storage into it, unless it does not fit.
  void accountChanged(const drive::Account& account);
  // At launch, first of the services: an unfinished move that is not paused runs on.
  void resumeAtLaunch();
  void pause();
  void resume();
  void dismiss();

  // The run's thread is working (for tests and the shell's shutdown).
  bool running() const { return static_cast<bool>(run_); }

  // The record is published; written to move.json when forced or 3 s after the last write.
  void save(const drive::DriveMoveRecord& record, bool force);

  // The hex ids of the contents the local catalog still uploads; empty on any failure.
  static std::set<std::string> pendingUploadContentIDs(const std::filesystem::path& stateDir);
  // Whether the destination's bucket keys already left the slot "next" (a switch cut short
  // after moving them). Only a missing item counts; another keychain failure is thrown.
  static bool keysAlreadyMoved(const drive::DriveMoveRecord& record, const std::string& driveID,
                               const drive::SecretStore& secrets);
  // Puts the keychain items back as they were before the key switch; never fails.
  static void undoKeySwitch(const drive::SecretStore& secrets, const std::string& driveID,
                            bool fromBucket, bool toBucket);
  // Rebuilds the catalog from `store` into a private folder under `cacheDir` (always
  // removed) and makes sure each content its files use has a piece there, unless exempt.
  // StoreMove::Problem::missing names the first missing one.
  static void checkNewStore(drive::BlobStore& store, const std::string& driveID,
                            const std::set<std::string>& exempt,
                            const drive::SecretStore& secrets,
                            const std::filesystem::path& cacheDir);

  // The pausing refusal an error carries: an AccountRefusal denied, signed-out or
  // signed-out-remotely, or the account storage's 401 naming one of those.
  static std::exception_ptr pausingRefusal(const std::exception_ptr& error);
  // The transport failed to reach any server.
  static bool isOffline(const std::exception_ptr& error);
  // The retry delay after `failures` failures in a row: 20, 40, 80, 160, then 300 s.
  static std::chrono::seconds retryDelay(int failures);

 private:
  struct Run;
  MoveCenter(Environment environment, Neighbours neighbours);
  void run();
  void stopRun();
  // The run's loop ended by itself: it no longer counts as the run task.
  void runEnded(const Run* run);
  void publish();
  void copied(std::uint64_t done, std::uint64_t total);
  void removalProgress(std::int64_t base, std::int64_t done, std::int64_t total);

  Environment environment_;
  Neighbours neighbours_;
  std::optional<drive::DriveMoveRecord> record_;
  bool sheetShown_ = false;
  std::optional<std::string> waiting_;
  std::optional<std::string> timeLeft_;
  std::optional<std::string> blocked_;
  int failures_ = 0;
  std::chrono::steady_clock::time_point runStarted_;
  std::uint64_t doneAtStart_ = 0;
  std::optional<std::chrono::steady_clock::time_point> lastSaved_;
  bool preview_ = false;
  bool loaded_ = false;
  std::shared_ptr<Run> run_;
  // Runs cancelled but still ending; joined when the centre goes.
  std::vector<std::shared_ptr<Run>> ending_;
};

// "a folder on this computer", "<bucket> on <provider>", "<app> Storage".
std::string placeName(const drive::DriveConfig::Backend& backend);

}  // namespace brevanto
