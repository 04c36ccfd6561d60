/*
 * Keeps one move record in memory, mirrors it to the state folder and drives the run that does the
 * moving. A command copies the held record, edits the copy and hands it to save, which publishes
 * it before writing. At most one run is current, in run_; a stopped or finished one goes to
 * ending_, where the destructor joins it. start and accountChanged load the stored record first,
 * so that an unfinished move on disk counts before a new one is accepted. follow goes another way:
 * it leaves the record and the run alone and works on the keys, the mount and the configuration.
 */
#include "Brevanto/move/MoveCenter.h"

#include <syslog.h>

#include <cerrno>
#include <cmath>

#include "Brevanto/manager/AppHelpers.h"
#include "Brevanto/move/MoveProblemText.h"
#include "DriveCore/account/AccountRefusal.h"
#include "DriveCore/common/Errors.h"
#include "DriveCore/config/DriveSecrets.h"
#include "DriveCore/keys/KeyHierarchy.h"
#include "DriveCore/keys/MasterKey.h"
#include "DriveCore/move/DriveMove.h"
#include "DriveCore/platform/CancellationToken.h"
#include "DriveCore/platform/Clock.h"
#include "DriveCore/platform/HttpError.h"
#include "DriveCore/platform/SecretStore.h"
#include "DriveCore/stores/BlobStore.h"
#include "DriveCore/stores/account/AccountStore.h"
#include "DriveCore/stores/s3/S3Store.h"
#include "Brevanto/move/MoveRun.h"

