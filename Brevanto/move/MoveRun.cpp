/*
 * Carries a storage move from copying to the removal of the old copies, on a thread of its own.
 * The loop takes a fresh record from the centre before each pass, and the record's phase picks
 * copyRound, switchOver or removeOldCopies; a pass saves its result through the centre, which is
 * how the next one learns of it. An exception ends the pass, and handleFailure pauses the move,
 * ends the run or waits for another try. The centre's statics work on the keys, the catalog and
 * the stores without a centre. Which key slots are filled tells a repeated switch how far an
 * earlier one came.
 */
#include "Brevanto/move/MoveRun.h"

#include <stdlib.h>
#include <syslog.h>

#include <cerrno>

#include "Brevanto/move/MoveProblemText.h"
#include "DriveCore/account/AccountRefusal.h"
#include "DriveCore/catalog/Catalog.h"
#include "DriveCore/common/Errors.h"
#include "DriveCore/common/Hex.h"
#include "DriveCore/config/DriveSecrets.h"
#include "DriveCore/engine/Drive.h"
#include "DriveCore/keys/MasterKey.h"
#include "DriveCore/move/CheckedPut.h"
#include "DriveCore/move/DriveMove.h"
#include "DriveCore/move/LaterPublisher.h"
#include "DriveCore/move/StoreMove.h"
#include "DriveCore/platform/Clock.h"
#include "DriveCore/platform/FileSystem.h"
#include "DriveCore/platform/SecretStore.h"
#include "DriveCore/stores/BlobStore.h"
#include "DriveCore/stores/account/AccountStore.h"

#include <nlohmann/json.hpp>

namespace brevanto {

namespace fs = std::filesystem;
using drive::DriveConfig;
using drive::DriveError;
using drive::DriveMove;
using drive::DriveMoveRecord;
using drive::StoreMove;
using Kind = DriveMoveRecord::Kind;
using Phase = DriveMoveRecord::Phase;

namespace {

constexpr int kParallel = 6;
constexpr int kRemoveBatch = 200;
constexpr int kCheckSample = 40;
// These two are waits between passes of the switch: the pass sleeps, returns with the phase
// unchanged, and the loop starts the switch again from its first step.
constexpr auto kUploadsWait = std::chrono::seconds(15);
constexpr auto kOpenFileWait = std::chrono::seconds(60);
// The ull suffix matters: shifting a 32-bit int by 40 would be undefined. The value is
// 1,099,511,627,776 bytes.
constexpr std::uint64_t kRunOneTiB = 1ull << 40;

constexpr const char* kOffline = "Waiting for a connection. It carries on by itself.";
constexpr const char* kUploads = "Waiting for uploads to finish before switching over.";
constexpr const char* kLeaving = "Switching over. Your drive leaves the file manager for a moment.";
constexpr const char* kOpenFile = "Waiting to switch over: a file on the drive is open.";

DriveMoveRecord::Time runWallNow(const drive::Clock& clock) {
  // The cast cuts toward zero, so whatever is finer than the record's unit of time is dropped.
  return DriveMoveRecord::Time(std::chrono::duration_cast<DriveMoveRecord::Time::duration>(
      std::chrono::nanoseconds(clock.wallNanoseconds())));
}

bool isBucket(const DriveConfig::Backend& backend) {
  return std::holds_alternative<drive::S3Config>(backend);
}

// The storage word of the account for a move's kind; none for a move between two buckets.
std::optional<std::string> storageWord(Kind kind) {
  switch (kind) {
    case Kind::toOwn:
      return "own";
    case Kind::toManaged:
      return "managed";
    case Kind::toOtherBucket:
      return std::nullopt;
  }
  return std::nullopt;
}

// Gives the checked write for an account store and an empty function for any other kind. The
// returned function shares ownership of the store, so the store lives as long as the function
// does.
StoreMove::Write checkedWrite(const std::shared_ptr<drive::BlobStore>& to) {
  auto account = std::dynamic_pointer_cast<drive::AccountStore>(to);
  if (!account) return nullptr;
  return [account](const std::string& key, const drive::Bytes& data) {
    drive::putChecked(*account, key, data);
  };
}

// The private folder of the check's catalog, removed on every way out.
class CheckFolder {
 public:
  explicit CheckFolder(const fs::path& parent) {
    std::error_code ignored;
    // An error here is ignored because mkdtemp then fails too and reports it. A constructor that
    // throws leaves no folder behind, as none was made.
    fs::create_directories(parent, ignored);
    std::string pattern = (parent / "move-check-XXXXXX").string();
    // mkdtemp writes the final name over the X characters in place, hence the writable string.
    if (::mkdtemp(pattern.data()) == nullptr) drive::throwSystemError(errno);
    path_ = pattern;
  }
  ~CheckFolder() {
    std::error_code ignored;
    fs::remove_all(path_, ignored);
  }
  // A copy would name the same folder, and the first of the two to go would remove it under the
  // other.
  CheckFolder(const CheckFolder&) = delete;
  CheckFolder& operator=(const CheckFolder&) = delete;
  const fs::path& path() const { return path_; }

