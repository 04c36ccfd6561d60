#include "Brevanto/manager/DriveManager.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/statvfs.h>
#include <sys/xattr.h>
#include <syslog.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <ctime>
#include <fstream>
#include <nlohmann/json.hpp>
#include <set>
#include <sstream>

#include "Brevanto/manager/AppHelpers.h"
#include "Brevanto/manager/MountTable.h"
#include "Brevanto/manager/StorageConnectionTest.h"
#include "Brevanto/manager/UnreferencedContents.h"
#include "Brevanto/manager/UnsavedCopies.h"
#include "DriveCore/account/Account.h"
#include "DriveCore/common/Errors.h"
#include "DriveCore/common/Uuid.h"
#include "DriveCore/config/DriveIdentity.h"
#include "DriveCore/config/DriveSecrets.h"
#include "DriveCore/engine/Drive.h"
#include "DriveCore/files/KeepCheck.h"
#include "DriveCore/keys/MasterKey.h"
#include "DriveCore/platform/Clock.h"
#include "DriveCore/platform/FileSystem.h"
#include "DriveCore/platform/SecretStore.h"
#include "DriveCore/platform/Siblings.h"
#include "DriveCore/platform/UniqueFd.h"
#include "DriveCore/sqlite/SQLiteDB.h"
#include "DriveCore/stores/BlobStore.h"
#include "DriveCore/stores/ScratchFile.h"
#include "DriveCore/stores/StorageProblemText.h"
#include "DriveCore/stores/s3/S3Config.h"