namespace brevanto {

using drive::DriveConfig;
using drive::DriveError;
using drive::DriveMoveRecord;

namespace {

constexpr auto kUnforcedSaveSpacing = std::chrono::seconds(3);
constexpr std::uint64_t kOneTiB = 1ull << 40;

DriveMoveRecord::Time wallNow(const drive::Clock& clock) {
  return DriveMoveRecord::Time(std::chrono::duration_cast<DriveMoveRecord::Time::duration>(
      std::chrono::nanoseconds(clock.wallNanoseconds())));
}

}  // namespace

// The constructor is private, out of reach of std::make_shared. The centre must still be held by a
// shared_ptr, because run() hands out weak_from_this().
std::shared_ptr<MoveCenter> MoveCenter::make(Environment environment, Neighbours neighbours) {
  return std::shared_ptr<MoveCenter>(new MoveCenter(std::move(environment), std::move(neighbours)));
}

MoveCenter::MoveCenter(Environment environment, Neighbours neighbours)
    : environment_(std::move(environment)), neighbours_(std::move(neighbours)) {
  if (!environment_.clock) environment_.clock = drive::Clock::system();
  runStarted_ = environment_.clock->now();
}

MoveCenter::~MoveCenter() {
  // Moves the current run into ending_ first, so that one list covers them all. Each run is closed
  // before the first join, so none is waited for while another has yet to be told.
  stopRun();
  for (const std::shared_ptr<Run>& run : ending_) run->close();
  for (const std::shared_ptr<Run>& run : ending_) run->join();
}

std::shared_ptr<MoveCenter> MoveCenter::sample(DriveMoveRecord::Kind kind, bool paused,
                                               const std::string& site) {
  Environment environment;
  environment.site = site;
  std::shared_ptr<MoveCenter> center = make(std::move(environment), {});
  // Must come before the save below: this flag keeps save from writing move.json.
  center->preview_ = true;
  const DriveConfig::Backend account = drive::AccountStorageConfig{site, "sample"};
  const DriveConfig::Backend bucket =
      drive::S3Config{"https://0123456789abcdef.r2.cloudflarestorage.com", "auto", "my-drive", "",
                      true};
  const bool toOwn = kind == DriveMoveRecord::Kind::toOwn;
  DriveMoveRecord record(kind, toOwn ? account : bucket, toOwn ? bucket : account, std::nullopt,
                         wallNow(*center->environment_.clock));
  record.paused = paused;
  record.totalBytes = 4'400'000'000;
  record.doneBytes = 1'400'000'000;
  center->save(record, false);
  center->timeLeft_ = "About 6 minutes left";
  center->sheetShown_ = true;
  return center;
}

void MoveCenter::setSampleTexts(std::optional<std::string> waiting,
                                std::optional<std::string> timeLeft) {
  if (!preview_) return;
  waiting_ = std::move(waiting);
  timeLeft_ = std::move(timeLeft);
  publish();
}

void MoveCenter::publish() {
  if (changed) changed();
}

void MoveCenter::setSheetShown(bool shown) {
  if (sheetShown_ == shown) return;
  sheetShown_ = shown;
  publish();
}

bool MoveCenter::isMoving() const { return record_ && record_->phase != DriveMoveRecord::Phase::done; }

void MoveCenter::load() {
  if (preview_ || loaded_) return;
  // Set whatever the read finds, so the file is looked at once. A record already held in memory
  // wins over the one on disk.
  loaded_ = true;
  if (record_) return;
  record_ = DriveMoveRecord::load(environment_.stateDir);
  if (record_) publish();
}

// Memory and screen get each record at once; only the file may lag. Unforced saves at 0, 2 and 4
// seconds write the first and the third. Steps that must survive a restart, such as a start or a
// pause, pass force.
void MoveCenter::save(const DriveMoveRecord& record, bool force) {
  record_ = record;
  publish();
  if (preview_) return;
  const auto now = environment_.clock->now();
  if (!force && lastSaved_ && now - *lastSaved_ <= kUnforcedSaveSpacing) return;
  // Noted before the write, so after a failed write unforced saves still keep the spacing. The
  // failure is only logged, and the move goes on from the record in memory.
  lastSaved_ = now;
  try {
    record.save(environment_.stateDir);
  } catch (const std::exception& error) {
    syslog(LOG_WARNING, "the move's progress was not saved: %s", error.what());
  }
}

void MoveCenter::start(DriveMoveRecord::Kind kind, const DriveConfig::Backend& to,
                       const std::optional<drive::S3Credentials>& keys,
                       std::optional<std::uint64_t> quota) {
  load();
  const std::optional<DriveConfig> config =
      neighbours_.config ? neighbours_.config() : std::nullopt;
  if (!config) throw DriveError(ENOENT, noDriveText);
  // A finished record does not count as moving, so a new move simply replaces it.
  if (isMoving()) throw DriveError(EBUSY, "The drive is being moved already.");
  // Stored before the record exists, so a keychain failure leaves no move behind. The slot is the
  // next one, because the drive still works from its present store with the keys it has.
  if (keys)
    drive::DriveSecrets(*environment_.secrets, config->driveID)
        .setS3Credentials(*keys, drive::DriveMove::nextSlot);
  DriveMoveRecord record(kind, config->backend, to, quota, wallNow(*environment_.clock));
  save(record, true);
  blocked_.reset();
  sheetShown_ = true;
  publish();
  run();
}

void MoveCenter::follow(const DriveConfig::Backend& to,
                        const std::optional<drive::S3Credentials>& keys,
                        std::optional<std::uint64_t> quota) {
  const std::optional<DriveConfig> config =
      neighbours_.config ? neighbours_.config() : std::nullopt;
  if (!config) throw DriveError(ENOENT, noDriveText);
  std::shared_ptr<drive::BlobStore> store;
  if (std::holds_alternative<DriveConfig::Local>(to)) {
    throw DriveError(EINVAL, "Not a place a drive can be moved to.");
  } else if (const auto* s3 = std::get_if<drive::S3Config>(&to)) {
    if (!keys) throw DriveError(EINVAL, "The bucket's keys are needed.");
    store = std::make_shared<drive::S3Store>(*s3, *keys);
  } else {
    store = std::make_shared<drive::AccountStore>(std::get<drive::AccountStorageConfig>(to),
                                                  environment_.secrets);
  }

  drive::Bytes head;
  // The head is fetched and opened before the unmount below, so a wrong bucket ends here with the
  // drive untouched. Only a not-found answer is reworded; other store errors pass unchanged.
  try {
    head = store->get(drive::StoreMove::head);
  } catch (const drive::BlobError& error) {
    if (!error.isNotFound()) throw;
    throw DriveError(ENOENT, "Your drive is not in that storage. Check the bucket and its folder.");
  }
  // Another drive's head is no head of this drive: only one this drive's key opens counts,
  // or this computer would be pointed at somebody else's files.
  const drive::MasterKey key =
      drive::DriveSecrets(*environment_.secrets, config->driveID).masterKey();
  try {
    if (head.empty()) throw DriveError(ENOENT);
    (void)drive::KeyHierarchy(key).openHead(head);
  } catch (const std::exception&) {
    throw DriveError(ENOENT, "Your drive is not in that storage.");
  }

  const bool wasMounted = neighbours_.mounted && neighbours_.mounted();
  if (wasMounted && !neighbours_.unmount())
    throw DriveError(EBUSY, "A file on the drive is open. Close it and try again.");

  // The keys of the bucket in use stay at hand until the new configuration is saved, so that a
  // failed save leaves the drive able to reach the store it still names. A keychain that
  // cannot say what it holds stops here, before anything changed.
  const std::string mainItem = drive::DriveSecrets::s3Name(config->driveID);
  std::optional<drive::SecretBytes> previousKeys;
  bool keysStored = false;
  try {
    if (keys) {
      // Read before the overwrite, as this is the copy the undo restores. No value means there was
      // no item, and the undo then removes the new one.
      previousKeys = environment_.secrets->get(mainItem);
      drive::DriveSecrets(*environment_.secrets, config->driveID).setS3Credentials(*keys);
      // Stays false when the read above throws, so the undo does not take an unread item for a
      // missing one and remove it.
      keysStored = true;
    }
    DriveConfig changed = *config;
    changed.backend = to;
    // A given quota wins. Without one, a bucket gets at least 1 TiB: a 100 GiB drive is raised to
    // 1 TiB, a 2 TiB one keeps its figure. Account storage without a quota leaves the figure as it
    // was.
    if (quota)
      changed.quotaBytes = *quota;
    else if (std::holds_alternative<drive::S3Config>(to))
      changed.quotaBytes = std::max(changed.quotaBytes, kOneTiB);
    neighbours_.updateConfig(changed);
  } catch (...) {
    if (keysStored) {
      // Has its own try, so that a failing undo neither hides the first error nor skips the
      // remount below.
      try {
        if (previousKeys)
          environment_.secrets->set(mainItem, *previousKeys);
        else
          environment_.secrets->remove(mainItem);
      } catch (const std::exception& error) {
        syslog(LOG_ERR, "move: the bucket's keys could not be put back: %s", error.what());
      }
    }
    if (wasMounted) neighbours_.mountDrive();
    throw;
  }
  if (wasMounted) neighbours_.mountDrive();
}

void MoveCenter::accountChanged(const drive::Account& account) {
  if (preview_ || environment_.commandRun) return;
  load();
  const std::optional<DriveConfig> config =
      neighbours_.config ? neighbours_.config() : std::nullopt;
  if (!config || isMoving() || !account.canMoveToManaged() ||
      !std::holds_alternative<drive::S3Config>(config->backend))
    return;
  const std::uint64_t used = neighbours_.status ? neighbours_.status().usedBytes : 0;
  const std::int64_t quota = account.quotaBytes;
  // A quota of zero or less skips this check and reaches start as no quota. A drive that fills the
  // plan exactly still moves, as only a smaller quota is refused.
  if (quota > 0 && static_cast<std::uint64_t>(quota) < used) {
    blocked_ = "Your drive holds " + byteCountText(used) + ", more than your " +
               byteCountText(static_cast<std::uint64_t>(quota)) +
               " plan. Choose a bigger plan to move it into " + appDisplayName() + " Storage.";
    publish();
    return;
  }
  // A refusal from start becomes the blocked text instead of reaching the caller that reported the
  // account.
  try {
    start(DriveMoveRecord::Kind::toManaged,
          drive::AccountStorageConfig{environment_.site, account.id}, std::nullopt,
          quota > 0 ? std::optional<std::uint64_t>(static_cast<std::uint64_t>(quota))
                    : std::nullopt);
  } catch (const std::exception& error) {
    blocked_ = moveProblemText(error);
    publish();
  }
}

void MoveCenter::resumeAtLaunch() {
  load();
  if (isMoving() && !record_->paused && !run_) run();
}

void MoveCenter::pause() {
  if (!isMoving()) return;
  stopRun();
  DriveMoveRecord record = *record_;
  record.paused = true;
  save(record, true);
  waiting_.reset();
  timeLeft_.reset();
  publish();
}

// Works on a move that is not paused too, since run() stops the current run before it begins
// another. Clearing failures_ starts the count of failures in a row afresh.
void MoveCenter::resume() {
  if (!isMoving()) return;
  DriveMoveRecord record = *record_;
  record.paused = false;
  record.problem.reset();
  save(record, true);
  failures_ = 0;
  run();
}

void MoveCenter::dismiss() {
  if (!record_ || record_->phase != DriveMoveRecord::Phase::done) return;
  record_.reset();
  if (!preview_) DriveMoveRecord::remove(environment_.stateDir);
  publish();
}

// Cancels without joining, so the main thread does not wait for the run's work to end. The run
// stays owned in ending_ until the destructor joins it.
void MoveCenter::stopRun() {
  if (!run_) return;
  run_->cancel();
  ending_.push_back(std::move(run_));
  run_.reset();
}

void MoveCenter::run() {
  if (preview_) return;
  stopRun();
  runStarted_ = environment_.clock->now();
  // The baseline for copied(): bytes from earlier runs must not count towards this run's speed.
  doneAtStart_ = record_ ? record_->doneBytes : 0;
  run_ = std::make_shared<Run>(weak_from_this(), environment_, neighbours_.post);
  run_->begin();
}

void MoveCenter::runEnded(const Run* run) {
  // A run that was already stopped or replaced may still report its end; comparing pointers keeps
  // it from dropping its successor.
  if (run_.get() != run) return;
  ending_.push_back(std::move(run_));
  run_.reset();
}

void MoveCenter::copied(std::uint64_t done, std::uint64_t total) {
  if (!record_) return;
  DriveMoveRecord record = *record_;
  record.doneBytes = done;
  record.totalBytes = total;
  save(record, false);
  // With 1.4 GB done at the start and 2.0 GB now, this run copied 0.6 GB, and the time left is
  // worked out from that. The figures are unsigned, so a done below the baseline gives 0 instead
  // of wrapping round.
  const std::uint64_t copiedThisRun = done >= doneAtStart_ ? done - doneAtStart_ : 0;
  const double elapsed =
      std::chrono::duration<double>(environment_.clock->now() - runStarted_).count();
  timeLeft_ = drive::DriveMove::timeLeftText(
      drive::DriveMove::secondsLeft(done, total, copiedThisRun, elapsed));
  publish();
}

// base shifts both figures: base 100, done 20 and total 50 are recorded as 120 of 150.
void MoveCenter::removalProgress(std::int64_t base, std::int64_t done, std::int64_t total) {
  if (!record_) return;
  DriveMoveRecord record = *record_;
  record.removed = base + done;
  record.toRemove = base + total;
  save(record, false);
}

std::chrono::seconds MoveCenter::retryDelay(int failures) {
  // The clamp bounds the shift: 1 failure gives 10 * 2 = 20 s, 5 or more give 320 cut to 300, and
  // zero or less gives 10 s.
  const int exponent = std::min(std::max(failures, 0), 5);
  return std::chrono::seconds(std::min(10 * (1 << exponent), 300));
}

// Rethrows the error to learn its type. Any other exception, or an HttpError of another kind,
// counts as not offline.
bool MoveCenter::isOffline(const std::exception_ptr& error) {
  try {
    std::rethrow_exception(error);
  } catch (const drive::HttpError& failure) {
    using Kind = drive::HttpError::Kind;
    switch (failure.kind()) {
      case Kind::offline:
      case Kind::timedOut:
      case Kind::hostNotFound:
      case Kind::cannotConnect:
      case Kind::connectionLost:
        return true;
      default:
        return false;
    }
  } catch (...) {
    return false;
  }
}

std::string placeName(const DriveConfig::Backend& backend) {
  if (std::holds_alternative<DriveConfig::Local>(backend)) return "a folder on this computer";
  if (const auto* s3 = std::get_if<drive::S3Config>(&backend))
    return s3->bucket + " on " + drive::DriveMove::provider(s3->endpoint);
  return appDisplayName() + " Storage";
}

}  // namespace brevanto
