// Setting up a drive (new, or opened with its recovery code), mounting and unmounting it
// through the FUSE program, and what the account's changes do to it (a sign-out elsewhere takes
// away a drive on the account's storage, a new quota its size).
#include <syslog.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <ctime>

#include "Brevanto/manager/AppHelpers.h"
#include "Brevanto/manager/DriveManager.h"
#include "Brevanto/manager/DriveManagerDetail.h"
#include "Brevanto/manager/MountTable.h"
#include "Brevanto/manager/UnsavedCopies.h"
#include "DriveCore/account/Account.h"
#include "DriveCore/common/Errors.h"
#include "DriveCore/common/Uuid.h"
#include "DriveCore/config/DriveIdentity.h"
#include "DriveCore/config/DriveSecrets.h"
#include "DriveCore/engine/Drive.h"
#include "DriveCore/keys/MasterKey.h"
#include "DriveCore/platform/Clock.h"
#include "DriveCore/platform/FileSystem.h"
#include "DriveCore/stores/BlobStore.h"
#include "DriveCore/stores/StorageProblemText.h"
#include "DriveCore/stores/account/AccountStorageConfig.h"
#include "DriveCore/stores/s3/S3Config.h"

namespace brevanto {

namespace fs = std::filesystem;

using detail::errorText;
using detail::kDefaultCacheBudget;
using detail::lockStateDir;

namespace {

constexpr std::uint64_t kDefaultQuota = 1099511627776ULL;
// An eject that could not publish (offline, the store failing): the person ejected to go to
// another computer, which must not be taken for up to date.
constexpr const char* kEjectedUnpublished =
    "Your drive was ejected before its latest changes reached your other computers. They "
    "will get them once the drive is mounted again on this computer.";

std::string withBars(std::string text) {
  std::string out;
  for (char c : text) {
    if (c == '\n')
      out += " | ";
    else
      out += c;
  }
  return out;
}

}  // namespace

fs::path DriveManager::mountPoint() const {
  std::string name = volumeName();
  // The name becomes one path component. config.json refuses other names when it is read;
  // this guards every other source alike.
  if (name.empty() || name == "." || name == ".." || name.find('/') != std::string::npos ||
      name.find('\0') != std::string::npos)
    name = appDisplayName();
  std::string lower = name;
  std::transform(lower.begin(), lower.end(), lower.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  const bool endsInDrive = lower.size() >= 5 && lower.compare(lower.size() - 5, 5, "drive") == 0;
  const std::string base = endsInDrive ? name : name + " Drive";
  const fs::path home = environment_.places.home();
  const std::vector<fs::path> candidates = {home / base, home / (base + " 2"),
                                            home / (base + " 3")};
  for (const fs::path& candidate : candidates)
    if (environment_.mounts->isDriveMounted(candidate)) return candidate;
  if (environment_.mounts->isDriveMounted(home / name)) return home / name;
  for (const fs::path& candidate : candidates)
    if (isMountPointFree(candidate)) return candidate;
  return candidates[2];
}

std::string DriveManager::setUpDrive(const std::string& name,
                                     const drive::DriveConfig::Backend& backend,
                                     const std::optional<drive::S3Credentials>& credentials,
                                     std::optional<std::uint64_t> quota) {
  if (config_) throw drive::DriveError(EEXIST, "A drive is already set up");
  drive::checkVolumeName(name, "volumeName");
  drive::DriveConfig config(drive::newUUIDString(), name, backend, kDefaultCacheBudget,
                            quota.value_or(kDefaultQuota));
  const drive::MasterKey key = drive::MasterKey::generate();
  const drive::DriveSecrets secrets(*environment_.secrets, config.driveID);
  secrets.setMasterKey(key);
  if (credentials) secrets.setS3Credentials(*credentials);
  config.save(stateDir_);
  config_ = config;
  noteConfig();
  return std::string(key.recoveryCode().view());
}

void DriveManager::openWithRecoveryCode(const std::string& name,
                                        const drive::DriveConfig::Backend& backend,
                                        const std::optional<drive::S3Credentials>& credentials,
                                        const std::string& recoveryCode,
                                        std::optional<std::uint64_t> quota) {
  if (config_) throw drive::DriveError(EEXIST, "A drive is already set up");
  adoptOpenedDrive(restoreWithRecoveryCode(name, backend, credentials, recoveryCode, quota));
}

drive::DriveConfig DriveManager::restoreWithRecoveryCode(
    const std::string& name, const drive::DriveConfig::Backend& backend,
    const std::optional<drive::S3Credentials>& credentials, const std::string& recoveryCode,
    std::optional<std::uint64_t> quota) const {
  const fs::path configFile = stateDir_ / drive::DriveConfig::fileName;
  const auto refuseIfSetUp = [&] {
    std::error_code ignored;
    if (fs::exists(configFile, ignored))
      throw drive::DriveError(EEXIST, "A drive is already set up");
  };
  refuseIfSetUp();
  const drive::MasterKey key = drive::MasterKey::fromRecoveryCode(recoveryCode);
  drive::checkVolumeName(name, "volumeName");
  drive::DriveConfig config(drive::newUUIDString(), name, backend, kDefaultCacheBudget,
                            quota.value_or(kDefaultQuota));
  // Whatever fails after the first key is stored takes the stored parts with it: a drive
  // that did not open leaves no secrets, no catalog and no config.json behind.
  const drive::DriveSecrets secrets(*environment_.secrets, config.driveID);
  auto undo = [&] {
    try {
      secrets.removeAll();
    } catch (const std::exception&) {
      // The error that stopped the opening is the one to report.
    }
    std::error_code ignored;
    for (const char* database : {"catalog.sqlite", "base.sqlite", "incoming.tmp"})
      for (const char* suffix : {"", "-wal", "-shm", "-journal"})
        fs::remove(stateDir_ / (std::string(database) + suffix), ignored);
  };
  try {
    secrets.setMasterKey(key);
    if (credentials) secrets.setS3Credentials(*credentials);
    const auto store = config.makeStore(stateDir_, environment_.secrets);
    environment_.restoreCatalog(stateDir_, *store, key);
    // Another drive set up while the catalog came down keeps its config.json.
    refuseIfSetUp();
    config.save(stateDir_);
  } catch (...) {
    undo();
    throw;
  }
  return config;
}

void DriveManager::adoptOpenedDrive(const drive::DriveConfig& config) {
  if (config_ && config_->driveID != config.driveID)
    throw drive::DriveError(EEXIST, "A drive is already set up");
  config_ = config;
  noteConfig();
}

bool DriveManager::mountDrive() {
  bool answer = false;
  const auto job = beginMount(answer);
  if (!job) return answer;
  return finishMount(*job, runMount(*job));
}

std::optional<DriveManager::MountJob> DriveManager::beginMount(bool& answer) {
  answer = false;
  if (!config_ || busy_) return std::nullopt;
  if (environment_.mounts->isDriveMounted(mountPoint())) {
    mounted_ = true;
    answer = true;
    return std::nullopt;
  }
  busy_ = true;
  message_.reset();
  return MountJob{mountPoint(), stateDir_, environment_.mountProgram, environment_.processes};
}

DriveManager::MountRun DriveManager::runMount(const MountJob& job) {
  MountRun run;
  if (!isMountPointFree(job.point)) {
    run.refusal = job.point.string() + " already has files in it, so the drive was not put there.";
    return run;
  }
  std::error_code error;
  fs::create_directories(job.point, error);
  if (error) {
    run.refusal = "Could not create " + job.point.string() + ": " + error.message();
    return run;
  }
  run.result = job.processes->run(job.program, {job.stateDir.string(), job.point.string()});
  return run;
}

bool DriveManager::finishMount(const MountJob& job, const MountRun& run) {
  const fs::path& point = job.point;
  if (run.refusal) {
    message_ = run.refusal;
    busy_ = false;
    return false;
  }
  const CommandResult& result = run.result;
  refreshStatus();
  if (mounted_) {
    needsApproval_ = false;
    mountFailed_ = false;
    approvalAttempts_.reset();
    busy_ = false;
    return true;
  }
  // A program that reported success without a mount in place failed all the same.
  ::rmdir(point.c_str());
  std::string output = result.output;
  if (result.status == 0 && output.empty())
    output = "the mount program reported success, but nothing is mounted at " + point.string();
  environment_.print("mount failed (" + std::to_string(result.status) + "): " + withBars(output));
  const MountFailure failure = mountFailureText(output);
  needsApproval_ = failure.needsApproval;
  mountFailed_ = !failure.needsApproval;
  message_ = failure.text;
  if (failure.needsApproval) startApprovalWatch();
  busy_ = false;
  return false;
}

void DriveManager::startApprovalWatch() {
  if (!approvalAttempts_) approvalAttempts_ = 0;
}

void DriveManager::approvalTick() {
  if (!approvalAttempts_) return;
  if (!needsApproval_ || mounted_) {
    approvalAttempts_.reset();
    return;
  }
  if (++*approvalAttempts_ > 300) {
    approvalAttempts_.reset();
    return;
  }
  if (busy_) return;
  if (mountDrive()) approvalAttempts_.reset();
}

namespace {

CommandResult runUnmountProgram(Processes& processes, const fs::path& point, bool force) {
  if (::geteuid() == 0)
    return processes.run("/usr/bin/umount", force
                                                ? std::vector<std::string>{"-f", point.string()}
                                                : std::vector<std::string>{point.string()});
  return processes.run("/usr/bin/fusermount3",
                       force ? std::vector<std::string>{"-u", "-z", point.string()}
                             : std::vector<std::string>{"-u", point.string()});
}

}  // namespace

CommandResult DriveManager::runUnmount(const fs::path& point, bool force) {
  return runUnmountProgram(*environment_.processes, point, force);
}

bool DriveManager::unmount() {
  const auto job = beginUnmount();
  if (!job) return false;
  return finishUnmount(*job, runUnmountJob(*job));
}

std::optional<DriveManager::UnmountJob> DriveManager::beginUnmount() {
  if (busy_) return std::nullopt;
  busy_ = true;
  message_.reset();
  return UnmountJob{mountPoint(), stateDir_, environment_.processes, environment_.stateLockWait,
                    use_};
}

CommandResult DriveManager::runUnmountJob(const UnmountJob& job) {
  // The app's own indexes stop reading first: a document they have open makes the drive busy.
  std::optional<DriveUse::Closing> closing;
  if (job.use) closing.emplace(job.use->close());
  CommandResult result = runUnmountProgram(*job.processes, job.point, false);
  // The next mount (or a removal of the drive) must not meet the last program still flushing.
  if (result.status == 0) lockStateDir(job.stateDir, job.stateLockWait);
  return result;
}

bool DriveManager::finishUnmount(const UnmountJob& job, const CommandResult& result) {
  refreshStatus();
  if (result.status != 0 && mounted_) {
    if (!result.output.empty()) environment_.print("unmount failed: " + withBars(result.output));
    message_ =
        "Your drive is in use, so it wasn\u2019t ejected. Close files and apps that use it, then "
        "try again.";
    busy_ = false;
    return false;
  }
  ::rmdir(job.point.c_str());
  // Gone already though the program failed: its last flush may still be under way.
  if (result.status != 0) lockStateDir(job.stateDir, job.stateLockWait);
  // The mount program's last status says whether its last changes went out before it ended.
  refreshStatus();
  if (status_.unpublished.value_or(false)) message_ = kEjectedUnpublished;
  busy_ = false;
  return true;
}

void DriveManager::forgetAfterRemoteSignOut() {
  if (!config_) return;
  // Only a drive on the account's storage goes with the account: the user's own bucket and
  // a local folder are not the account's to take away.
  if (!std::holds_alternative<drive::AccountStorageConfig>(config_->backend)) return;
  environment_.print("signed out from another device: forgetting the drive on this computer");
  if (mounted_) {
    runUnmount(mountPoint(), true);
    refreshStatus();
    // A volume that is still there keeps its engine writing into the state directory.
    if (mounted_) return;
  }
  // A mount program that still holds the state directory still writes into it.
  const auto held = lockStateDir(stateDir_, environment_.stateLockWait);
  if (!held) return;
  // Files that were never uploaded exist nowhere else: they leave the state directory before
  // it goes, and when that fails nothing goes (signing in again uploads them).
  std::optional<RescuedCopies> rescued;
  try {
    rescued = rescueUnsavedCopies(
        stateDir_, environment_.places.home(), rescueFolderName(),
        environment_.fileSystem ? *environment_.fileSystem : drive::FileSystem::standard());
  } catch (const std::exception& error) {
    environment_.print("files not uploaded yet could not be moved out of the drive: " +
                       errorText(error));
    message_ =
        "This computer was signed out from another of your devices. Your drive stays on this "
        "computer because files it had not uploaded yet could not be moved out of it: " +
        errorText(error);
    return;
  }
  if (rescued)
    environment_.print("files not uploaded yet (" + std::to_string(rescued->files) +
                       ") were moved to " + rescued->folder.string());
  try {
    drive::DriveSecrets(*environment_.secrets, config_->driveID).removeAll();
  } catch (const std::exception&) {
    // The drive is forgotten whatever the keychain says; a leftover item names no drive.
  }
  std::error_code error;
  for (fs::directory_iterator entries(stateDir_, error), end; !error && entries != end;
       entries.increment(error)) {
    std::error_code removeError;
    fs::remove_all(entries->path(), removeError);
  }
  config_.reset();
  noteConfig();
  refreshStatus();
  message_ =
      "This computer was signed out from another of your devices, so your drive was removed from "
      "it. Everything it had uploaded is safe in the cloud.";
  if (rescued)
    *message_ += " Files it had not uploaded yet were moved to \u201c" + rescued->folder.string() +
                 "\u201d.";
}

std::string DriveManager::rescueFolderName() const {
  const std::time_t seconds =
      static_cast<std::time_t>(environment_.clock->wallNanoseconds() / 1000000000);
  std::tm local{};
  ::localtime_r(&seconds, &local);
  char day[16];
  std::strftime(day, sizeof day, "%Y-%m-%d", &local);
  return appDisplayName() + " Recovered " + day;
}

void DriveManager::followAccount(const drive::Account& account) {
  if (!config_) return;
  const auto* storage = std::get_if<drive::AccountStorageConfig>(&config_->backend);
  if (!storage || storage->accountID != account.id || account.quotaBytes < 1 ||
      static_cast<std::uint64_t>(account.quotaBytes) == config_->quotaBytes)
    return;
  drive::DriveConfig next = *config_;
  next.quotaBytes = static_cast<std::uint64_t>(account.quotaBytes);
  try {
    next.save(stateDir_);
    config_ = next;
    noteConfig();
  } catch (const std::exception& error) {
    syslog(LOG_ERR, "the drive's size was not updated: %s", errorText(error).c_str());
  }
}

}  // namespace brevanto
