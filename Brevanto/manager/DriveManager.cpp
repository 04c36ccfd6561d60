#include "Brevanto/manager/DriveManager.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <fstream>
#include <nlohmann/json.hpp>
#include <set>
#include <sstream>

#include "Brevanto/manager/AppHelpers.h"
#include "Brevanto/manager/DriveManagerDetail.h"
#include "Brevanto/manager/MountTable.h"
#include "Brevanto/manager/StorageConnectionTest.h"
#include "Brevanto/manager/UnreferencedContents.h"
#include "DriveCore/common/Errors.h"
#include "DriveCore/config/DriveIdentity.h"
#include "DriveCore/config/DriveSecrets.h"
#include "DriveCore/engine/Drive.h"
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

namespace detail {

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

}  // namespace detail

using detail::errorText;
using detail::lockStateDir;

namespace {

constexpr const char* kLookAgainMarker = "._tessaly-look-again";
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

}  // namespace brevanto