namespace brevanto {

namespace fs = std::filesystem;

namespace {

constexpr std::uint64_t kGiB = 1073741824;
constexpr std::uint64_t kDefaultCacheBudget = 2 * kGiB;
constexpr std::uint64_t kDefaultQuota = 1099511627776ULL;
constexpr const char* kLookAgainMarker = "._tessaly-look-again";
// An eject that could not publish (offline, the store failing): the person ejected to go to
// another computer, which must not be taken for up to date.
constexpr const char* kEjectedUnpublished =
    "Your drive was ejected before its latest changes reached your other computers. They "
    "will get them once the drive is mounted again on this computer.";
// How many pages of a listing a look for one object takes before it gives up with an error.
constexpr int kLookPages = 10;

std::mutex roomLeftLock;
std::optional<std::uint64_t> roomLeftValue;  // guarded by roomLeftLock

std::optional<std::string> readSmallFile(const fs::path& path) {
  std::ifstream file(path, std::ios::binary);
  if (!file) return std::nullopt;
  std::stringstream text;
  text << file.rdbuf();
  if (file.bad()) return std::nullopt;
  return text.str();
}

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

std::string errorText(const std::exception& error) {
  if (auto* driveError = dynamic_cast<const drive::DriveError*>(&error))
    return driveError->message().empty() ? std::strerror(driveError->code())
                                         : driveError->message();
  if (auto* blobError = dynamic_cast<const drive::BlobError*>(&error)) {
    if (blobError->kind() == drive::BlobError::Kind::http)
      return "the storage answered " + std::to_string(blobError->status()) +
             (blobError->body().empty() ? "" : ": " + blobError->body());
    if (blobError->isNotFound()) return blobError->text() + " is not in the storage";
    return blobError->text();
  }
  return error.what();
}

// Touches one changed folder: walks the relative path one component at a time without
// following links (a name the engine reported is never trusted to stay inside the drive),
// creates the marker only if it is not there, and unlinks only the marker it created.
void touchFolder(const fs::path& mountPoint, const std::string& relative) {
  drive::UniqueFd folder(::open(mountPoint.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!folder) return;
  std::stringstream parts(relative);
  std::string part;
  while (std::getline(parts, part, '/')) {
    if (part.empty() || part == ".") continue;
    if (part == "..") return;
    drive::UniqueFd next(
        ::openat(folder.get(), part.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (!next) return;
    folder = std::move(next);
  }
  drive::UniqueFd marker(::openat(folder.get(), kLookAgainMarker,
                                  O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
  if (!marker) return;
  marker = drive::UniqueFd();
  ::unlinkat(folder.get(), kLookAgainMarker, 0);
}

// The mount program holds an exclusive flock on the state directory for the mount's life and
// lets go only after its last flush, a few seconds after the kernel's unmount returned. Waits
// up to `wait` for it; gives the descriptor holding the lock, or none while a mount program
// still holds it. A missing state directory is free (nothing can hold it).
std::optional<drive::UniqueFd> lockStateDir(const fs::path& stateDir,
                                            std::chrono::milliseconds wait) {
  drive::UniqueFd folder(::open(stateDir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!folder)
    return errno == ENOENT ? std::optional<drive::UniqueFd>(drive::UniqueFd()) : std::nullopt;
  const auto deadline = std::chrono::steady_clock::now() + wait;
  while (::flock(folder.get(), LOCK_EX | LOCK_NB) != 0) {
    if ((errno != EWOULDBLOCK && errno != EINTR) || std::chrono::steady_clock::now() > deadline)
      return std::nullopt;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  return folder;
}

}  // namespace

// The rate of one upload over the last 20 s, measured over at least 4 s.
struct DriveManager::Pace {
  using TimePoint = drive::Clock::TimePoint;
  std::vector<std::pair<std::uint64_t, TimePoint>> samples;

  void note(std::uint64_t sent, TimePoint at) {
    if (!samples.empty() && (sent < samples.back().first || at < samples.back().second))
      samples.clear();
    samples.emplace_back(sent, at);
    while (samples.size() > 2 && at - samples[1].second >= std::chrono::seconds(20))
      samples.erase(samples.begin());
  }

  std::optional<double> secondsLeft(std::uint64_t remaining) const {
    if (remaining == 0 || samples.empty()) return std::nullopt;
    const auto& [firstBytes, firstTime] = samples.front();
    const auto& [lastBytes, lastTime] = samples.back();
    const double span = std::chrono::duration<double>(lastTime - firstTime).count();
    if (span < 4.0 || lastBytes <= firstBytes) return std::nullopt;
    return static_cast<double>(remaining) / (static_cast<double>(lastBytes - firstBytes) / span);
  }
};

DriveManagerEnvironment DriveManagerEnvironment::standard(const fs::path& appBinary) {
  DriveManagerEnvironment environment(drive::Places::fromEnvironment());
  environment.secrets = drive::DriveIdentity::secrets();
  environment.processes = std::make_shared<SystemProcesses>();
  environment.mounts = std::make_shared<ProcMountTable>();
  environment.clock = drive::Clock::system();
  // Tests point the app at another build's mount program.
  const char* chosen = std::getenv("BREVANTO_MOUNT_PROGRAM");
  environment.mountProgram =
      chosen && *chosen ? std::string(chosen)
                        : drive::siblingPath(drive::Sibling::mountProgram, appBinary).string();
  environment.print = &printLine;
  environment.site = serviceSite();
  return environment;
}

DriveManager::DriveManager(DriveManagerEnvironment environment)
    : environment_(std::move(environment)), stateDir_(environment_.places.stateDir()) {
  if (!environment_.print) environment_.print = &printLine;
  if (!environment_.clock) environment_.clock = drive::Clock::system();
  if (!environment_.restoreCatalog)
    environment_.restoreCatalog = [](const fs::path& stateDir, drive::BlobStore& store,
                                     const drive::MasterKey& key) {
      drive::Drive::restoreCatalog(stateDir.string(), store, key);
    };
  try {
    config_ = drive::DriveConfig::load(stateDir_);
  } catch (const std::exception&) {
    // No drive on this machine yet, or a file that cannot be read: nothing is set up.
  }
  noteConfig();
  if (auto loaded = drive::DriveSettings::load(stateDir_.string())) settings_ = *loaded;
  refreshStatus();
}

DriveManager::~DriveManager() {
  for (Looker& looker : lookers_) looker.thread.join();
}

bool DriveManager::ownStorage() const {
  return config_ && std::holds_alternative<drive::S3Config>(config_->backend);
}

drive::SecretString DriveManager::recoveryCode() const {
  if (!config_) throw drive::DriveError::notFound();
  return drive::DriveSecrets(*environment_.secrets, config_->driveID).masterKey().recoveryCode();
}

void DriveManager::updateConfig(const drive::DriveConfig& config) {
  if (!config_ || config.driveID != config_->driveID)
    throw drive::DriveError(EINVAL, "That is not this drive's settings");
  config.save(stateDir_);
  config_ = config;
  noteConfig();
}

bool DriveManager::hasDrive() const {
  std::lock_guard<std::mutex> held(liveLock_);
  return liveName_.has_value();
}

std::string DriveManager::volumeName() const {
  std::lock_guard<std::mutex> held(liveLock_);
  return liveName_.value_or(appDisplayName());
}

void DriveManager::noteConfig() {
  std::lock_guard<std::mutex> held(liveLock_);
  liveName_ = config_ ? std::optional<std::string>(config_->volumeName) : std::nullopt;
}

std::optional<std::uint64_t> DriveManager::roomLeft() {
  std::lock_guard<std::mutex> guard(roomLeftLock);
  return roomLeftValue;
}

void DriveManager::noteRoomLeft() {
  std::optional<std::uint64_t> room;
  if (status_.quotaBytes != 0)
    room = status_.usedBytes < status_.quotaBytes ? status_.quotaBytes - status_.usedBytes : 0;
  std::lock_guard<std::mutex> guard(roomLeftLock);
  roomLeftValue = room;
}

void DriveManager::refreshStatus() {
  mounted_ = environment_.mounts->isDriveMounted(mountPoint());
  if (auto text = readSmallFile(stateDir_ / "status.json")) {
    auto decoded = drive::DriveStatus::decode(*text);
    if (decoded) statusRead_ = true;
    if (decoded && !(*decoded == status_)) {
      status_ = *decoded;
      noteRoomLeft();
    }
    updatePaces();
    if (mounted_)
      noticeFolderChanges(status_.folderChanges.value_or(std::vector<drive::FolderChange>{}));
  }

  std::vector<KeptItem> kept;
  if (auto text = readSmallFile(stateDir_ / "pins.json")) {
    try {
      for (const auto& entry : nlohmann::json::parse(*text))
        kept.push_back(KeptItem{entry.at("id").get<std::uint64_t>(),
                                entry.at("path").get<std::string>(),
                                entry.at("remaining").get<std::uint64_t>()});
    } catch (const std::exception&) {
      kept.clear();  // a list that cannot be read keeps nothing
    }
  }
  if (kept != keptItems_) keptItems_ = std::move(kept);

  struct statvfs volume {};
  if (::statvfs(environment_.places.home().c_str(), &volume) == 0) {
    macFreeBytes_ = static_cast<std::int64_t>(volume.f_bavail * volume.f_frsize);
    macTotalBytes_ = static_cast<std::int64_t>(volume.f_blocks * volume.f_frsize);
  }
}

void DriveManager::updatePaces() {
  const auto now = environment_.clock->now();
  std::map<std::uint64_t, std::shared_ptr<Pace>> paces;
  std::map<std::uint64_t, double> estimates;
  for (const drive::UploadStatus& upload : status_.uploading) {
    const std::uint64_t sent = std::min(upload.uploaded, upload.size);
    auto found = paces_.find(upload.id);
    auto pace = found != paces_.end() ? found->second : std::make_shared<Pace>();
    pace->note(sent, now);
    paces[upload.id] = pace;
    if (auto left = pace->secondsLeft(upload.size - sent)) estimates[upload.id] = *left;
  }
  paces_ = std::move(paces);
  if (estimates != uploadLeft_) uploadLeft_ = std::move(estimates);
}

void DriveManager::noticeFolderChanges(const std::vector<drive::FolderChange>& changes) {
  std::set<std::string> paths;
  std::uint64_t highest = noticedChange_;
  for (const drive::FolderChange& change : changes) {
    if (change.serial <= noticedChange_) continue;
    highest = std::max(highest, change.serial);
    paths.insert(change.path);
  }
  if (paths.empty()) return;
  noticedChange_ = highest;
  // Touching goes through the volume and may wait on the engine: off the main thread.
  // Finished touches are joined here, so the list stays short over the app's life.
  std::erase_if(lookers_, [](Looker& looker) {
    if (!looker.done->load()) return false;
    looker.thread.join();
    return true;
  });
  auto done = std::make_shared<std::atomic<bool>>(false);
  std::thread thread([mountPoint = mountPoint(), paths = std::move(paths), done] {
    for (const std::string& path : paths) touchFolder(mountPoint, path);
    done->store(true);
  });
  lookers_.push_back(Looker{std::move(thread), std::move(done)});
}

// ---- setting up and mounting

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
  return UnmountJob{mountPoint(), stateDir_, environment_.processes, environment_.stateLockWait};
}

CommandResult DriveManager::runUnmountJob(const UnmountJob& job) {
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

// ---- storage tools

ToolAnswer DriveManager::forgetTestDrive() {
  if (!config_) return ToolAnswer::notDone("no drive is set up");
  if (!std::holds_alternative<drive::DriveConfig::Local>(config_->backend))
    return ToolAnswer::notDone("refused: this drive stores its data in a bucket");
  mountDrive();
  const fs::path point = mountPoint();
  if (environment_.mounts->isDriveMounted(point)) {
    std::size_t visible = 0;
    std::error_code error;
    for (fs::directory_iterator entries(point, error), end; !error && entries != end;
         entries.increment(error)) {
      const std::string name = entries->path().filename().string();
      if (name.rfind('.', 0) == 0) continue;
      // The volume always shows the engine's trash folder; only what lies in it is the
      // user's.
      std::error_code trashError;
      if (name == drive::Drive::trashFolderName && fs::is_empty(entries->path(), trashError) &&
          !trashError)
        continue;
      ++visible;
    }
    if (error) {
      // A listing that fails proves nothing about the drive's items: keep everything.
      return ToolAnswer::notDone("refused: the drive's items could not be counted");
    }
    if (visible != 0)
      return ToolAnswer::notDone("refused: the drive still has " + std::to_string(visible) +
                                 " item(s) in it");
    if (!unmount()) return ToolAnswer::notDone("refused: the drive could not be ejected");
  } else {
    // Without a mount the count comes from the engine's last status; none read means the
    // count is unknown, and a key that may still open files is never deleted on a guess.
    if (!statusRead_) return ToolAnswer::notDone("refused: the drive's items could not be counted");
    if (status_.itemCount != 0) return ToolAnswer::notDone("refused: the drive is not empty");
  }
  // No mount program may still hold the state directory while it goes, nor take it meanwhile.
  const auto held = lockStateDir(stateDir_, environment_.stateLockWait);
  if (!held) return ToolAnswer::notDone("refused: the drive could not be ejected");
  try {
    drive::DriveSecrets(*environment_.secrets, config_->driveID).removeAll();
  } catch (const std::exception&) {
    // The state directory goes all the same; a leftover item names no drive.
  }
  std::error_code error;
  fs::remove_all(stateDir_, error);
  if (error)
    return ToolAnswer::notDone("could not remove " + stateDir_.string() + ": " + error.message());
  config_.reset();
  noteConfig();
  status_ = drive::DriveStatus();
  statusRead_ = false;
  noteRoomLeft();
  return ToolAnswer::done("test drive removed");
}

ToolAnswer DriveManager::sweepStorage() {
  if (!config_) return ToolAnswer::notDone("no drive is set up");
  refreshStatus();
  if (status_.pending != 0 || !status_.uploading.empty())
    return ToolAnswer::notDone("refused: files are still uploading");
  if (status_.devices && status_.devices->size() >= 2)
    return ToolAnswer::notDone("refused: more than one computer uses this drive");
  // A running engine may be between putting an upload's chunks and recording them; with the
  // state directory held, none runs, and every unfinished upload is in the catalog.
  const auto held = lockStateDir(stateDir_, environment_.stateLockWait);
  if (!held) return ToolAnswer::notDone("refused: eject the drive first");
  try {
    const auto store = config_->makeStore(stateDir_, environment_.secrets);
    // A published catalog may name contents this Mac's catalog has not merged; only a
    // catalog that has merged the head could tell, so any head refuses.
    if (drive::firstListed(*store, "catalog/", kLookPages,
                           [](const drive::BlobInfo&) { return true; }))
      return ToolAnswer::notDone(
          "refused: the storage holds changes this computer has not merged yet");
    const UnreferencedContents contents = unreferencedContents(stateDir_, *store);
    if (contents.objects() == 0) return ToolAnswer::done("nothing to remove");
    contents.forEachKeys([&](std::vector<std::string>& keys) { store->deleteMany(keys); });
    return ToolAnswer::done("removed " + std::to_string(contents.contents()) + " contents (" +
                            std::to_string(contents.objects()) + " objects, " +
                            std::to_string(contents.bytes()) + " bytes)");
  } catch (const std::exception& error) {
    return ToolAnswer::notDone("could not clean the storage: " + drive::storageProblemText(error));
  }
}

ToolAnswer DriveManager::storageReport() {
  if (!config_) return ToolAnswer::notDone("no drive is set up");
  try {
    const auto store = config_->makeStore(stateDir_, environment_.secrets);
    // Counted as the listing passes; what must be whole before it can be told (which contents
    // there are, the objects outside them) goes into a scratch file, not memory.
    drive::ScratchFile file(stateDir_);
    drive::SQLiteDB& db = file.db();
    db.exec(
        "CREATE TABLE contents (id TEXT PRIMARY KEY) WITHOUT ROWID;"
        "CREATE TABLE others (n INTEGER PRIMARY KEY, key TEXT NOT NULL, size INTEGER NOT NULL)");
    std::uint64_t objects = 0, chunks = 0, chunkBytes = 0, contents = 0;
    drive::walkListing(
        *store, "", drive::Keeping::objects, [&](std::vector<drive::BlobInfo>& page) {
          db.transaction([&] {
            for (const drive::BlobInfo& info : page) {
              ++objects;
              const std::string id = chunkContentID(info.key);
              if (!id.empty()) {
                ++chunks;
                chunkBytes += info.size;
                contents += db.run("INSERT OR IGNORE INTO contents (id) VALUES (?)", {id});
              } else {
                db.run("INSERT INTO others (key, size) VALUES (?, ?)",
                       {info.key, static_cast<std::int64_t>(info.size)});
              }
            }
          });
        });
    std::string others;
    db.forEach("SELECT key, size FROM others ORDER BY n", {}, [&](sqlite3_stmt* row) {
      if (!others.empty()) others += ", ";
      others += drive::SQLiteDB::columnText(row, 0) + " (" +
                std::to_string(static_cast<std::uint64_t>(drive::SQLiteDB::columnInt(row, 1))) +
                " bytes)";
    });
    const UnreferencedContents unreferenced = unreferencedContents(stateDir_, *store);
    return ToolAnswer::done(
        "objects: " + std::to_string(objects) + "\nchunks: " + std::to_string(chunks) + " in " +
        std::to_string(contents) + " contents, " + std::to_string(chunkBytes) +
        " bytes\nother:" + (others.empty() ? "" : " " + others) +
        "\nnot referred to by the catalog: " + std::to_string(unreferenced.contents()) +
        " contents, " + std::to_string(unreferenced.bytes()) + " bytes");
  } catch (const std::exception& error) {
    // Worded as the storage problem it is: wrong settings must read as such, not as raw
    // answers of the server.
    return ToolAnswer::notDone("could not read the storage: " + drive::storageProblemText(error));
  }
}

ToolAnswer DriveManager::checkStorage() {
  if (!config_ || !std::holds_alternative<drive::S3Config>(config_->backend))
    return ToolAnswer::notDone("this drive is not stored in a bucket");
  try {
    const drive::S3Credentials credentials =
        drive::DriveSecrets(*environment_.secrets, config_->driveID).s3Credentials();
    environment_.storageTest(std::get<drive::S3Config>(config_->backend), credentials);
    return ToolAnswer::done("storage ok: writes, reads, and refuses out-of-date changes");
  } catch (const std::exception& error) {
    return ToolAnswer::notDone("storage check failed: " + storageTestProblemText(error));
  }
}

// ---- keeping and settings

std::optional<std::string> DriveManager::keep(const fs::path& item, bool on) {
  static const std::string notOnDrive = "That is not on the drive.";
  if (!mounted_) return notOnDrive;
  // The path is resolved first, so that a link from elsewhere into the drive still names its
  // item; a link out of it resolves outside and is refused.
  const auto resolved = insideDrive(item, true);
  if (!resolved) return notOnDrive;
  std::error_code failure;
  const fs::path root = fs::canonical(mountPoint(), failure);
  if (failure) return notOnDrive;
  std::string relative = resolved->lexically_relative(root).string();
  if (relative.empty()) relative = ".";
  // Between the resolving and the marking a link may take the item's place: the item is
  // opened beneath the mount with no link on the way, and the mark goes on what was opened.
  drive::FileSystem& files = drive::FileSystem::standard();
  drive::UniqueFd opened;
  try {
    drive::UniqueFd mount = files.open(AT_FDCWD, root.string(), O_PATH | O_DIRECTORY);
    opened = relative == "." ? std::move(mount) : files.openBeneath(mount.get(), relative, O_PATH);
    // Where openat2 is missing the walk may hand back the link itself.
    if (files.status(opened.get(), "").kind == drive::FileSystem::Kind::link) return notOnDrive;
  } catch (const drive::DriveError& error) {
    if (error.code() == ELOOP || error.code() == EXDEV) return notOnDrive;
    return std::string(std::strerror(error.code()));
  }
  // A descriptor opened for its path takes no attribute calls; its name under /proc leads to
  // the very item it holds, links not followed again.
  const std::string held = "/proc/self/fd/" + std::to_string(opened.get());
  const std::string name = std::string("user.") + drive::Drive::keepAttribute;
  const int result = on ? ::setxattr(held.c_str(), name.c_str(), "1", 1, 0)
                        : ::removexattr(held.c_str(), name.c_str());
  if (result != 0 && (on || errno != ENODATA)) return std::string(std::strerror(errno));
  return std::nullopt;
}

std::optional<fs::path> DriveManager::insideDrive(const fs::path& item, bool folderCounts) const {
  std::error_code error;
  const fs::path root = fs::canonical(mountPoint(), error);
  if (error) return std::nullopt;
  const fs::path resolved = fs::canonical(fs::absolute(item, error), error);
  if (error) return std::nullopt;
  const std::string rootText = root.string(), path = resolved.string();
  if (path == rootText) return folderCounts ? std::optional<fs::path>(resolved) : std::nullopt;
  if (path.rfind(rootText == "/" ? rootText : rootText + "/", 0) != 0) return std::nullopt;
  return resolved;
}

void DriveManager::keepChosen(const std::vector<fs::path>& items, const Confirm& confirm) {
  for (const fs::path& item : items) {
    const std::uint64_t bytes = itemSize(item);
    // The plain available space of the disk that holds the state directory (its parent when
    // the folder does not exist yet); 0 when unknown.
    std::uint64_t free = 0;
    struct statvfs volume {};
    fs::path disk = stateDir_;
    while (!disk.empty() && ::statvfs(disk.c_str(), &volume) != 0 && disk != disk.root_path())
      disk = disk.parent_path();
    if (::statvfs(disk.c_str(), &volume) == 0) free = volume.f_bavail * volume.f_frsize;
    const std::string name = item.filename().string();
    const drive::KeepCheck::Answer answer =
        drive::KeepCheck::answer(name, bytes, free, byteCountText);
    // With no one to ask, an item that needs the question is not kept.
    if (answer.kind == drive::KeepCheck::Answer::Kind::ask &&
        (!confirm || !confirm(KeepQuestion{answer.title, answer.text, answer.got})))
      continue;
    if (auto refusal = keep(item, true)) message_ = name + ": " + *refusal;
  }
  refreshStatus();
}

std::string DriveManager::UploadSpeed::label() const {
  switch (kind) {
    case SpeedKind::full:
      return "As fast as possible";
    case SpeedKind::gentle:
      return "Gentle (about half speed)";
    case SpeedKind::limit:
      return std::to_string(megabits) + " Mbit/s";
  }
  return {};
}

DriveManager::UploadSpeed DriveManager::uploadSpeed() const {
  if (settings_.uploadLimit == 0)
    return UploadSpeed{settings_.uploadGentle ? SpeedKind::gentle : SpeedKind::full, 0};
  return UploadSpeed{SpeedKind::limit, (settings_.uploadLimit * 8 + 500000) / 1000000};
}

bool DriveManager::setUploadSpeed(const UploadSpeed& speed) {
  return changeSettings(
      [&speed](drive::DriveSettings& next) {
        next.uploadLimit = speed.kind == SpeedKind::limit ? speed.megabits * 1000000 / 8 : 0;
        next.uploadGentle = speed.kind == SpeedKind::gentle;
      },
      "The upload speed");
}

int DriveManager::cacheBudgetGB() const {
  const std::uint64_t budget =
      settings_.cacheBudget.value_or(config_ ? config_->cacheBudgetBytes : kDefaultCacheBudget);
  const std::uint64_t gib = (budget + kGiB / 2) / kGiB;
  return gib < 1 ? 1 : static_cast<int>(gib);
}

void DriveManager::setCacheBudget(int gibibytes) {
  changeSettings(
      [gibibytes](drive::DriveSettings& next) {
        next.cacheBudget = static_cast<std::uint64_t>(gibibytes) * kGiB;
      },
      "The setting");
}

bool DriveManager::changeSettings(const std::function<void(drive::DriveSettings&)>& change,
                                  const std::string& what) {
  drive::DriveSettings next = settings_;
  change(next);
  try {
    next.save(stateDir_.string());
    // Assigned once saved: a failed save leaves what the app shows as the engine has it.
    settings_ = next;
    return true;
  } catch (const std::exception& error) {
    message_ = what + " could not be saved: " + errorText(error);
    return false;
  }
}

}  // namespace brevanto
