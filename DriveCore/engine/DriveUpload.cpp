// One file's upload: planning a whole-file upload with a session that survives a restart,
// the pieces sealed and stored several at once, and the commit of a file too long to be
// finished in a batch.
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <condition_variable>
#include <deque>
#include <filesystem>
#include <limits>
#include <set>
#include <utility>

#include "DriveCore/cache/ChunkCache.h"
#include "DriveCore/common/Errors.h"
#include "DriveCore/engine/DriveImpl.h"
#include "DriveCore/engine/FileState.h"
#include "DriveCore/keys/ChunkCipher.h"
#include "DriveCore/keys/ContentRef.h"
#include "DriveCore/keys/KeyHierarchy.h"
#include "DriveCore/platform/Clock.h"
#include "DriveCore/platform/FileSystem.h"
#include "DriveCore/platform/StopSignal.h"
#include "DriveCore/platform/ThreadTracker.h"
#include "DriveCore/stores/BlobStore.h"

namespace drive {

using detail::DriveImpl;

namespace {

constexpr std::uint64_t kUploadPiece = ChunkCipher::chunkSize;
// The catalog's count of stored pieces is written at most once per this many pieces.
constexpr std::int64_t kProgressStep = 8;

}  // namespace

// The pieces of one upload that are on their way, shared with the threads that seal and put
// them. `cancelled` ends pieces that have not reached the store yet.
struct DriveImpl::PieceBatch {
  PieceBatch(int puts, std::int64_t first) : puts(puts), nextPut(first) {}
  std::mutex mutex;
  std::condition_variable changed;
  std::deque<std::pair<std::int64_t, std::uint64_t>> finished;  // (index, plain length)
  std::exception_ptr failure;
  // Pieces read and not yet ended: sealed, waiting for a put or being put. Up to twice the
  // puts, so that the next pieces are read and sealed while the puts run; each piece is
  // sealed in its own buffer, so this holds no more memory than a plain and a sealed copy
  // of each piece being put.
  int inFlight = 0;
  const int puts;        // puts at once (uploadParallelism)
  int putting = 0;       // pieces past their wait for a put
  std::int64_t nextPut;  // puts start in index order, so stored progress advances steadily
  bool cancelled = false;
  bool unsynced = false;  // put with putUnsynced()
};

void DriveImpl::setFailpointForTesting(std::function<void(std::string_view)> hook) {
  Held held = hold();
  failpoint_ = std::move(hook);
}

void DriveImpl::failpoint(std::string_view point) {
  std::function<void(std::string_view)> hook;
  {
    Held held = hold();
    hook = failpoint_;
  }
  if (hook) hook(point);
}

bool DriveImpl::uploadItem(ItemID id, bool ready) {
  auto state = fileState(id);
  std::optional<UploadPlan> plan;
  try {
    auto guard = state->hold();
    plan = planUpload(*state, guard, id, ready);
  } catch (...) {
    uploadFailed(id, std::current_exception());
    return false;
  }
  if (!plan) {
    bool keep = false;
    try {
      ItemRecord record = this->record(id);
      Held held = hold();
      keep = record.state == ItemState::dirty && !isUnlinked(held, id);
    } catch (const std::exception&) {
    }
    if (!keep) {
      Held held = hold();
      unmarkDirty(held, id);
    }
    return false;
  }
  if (auto* stream = std::get_if<std::shared_ptr<StreamSession>>(&*plan)) {
    runStreamRound(id, state, *stream, ready);
    return false;
  }
  failpoint("upload.planned");
  return uploadWhole(id, state, std::get<UploadStart>(*plan));
}

std::optional<ItemRecord> DriveImpl::uploadableRecord(ItemID id) {
  ItemRecord record;
  try {
    record = this->record(id);
  } catch (const std::exception&) {
    return std::nullopt;
  }
  if (record.type != ItemType::file || record.state != ItemState::dirty) return std::nullopt;
  Held held = hold();
  if (isUnlinked(held, id)) return std::nullopt;
  return record;
}

std::optional<DriveImpl::UploadPlan> DriveImpl::planUpload(FileState& state,
                                                           const FileState::Guard& guard, ItemID id,
                                                           bool ready) {
  state.checkHeld(guard);
  if (state.uploading || state.materialize) return std::nullopt;
  auto found = uploadableRecord(id);
  if (!found) return std::nullopt;
  const ItemRecord& record = *found;
  // Once a stream exists every upload of the item continues it: uploading the file whole
  // beside it would leave two contents for one file.
  if (state.stream) {
    state.uploading = true;
    return UploadPlan(state.stream);
  }
  if (ready) {
    auto start = startWholeUpload(state, guard, id);
    if (!start) return std::nullopt;
    return UploadPlan(std::move(*start));
  }
  if (!shouldStartStream(state, guard, record)) return std::nullopt;
  auto stream = beginStream(state, guard);
  state.uploading = true;
  return UploadPlan(std::move(stream));
}

std::optional<DriveImpl::UploadStart> DriveImpl::startWholeUpload(FileState& state,
                                                                  const FileState::Guard& guard,
                                                                  ItemID id) {
  state.checkHeld(guard);
  if (state.uploading) return std::nullopt;
  auto found = uploadableRecord(id);
  if (!found) return std::nullopt;
  const ItemRecord& record = *found;
  UploadStart start;
  start.generation = state.generation;
  start.size = record.size;
  if (record.size == 0) {
    discardUploadSession(id);
    state.uploading = true;
    return start;
  }
  std::int64_t mtime = modificationTime(fs_, workingCopyPath(id));
  std::optional<UploadSession> existing;
  {
    Held held = hold();
    auto found = uploading_.sessions.find(id);
    if (found != uploading_.sessions.end()) existing = found->second;
  }
  // Resuming is safe only because every change of a working copy discards the session
  // before it writes: a session whose size and modification time still match describes
  // exactly the bytes on disk, so its stored pieces are this file's.
  if (existing && existing->size == record.size && existing->mtime == mtime) {
    start.key = keys_->unwrap(existing->wrappedKey, existing->contentID);
    start.session = std::move(existing);
    state.uploading = true;
    return start;
  }
  if (existing) discardUploadSession(id);
  UploadSession session;
  session.item = id;
  session.contentID = ContentRef::newID();
  SymmetricKey key = SymmetricKey::random();
  session.wrappedKey = keys_->wrap(key, session.contentID);
  session.size = record.size;
  session.mtime = mtime;
  session.done = 0;
  catalog_->saveUploadSession(session);
  {
    Held held = hold();
    uploading_.sessions[id] = session;
  }
  start.session = std::move(session);
  start.key = std::move(key);
  state.uploading = true;
  return start;
}

bool DriveImpl::uploadWhole(ItemID id, const std::shared_ptr<FileState>& state,
                            const UploadStart& start) {
  {
    Held held = hold();
    uploading_.progress[id] = {start.size, 0};
  }
  const std::int64_t startDone = start.session ? start.session->done : 0;
  // The leading pieces known stored, and the value last written to the catalog.
  struct Counters {
    std::mutex mutex;
    std::int64_t latest = 0;
    std::int64_t saved = 0;
  };
  auto counters = std::make_shared<Counters>();
  counters->latest = counters->saved = startDone;

  // A file of one piece or none (most files) is finished in a batch with the others that end
  // about when it does; a longer one keeps its puts durable one by one, since its saved
  // progress tells a later upload which pieces need no put again.
  const bool batched = !start.session || ChunkCipher::chunkCount(start.size) <= 1;
  try {
    if (start.session && start.key) {
      ChunkCache* cache = cacheFor(isPinned(id));
      auto count = static_cast<std::int64_t>(ChunkCipher::chunkCount(start.size));
      std::int64_t first = std::min(std::max<std::int64_t>(startDone, 0), count);
      const Bytes contentID = start.session->contentID;
      PieceProgress progress = [this, id, &start, &contentID, counters](std::int64_t pieces,
                                                                        std::uint64_t bytes) {
        {
          Held held = hold();
          uploading_.progress[id] = {start.size, bytes};
        }
        bool save = false;
        {
          std::lock_guard<std::mutex> counted(counters->mutex);
          counters->latest = pieces;
          if (pieces >= counters->saved + kProgressStep) {
            counters->saved = pieces;
            save = true;
          }
        }
        if (!save) return;
        try {
          catalog_->setUploadProgress(id, contentID, pieces);
        } catch (const std::exception&) {
          return;  // saved again with the next step, or when the upload fails
        }
        {
          Held held = hold();
          raiseSessionDone(held, id, contentID, pieces);
        }
        failpoint("upload.progress");
      };
      std::uint64_t generation = start.generation;
      PieceReader reader = [this, state, generation](std::uint64_t offset, std::uint64_t length) {
        return readUploadPiece(*state, generation, offset, length);
      };
      putPieces(first, start.size, progress, reader, cache, *start.key, contentID, batched);
    }
    if (batched) {
      handFinish(id, state, start);
      return true;
    }
    bool committed;
    {
      auto guard = state->hold();
      committed = finishUpload(*state, guard, id, start);
    }
    if (committed) failpoint("upload.committed");
    Held held = hold();
    if (committed) {
      noteUploaded(held, start, id);
    } else {
      uploading_.progress.erase(id);
    }
    return false;
  } catch (...) {
    auto error = std::current_exception();
    {
      auto guard = state->hold();
      state->uploading = false;
    }
    std::int64_t latest;
    {
      std::lock_guard<std::mutex> counted(counters->mutex);
      latest = counters->latest;
    }
    // A batched piece is not known to last until its finish syncs it: a later upload puts it
    // again rather than trust it.
    if (start.session && !batched && latest > startDone) {
      try {
        catalog_->setUploadProgress(id, start.session->contentID, latest);
      } catch (const std::exception&) {
      }
      Held held = hold();
      raiseSessionDone(held, id, start.session->contentID, latest);
    }
    uploadFailed(id, error);
  }
  return false;
}

void DriveImpl::putPieces(std::int64_t first, std::uint64_t size, const PieceProgress& progress,
                          const PieceReader& reader, ChunkCache* cache, const SymmetricKey& key,
                          const Bytes& contentID, bool unsynced) {
  auto count = static_cast<std::int64_t>(ChunkCipher::chunkCount(size));
  std::uint64_t bytes = std::min(static_cast<std::uint64_t>(first) * kUploadPiece, size);
  if (progress) progress(first, bytes);
  if (first >= count) return;

  const int parallelism = std::max(options_.uploadParallelism, 1);
  auto batch = std::make_shared<PieceBatch>(parallelism, first);
  batch->unsynced = unsynced;
  std::weak_ptr<DriveImpl> weak = weakSelf();
  std::int64_t next = first;
  std::int64_t leading = first;
  std::set<std::int64_t> stored;

  auto startMore = [&] {
    for (;;) {
      {
        std::lock_guard<std::mutex> locked(batch->mutex);
        if (batch->inFlight >= 2 * parallelism || next >= count) return;
      }
      std::int64_t index = next;
      std::uint64_t offset = static_cast<std::uint64_t>(index) * kUploadPiece;
      std::uint64_t length = std::min(size - offset, kUploadPiece);
      Bytes piece = reader(offset, length);
      if (piece.size() != length) throw DriveError::changedDuringUpload();
      bool cacheIt = cache && cacheHasRoom();
      {
        std::lock_guard<std::mutex> locked(batch->mutex);
        ++batch->inFlight;
      }
      bool started = false;
      try {
        auto body = [weak, batch, piece = std::move(piece), index, count, key, contentID, cache,
                     cacheIt]() mutable {
          // A piece that succeeds records its result itself, once stored.
          std::exception_ptr failure;
          try {
            auto drive = weak.lock();
            if (!drive) throw DriveError::changedDuringUpload();
            drive->putPiece(std::move(piece), index, count, key, contentID, cache, cacheIt, *batch);
          } catch (...) {
            failure = std::current_exception();
          }
          std::lock_guard<std::mutex> locked(batch->mutex);
          if (failure) {
            // Handed over under the lock, so that only the waiting upload ever releases the
            // error it reads.
            if (!batch->failure) batch->failure = std::move(failure);
            failure = nullptr;
            // A failed piece ends the upload: no piece waiting for a put may start one.
            batch->cancelled = true;
            // Puts pass the gate in index order, so a failed piece below nextPut failed
            // holding a put slot; it is given back only with the failure recorded.
            if (batch->nextPut > index) --batch->putting;
          }
          --batch->inFlight;
          batch->changed.notify_all();
        };
        if (count - first == 1) {
          body();  // a file of one piece (most files) puts it on this thread: no thread each
          started = true;
        } else {
          started = threads_->start("drive.piece", std::move(body));
        }
      } catch (...) {
        std::lock_guard<std::mutex> locked(batch->mutex);
        --batch->inFlight;
        throw;
      }
      if (!started) {
        std::lock_guard<std::mutex> locked(batch->mutex);
        --batch->inFlight;
        throw DriveError::changedDuringUpload();  // the engine is stopping
      }
      ++next;
    }
  };
  // Ends the pieces still on their way and waits for them, so none outlives the upload.
  auto cancelAndWait = [&] {
    std::unique_lock<std::mutex> locked(batch->mutex);
    batch->cancelled = true;
    batch->changed.notify_all();  // pieces waiting for a put
    locked.unlock();
    stop_->wake();  // pieces asleep for their turn look at `cancelled`
    locked.lock();
    batch->changed.wait(locked, [&] { return batch->inFlight == 0; });
  };

  try {
    startMore();
    for (;;) {
      std::optional<std::pair<std::int64_t, std::uint64_t>> done;
      {
        std::unique_lock<std::mutex> locked(batch->mutex);
        batch->changed.wait(locked, [&] {
          return batch->failure || !batch->finished.empty() || batch->inFlight == 0;
        });
        // Pieces stored before a failure still count towards the progress that is saved.
        if (!batch->finished.empty()) {
          done = batch->finished.front();
          batch->finished.pop_front();
        } else if (batch->failure) {
          // Taken out of the batch: a piece thread that ends last must not free what this
          // thread goes on reading.
          std::rethrow_exception(std::exchange(batch->failure, nullptr));
        }
      }
      if (done) {
        {
          Held held = hold();
          noteStoreReachable(held);
        }
        stored.insert(done->first);
        while (stored.count(leading)) stored.erase(leading++);
        bytes += done->second;
        if (progress) progress(leading, bytes);
      } else if (next >= count) {
        return;  // nothing in flight and every piece started
      }
      {
        std::lock_guard<std::mutex> locked(batch->mutex);
        if (batch->failure) continue;  // no new pieces: the rest of the results, then the error
      }
      startMore();
    }
  } catch (...) {
    cancelAndWait();
    throw;
  }
}

std::pair<std::int64_t, std::uint64_t> DriveImpl::putPiece(
    Bytes piece, std::int64_t index, std::int64_t count, const SymmetricKey& key,
    const Bytes& contentID, ChunkCache* cache, bool cacheIt, PieceBatch& batch) {
  auto cancelled = [&] {
    std::lock_guard<std::mutex> locked(batch.mutex);
    return batch.cancelled;
  };
  const std::uint64_t plainLength = piece.size();
  // Sealed before waiting for a put, so that sealing runs beside the puts in flight.
  ChunkCipher::sealInPlace(piece, key, contentID, static_cast<std::uint64_t>(index),
                           index == count - 1);
  {
    std::unique_lock<std::mutex> locked(batch.mutex);
    batch.changed.wait(locked, [&] {
      return batch.cancelled || (batch.putting < batch.puts && batch.nextPut == index);
    });
    if (batch.cancelled) throw DriveError(ECANCELED, "upload cancelled");
    ++batch.putting;
    ++batch.nextPut;
    batch.changed.notify_all();
  }
  // The put slot is given back by the piece's thread together with its result.

  auto objectBytes = static_cast<std::int64_t>(piece.size());
  double delay;
  {
    Held held = hold();
    delay = paceDelay(held, objectBytes);
  }
  if (delay > 0) {
    auto deadline = clock_->now() + Clock::fromSeconds(delay);
    while (clock_->now() < deadline) {
      if (cancelled()) throw DriveError(ECANCELED, "upload cancelled");
      if (!stop_->sleepUntil(deadline))
        throw DriveError::changedDuringUpload();  // the engine is stopping
    }
  }
  if (cancelled()) throw DriveError(ECANCELED, "upload cancelled");
  {
    Held held = hold();
    notePutStarted(held);
  }
  try {
    const std::string object = chunkKey(contentID, static_cast<std::uint64_t>(index));
    if (batch.unsynced) {
      store_->putUnsynced(object, piece);
    } else {
      store_->put(object, piece);
    }
  } catch (...) {
    saveUploadRate(objectBytes);
    throw;
  }
  saveUploadRate(objectBytes);
  {
    // Stored: the result is recorded and the put slot given back together, so a later
    // piece's put (and its failure) cannot come before this one's result. The copy into
    // the chunk cache then runs beside the next put.
    std::lock_guard<std::mutex> locked(batch.mutex);
    batch.finished.emplace_back(index, plainLength);
    --batch.putting;
    batch.changed.notify_all();
  }
  if (cacheIt && cache != nullptr) {
    try {
      cache->put(contentID, index, piece);
    } catch (...) {
      // The cache is only a copy: the store holds the piece. Nothing may escape past the
      // recorded result.
    }
  }
  return {index, plainLength};
}

void DriveImpl::putStreamObject(Bytes plain, std::int64_t index, bool isLast,
                                const SymmetricKey& key, const Bytes& contentID, ChunkCache* cache,
                                bool cacheIt) {
  PieceBatch alone(1, index);  // never cancelled: the engine's stop ends its pacing sleep
  std::int64_t count = isLast ? index + 1 : std::numeric_limits<std::int64_t>::max();
  putPiece(std::move(plain), index, count, key, contentID, cache, cacheIt, alone);
}

std::pair<Bytes, Bytes> DriveImpl::uploadFile(const std::string& path, std::uint64_t size,
                                              const Bytes& contentID) {
  SymmetricKey key = SymmetricKey::random();
  Bytes wrapped = keys_->wrap(key, contentID);
  const int fd = failingAs("cannot read " + std::filesystem::path(path).filename().string(), [&] {
                   return fs_.open(AT_FDCWD, path, O_RDONLY);
                 }).release();
  try {
    putPieces(
        0, size, nullptr,
        [fd](std::uint64_t offset, std::uint64_t length) {
          return readBytes(fd, offset, static_cast<std::int64_t>(length), false);
        },
        nullptr, key, contentID);
  } catch (...) {
    try {
      catalog_->addGarbage(contentID, size, std::nullopt);
    } catch (const std::exception&) {
      // Found later by the listing of unreferenced contents.
    }
    ::close(fd);
    throw;
  }
  ::close(fd);
  return {contentID, wrapped};
}

bool DriveImpl::cacheHasRoom() {
  if (options_.diskReserve == 0) return true;
  std::uint64_t free;
  if (options_.freeDiskSpace) {
    free = options_.freeDiskSpace(stagingDir_);
  } else {
    try {
      free = fs_.availableSpace(stagingDir_);
    } catch (const DriveError&) {
      return true;  // the system cannot tell: the cache takes the chunk
    }
  }
  return free > options_.diskReserve;
}

Bytes DriveImpl::readUploadPiece(FileState& state, std::uint64_t generation, std::uint64_t offset,
                                 std::uint64_t length) {
  auto guard = state.hold();
  bool stopped;
  {
    Held held = hold();
    stopped = stopped_;
  }
  if (state.generation != generation || stopped) throw DriveError::changedDuringUpload();
  // Room for the tag from the start: the piece is sealed in this buffer without a copy.
  Bytes piece = readBytesForSealing(openWorkingCopy(state, guard), offset, length);
  // Unchanged since planning, and still short: no write did this, and none will mend it.
  if (piece.size() != length) throw DriveError(EIO, workingCopyShortMessage);
  return piece;
}

void DriveImpl::raiseSessionDone(const Held&, ItemID id, const Bytes& contentID,
                                 std::int64_t pieces) {
  auto found = uploading_.sessions.find(id);
  if (found != uploading_.sessions.end() && found->second.contentID == contentID &&
      found->second.done < pieces) {
    found->second.done = pieces;
  }
}

}  // namespace drive
