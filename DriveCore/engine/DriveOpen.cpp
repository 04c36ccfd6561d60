// Opening and closing a drive: the state directory, the catalog and caches, and the work an
// earlier run left unfinished.
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <cstdio>
#include <nlohmann/json.hpp>
#include <string_view>

#include "DriveCore/cache/ChunkCache.h"
#include "DriveCore/common/Errors.h"
#include "DriveCore/engine/DriveImpl.h"
#include "DriveCore/engine/FileState.h"
#include "DriveCore/engine/SnapshotHead.h"
#include "DriveCore/engine/StreamMap.h"
#include "DriveCore/keys/KeyHierarchy.h"
#include "DriveCore/platform/Clock.h"
#include "DriveCore/platform/FileSystem.h"
#include "DriveCore/platform/StopSignal.h"
#include "DriveCore/platform/ThreadTracker.h"
#include "DriveCore/platform/UniqueFd.h"
#include "DriveCore/platform/WorkQueue.h"
#include "DriveCore/stores/BlobStore.h"

namespace drive {

using detail::DriveImpl;

namespace {

constexpr std::uint64_t kAllOnes = UINT64_MAX;
// Seconds from 1970-01-01 to 2001-01-01, the epoch of dates in the published head.
constexpr std::int64_t kOpenSince2001 = 978307200;
const char* const kTemporaryCatalogs[] = {"snapshot.tmp", "compare.tmp", "changes.tmp",
                                          "incoming.tmp", "remote.tmp"};

std::int64_t nanosFrom2001(double seconds) {
  return static_cast<std::int64_t>((seconds + static_cast<double>(kOpenSince2001)) * 1e9);
}

// The fields opening takes from the published head kept in meta "snapshot_head"; none when
// the value does not decode.
struct HeadSummary {
  std::int64_t written = 0;
  std::optional<std::int64_t> takenAt;
  std::optional<std::uint64_t> device;
  std::vector<DriveDevice> devices;
};

std::optional<HeadSummary> readHeadSummary(const Bytes& data) {
  auto head = nlohmann::json::parse(data.begin(), data.end(), nullptr, false);
  if (!head.is_object()) return std::nullopt;
  try {
    for (const char* key : {"v", "contentID", "wrappedKey", "size"}) {
      if (!head.contains(key)) return std::nullopt;
    }
    HeadSummary summary;
    summary.written = nanosFrom2001(head.at("written").get<double>());
    if (head.contains("takenAt")) summary.takenAt = head["takenAt"].get<std::int64_t>();
    if (head.contains("device")) summary.device = head["device"].get<std::uint64_t>();
    if (head.contains("devices")) {
      for (const auto& device : head["devices"]) {
        auto seen = nanosFrom2001(device.at("seen").get<double>());
        summary.devices.push_back({device.at("id").get<std::uint64_t>(),
                                   device.at("name").get<std::string>(),
                                   StatusDate(std::chrono::duration_cast<StatusDate::duration>(
                                       std::chrono::nanoseconds(seen)))});
      }
    }
    return summary;
  } catch (const nlohmann::json::exception&) {
    return std::nullopt;
  }
}

}  // namespace

const std::set<std::string, std::less<>>& Drive::localOnlyNames() {
  static const std::set<std::string, std::less<>> names = {".DS_Store", ".metadata_never_index"};
  return names;
}

const std::set<std::string, std::less<>>& Drive::localOnlyRootFolders() {
  static const std::set<std::string, std::less<>> names = {
      ".Spotlight-V100", ".fseventsd", ".TemporaryItems", ".DocumentRevisions-V100"};
  return names;
}

std::string DriveImpl::limitErrorText(std::string text) {
  if (text.size() <= kLastErrorLimit) return text;
  std::size_t cut = kLastErrorLimit;
  // Back up to the start of a UTF-8 sequence so the text stays valid.
  while (cut > 0 && (static_cast<unsigned char>(text[cut]) & 0xC0) == 0x80) --cut;
  text.resize(cut);
  return text;
}

void DriveImpl::setLastError(const Held&, std::optional<std::string> text) {
  health_.lastError =
      text ? std::optional<std::string>(limitErrorText(std::move(*text))) : std::nullopt;
}

DriveImpl::DriveImpl(std::string stateDir, std::shared_ptr<BlobStore> store,
                     const MasterKey& masterKey, DriveOptions options, Environment environment)
    : options_(std::move(options)),
      stateDir_(std::move(stateDir)),
      stagingDir_(stateDir_ + "/staging"),
      store_(std::move(store)),
      clock_(environment.clock ? environment.clock : Clock::system()),
      runsWorker_(environment.startWorker),
      fs_(environment.fileSystem ? *environment.fileSystem : FileSystem::standard()),
      stop_(std::make_shared<StopSignal>(clock_)),
      threads_(std::make_unique<ThreadTracker>(Clock::system())),
      // One more worker than upload slots: an ending upload hands its slot over while it runs.
      uploads_(std::make_unique<WorkQueue>(
          *threads_, "drive.upload",
          static_cast<std::size_t>(std::max(options_.concurrentFileUploads, 1)) + 1)),
      shutdownBound_(environment.shutdownBound),
      keys_(std::make_unique<KeyHierarchy>(masterKey)) {
  auto now = clock_->now();
  uploading_.lastUpload = now;
  pacing_.lastMeasure = now;
  pacing_.window.start = now;
  pacing_.measureUntil = TimePoint::min();
  pacing_.limit = options_.uploadLimit;
  pacing_.gentle = options_.uploadGentle;
  publishing_.nextHeadCheck = now + std::chrono::duration_cast<Clock::Duration>(
                                        std::chrono::duration<double>(options_.syncInterval));
}

std::shared_ptr<Drive> Drive::open(const std::string& stateDir, std::shared_ptr<BlobStore> store,
                                   const MasterKey& masterKey, DriveOptions options,
                                   Environment environment) {
  std::shared_ptr<DriveImpl> drive(
      new DriveImpl(stateDir, std::move(store), masterKey, std::move(options), environment));
  drive->openState();
  drive->startNetworkWatch(environment.networkMonitor);
  drive->startWorker();
  drive->startRefills();
  return drive;
}

std::weak_ptr<DriveImpl> DriveImpl::weakSelf() {
  // An engine being released has no owner left: its threads find nothing to lock.
  if (std::shared_ptr<Drive> owner = weak_from_this().lock())
    return std::static_pointer_cast<DriveImpl>(owner);
  return {};
}

void DriveImpl::openState() {
  stateDirFd_ =
      fs_.makePrivateDirectories(AT_FDCWD, stateDir_, FileSystem::Resolve::plain).release();
  // Two engines on one catalog would corrupt it: the second is refused while the first runs.
  stateLockFd_ = fs_.open(stateDirFd_, "engine.lock", O_RDWR | O_CREAT, 0600).release();
  bool locked = false;
  try {
    locked = fs_.tryLockExclusive(stateLockFd_);
  } catch (...) {
    releaseStateLock();
    throw;
  }
  if (!locked) {
    releaseStateLock();
    throw DriveError(EBUSY, "The drive is already open.");
  }
  try {
    // Working copies are the user's plain bytes: owner only.
    stagingFd_ =
        fs_.makePrivateDirectories(stateDirFd_, "staging", FileSystem::Resolve::plain).release();
    catalog_ = std::make_unique<Catalog>(stateDir_ + "/catalog.sqlite");
    if (options_.catalogGroupWindow > 0) {
      catalog_->setGroupCommit(std::chrono::microseconds(
          static_cast<std::int64_t>(std::min(options_.catalogGroupWindow, 1.0) * 1e6)));
    }
    // The ordinary cache holds copies of stored chunks: a store it loses in a crash is read
    // from the store again. The kept cache is what makes kept files readable offline.
    cache_ = std::make_unique<ChunkCache>(stateDir_ + "/cache", options_.cacheBudget,
                                          ChunkCache::Durability::none);
    kept_ =
        std::make_unique<ChunkCache>(stateDir_ + "/kept", kAllOnes, ChunkCache::Durability::full);
    if (const std::optional<dev_t> device = store_->localDevice()) {
      try {
        storeOnCacheDevice_ =
            fs_.status(AT_FDCWD, cache_->dir(), FileSystem::FinalLink::followed).device == *device;
      } catch (const DriveError&) {
        storeOnCacheDevice_ = false;  // the cache then takes chunks, as with any store
      }
    }
    readMeta();
    recoverUnfinishedWork();
    readPinsAndRate();
    if (options_.trashRetention > 0) {
      std::unique_lock<std::mutex> trashHeld(trashSetup_);
      setUpTrash(trashHeld, true);
    }
    ensureMarker();
  } catch (...) {
    if (catalog_) catalog_->close();
    releaseStateLock();
    throw;
  }
}

void DriveImpl::releaseStateLock() {
  if (stateLockFd_ >= 0) ::close(stateLockFd_);  // closing drops the flock
  stateLockFd_ = -1;
}

void DriveImpl::readMeta() {
  auto tag = catalog_->meta("sync_tag");
  auto mark = catalog_->meta("snapshot_dirty");
  auto head = catalog_->meta("snapshot_head");
  auto ownTakenAt = catalog_->meta("own_taken_at");
  auto cleanNotes = catalog_->meta("clean_notes");
  const std::uint64_t count = catalog_->changeState().count;

  Held held = hold();
  if (tag) publishing_.syncTag = stringOf(*tag);
  // Every change of a table that travels marks the catalog dirty in its own transaction, so a
  // clean mark means the catalog is its last published state: nothing to publish, every
  // content covered, and no copy of the catalog to compare. A dirty one (or none) has the
  // first publication compare the whole catalog with the base.
  publishing_.cleanMarked = mark && mark->size() == 1 && (*mark)[0] == 0x00;
  publishing_.uncoveredSinceStart = !publishing_.cleanMarked;
  publishing_.snapshotCount = publishing_.cleanMarked ? count : kAllOnes;
  // The base is then the published state; the notes, empty, cover it as they did when the
  // mark was written. A base that changed since is caught by its digest before use.
  notesCoverBase_ =
      publishing_.cleanMarked && cleanNotes && cleanNotes->size() == 1 && (*cleanNotes)[0] == 1;
  if (head) {
    if (auto summary = readHeadSummary(*head)) {
      publishing_.lastSnapshot = summary->written;
      bool own = !summary->device || *summary->device == catalog_->deviceID();
      publishing_.snapshotTakenAt = own ? summary->takenAt.value_or(0) : 0;
      publishing_.devices = summary->devices;
    }
  }
  if (ownTakenAt) {
    std::string text = stringOf(*ownTakenAt);
    std::int64_t value = 0;
    auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (error == std::errc() && end == text.data() + text.size())
      publishing_.snapshotTakenAt = value;
  }
}

void DriveImpl::recoverUnfinishedWork() {
  std::set<std::string> keep{kSpareFolder};

  for (auto record : catalog_->items(ItemState::dirty)) {
    if (record.type != ItemType::file) continue;
    auto name = std::to_string(record.id);
    if (auto copySize = workingCopySize(name)) {
      keep.insert(name);
      followWorkingCopy(record, *copySize);
      Held held = hold();
      markDirty(held, record.id);
    } else {
      // Back to the last upload; its size must follow, or reads would run past the content.
      record.state = ItemState::clean;
      record.size = record.contentID ? record.contentSize : 0;
      catalog_->update(record);
    }
  }
  adoptUnrecordedCopies(keep);
  for (auto record : catalog_->items(ItemState::localOnly)) {
    if (record.type != ItemType::file) continue;
    auto name = std::to_string(record.id);
    keep.insert(name);
    followWorkingCopy(record, workingCopySize(name).value_or(0));
  }

  for (auto& session : catalog_->uploadSessions()) {
    bool isDirty;
    {
      Held held = hold();
      isDirty = uploading_.dirty.count(session.item) != 0;
    }
    if (!isDirty) {
      catalog_->discardUploadSession(session.item);
      continue;
    }
    if (!catalog_->streamExtent(session.contentID)) {
      Held held = hold();
      uploading_.sessions[session.item] = session;
      continue;
    }
    std::shared_ptr<StreamSession> stream;
    std::optional<SymmetricKey> key;
    auto recordName = std::to_string(session.item) + ".map";
    try {
      key = keys_->unwrap(session.wrappedKey, session.contentID);
      if (auto map = StreamMap::open(stagingDir_ + "/" + recordName, session.contentID)) {
        map->settleAfterRestart();
        stream = std::make_shared<StreamSession>(session.contentID, *key, session.wrappedKey,
                                                 std::move(map));
      }
    } catch (const CryptoError&) {
      // The key no longer opens: the stream cannot be carried on.
    }
    if (stream) {
      auto state = std::make_shared<FileState>(session.item);
      state->stream = std::move(stream);
      keep.insert(recordName);
      Held held = hold();
      states_.byItem[session.item] = std::move(state);
      continue;
    }
    // Uploading again from the start would send the holes of pieces already given back as
    // zeros: those are filled back from the store first, after open (the store may be slow).
    auto row = catalog_->item(session.item);
    auto punched =
        row ? punchedPieces(session.item, row->size, *catalog_->streamExtent(session.contentID))
            : std::vector<std::int64_t>{};
    if (punched.empty()) {
      catalog_->discardUploadSession(session.item);
      Held held = hold();
      setLastError(held, unfinishedUploadMessage);
      continue;
    }
    Refill refill{session.item, session.contentID, std::move(key), std::move(punched),
                  std::make_shared<std::promise<void>>()};
    // A running materialize keeps every upload of the item from being planned.
    auto state = std::make_shared<FileState>(session.item);
    state->materialize = refill.done->get_future().share();
    Held held = hold();
    states_.byItem[session.item] = std::move(state);
    refills_.push_back(std::move(refill));
  }

  // Errors here are left alone: what stays is looked at again at the next open.
  try {
    UniqueFd staging = fs_.openDirectory(AT_FDCWD, stagingDir_, FileSystem::Resolve::plain);
    for (const auto& name : fs_.list(staging.get())) {
      if (keep.count(name)) continue;
      try {
        fs_.remove(staging.get(), name);
      } catch (const DriveError&) {
        // A folder someone made there, or a file that cannot go now: tried again next time.
      }
    }
  } catch (const DriveError&) {
    // The staging folder cannot be read: nothing is swept this time.
  }
  loadSpareCopies();
  for (const char* base : kTemporaryCatalogs) removeDatabaseFiles(fs_, stateDir_ + "/" + base);
}

std::optional<std::uint64_t> DriveImpl::workingCopySize(const std::string& name) const {
  try {
    return fs_.status(AT_FDCWD, stagingDir_ + "/" + name).size;
  } catch (const DriveError& error) {
    // Only a missing copy counts as none; one that cannot be looked at is kept as it is.
    return error.code() == ENOENT ? std::nullopt : std::optional<std::uint64_t>(UINT64_MAX);
  }
}

void DriveImpl::followWorkingCopy(ItemRecord record, std::uint64_t copySize) {
  // A working copy is changed before the catalog records the change, and the catalog's
  // record reaches the disk a moment later still: a kill or a power cut between the two
  // leaves the working copy, which is what the system saw, with a size the catalog never
  // got. The working copy holds the file's bytes, so the size follows it; left as it was,
  // a longer record would read as zeros that no write made, and its upload would find the
  // copy short on every try.
  if (copySize == UINT64_MAX || copySize == record.size) return;
  record.size = copySize;
  catalog_->update(record);
}

void DriveImpl::adoptUnrecordedCopies(std::set<std::string>& keep) {
  std::vector<std::pair<ItemID, std::uint64_t>> found;
  std::vector<std::string> names;
  try {
    names = fs_.list(fs_.openDirectory(AT_FDCWD, stagingDir_, FileSystem::Resolve::plain).get());
  } catch (const DriveError&) {
    // A staging folder that cannot be read holds nothing to take up now.
  }
  for (const std::string& name : names) {
    ItemID id = 0;
    auto [end, error] = std::from_chars(name.data(), name.data() + name.size(), id);
    if (error != std::errc() || end != name.data() + name.size() || keep.count(name)) continue;
    auto size = workingCopySize(name);
    if (size && *size != 0 && *size != UINT64_MAX) found.emplace_back(id, *size);
  }
  for (auto [id, size] : found) {
    // Cut to nothing (recorded: a stored file so cut stays clean, with no content), then
    // written (not recorded): the working copy holds what the writes put there. A clean file
    // with content keeps it: its copy may be a finished upload's or download's, which only a
    // crash kept from being removed.
    auto record = catalog_->item(id);
    if (!record || record->type != ItemType::file || record->state != ItemState::clean ||
        record->contentID) {
      continue;
    }
    record->state = ItemState::dirty;
    record->size = size;
    catalog_->update(*record);
    keep.insert(std::to_string(id));
    Held held = hold();
    markDirty(held, id);
  }
}

void DriveImpl::readPinsAndRate() {
  std::set<ItemID> pins;
  try {
    if (auto data = fs_.readFile(stateDirFd_, "pins.json", FileSystem::Resolve::plain)) {
      auto list = nlohmann::json::parse(data->begin(), data->end(), nullptr, false);
      if (list.is_array()) {
        for (const auto& pin : list) {
          if (!pin.is_object() || !pin.contains("path") || !pin.contains("remaining")) {
            throw nlohmann::json::other_error::create(501, "bad pin", &pin);
          }
          pins.insert(pin.at("id").get<ItemID>());
        }
      }
    }
  } catch (const std::exception&) {
    pins.clear();  // an unreadable list keeps nothing pinned
  }
  double rate = 0;
  try {
    if (auto data = fs_.readFile(stateDirFd_, "upload-rate", FileSystem::Resolve::plain)) {
      std::string text = stringOf(*data);
      char* end = nullptr;
      double parsed = std::strtod(text.c_str(), &end);
      if (!text.empty() && end == text.c_str() + text.size()) rate = parsed;
    }
  } catch (const std::exception&) {
  }
  Held held = hold();
  keeping_.pins = std::move(pins);
  pacing_.measuredRate = rate;
}

void DriveImpl::ensureMarker() {
  constexpr const char* kMarker = ".metadata_never_index";
  if (!catalog_->lookup(Catalog::rootID, kMarker)) {
    catalog_->insert(Catalog::rootID, kMarker, ItemType::file, 0644, std::nullopt,
                     ItemState::localOnly);
  }
}

void DriveImpl::setOnRemoteChange(RemoteChange callback) {
  Held held = hold();
  publishing_.onRemoteChange = std::move(callback);
}

ItemRecord DriveImpl::record(ItemID id) {
  {
    Held held = hold();
    auto found = states_.unlinked.find(id);
    if (found != states_.unlinked.end()) return found->second;
  }
  auto row = catalog_->item(id);
  if (!row) throw DriveError::notFound();
  return *row;
}

void DriveImpl::update(const ItemRecord& record) {
  bool wroteUnlinked = false;
  {
    Held held = hold();
    auto found = states_.unlinked.find(record.id);
    if (found != states_.unlinked.end()) {
      found->second = record;
      wroteUnlinked = true;
    }
  }
  if (!wroteUnlinked) catalog_->update(record);
  Held held = hold();
  health_.quotaGrowth.bytes = 0;
}

bool DriveImpl::changeContent(const ItemRecord& read, const ItemRecord& next) {
  {
    Held held = hold();
    auto found = states_.unlinked.find(next.id);
    if (found != states_.unlinked.end()) {
      // A removed item is in no catalog a merge could change.
      found->second = next;
      health_.quotaGrowth.bytes = 0;
      return true;
    }
  }
  if (!catalog_->changeContent(read, next)) return false;
  Held held = hold();
  health_.quotaGrowth.bytes = 0;
  return true;
}

void DriveImpl::shutdown() {
  std::vector<std::shared_ptr<FileState>> states;
  {
    Held held = hold();
    // Once closed, a report would be built from a closed catalog and overwrite the last
    // true one with zeros: a second call leaves status.json as it is.
    if (stopped_) return;
    stopped_ = true;
    for (const auto& [id, state] : states_.byItem) states.push_back(state);
  }
  stopThreads();
  closeFetchPool();
  stopNetworkWatch();
  try {
    markCatalogDirty();
  } catch (...) {
  }
  for (const auto& state : states) {
    auto guard = state->hold();
    if (state->stream && state->stream->map->fd() >= 0) state->stream->map->sync();
    closeWorkingCopy(*state, guard);
  }
  writeStatus();
  try {
    catalog_->close();
  } catch (...) {
  }
  releaseStateLock();
}

}  // namespace drive
