// Uploads of changed files: which dirty items start now (quiet time, at most a few files at
// once, lowest ids first), planning a whole-file upload with a session that survives a
// restart, the pieces sealed and stored several at once, and the commit.
#include <fcntl.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <condition_variable>
#include <deque>
#include <filesystem>
#include <iterator>
#include <limits>
#include <set>
#include <system_error>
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
#include "DriveCore/platform/OwnerTasks.h"
#include "DriveCore/platform/StopSignal.h"
#include "DriveCore/platform/ThreadTracker.h"
#include "DriveCore/platform/WorkQueue.h"
#include "DriveCore/stores/BlobStore.h"

namespace drive {

using detail::DriveImpl;

namespace {

constexpr std::uint64_t kUploadPiece = ChunkCipher::chunkSize;
// The catalog's count of stored pieces is written at most once per this many pieces.
constexpr std::int64_t kProgressStep = 8;
// Uploads run at a low priority, below the writers whose bytes they carry: on a busy machine
// a file being copied in must not slow down because its own pieces are sealed beside it.
// Threads started from an upload (its pieces) inherit it.
constexpr int kUploadNice = 10;

// A batched finish holds the lock of every file in it at once. ThreadSanitizer follows at
// most 64 locks held by one thread and stops the program past them: under it, batches stay
// below that. Elsewhere a batch takes every finish handed over.
#if defined(__SANITIZE_THREAD__)
constexpr std::size_t kFinishBatchMost = 48;
#else
constexpr std::size_t kFinishBatchMost = std::numeric_limits<std::size_t>::max();
#endif

void lowerUploadThreadPriority() {
  const pid_t thread = ::gettid();
  errno = 0;
  const int current = ::getpriority(PRIO_PROCESS, static_cast<id_t>(thread));
  if (errno != 0 || current >= kUploadNice) return;
  // A refusal only costs the writers some speed.
  (void)::setpriority(PRIO_PROCESS, static_cast<id_t>(thread), kUploadNice);
}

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

void DriveImpl::markDirty(const Held&, ItemID id) {
  dirty_.insert(id);
  if (!activeUploads_.count(id)) uploadQueue_.add(id);
}

void DriveImpl::unmarkDirty(const Held&, ItemID id) {
  dirty_.erase(id);
  uploadQueue_.remove(id);
}

void DriveImpl::clearRetryWaits(const Held&) {
  retryAfter_.clear();
  uploadQueue_.releaseAll();
}

void DriveImpl::schedule(bool force) {
  std::size_t slots = 0;
  const auto limit = static_cast<std::size_t>(std::max(options_.concurrentFileUploads, 0));
  const TimePoint now = clock_->now();
  {
    Held held = hold();
    if (stopped_) return;
    if (force) {
      uploadQueue_.releaseAll();
    } else {
      uploadQueue_.release(now);
    }
    const std::size_t active =
        activeUploads_.size() - std::min(handingOver_ + finishesHanded_, activeUploads_.size());
    slots = limit > active ? limit - active : 0;
  }
  // (id, ready): ready items upload whole, the others take a round of their stream. Only the
  // waiting items are looked at, lowest ids first and only as far as the free slots reach; one
  // that is not ready is held back until it can be, so a pass costs what it starts, however
  // many files wait, upload or are being finished.
  constexpr std::size_t kWindow = 64;
  // Ending uploads hand their slots over on their own threads, and may take the same first
  // candidates at the same moment: a few more are taken, so that a slot is never left empty
  // for the one that got there first.
  const std::size_t wanted = slots == 0 ? 0 : slots + limit;
  std::vector<std::pair<ItemID, bool>> taken;
  std::optional<ItemID> after;
  std::vector<std::pair<ItemID, TimePoint>> notReady;
  while (taken.size() < wanted) {
    std::vector<ItemID> window;
    {
      Held held = hold();
      if (stopped_) return;
      window = uploadQueue_.waiting(after, kWindow);
    }
    if (window.empty()) break;
    after = window.back();
    notReady.clear();
    for (ItemID id : window) {
      if (taken.size() >= wanted) break;
      const Readiness readiness = uploadReadiness(id, force, now);
      if (readiness.ready) {
        taken.emplace_back(id, true);
      } else if (isStreamRoundDue(id)) {
        taken.emplace_back(id, false);
      } else {
        notReady.emplace_back(id, readiness.recheck);
      }
    }
    Held held = hold();
    // Taken or changed meanwhile by another step: only a file still waiting is held back.
    for (auto [id, until] : notReady) {
      if (uploadQueue_.isWaiting(id)) uploadQueue_.holdUntil(id, until);
    }
  }
  for (auto [id, ready] : taken) {
    if (slots == 0) break;
    {
      Held held = hold();
      // Tested without the lock: an upload of the item that ended since may have failed and
      // set a wait, which a second attempt now would only lengthen.
      auto waiting = retryAfter_.find(id);
      if (!force && waiting != retryAfter_.end() && now < waiting->second) {
        if (uploadQueue_.isWaiting(id)) uploadQueue_.holdUntil(id, waiting->second);
        continue;
      }
      if (!activeUploads_.insert(id).second) continue;
      uploadQueue_.remove(id);
    }
    bool started = false;
    try {
      std::weak_ptr<DriveImpl> weak = weakSelf();
      started = uploads_->submit([weak, id, ready, force] {
        if (auto drive = weak.lock()) drive->runUploadTask(id, ready, force);
      });
    } catch (const std::system_error&) {
      // No thread to be had: the next pass tries again.
    }
    if (!started) {
      Held held = hold();
      activeUploads_.erase(id);
      if (dirty_.count(id)) uploadQueue_.add(id);
      continue;
    }
    --slots;
  }
}

DriveImpl::Readiness DriveImpl::uploadReadiness(ItemID id, bool force, TimePoint now) {
  readinessTests_.fetch_add(1, std::memory_order_relaxed);
  // What only the next step can tell (a writer that may cross the stream's threshold, a
  // download or a wait for space that ends) is looked at again by the next step.
  const Readiness nextStep{false, now};
  if (!force) {
    Held held = hold();
    auto found = retryAfter_.find(id);
    if (found != retryAfter_.end() && now < found->second) return {false, found->second};
  }
  auto state = fileState(id);
  auto guard = state->hold();
  if (state->uploading) return nextStep;
  if (state->materialize) return nextStep;
  if (force) return {true, now};
  if (state->waitingForSpace > 0) return nextStep;
  // A state made fresh (after a restart) has never been written: quiet at once.
  if (state->lastWrite == std::chrono::steady_clock::time_point::min()) return {true, now};
  const auto quiet = Clock::fromSeconds(options_.quietInterval);
  if (now - state->lastWrite < quiet) {
    return state->writers > 0 ? nextStep : Readiness{false, state->lastWrite + quiet};
  }
  if (state->writers > 0) {
    const auto open = Clock::fromSeconds(std::max(15 * options_.quietInterval, 30.0));
    return now - state->lastWrite >= open ? Readiness{true, now} : nextStep;
  }
  return {true, now};
}

void DriveImpl::yieldToCreates() {
  // A folder copied in creates its files one after the other while the first of them are
  // already quiet: their uploads, each a few syncs and catalog commits, would take the disk
  // and the catalog from every create. The copy goes first; an upload still starts now and
  // then, so that a copy that never ends does not stop them.
  const Clock::TimePoint latest = clock_->now() + kCreateYieldMost;
  for (;;) {
    const Clock::TimePoint last{Clock::Duration(lastCreate_.load(std::memory_order_relaxed))};
    const Clock::TimePoint resume = std::min(last + kCreatePause, latest);
    if (clock_->now() >= resume) return;
    if (!stop_->sleepUntil(resume)) return;  // stopping: the upload ends at its first step
  }
}

void DriveImpl::runUploadTask(ItemID id, bool ready, bool force) {
  lowerUploadThreadPriority();
  bool handed = false;
  try {
    // A stream round is not held back: its file is still being written, and the pieces it
    // stores may be what gives a waiting writer its disk space back.
    if (ready && !force) yieldToCreates();
    handed = uploadItem(id, ready);
  } catch (...) {
    // uploadItem records its own failures; nothing else may end the task early.
  }
  bool others = false;
  {
    Held held = hold();
    if (!handed) ++handingOver_;  // a handed finish freed the slot already
    if (!stopped_) others = uploadQueue_.hasWork(clock_->now());
  }
  // The slot is handed to the next quiet file at once: waiting for the worker's next tick
  // would cap many small files at a few uploads a second.
  try {
    if (others) schedule(false);
  } catch (...) {
    // The worker's next pass fills the slot instead.
  }
  // A handed finish ends the upload on the finisher's thread, maybe while this one still held
  // the state: whichever of the two comes last lets it go.
  endUpload(id, handed ? nullptr : &DriveImpl::handingOver_);
}

void DriveImpl::endUpload(ItemID id, std::size_t DriveImpl::*slot) {
  // The item's state goes with the slot once nothing needs it (closed, uploaded, not in use),
  // so that what a mount keeps per file does not grow with the number of files it made.
  std::shared_ptr<FileState> state;
  {
    Held held = hold();
    auto found = files_.find(id);
    if (found != files_.end()) state = found->second;
  }
  // Declared after `state`, so the lock is released before the last owner lets go.
  FileState::Guard guard;
  if (state) guard = state->tryHold();  // busy: in use, and its user's end of work comes later
  bool idle = guard.owns_lock() && isIdleState(*state, guard);
  Held held = hold();
  if (slot) {
    --(this->*slot);
    activeUploads_.erase(id);
    if (dirty_.count(id)) {
      // Still changed: it waits again, after the wait a failure set when there is one.
      auto waiting = retryAfter_.find(id);
      if (waiting != retryAfter_.end() && clock_->now() < waiting->second) {
        uploadQueue_.holdUntil(id, waiting->second);
      } else {
        uploadQueue_.add(id);
      }
    }
  } else if (activeUploads_.count(id)) {
    return;  // still to be ended, or uploading again
  }
  if (!idle || dirty_.count(id)) return;
  forgetUnusedState(held, state);
}

void DriveImpl::forgetUnusedState(const Held& held, const std::shared_ptr<FileState>& state) {
  if (isUnlinked(held, state->id)) return;
  auto found = files_.find(state->id);
  // Every other owner takes its share from the table under this lock, so with none left but
  // the caller's nobody is about to use the state; a later use makes a fresh one.
  if (found != files_.end() && found->second == state && state.use_count() == 2) {
    files_.erase(found);
  }
}

void DriveImpl::releaseSettledStates() {
  const TimePoint now = clock_->now();
  const auto quiet = Clock::fromSeconds(options_.quietInterval);
  for (;;) {
    std::shared_ptr<FileState> state;
    {
      Held held = hold();
      if (settling_.empty() || now - settling_.front().second < quiet) return;
      auto found = files_.find(settling_.front().first);
      settling_.pop_front();
      if (found == files_.end()) continue;
      state = found->second;
    }
    // Declared after `state`, so the lock is released before the last owner lets go.
    FileState::Guard guard = state->tryHold();
    if (!guard.owns_lock()) continue;  // in use: its user's end of work comes later
    // Written again since: a later close is queued.
    if (state->lastWrite != TimePoint::min() && now - state->lastWrite < quiet) continue;
    if (isBusyState(*state, guard)) continue;
    closeWorkingCopy(*state, guard);
    Held held = hold();
    forgetUnusedState(held, state);
  }
}

bool DriveImpl::isBusyState(const FileState& state, const FileState::Guard& guard) const {
  state.checkHeld(guard);
  return state.uploading || state.writers > 0 || state.stream || state.materialize ||
         state.waitingForSpace > 0;
}

bool DriveImpl::isIdleState(FileState& state, const FileState::Guard& guard) {
  if (state.fd >= 0 || isBusyState(state, guard)) return false;
  std::lock_guard<std::mutex> copies(copiesLock_);
  return !state.listedOpen;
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
    auto found = sessions_.find(id);
    if (found != sessions_.end()) existing = found->second;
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
    sessions_[id] = session;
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
    progress_[id] = {start.size, 0};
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
          progress_[id] = {start.size, bytes};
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
      progress_.erase(id);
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
  auto found = sessions_.find(id);
  if (found != sessions_.end() && found->second.contentID == contentID &&
      found->second.done < pieces) {
    found->second.done = pieces;
  }
}

std::optional<Catalog::FinishedUpload> DriveImpl::prepareFinish(FileState& state,
                                                                const FileState::Guard& guard,
                                                                ItemID id,
                                                                const UploadStart& start) {
  state.checkHeld(guard);
  state.uploading = false;
  {
    Held held = hold();
    if (isUnlinked(held, id)) return std::nullopt;
  }
  ItemRecord record;
  try {
    record = this->record(id);
  } catch (const std::exception&) {
    return std::nullopt;
  }
  if (record.state != ItemState::dirty) return std::nullopt;
  if (state.generation != start.generation || record.size != start.size) return std::nullopt;
  ItemRecord next = record;
  next.contentID = start.session ? std::optional<Bytes>(start.session->contentID) : std::nullopt;
  next.wrappedKey = start.session ? std::optional<Bytes>(start.session->wrappedKey) : std::nullopt;
  next.contentSize = record.size;
  next.state = ItemState::clean;
  std::optional<Catalog::ReplacedContent> replaced;
  if (record.contentID) replaced = Catalog::ReplacedContent{*record.contentID, record.contentSize};
  return Catalog::FinishedUpload{std::move(next), std::move(replaced)};
}

bool DriveImpl::finishUpload(FileState& state, const FileState::Guard& guard, ItemID id,
                             const UploadStart& start) {
  std::optional<Catalog::FinishedUpload> finish = prepareFinish(state, guard, id, start);
  if (!finish) return false;
  catalog_->finishUploads({*finish});
  {
    Held held = hold();
    sessions_.erase(id);
  }
  retireWorkingCopy(state, guard);
  return true;
}

void DriveImpl::handFinish(ItemID id, const std::shared_ptr<FileState>& state,
                           const UploadStart& start) {
  {
    std::lock_guard<std::mutex> finishes(finishesLock_);
    handedFinishes_.push_back({id, state, start});
    {
      Held held = hold();
      ++finishesHanded_;
      // Its bytes are stored; what is left is the commit. A burst of small files hands over
      // thousands of finishes, which are not uploads under way.
      progress_.erase(id);
    }
    if (finishing_) return;  // the running finisher takes it
    finishing_ = true;
  }
  for (;;) {
    std::vector<HandedFinish> batch;
    {
      std::lock_guard<std::mutex> finishes(finishesLock_);
      if (handedFinishes_.empty()) {
        finishing_ = false;
        return;
      }
      if (handedFinishes_.size() <= kFinishBatchMost) {
        batch.swap(handedFinishes_);
      } else {
        const auto from = handedFinishes_.end() - static_cast<std::ptrdiff_t>(kFinishBatchMost);
        batch.assign(std::make_move_iterator(from), std::make_move_iterator(handedFinishes_.end()));
        handedFinishes_.erase(from, handedFinishes_.end());
      }
    }
    finishHanded(batch);
  }
}

void DriveImpl::finishHanded(std::vector<HandedFinish>& batch) noexcept {
  // Per finish: committed, or failed with its error, or neither (the file changed meanwhile).
  std::vector<char> committed(batch.size(), 0);
  std::vector<std::exception_ptr> errors(batch.size());
  std::exception_ptr synced;
  // Every piece of the batch lasts before a finish that names it is written: once committed,
  // the log's pages may reach the disk at any moment.
  try {
    std::vector<std::string> pieces;
    for (const HandedFinish& handed : batch) {
      if (handed.start.session) pieces.push_back(chunkKey(handed.start.session->contentID, 0));
    }
    store_->syncPuts(pieces);
  } catch (...) {
    synced = std::current_exception();
  }
  std::vector<std::size_t> alone;  // in use now: finished on their own after the batch
  {
    // Each file's lock is held from its checks until its working copy is gone, so that no
    // change comes between; one that is busy is not waited for while others are held.
    std::vector<FileState::Guard> guards(batch.size());
    std::vector<Catalog::FinishedUpload> finishes;
    std::vector<std::size_t> finishing;  // where in the batch each of `finishes` is
    for (std::size_t i = 0; i < batch.size(); ++i) {
      guards[i] = batch[i].state->tryHold();
      if (!guards[i].owns_lock()) {
        alone.push_back(i);
        continue;
      }
      if (synced) {
        batch[i].state->uploading = false;
        errors[i] = synced;
        continue;
      }
      try {
        auto finish = prepareFinish(*batch[i].state, guards[i], batch[i].id, batch[i].start);
        if (!finish) continue;
        finishes.push_back(std::move(*finish));
        finishing.push_back(i);
      } catch (...) {
        errors[i] = std::current_exception();
      }
    }
    try {
      catalog_->finishUploads(finishes);
      for (std::size_t i : finishing) committed[i] = 1;
    } catch (...) {
      for (std::size_t i : finishing) errors[i] = std::current_exception();
    }
    for (std::size_t i : finishing) {
      if (!committed[i]) continue;
      {
        Held held = hold();
        sessions_.erase(batch[i].id);
      }
      retireWorkingCopy(*batch[i].state, guards[i]);
    }
  }
  for (std::size_t i : alone) {
    try {
      auto guard = batch[i].state->hold();
      if (synced) {
        batch[i].state->uploading = false;
        errors[i] = synced;
      } else {
        committed[i] = finishUpload(*batch[i].state, guard, batch[i].id, batch[i].start);
      }
    } catch (...) {
      errors[i] = std::current_exception();
    }
  }
  for (std::size_t i = 0; i < batch.size(); ++i) {
    const ItemID id = batch[i].id;
    try {
      if (committed[i]) {
        failpoint("upload.committed");
        Held held = hold();
        noteUploaded(held, batch[i].start, id);
      } else if (errors[i]) {
        uploadFailed(id, errors[i]);
      } else {
        Held held = hold();
        progress_.erase(id);
      }
    } catch (...) {
      // Noted or not, the upload ends: its file is clean or waits for another.
    }
    batch[i].state.reset();  // so that the upload's end can let the state go
    try {
      endUpload(id, &DriveImpl::finishesHanded_);
    } catch (...) {
      // endUpload takes only locks and erases: nothing it does is expected to fail.
    }
  }
}

void DriveImpl::noteUploaded(const Held& held, const UploadStart& start, ItemID id) {
  if (start.session && start.key) {
    // The same bound as the reads keep: a mount that uploads a million files would otherwise
    // hold a key for each of them.
    if (refCache_.size() > kUploadedRefsKept) refCache_.clear();
    refCache_.insert_or_assign(start.session->contentID, CachedRef{*start.key, std::nullopt});
  }
  noteCommitted(held, id);
}

void DriveImpl::noteCommitted(const Held& held, ItemID id) {
  keepScanNeeded_ = true;
  unmarkDirty(held, id);
  progress_.erase(id);
  retryAfter_.erase(id);
  failures_.erase(id);
  stoppedUnchanged_.erase(id);
  lastError_.reset();
  storageFullAt_.reset();
  signedOutAt_.reset();
  quotaGrowth_.bytes = 0;
}

}  // namespace drive
