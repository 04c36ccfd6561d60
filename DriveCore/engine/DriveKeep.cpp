// Files kept on this machine: the pins and "pins.json", the keeper that copies the sealed
// chunks of every file below the pins into the kept cache, the keep attributes' answers, and
// the two waits the engine offers its callers (keepNow, flush).
#include <algorithm>
#include <cerrno>
#include <cmath>
#include <fstream>
#include <future>
#include <iterator>
#include <limits>
#include <nlohmann/json.hpp>
#include <system_error>

#include "DriveCore/cache/ChunkCache.h"
#include "DriveCore/common/Errors.h"
#include "DriveCore/engine/DriveImpl.h"
#include "DriveCore/keys/ChunkCipher.h"
#include "DriveCore/platform/Clock.h"
#include "DriveCore/platform/FileSystem.h"
#include "DriveCore/platform/OwnerTasks.h"
#include "DriveCore/platform/StopSignal.h"
#include "DriveCore/platform/ThreadTracker.h"
#include "DriveCore/stores/BlobStore.h"

namespace drive {

using detail::DriveImpl;

namespace {

constexpr int kMaxWalk = 4096;
constexpr std::size_t kKeepBatch = 4;
// Room the keeper leaves beyond the disk reserve: one batch of pieces and then some.
constexpr std::uint64_t kKeepHeadroom = 8388608;
constexpr std::int64_t kMarkerIndex = -1;
constexpr std::chrono::milliseconds kWaitPoll{20};
constexpr const char* kKeepTimedOut = "keeping files on this computer did not finish in time";
constexpr const char* kFlushTimedOut = "uploads did not finish in time";

Clock::Duration secondsFrom(double value) {
  // A negative or not-a-number wait is no wait; an endless one is capped where the clock's
  // arithmetic stays safe.
  if (!(value > 0)) value = 0;
  value = std::min(value, 1e9);
  return std::chrono::duration_cast<Clock::Duration>(std::chrono::duration<double>(value));
}

std::optional<Bytes> readWholeFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return std::nullopt;
  Bytes data((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  if (in.bad()) return std::nullopt;
  return data;
}

// Throws CryptoError when the sealed bytes are not the piece's chunk.
void checkSealed(const Bytes& sealed, const Bytes& contentID, const SymmetricKey& key,
                 std::int64_t index, bool isLast) {
  if (sealed.size() < 16) throw CryptoError::malformed();
  ChunkCipher::open(sealed, key, contentID, static_cast<std::uint64_t>(index), isLast);
}

}  // namespace

// ---- Pins and their file ------------------------------------------------------------------

bool DriveImpl::anyAncestor(ItemID from, const std::function<bool(ItemID)>& visit) {
  ItemID current = from;
  for (int step = 0; step < kMaxWalk; ++step) {
    if (visit(current)) return true;
    if (current == Catalog::rootID) return false;
    std::optional<ItemRecord> row;
    try {
      row = catalog_->item(current);
    } catch (const std::exception&) {
      return false;
    }
    if (!row) return false;
    current = row->parent;
  }
  return false;
}

void DriveImpl::setKept(ItemID id, bool keep) {
  auto row = catalog_->item(id);
  if (!row) throw DriveError::notFound();
  if (row->type == ItemType::symlink || row->state == ItemState::localOnly) {
    throw DriveError(ENOTSUP, "cannot be kept");
  }
  {
    Held held = hold();
    if (keep) {
      keeping_.pins.insert(id);
    } else {
      keeping_.pins.erase(id);
    }
    keeping_.scanNeeded = true;
  }
  savePins();
}

std::vector<DriveImpl::KeptItem> DriveImpl::keptItemList() {
  std::set<ItemID> pins;
  std::map<ItemID, int> busy;
  {
    Held held = hold();
    pins = keeping_.pins;
    busy = keeping_.busy;
  }
  std::vector<KeptItem> items;
  for (ItemID id : pins) {
    KeptItem item{id, {}, 0};
    try {
      item.path = catalog_->path(id);
    } catch (const std::exception&) {
    }
    if (auto found = busy.find(id); found != busy.end()) item.remaining = found->second;
    items.push_back(std::move(item));
  }
  return items;
}

std::vector<DriveImpl::KeptItem> DriveImpl::keptItems() { return keptItemList(); }

void DriveImpl::savePins() {
  std::string data;
  try {
    auto list = nlohmann::json::array();
    for (const auto& item : keptItemList()) {
      // nlohmann's objects keep their keys sorted: id, path, remaining.
      list.push_back({{"id", item.id}, {"path", item.path}, {"remaining", item.remaining}});
    }
    data = list.dump();
  } catch (const std::exception&) {
    return;  // a path that is not valid text: the next save tries again
  }
  try {
    auto current = fs_.readFile(stateDirFd_, "pins.json", FileSystem::Resolve::plain);
    if (current && stringOf(*current) == data) return;
  } catch (const std::exception&) {
  }
  try {
    fs_.writeAtomically(stateDirFd_, stateDirFd_, "pins.json", bytesOf(data), 0600);
  } catch (const std::exception&) {
    // Written again at the next save.
  }
}

// ---- The keeper ---------------------------------------------------------------------------

bool DriveImpl::startKeeper(const Held&) {
  if (keeping_.keeperRunning || stopped_) return false;
  if (keeping_.pins.empty() && !keeping_.scanNeeded && keeping_.pending.empty()) return false;
  keeping_.keeperRunning = true;
  return true;
}

void DriveImpl::kickKeeper() {
  {
    Held held = hold();
    if (!startKeeper(held)) return;
  }
  bool started = false;
  try {
    started = startOwnerTask(*threads_, "drive.keeper", weakSelf(), [](DriveImpl& drive) {
      try {
        drive.runKeeper();
      } catch (...) {
        // A run reports nothing; the next pass starts another.
      }
      Held held = drive.hold();
      drive.keeping_.keeperRunning = false;
    });
  } catch (const std::system_error&) {
    // No thread to be had: the next pass tries again.
  }
  if (!started) {
    Held held = hold();
    keeping_.keeperRunning = false;
  }
}

bool DriveImpl::keepScanDue() {
  std::optional<std::uint64_t> count;
  try {
    count = catalog_->changeState().count;
  } catch (const std::exception&) {
  }
  Held held = hold();
  if (keeping_.scanNeeded) return true;
  if (!count || *count == keeping_.scannedCount) return false;
  return !keeping_.scannedAt ||
         clock_->now() - *keeping_.scannedAt >= secondsFrom(options_.keepScanInterval);
}

void DriveImpl::runKeeper() {
  if (keepScanDue()) scanKept();
  std::vector<KeepEntry> pending;
  {
    Held held = hold();
    if (keeping_.pending.empty()) {
      keeping_.waiting = false;
      return;
    }
    pending = keeping_.pending;
  }
  const auto probe = secondsFrom(options_.offlineProbeInterval);
  for (std::size_t i = 0; i < pending.size(); ++i) {
    const KeepEntry& entry = pending[i];
    {
      Held held = hold();
      if (stopped_ || keeping_.scanNeeded) return;
      if (health_.networkDownAt && clock_->now() - *health_.networkDownAt < probe) return;
    }
    bool complete = false;
    try {
      complete = keepFile(entry);
    } catch (const std::exception& error) {
      // The entry stays pending; the next run tries it again.
      if (isNetworkDown(error)) {
        Held held = hold();
        health_.networkDownAt = clock_->now();
      }
      return;
    }
    if (!complete) {
      Held held = hold();
      keeping_.waiting = true;
      return;
    }
    kept_->put(entry.ref.id, kMarkerIndex, Bytes{});
    finishKeepEntry(entry);
    if (i + 1 == pending.size()) {
      {
        Held held = hold();
        keeping_.waiting = false;
      }
      savePins();
      return;
    }
  }
}

void DriveImpl::finishKeepEntry(const KeepEntry& entry) {
  Held held = hold();
  std::erase_if(keeping_.pending, [&](const KeepEntry& other) { return other.item == entry.item; });
  auto lower = [&](ItemID id) {
    auto found = keeping_.busy.find(id);
    if (found == keeping_.busy.end()) return;
    if (found->second < 2) {
      keeping_.busy.erase(found);
    } else {
      found->second -= 1;
    }
  };
  lower(entry.item);
  for (ItemID folder : entry.folders) lower(folder);
}

void DriveImpl::scanKept() {
  std::uint64_t count = UINT64_MAX;
  try {
    count = catalog_->changeState().count;
  } catch (const std::exception&) {
  }
  std::set<ItemID> pins;
  {
    Held held = hold();
    keeping_.scanNeeded = false;
    keeping_.scanning = true;
    keeping_.scannedCount = count;
    keeping_.scannedAt = clock_->now();
    pins = keeping_.pins;
  }
  // Pins of items deleted for good go; a pin whose record cannot be read now stays.
  std::vector<ItemID> gone;
  for (ItemID pin : pins) {
    try {
      if (!catalog_->item(pin)) gone.push_back(pin);
    } catch (const std::exception&) {
    }
  }
  if (!gone.empty()) {
    for (ItemID pin : gone) pins.erase(pin);
    Held held = hold();
    for (ItemID pin : gone) keeping_.pins.erase(pin);
  }

  std::optional<ItemID> trash;
  if (options_.trashRetention > 0) {
    try {
      std::unique_lock<std::mutex> trashHeld(trashSetup_);
      trash = setUpTrash(trashHeld, false);
    } catch (const std::exception&) {
    }
  }
  auto insideTrash = [&](ItemID pin) {
    return anyAncestor(pin, [&](ItemID current) { return current == *trash; });
  };

  std::set<Bytes> wanted;
  std::vector<KeepEntry> pending;
  std::set<ItemID> met;
  for (ItemID pin : pins) {
    std::optional<ItemID> skipping;
    if (trash && pin != *trash && !insideTrash(pin)) skipping = trash;
    std::vector<ItemRecord> files;
    try {
      files = catalog_->filesUnder(pin, skipping);
    } catch (const std::exception&) {
      continue;
    }
    for (const ItemRecord& file : files) {
      if (!met.insert(file.id).second) continue;  // counted under the lower pin
      std::optional<ContentRef> ref;
      try {
        ref = contentRef(file);
      } catch (const std::exception&) {
        continue;
      }
      if (!ref || ref->size == 0) continue;
      wanted.insert(ref->id);
      if (ref->patches) {
        for (const auto& [index, patch] : *ref->patches) wanted.insert(patch.id);
      }
      if (kept_->contains(ref->id, kMarkerIndex)) continue;
      // The folders from the file up to its nearest pin: each counts the file as remaining.
      std::vector<ItemID> folders;
      anyAncestor(file.parent, [&](ItemID current) {
        folders.push_back(current);
        return pins.count(current) != 0;
      });
      pending.push_back(KeepEntry{file.id, std::move(*ref), std::move(folders)});
    }
  }
  std::map<ItemID, int> busy;
  for (const KeepEntry& entry : pending) {
    busy[entry.item] += 1;
    for (ItemID folder : entry.folders) busy[folder] += 1;
  }

  bool idle = false;
  {
    Held held = hold();
    reads_.keptObjects = wanted;
    keeping_.pending = std::move(pending);
    keeping_.busy = std::move(busy);
    keeping_.scanning = false;
    idle = uploading_.dirty.empty() && uploading_.active.empty();
  }
  // An upload of a kept file puts its new pieces here before its commit names them: only
  // with nothing pending or running is every content the kept cache holds accounted for.
  if (idle) {
    for (const Bytes& id : kept_->contentIDs()) {
      if (!wanted.count(id)) kept_->remove(id);
    }
  }
  savePins();
  Held held = hold();
  keeping_.scanning = false;
}

std::vector<DriveImpl::Piece> DriveImpl::keptPieces(const ContentRef& ref) {
  const auto count = static_cast<std::int64_t>(ChunkCipher::chunkCount(ref.size));
  std::vector<Piece> pieces;
  pieces.reserve(static_cast<std::size_t>(count));
  for (std::int64_t i = 0; i < count; ++i) {
    if (!ref.patches) {
      pieces.push_back(Piece{ref.id, ref.key, i, i + 1 == count});
    } else if (auto patch = ref.patches->find(i); patch != ref.patches->end()) {
      pieces.push_back(Piece{patch->second.id, patch->second.key, 0, true});
    } else {
      // Streamed pieces were sealed before the content's end was known.
      pieces.push_back(Piece{ref.id, ref.key, i, false});
    }
  }
  return pieces;
}

bool DriveImpl::keepFile(const KeepEntry& entry) {
  std::vector<Piece> missing;
  for (Piece& piece : keptPieces(entry.ref)) {
    if (!kept_->contains(piece.id, piece.index)) missing.push_back(std::move(piece));
  }
  for (std::size_t start = 0; start < missing.size(); start += kKeepBatch) {
    {
      Held held = hold();
      if (stopped_) throw DriveError(EAGAIN, "stopped");
    }
    if (options_.diskReserve != 0) {
      std::uint64_t need = options_.diskReserve > UINT64_MAX - kKeepHeadroom
                               ? UINT64_MAX
                               : options_.diskReserve + kKeepHeadroom;
      if (freeSpace() < need) return false;
    }
    const std::size_t end = std::min(missing.size(), start + kKeepBatch);
    std::vector<std::future<void>> others;
    std::exception_ptr failure;
    for (std::size_t i = start + 1; i < end; ++i) {
      try {
        others.push_back(
            std::async(std::launch::async, [this, &piece = missing[i]] { fetchKeptPiece(piece); }));
      } catch (const std::system_error&) {
        // No thread to be had: this piece is fetched here instead.
        try {
          fetchKeptPiece(missing[i]);
        } catch (...) {
          if (!failure) failure = std::current_exception();
        }
      }
    }
    try {
      fetchKeptPiece(missing[start]);
    } catch (...) {
      if (!failure) failure = std::current_exception();
    }
    for (auto& other : others) {
      try {
        other.get();
      } catch (...) {
        if (!failure) failure = std::current_exception();
      }
    }
    if (failure) std::rethrow_exception(failure);
    Held held = hold();
    noteStoreReachable(held);
  }
  return true;
}

void DriveImpl::fetchKeptPiece(const Piece& piece) {
  const std::string name = ChunkCache::entryName(piece.id, piece.index);
  std::optional<std::uint64_t> generation;
  {
    auto table = cache_->lockTable();
    generation = cache_->touch(table, name);
  }
  std::optional<Bytes> sealed;
  if (generation) {
    sealed = readWholeFile((cache_->dir() / name).string());
    if (sealed) {
      try {
        checkSealed(*sealed, piece.id, piece.key, piece.index, piece.isLast);
      } catch (const CryptoError&) {
        // A damaged cache file would fail this file on every run: the store's copy is used.
        sealed.reset();
      }
    }
    if (!sealed) {
      auto table = cache_->lockTable();
      cache_->forget(table, name, generation);
    }
  }
  if (!sealed) {
    sealed = store_->get(chunkKey(piece.id, static_cast<std::uint64_t>(piece.index)));
    checkSealed(*sealed, piece.id, piece.key, piece.index, piece.isLast);
  }
  // Sealed, exactly as stored: no plain chunk rests on disk.
  kept_->put(piece.id, piece.index, *sealed);
}

// ---- Waits --------------------------------------------------------------------------------

void DriveImpl::keepNow(double timeout) {
  const auto deadline = clock_->now() + secondsFrom(timeout);
  const DriveError timedOut(ETIMEDOUT, kKeepTimedOut);
  {
    Held held = hold();
    keeping_.scanNeeded = true;
  }
  for (;;) {
    for (;;) {
      {
        Held held = hold();
        if (!keeping_.keeperRunning) {
          keeping_.keeperRunning =
              true;  // claimed in the same hold: the worker starts no second run
          break;
        }
      }
      if (clock_->now() >= deadline) throw timedOut;
      if (!stop_->sleepFor(kWaitPoll)) throw timedOut;  // stopping: nothing more will come
    }
    try {
      runKeeper();
    } catch (...) {
      // As for the worker's runs: the entry stays pending and the wait goes on.
    }
    bool more = false;
    bool waiting = false;
    {
      Held held = hold();
      keeping_.keeperRunning = false;
      more = !keeping_.pending.empty() || keeping_.scanNeeded;
      waiting = keeping_.waiting;
    }
    // A keeper that waits for disk space is not a failure of the wait.
    if (!more || waiting) return;
    if (clock_->now() >= deadline) throw timedOut;
    if (!stop_->sleepFor(kWaitPoll)) throw timedOut;
  }
}

void DriveImpl::flush(double timeout) {
  const auto deadline = clock_->now() + secondsFrom(timeout);
  for (;;) {
    schedule(true);
    std::size_t left = 0;
    std::optional<std::string> lastError;
    {
      Held held = hold();
      left = uploading_.dirty.size() + uploading_.active.size();
      lastError = health_.lastError;
    }
    if (left == 0) return;
    DriveError timedOut(ETIMEDOUT, lastError.value_or(kFlushTimedOut));
    if (clock_->now() >= deadline) throw timedOut;
    if (!stop_->sleepFor(kWaitPoll)) throw timedOut;  // stopping: no upload starts any more
  }
}

// ---- Questions ----------------------------------------------------------------------------

std::optional<DriveImpl::KeepState> DriveImpl::keepState(ItemID id) {
  try {
    if (!isPinned(id)) return std::nullopt;
    auto row = catalog_->item(id);
    if (!row) return std::nullopt;
    {
      Held held = hold();
      auto busy = keeping_.busy.find(id);
      if (busy != keeping_.busy.end() && busy->second > 0) return KeepState::keeping;
      if (row->type == ItemType::directory) {
        return keeping_.scanNeeded || keeping_.scanning ? KeepState::keeping : KeepState::kept;
      }
    }
    // An empty content has no chunks and never gets a marker: it is complete as it is.
    if (row->type == ItemType::file && row->state == ItemState::clean && row->contentID &&
        row->contentSize != 0) {
      return kept_->contains(*row->contentID, kMarkerIndex) ? KeepState::kept : KeepState::keeping;
    }
    return KeepState::kept;  // its bytes are on this machine already
  } catch (const std::exception&) {
    return std::nullopt;
  }
}

std::uint64_t DriveImpl::localBytes(const ItemRecord& record) noexcept {
  if (record.type != ItemType::file) return 0;
  if (record.state != ItemState::clean) return record.size;
  return keepState(record.id) == KeepState::kept ? record.size : 0;
}

bool DriveImpl::isStored(ItemID id) {
  auto row = catalog_->item(id);
  if (!row) throw DriveError::notFound();
  std::map<ItemID, std::int64_t> uncovered;
  {
    Held held = hold();
    if (publishing_.uncoveredSinceStart) return false;
    uncovered = publishing_.uncovered;
  }
  if (row->type != ItemType::directory) {
    return row->state != ItemState::dirty && !uncovered.count(id);
  }
  if (catalog_->unsavedCount(id) > 0) return false;
  for (const auto& [item, at] : uncovered) {
    if (anyAncestor(item, [&](ItemID current) { return current == id; })) return false;
  }
  return true;
}

DriveImpl::UploadProgress DriveImpl::uploadProgress(ItemID id) {
  if (!catalog_->item(id)) throw DriveError::notFound();
  auto sums = catalog_->treeBytes(id);
  std::map<ItemID, std::pair<std::uint64_t, std::uint64_t>> progress;
  {
    Held held = hold();
    progress = uploading_.progress;
  }
  std::uint64_t uploaded = sums.uploaded;
  for (const auto& [item, sizes] : progress) {
    if (sizes.second == 0) continue;
    const bool below = anyAncestor(item, [&](ItemID current) { return current == id; });
    if (below) uploaded += std::min(sizes.first, sizes.second);
  }
  return UploadProgress{std::min(uploaded, sums.total), sums.total};
}

std::vector<Catalog::Hit> DriveImpl::search(std::string_view text, std::int64_t limit) {
  return catalog_->search(text, limit, std::string(trashFolderName));
}

std::vector<Catalog::Hit> DriveImpl::find(const Catalog::Filter& filter, std::int64_t limit) {
  return catalog_->find(filter, limit, std::string(trashFolderName));
}

}  // namespace drive