 private:
  fs::path path_;
};

}  // namespace

// The centre's statics that belong to the run.

bool MoveCenter::keysAlreadyMoved(const DriveMoveRecord& record, const std::string& driveID,
                                  const drive::SecretStore& secrets) {
  // The test is an empty next slot, which means something only for a destination with keys of its
  // own. A move to managed storage therefore gets false at every stage.
  if (!isBucket(record.to)) return false;
  // A keychain that is locked or gone says nothing about where the keys are: taking that for
  // "moved" would open the destination with the source's keys.
  return !secrets.get(drive::DriveSecrets::s3Name(driveID, DriveMove::nextSlot)).has_value();
}

// Reverses the key switch after the configuration could not be saved. Each half has its own try
// block, so a failure in the first does not keep the source's keys from coming back.
void MoveCenter::undoKeySwitch(const drive::SecretStore& secrets, const std::string& driveID,
                               bool fromBucket, bool toBucket) {
  const drive::DriveSecrets keys(secrets, driveID);
  try {
    if (toBucket) {
      // The destination's keys must leave the main slot before the source's keys return to it
      // below; in the other order they would be overwritten and lost.
      const drive::S3Credentials moved = keys.s3Credentials();
      keys.setS3Credentials(moved, DriveMove::nextSlot);
    }
  } catch (const std::exception&) {
    // Nothing to put back.
  }
  try {
    if (fromBucket) {
      const drive::S3Credentials old = keys.s3Credentials(DriveMove::oldSlot);
      keys.setS3Credentials(old);
      keys.removeS3Credentials(DriveMove::oldSlot);
    }
  } catch (const std::exception&) {
    // Nothing to put back.
  }
}

// Names the contents of uploads still under way, as hex. A missing or unreadable catalog gives an
// empty set, which exempts nothing and so makes the check of the new store stricter, not looser.
std::set<std::string> MoveCenter::pendingUploadContentIDs(const fs::path& stateDir) {
  std::set<std::string> ids;
  try {
    const fs::path path = stateDir / "catalog.sqlite";
    if (!fs::exists(path)) return ids;
    drive::Catalog catalog(path.string(), drive::Catalog::Mode::readOnly);
    for (const drive::UploadSession& session : catalog.uploadSessions())
      ids.insert(drive::hexString(session.contentID));
  } catch (const std::exception&) {
    // A list read halfway is dropped, so the caller gets the whole list or none.
    ids.clear();
  }
  return ids;
}

// Proves that the new store can stand alone: the catalog is restored from that store, not taken
// from this computer, and each content it names must have at least one object under "c/". Throws a
// missing problem for the first content without one. A content named in exempt may be absent, and
// a catalog without files passes.
void MoveCenter::checkNewStore(drive::BlobStore& store, const std::string& driveID,
                               const std::set<std::string>& exempt,
                               const drive::SecretStore& secrets, const fs::path& cacheDir) {
  const drive::MasterKey key = drive::DriveSecrets(secrets, driveID).masterKey();
  CheckFolder folder(cacheDir);
  drive::Drive::restoreCatalog(folder.path().string(), store, key);
  std::set<drive::Bytes> used;
  {
    drive::Catalog catalog((folder.path() / "catalog.sqlite").string(),
                           drive::Catalog::Mode::readOnly);
    // The ids are copied out so that the catalog is closed at the end of this block, before its
    // folder is removed.
    used = catalog.fileContentIDs();
  }
  // The contents the files use, each crossed off as the listing of the chunks passes: no more
  // is kept than the catalog names.
  std::set<std::string> wanted;
  for (const drive::Bytes& id : used) {
    const std::string hex = drive::hexString(id);
    if (!exempt.count(hex)) wanted.insert(hex);
  }
  std::set<std::string> present;
  drive::walkListing(store, "c/", drive::Keeping::nothing, [&](std::vector<drive::BlobInfo>& page) {
    for (const drive::BlobInfo& object : page) {
      std::vector<std::string> parts;
      std::size_t start = 0;
      // Splits the key at its slashes and skips empty parts. For "c/ab12/0" the slashes found are
      // at 1 and 6, then the end at 8 stands in for one; the parts are "c", "ab12" and "0", and
      // start becomes 9, past the size, which ends the loop. The second part is compared with the
      // wanted contents.
      while (start <= object.key.size()) {
        const std::size_t slash = std::min(object.key.find('/', start), object.key.size());
        if (slash > start) parts.push_back(object.key.substr(start, slash - start));
        start = slash + 1;
      }
      if (parts.size() >= 2 && wanted.count(parts[1])) present.insert(parts[1]);
    }
  });
  for (const drive::Bytes& id : used) {
    const std::string hex = drive::hexString(id);
    if (wanted.count(hex) && !present.count(hex))
      throw StoreMove::Problem::missing("c/" + hex + "/");
  }
}

// Answers the refusal when an error means the account must act before the move can go on, and null
// when another try may help. An AccountRefusal is returned as it is; a 401 from the storage is
// turned into one, so that handleFailure deals with a single type.
std::exception_ptr MoveCenter::pausingRefusal(const std::exception_ptr& error) {
  using Reason = drive::AccountRefusal::Reason;
  const auto pauses = [](Reason reason) {
    return reason == Reason::denied || reason == Reason::signedOut ||
           reason == Reason::signedOutRemotely;
  };
  try {
    std::rethrow_exception(error);
  } catch (const drive::AccountRefusal& refusal) {
    if (pauses(refusal.reason())) return error;
  } catch (const drive::BlobError& failure) {
    // The account's storage refuses a session with 401 and the reason, in its problem object
    // or (without any token) as the bare word.
    if (failure.kind() != drive::BlobError::Kind::http || failure.status() != 401) return nullptr;
    std::string word = failure.body();
    std::string message = "Sign in again.";
    // With exceptions off, a body that is not JSON gives a discarded value, which is no object.
    // The word then stays the whole body, which covers the bare-word form.
    const nlohmann::json body = nlohmann::json::parse(failure.body(), nullptr, false);
    if (body.is_object()) {
      // When both fields hold strings, "error" is read last and its word is the one used.
      for (const char* field : {"reason", "error"})
        if (body.contains(field) && body[field].is_string()) word = body[field];
      if (body.contains("message") && body["message"].is_string()) message = body["message"];
    }
    const std::optional<Reason> reason = drive::AccountRefusal::reasonFromWord(word);
    if (reason && pauses(*reason))
      return std::make_exception_ptr(drive::AccountRefusal(*reason, message));
  } catch (...) {
  }
  return nullptr;
}

// The run.

MoveCenter::Run::Run(std::weak_ptr<MoveCenter> center, Environment environment,
                     std::function<void(std::function<void()>)> post)
    : center_(std::move(center)),
      environment_(std::move(environment)),
      post_(std::move(post)),
      token_(std::make_shared<drive::CancellationToken>()) {}

// Closing first ends the waits that outlast a cancel; without it the join could block for good on
// an answer from the main thread. It must not run on the run's own thread, which cannot join
// itself.
MoveCenter::Run::~Run() {
  close();
  join();
}

// To be called once: assigning to a std::thread that is still joinable terminates the program.
void MoveCenter::Run::begin() {
  thread_ = std::thread([this] { loop(); });
}

void MoveCenter::Run::cancel() {
  token_->cancel();
  // Taking the lock between the cancel and the notify closes a gap: a sleeper that has just tested
  // the token but does not wait yet holds this lock, so the notify cannot slip past it.
  std::lock_guard<std::mutex> guard(sleepLock_);
  wake_.notify_all();
}

// The flag is set before the cancel, so whoever the cancel wakes already sees that the centre is
// going.
void MoveCenter::Run::close() {
  closing_ = true;
  cancel();
}

void MoveCenter::Run::join() {
  if (thread_.joinable()) thread_.join();
}

// After a plain cancel, ended(false) is true and ended(true) is false; after close both are true.
// That difference lets the end of a switch finish after a cancel but not hold up the centre's
// going.
bool MoveCenter::Run::ended(bool evenIfCancelled) const {
  return closing_ || (!evenIfCancelled && token_->isCancelled());
}

void MoveCenter::Run::sleep(std::chrono::seconds duration) {
  std::unique_lock<std::mutex> guard(sleepLock_);
  const auto deadline = environment_.clock->now() + duration;
  // waitUntil answers the predicate's value: true means the run ended during the sleep, false that
  // the time simply passed.
  if (environment_.clock->waitUntil(guard, wake_, deadline, [this] { return ended(false); }))
    throw drive::CancelledError();
}

// Turns the neighbour's done into an answer for await: done(nullptr) becomes the value true, and
// done(error) becomes an error that await rethrows on this thread. The job must call done at some
// point, or the wait lasts until the run ends. Only the first call counts, as await keeps the
// first answer.
void MoveCenter::Run::onMainLater(std::function<void(MoveCenter&, MoveCenter::Done)> job,
                                  bool evenIfCancelled) {
  await<bool>(
      [job = std::move(job)](MoveCenter& center, std::function<void(Answer<bool>)> answer) {
        job(center, [answer](const std::exception_ptr& failure) {
          answer(Answer<bool>{failure ? std::nullopt : std::optional<bool>(true), failure});
        });
      },
      evenIfCancelled);
}

bool MoveCenter::Run::mountOrUnmount(bool mount) {
  // Waited for even after a cancel: the drive must not stay out of the file manager.
  return await<bool>(
      [mount](MoveCenter& center, std::function<void(Answer<bool>)> answer) {
        const Neighbours& n = center.neighbours_;
        // The form that answers later is preferred. Without it the immediate one is called, and
        // when neither is set the answer is false, the same as a refused mount or unmount.
        const auto& later = mount ? n.mountLater : n.unmountLater;
        if (later) {
          later([answer](bool done) { answer(Answer<bool>{done, nullptr}); });
          return;
        }
        const auto& now = mount ? n.mountDrive : n.unmount;
        answer(Answer<bool>{now && now(), nullptr});
      },
      true);
}

// Each turn starts from the centre's record, not from the last pass's copy, so a pause or a new
// phase saved in between takes effect at once. The loop ends on a missing, finished or paused
// record, on a cancel, and when handleFailure says so.
void MoveCenter::Run::loop() {
  drive::CancellationToken::Scope scope(token_);
  for (;;) {
    std::optional<DriveMoveRecord> record;
    try {
      record = onMain([](MoveCenter& center) { return center.record_; });
    } catch (...) {
      break;
    }
    if (!record || record->phase == Phase::done || record->paused || token_->isCancelled()) break;
    try {
      switch (record->phase) {
        case Phase::copying:
          copyRound(*record);
          break;
        case Phase::switching:
          switchOver(*record);
          break;
        case Phase::removing:
          removeOldCopies(*record);
          break;
        case Phase::done:
          break;
      }
      // A pass that returns normally clears the count of failures, also one that only waited for
      // uploads or an open file, so the next failure starts again with the shortest count.
      onMain([](MoveCenter& center) { return center.failures_ = 0; });
    } catch (...) {
      if (!handleFailure(std::current_exception(), *record)) break;
    }
  }
  // Tells the centre that the run is over, unless the centre is closing and joins this thread
  // anyway. The job holds the centre weakly, as it may run after the centre is gone.
  if (!closing_)
    post_([center = center_, self = this] {
      if (auto held = center.lock()) held->runEnded(self);
    });
}

// Sorts a failed pass three ways. A cancel ends the loop silently; a refusal that needs the
// account's owner saves the record as paused and ends it; anything else is counted, shown and
// followed by a sleep, after which true asks for another pass. No failure moves the phase on.
bool MoveCenter::Run::handleFailure(const std::exception_ptr& error,
                                    const DriveMoveRecord& started) {
  try {
    std::rethrow_exception(error);
  } catch (const drive::CancelledError&) {
    return false;
  } catch (...) {
  }
  if (const std::exception_ptr refusal = pausingRefusal(error)) {
    std::string word, message;
    try {
      std::rethrow_exception(refusal);
    } catch (const drive::AccountRefusal& caught) {
      word = drive::AccountRefusal::word(caught.reason());
      message = caught.message();
    }
    try {
      onMain(
          [&started, message](MoveCenter& center) {
            // The centre's record is newer than the one the pass began with, which serves only
            // when the centre has none.
            DriveMoveRecord record = center.record_ ? *center.record_ : started;
            record.paused = true;
            record.problem = message;
            center.save(record, true);
            center.waiting_.reset();
            center.timeLeft_.reset();
            center.publish();
            return true;
          },
          true);
    } catch (...) {
      // The centre is gone: nothing to pause.
    }
    syslog(LOG_NOTICE, "move: paused, the server said no: %s", word.c_str());
    return false;
  }
  // A cancel can surface as some other error, such as a request cut short. It is neither counted
  // nor shown.
  if (token_->isCancelled()) return false;

  const std::string text = moveProblemText(error);
  const bool offline = MoveCenter::isOffline(error);
  int failures = 0;
  try {
    failures = onMain([&text, offline](MoveCenter& center) {
      ++center.failures_;
      if (center.record_) {
        DriveMoveRecord record = *center.record_;
        record.problem = text;
        center.save(record, true);
      }
      // Offline, the waiting line shows the general sentence while the record keeps the precise
      // problem.
      center.waiting_ = offline ? std::string(kOffline) : text;
      center.timeLeft_.reset();
      center.publish();
      return center.failures_;
    });
  } catch (...) {
    return false;
  }
  try {
    std::rethrow_exception(error);
  } catch (const std::exception& caught) {
    syslog(LOG_NOTICE, "move: %s", caught.what());
  } catch (...) {
    syslog(LOG_NOTICE, "move: an unknown failure");
  }
  try {
    // The delay comes from the failures in a row, this one included, so the first failure asks for
    // retryDelay(1).
    sleep(MoveCenter::retryDelay(failures));
  } catch (const drive::CancelledError&) {
    return false;
  }
  return true;
}

// Opens the source and destination with the keys from the slots that hold them at this moment.
// Normally the record names the slots. If an earlier pass of the switch moved the keys but did not
// get the new phase saved, the destination's keys are already in the main slot, "", and a source
// bucket's are in the old slot; the record's names would then open the wrong store.
std::pair<std::shared_ptr<drive::BlobStore>, std::shared_ptr<drive::BlobStore>>
MoveCenter::Run::stores(const DriveMoveRecord& record, const std::optional<DriveConfig>& config) {
  if (!config) throw DriveError(ENOENT, MoveCenter::noDriveText);
  std::string sourceSlot = record.slot(true);
  std::string destinationSlot = record.slot(false);
  if (record.phase == Phase::switching &&
      MoveCenter::keysAlreadyMoved(record, config->driveID, *environment_.secrets)) {
    destinationSlot = "";
    if (isBucket(record.from)) sourceSlot = DriveMove::oldSlot;
  }
  return {DriveMove::store(record.from, sourceSlot, config->driveID, environment_.stateDir,
                           environment_.secrets),
          DriveMove::store(record.to, destinationSlot, config->driveID, environment_.stateDir,
                           environment_.secrets)};
}

// One round of copying. The phase turns to switching only when the plan the round returns is ready
// for it; otherwise it stays at copying and the loop runs another round, which picks up what
// changed meanwhile.
void MoveCenter::Run::copyRound(const DriveMoveRecord& record) {
  const std::optional<DriveConfig> config = onMain([](MoveCenter& center) {
    center.waiting_.reset();
    center.publish();
    return center.neighbours_.config ? center.neighbours_.config() : std::nullopt;
  });
  auto [from, to] = stores(record, config);
  DriveMoveRecord working = record;
  const auto post = post_;
  const auto center = center_;
  const StoreMove::Plan plan = DriveMove::copyRound(
      working, *from, *to, config->driveID, kParallel, checkedWrite(to),
      [post, center](std::uint64_t done, std::uint64_t total) {
        // Progress is posted without waiting, so a busy main thread does not slow the copying.
        post([center, done, total] {
          if (auto held = center.lock()) held->copied(done, total);
        });
      },
      DriveMoveRecord::workFolder(environment_.stateDir));
  // A round that was cancelled stops here, before its result is saved.
  token_->check();
  if (DriveMove::readyToSwitch(plan)) working.phase = Phase::switching;
  onMain([&working](MoveCenter& center) {
    center.save(working, true);
    return true;
  });
}

// Moves the drive from the old store to the new one, and can be repeated from the top after a
// failure at any step. The order carries the safety of the data: the new store is checked before
// the account changes, the account changes before the keys, and the keys before the configuration.
// Until the configuration is saved, the drive still points at the old store.
void MoveCenter::Run::switchOver(const DriveMoveRecord& record) {
  // 1.-2. The account, when the move changes its kind of storage.
  onMain([](MoveCenter& center) {
    if (center.neighbours_.refreshStatus) center.neighbours_.refreshStatus();
    return true;
  });
  const std::optional<std::string> word = storageWord(record.kind);
  bool alreadyUsing = false;
  if (word) {
    onMainLater([](MoveCenter& center, MoveCenter::Done done) {
      if (!center.neighbours_.refreshAccount) return done(nullptr);
      center.neighbours_.refreshAccount([done] { done(nullptr); });
    });
    alreadyUsing = onMain([&word](MoveCenter& center) {
      const std::optional<drive::Account> account =
          center.neighbours_.account ? center.neighbours_.account() : std::nullopt;
      // True when an earlier pass already got the account to change its kind of storage. A move
      // between two buckets has no word, so for it this stays false.
      return account && account->storage == *word;
    });
  }

  // 3.-4. Uploads first; the configuration.
  struct Here {
    std::optional<DriveConfig> config;
    bool uploading = false;
  };
  const Here here = onMain([](MoveCenter& center) {
    const drive::DriveStatus status =
        center.neighbours_.status ? center.neighbours_.status() : drive::DriveStatus{};
    return Here{center.neighbours_.config ? center.neighbours_.config() : std::nullopt,
                 status.pending > 0 || !status.uploading.empty()};
  });
  // Uploads hold the switch back only while the account still uses the old storage. Once it has
  // changed, waiting is skipped and the unfinished contents are exempted from the check of the new
  // store instead.
  if (!alreadyUsing && here.uploading) {
    onMain([](MoveCenter& center) {
      center.waiting_ = kUploads;
      center.publish();
      return true;
    });
    sleep(kUploadsWait);
    return;
  }
  if (!here.config) throw DriveError(ENOENT, MoveCenter::noDriveText);
  const DriveConfig config = *here.config;

  // 5. Whether the account may use the new kind of storage.
  if (word)
    onMainLater([word = *word](MoveCenter& center, MoveCenter::Done done) {
      // A missing neighbour is reported as signed out, which handleFailure treats as a reason to
      // pause instead of trying again and again.
      if (!center.neighbours_.canUseStorage)
        return done(std::make_exception_ptr(
            drive::AccountRefusal(drive::AccountRefusal::Reason::signedOut, "Sign in again.")));
      center.neighbours_.canUseStorage(word, done);
    });

  // Another computer that still publishes to the old store would go on there after the
  // switch, and the drive would split in two; the step waits until this computer's
  // publication is the newest.
  {
    auto [from, to] = stores(record, config);
    std::uint64_t self = 0;
    try {
      self = drive::Catalog((environment_.stateDir / "catalog.sqlite").string(),
                            drive::Catalog::Mode::readOnly)
                 .deviceID();
    } catch (const std::exception&) {
      // Without a catalog this computer never published: any other publication is newer.
    }
    const drive::MasterKey key =
        drive::DriveSecrets(*environment_.secrets, config.driveID).masterKey();
    if (const std::optional<drive::HeadDevice> other = drive::laterPublisher(*from, key, self)) {
      // The name goes in brackets and curly quotes, as in “Another computer (“Studio”) saved
      // changes”; an unnamed computer leaves no gap.
      const std::string name = other->name.empty() ? "" : " (\u201c" + other->name + "\u201d)";
      // Thrown while the drive is still mounted, so the user keeps working while handleFailure
      // waits for the next try.
      throw DriveError(EBUSY, "Another computer" + name +
                                  " saved changes to the drive after this one did, so it may "
                                  "still use the old storage. The move switches over once this "
                                  "computer's changes are the newest.");
    }
  }

  // 6. Out of the file manager.
  const bool wasMounted = onMain([](MoveCenter& center) {
    const bool mounted = center.neighbours_.mounted && center.neighbours_.mounted();
    if (mounted) {
      center.waiting_ = kLeaving;
      center.publish();
    }
    return mounted;
  });
  if (wasMounted) {
    const bool unmounted = mountOrUnmount(false);
    // Nothing has been changed yet at this point, so the pass can simply wait and return without a
    // remount.
    if (!unmounted) {
      onMain([](MoveCenter& center) {
        center.waiting_ = kOpenFile;
        center.publish();
        return true;
      });
      sleep(kOpenFileWait);
      return;
    }
  }
  // From here the drive is back in the file manager on every way out of the pass.
  const auto remount = [this, wasMounted] {
    // A drive that was not mounted before the switch is not mounted after it either.
    if (!wasMounted) return;
    try {
      mountOrUnmount(true);
    } catch (...) {
      // The centre is gone; the app mounts the drive at its next launch.
    }
  };

  const bool fromBucket = isBucket(record.from);
  const bool toBucket = isBucket(record.to);
  bool movedKeys = false;
  DriveMoveRecord working = record;
  try {
    // 7.-12. The last round and the checks of the new store.
    auto [from, to] = stores(record, config);
    const fs::path work = DriveMoveRecord::workFolder(environment_.stateDir);
    // With the drive unmounted, this round takes over what was written since the last one. Its
    // progress is not reported, as the waiting line already says that the drive is switching over.
    DriveMove::copyRound(
        working, *from, *to, config.driveID, kParallel, checkedWrite(to),
        [](std::uint64_t, std::uint64_t) {}, work);
    const StoreMove::Plan plan = StoreMove::plan(*from, *to, config.driveID, true, work);
    // A new plan right after the round should find next to nothing left: an empty list or a single
    // object passes, two or more stop the switch. The problem names the first of them.
    if (plan.copy.size() > 1) throw StoreMove::Problem::differs(plan.copy.front()->key);
    StoreMove::tidy(plan, *to, config.driveID);
    StoreMove::check(*from, *to, kCheckSample, {}, work);
    // Runs before the account, the keys or the configuration change, so a content that did not
    // arrive leaves the old store in charge.
    MoveCenter::checkNewStore(
        *to, config.driveID,
        alreadyUsing ? MoveCenter::pendingUploadContentIDs(environment_.stateDir)
                     : std::set<std::string>{},
        *environment_.secrets, environment_.cacheDir);

    // 13. The account now uses the new kind of storage.
    if (word)
      onMainLater([word = *word](MoveCenter& center, MoveCenter::Done done) {
        if (!center.neighbours_.useStorage)
          return done(std::make_exception_ptr(
              drive::AccountRefusal(drive::AccountRefusal::Reason::signedOut, "Sign in again.")));
        center.neighbours_.useStorage(word, done);
      });

    // 14. The keys.
    if (!MoveCenter::keysAlreadyMoved(record, config.driveID, *environment_.secrets)) {
      // Skipped when an earlier pass already moved the keys, because a second switch would start
      // from slots that no longer hold what it expects. The flag is set only when this pass did
      // it.
      drive::DriveSecrets(*environment_.secrets, config.driveID)
          .switchS3Credentials(fromBucket, toBucket);
      movedKeys = true;
    }
  } catch (...) {
    remount();
    throw;
  }

  // 15.-16. The configuration. Once it is saved, the pass ends whatever a cancel says: the
  // record must say that the drive switched.
  DriveConfig changed = config;
  changed.backend = record.to;
  // A quota in the record wins unless it is 0. Otherwise a bucket gets at least 1 TiB: 500 GiB is
  // raised to 1 TiB and 2 TiB stays. For managed storage without such a quota the old value
  // remains.
  if (record.quotaBytes && *record.quotaBytes != 0)
    changed.quotaBytes = *record.quotaBytes;
  else if (toBucket)
    changed.quotaBytes = std::max(changed.quotaBytes, kRunOneTiB);
  try {
    onMain(
        [&changed](MoveCenter& center) {
          center.neighbours_.updateConfig(changed);
          return true;
        },
        true);
  } catch (...) {
    // The keys must match the configuration that is still in force, the old one, before the drive
    // is mounted again. Keys moved by an earlier pass are left where they are.
    if (movedKeys)
      MoveCenter::undoKeySwitch(*environment_.secrets, config.driveID, fromBucket, toBucket);
    remount();
    throw;
  }

  // 17. Switched.
  const auto switched = runWallNow(*environment_.clock);
  try {
    onMain(
        [&working, switched](MoveCenter& center) {
          // A pause asked for during the switch is carried over; saving the copy taken at the
          // start of the pass would undo it.
          working.paused = center.record_ && center.record_->paused;
          working.phase = Phase::removing;
          working.switched = switched;
          working.problem.reset();
          center.save(working, true);
          return true;
        },
        true);
  } catch (...) {
    // The centre is gone: the next launch finds the drive on the new store and the record
    // still switching, and the next pass finds the keys moved.
  }
  remount();
  // Cleared only after the remount, so the line about switching over stays until the drive is
  // back.
  onMain(
      [](MoveCenter& center) {
        center.waiting_.reset();
        center.publish();
        return true;
      },
      true);
}

// Clears the old store once the drive lives on the new one. A failure before the record is saved
// as done leaves the phase at removing, and the next pass goes through the same steps again.
void MoveCenter::Run::removeOldCopies(const DriveMoveRecord& record) {
  const std::optional<DriveConfig> config = onMain([](MoveCenter& center) {
    center.waiting_.reset();
    center.timeLeft_.reset();
    center.publish();
    return center.neighbours_.config ? center.neighbours_.config() : std::nullopt;
  });
  if (!config) throw DriveError(ENOENT, MoveCenter::noDriveText);
  auto [from, to] = stores(record, config);
  // Progress continues where an earlier pass stopped: with toRemove set and 300 already removed,
  // each report carries 300 beside this pass's own count. Without toRemove it starts from 0.
  const std::int64_t base = record.toRemove ? record.removed : 0;
  const auto post = post_;
  const auto center = center_;
  DriveMove::removeOld(
      *from, *to, true, kRemoveBatch,
      [post, center, base](std::int64_t done, std::int64_t total) {
        post([center, base, done, total] {
          if (auto held = center.lock()) held->removalProgress(base, done, total);
        });
      },
      DriveMoveRecord::workFolder(environment_.stateDir));
  StoreMove::finish(*to, config->driveID);
  DriveMoveRecord::removeWorkFolder(environment_.stateDir);
  try {
    // The source's keys go only after the removal, which needs them to reach the old store;
    // dropped earlier, a repeated pass could no longer open it.
    drive::DriveSecrets(*environment_.secrets, config->driveID)
        .removeS3Credentials(DriveMove::oldSlot);
  } catch (const std::exception&) {
    // A leftover item of keys that no longer open anything of the drive.
  }
  if (!isBucket(record.to)) {
    try {
      // Managed storage uses no bucket keys, so the main slot is emptied too. For a bucket it
      // holds the keys now in use and must stay.
      drive::DriveSecrets(*environment_.secrets, config->driveID).removeS3Credentials("");
    } catch (const std::exception&) {
    }
  }
  const auto finished = runWallNow(*environment_.clock);
  onMain(
      [&record, finished](MoveCenter& center) {
        // Starts from the centre's record, so the removal counts saved during the pass are not
        // overwritten by older ones.
        DriveMoveRecord done = center.record_ ? *center.record_ : record;
        done.phase = Phase::done;
        done.finished = finished;
        done.problem.reset();
        center.save(done, true);
        return true;
      },
      true);
  // The move is already recorded as done, so a failed refresh of the account is dropped instead of
  // reaching handleFailure, which would show it as a problem of the move.
  try {
    onMainLater([](MoveCenter& center, MoveCenter::Done done) {
      if (!center.neighbours_.refreshAccount) return done(nullptr);
      center.neighbours_.refreshAccount([done] { done(nullptr); });
    });
  } catch (...) {
  }
}

}  // namespace brevanto
