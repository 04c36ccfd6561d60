// Streaming a file that is still being written: whole pieces behind the writer go to the
// store under the new content's chunk keys, stored pieces are cut out of the working copy,
// and once the file is quiet the finish sends what changed and the last piece as patches and
// commits the content.
#include <fcntl.h>
#include <sys/stat.h>
#include <syslog.h>
#include <unistd.h>

#include <algorithm>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <limits>

#include "DriveCore/cache/ChunkCache.h"
#include "DriveCore/common/Errors.h"
#include "DriveCore/engine/DriveImpl.h"
#include "DriveCore/engine/FileState.h"
#include "DriveCore/engine/StreamMap.h"
#include "DriveCore/keys/ChunkCipher.h"
#include "DriveCore/keys/ContentRef.h"
#include "DriveCore/keys/KeyHierarchy.h"
#include "DriveCore/platform/Clock.h"
#include "DriveCore/platform/FileSystem.h"
#include "DriveCore/platform/OwnerTasks.h"
#include "DriveCore/platform/StopSignal.h"
#include "DriveCore/platform/ThreadTracker.h"
#include "DriveCore/platform/UniqueFd.h"

namespace drive {

using detail::DriveImpl;

namespace {

constexpr std::uint64_t kStreamPiece = StreamMap::kPiece;
constexpr auto kStreamSpacePoll = std::chrono::milliseconds(20);

std::uint8_t stateOf(const StreamMap& map, std::int64_t piece) {
  const auto& states = map.states();
  if (piece >= static_cast<std::int64_t>(states.size())) return StreamMap::notSent;
  return states[piece];
}

// The child tasks of a round or of a finish slice, on the engine's threads. Results come back
// in the order the tasks end; the group waits for its tasks before it goes, so none outlives
// the round that started it.
class PieceTasks {
 public:
  struct Ended {
    std::int64_t piece = 0;
    bool stored = false;
    std::exception_ptr error;
  };

  explicit PieceTasks(ThreadTracker& threads) : threads_(threads) {}
  ~PieceTasks() {
    std::unique_lock<std::mutex> locked(shared_->mutex);
    shared_->changed.wait(locked, [&] { return shared_->running == 0; });
  }
  PieceTasks(const PieceTasks&) = delete;
  PieceTasks& operator=(const PieceTasks&) = delete;

  // False, starting nothing, when the engine starts no more threads (it is stopping).
  bool start(std::int64_t piece, std::function<bool()> body) {
    {
      std::lock_guard<std::mutex> locked(shared_->mutex);
      ++shared_->running;
    }
    bool started = false;
    try {
      started = threads_.start("drive.stream", [shared = shared_, piece, body = std::move(body)] {
        Ended ended{piece, false, nullptr};
        try {
          ended.stored = body();
        } catch (...) {
          ended.error = std::current_exception();
        }
        std::lock_guard<std::mutex> locked(shared->mutex);
        shared->ended.push_back(std::move(ended));
        --shared->running;
        shared->changed.notify_all();
      });
    } catch (...) {
      unstart();
      throw;
    }
    if (started) {
      ++pending_;
    } else {
      unstart();
    }
    return started;
  }

  // Tasks started and not yet collected by next().
  int pending() const { return pending_; }

  // Waits for the next task to end; only while pending() > 0.
  Ended next() {
    std::unique_lock<std::mutex> locked(shared_->mutex);
    shared_->changed.wait(locked, [&] { return !shared_->ended.empty(); });
    Ended ended = std::move(shared_->ended.front());
    shared_->ended.pop_front();
    --pending_;
    return ended;
  }

 private:
  struct Shared {
    std::mutex mutex;
    std::condition_variable changed;
    std::deque<Ended> ended;  // guarded by mutex
    int running = 0;          // guarded by mutex
  };

  void unstart() {
    std::lock_guard<std::mutex> locked(shared_->mutex);
    --shared_->running;
    shared_->changed.notify_all();
  }

  ThreadTracker& threads_;
  const std::shared_ptr<Shared> shared_ = std::make_shared<Shared>();
  int pending_ = 0;  // the calling thread's own count
};

}  // namespace

bool DriveImpl::isStreamRoundDue(ItemID id) {
  if (options_.streamThreshold == 0) return false;
  {
    Held held = hold();
    auto found = uploading_.retryAfter.find(id);
    if (found != uploading_.retryAfter.end() && clock_->now() < found->second) return false;
  }
  auto state = fileState(id);
  auto guard = state->hold();
  if (state->uploading || state->materialize) return false;
  return hasStreamWork(*state, guard);
}

bool DriveImpl::hasStreamWork(FileState& state, const FileState::Guard& guard) {
  state.checkHeld(guard);
  if (!state.stream) {
    // Too little written to start a stream, known without the record: the common answer for
    // every small file, asked each time an upload slot frees.
    if (options_.streamThreshold == 0) return false;
    const std::int64_t hold = state.waitingForSpace == 0 ? options_.streamTailHold : 0;
    if (state.waitingForSpace == 0 && state.writtenThrough < options_.streamThreshold) return false;
    if (static_cast<std::int64_t>(state.writtenThrough / kStreamPiece) - hold <=
        options_.streamHeadHold)
      return false;
  }
  auto found = uploadableRecord(state.id);
  if (!found) return false;
  const ItemRecord& rec = *found;
  if (!state.stream) return shouldStartStream(state, guard, rec);
  StreamMap& map = *state.stream->map;
  if (map.sendingCount() > 0) return true;
  int tailHold = state.waitingForSpace > 0 ? 0 : options_.streamTailHold;
  return !choosePiecesToStream(std::min(rec.size, state.writtenThrough), rec.size, false, tailHold,
                               options_, map)
              .empty();
}

bool DriveImpl::shouldStartStream(const FileState& state, const FileState::Guard& guard,
                                  const ItemRecord& rec) const {
  state.checkHeld(guard);
  if (options_.streamThreshold == 0 || state.stream) return false;
  const std::uint64_t written = std::min(state.writtenThrough, rec.size);
  std::int64_t hold = 0;
  if (state.waitingForSpace == 0) {
    if (written < options_.streamThreshold) return false;
    hold = options_.streamTailHold;
  }
  // A writer waiting for disk space needs every whole piece sent: no threshold, no tail.
  return static_cast<std::int64_t>(written / kStreamPiece) - hold > options_.streamHeadHold;
}

std::shared_ptr<StreamSession> DriveImpl::beginStream(FileState& state,
                                                      const FileState::Guard& guard) {
  state.checkHeld(guard);
  const ItemID id = state.id;
  discardUploadSession(id);
  Bytes contentID = ContentRef::newID();
  SymmetricKey key = SymmetricKey::random();
  Bytes wrapped = keys_->wrap(key, contentID);
  const std::string path = workingCopyPath(id) + ".map";
  // Made under the file's lock but synced outside it, before the first piece goes (see
  // sendStreamPieces): a sync here, behind the writer's own pages, held the writer for a
  // quarter of a second. Until then a crash may lose the record, and a restart without it
  // sends the file again from its start, which is right while no piece was put.
  auto map = StreamMap::create(path, contentID, false, fs_);
  UploadSession session;
  session.item = id;
  session.contentID = contentID;
  session.wrappedKey = wrapped;
  try {
    catalog_->beginStream(session);
  } catch (...) {
    map->close();
    try {
      fs_.remove(AT_FDCWD, path);
    } catch (const DriveError&) {
      // A record no session names: the sweep at the next open removes it.
    }
    throw;
  }
  auto stream = std::make_shared<StreamSession>(std::move(contentID), std::move(key),
                                                std::move(wrapped), std::move(map));
  stream->named = false;
  state.stream = stream;
  return stream;
}

void DriveImpl::runStreamRound(ItemID id, const std::shared_ptr<FileState>& state,
                               const std::shared_ptr<StreamSession>& stream, bool ready) {
  ChunkCache* cache = cacheFor(isPinned(id));
  std::vector<std::int64_t> work;
  {
    auto guard = state->hold();
    StreamMap& map = *stream->map;
    // Pieces an earlier round left on their way go again under the same chunk key: their
    // bytes have not changed, or a write would have made them stale.
    if (state->stream == stream && map.sendingCount() > 0) {
      work =
          map.piecesInState(0, static_cast<std::int64_t>(map.states().size()), StreamMap::sending);
    }
  }
  StreamRound round = sendStreamPieces(id, state, stream, ready, std::move(work), cache);
  if (!round.failure && ready) {
    try {
      finishStream(id, state, stream, round.generation, round.size);
      return;
    } catch (...) {
      round.failure = std::current_exception();
    }
  }
  {
    auto guard = state->hold();
    state->uploading = false;
  }
  if (round.failure) uploadFailed(id, round.failure);
}

std::vector<std::int64_t> DriveImpl::choosePiecesToStream(std::uint64_t writtenThrough,
                                                          std::uint64_t size, bool ready,
                                                          int tailHold, const DriveOptions& options,
                                                          StreamMap& map) {
  const std::size_t batch = static_cast<std::size_t>(std::max(options.streamBatch, 1));
  const std::int64_t head = std::max(options.streamHeadHold, 0);
  std::vector<std::int64_t> result;
  std::int64_t end;  // pieces below it may be chosen
  if (ready) {
    std::int64_t last = static_cast<std::int64_t>(ChunkCipher::chunkCount(size)) - 1;
    end = std::max<std::int64_t>(last, 0);
    for (std::int64_t p = 0; p < std::min(end, head) && result.size() < batch; ++p) {
      if (stateOf(map, p) == StreamMap::notSent) result.push_back(p);
    }
  } else {
    // A writer that keeps coming back over what was sent makes streaming a waste: stop.
    const std::int64_t stored = map.storedCount();
    const std::int64_t stale = map.staleCount();
    if (stored < 256 ? stale > 32 : stale > stored / 8) return result;
    end = static_cast<std::int64_t>(writtenThrough / kStreamPiece) - std::max(tailHold, 0);
  }
  const std::int64_t start = std::max(head, map.scanFrom);
  if (start >= end) return result;
  std::int64_t p = start;
  for (; p < end; ++p) {
    std::uint8_t state = stateOf(map, p);
    if (state != StreamMap::stored && state != StreamMap::stale &&
        state != StreamMap::storedAndBack) {
      break;
    }
  }
  map.scanFrom = std::max(map.scanFrom, std::min(p, std::max(end, head)));
  for (std::int64_t q = p; q < end && result.size() < batch; ++q) {
    if (stateOf(map, q) == StreamMap::notSent) result.push_back(q);
  }
  return result;
}

DriveImpl::StreamRound DriveImpl::sendStreamPieces(ItemID id,
                                                   const std::shared_ptr<FileState>& state,
                                                   const std::shared_ptr<StreamSession>& stream,
                                                   bool ready, std::vector<std::int64_t> initial,
                                                   ChunkCache* cache) {
  StreamRound round;
  bool seen = false;
  std::deque<std::int64_t> work(initial.begin(), initial.end());
  std::vector<std::int64_t> stored;
  const int parallelism = std::max(options_.uploadParallelism, 1);
  const std::size_t batch = static_cast<std::size_t>(std::max(options_.streamBatch, 1));
  const std::weak_ptr<DriveImpl> weak = weakSelf();
  StreamMap& map = *stream->map;
  auto fail = [&](std::exception_ptr error) {
    if (!round.failure) round.failure = std::move(error);
  };

  auto choose = [&] {
    if (round.failure || work.size() >= static_cast<std::size_t>(parallelism)) return;
    std::vector<std::int64_t> chosen;
    UniqueFd recordCopy;
    try {
      auto guard = state->hold();
      bool gone;
      {
        Held held = hold();
        gone = stopped_ || isUnlinked(held, id);
      }
      if (gone || state->stream != stream) throw DriveError::changedDuringUpload();
      ItemRecord rec = record(id);
      if (!seen) {
        round.generation = state->generation;
        round.size = rec.size;
        seen = true;
      } else if (ready && state->generation != round.generation) {
        throw DriveError::changedDuringUpload();
      }
      int tailHold = state->waitingForSpace > 0 ? 0 : options_.streamTailHold;
      chosen = choosePiecesToStream(std::min(rec.size, state->writtenThrough), rec.size, ready,
                                    tailHold, options_, map);
      {
        Held held = hold();
        uploading_.progress[id] = {rec.size,
                                   static_cast<std::uint64_t>(map.storedCount()) * kStreamPiece};
      }
      for (std::int64_t piece : chosen) map.set(piece, StreamMap::sending);
      if (!chosen.empty() && map.fd() >= 0) {
        recordCopy = UniqueFd(::fcntl(map.fd(), F_DUPFD_CLOEXEC, 0));
        // No descriptor to spare: synced here, under the lock.
        if (!recordCopy) fs_.sync(map.fd());
      }
    } catch (...) {
      fail(std::current_exception());
      return;
    }
    if (chosen.empty()) return;
    // Synced through a copy of the descriptor, outside the file's lock: the writer goes on
    // while the disk works. The pieces are put only after this; when the sync fails they
    // stay sending for the next round.
    try {
      if (recordCopy) fs_.sync(recordCopy.get());
    } catch (...) {
      fail(std::current_exception());
      return;
    }
    failpoint("stream.chosen");
    // The streams row covers every chunk key before it is written, so that garbage
    // collection finds each object the content may have in the store.
    try {
      catalog_->setStreamExtent(stream->contentID, chosen.back() + 1);
    } catch (...) {
      fail(std::current_exception());  // the pieces stay sending for the next round
      return;
    }
    work.insert(work.end(), chosen.begin(), chosen.end());
  };

  // Pieces left sending by an earlier round may be the ones whose extent failed to be raised.
  if (!work.empty()) {
    try {
      catalog_->setStreamExtent(stream->contentID, *std::max_element(work.begin(), work.end()) + 1);
    } catch (...) {
      fail(std::current_exception());
    }
  }

  PieceTasks tasks(*threads_);
  auto startTasks = [&] {
    bool any = false;
    // The record's name is made durable before the stream's first piece goes: a restart must
    // find the record of every piece that may be in the store.
    if (!round.failure && !work.empty() && !stream->named) {
      try {
        fs_.sync(fs_.openDirectory(AT_FDCWD, stagingDir_, FileSystem::Resolve::plain).get());
        stream->named = true;
      } catch (...) {
        fail(std::current_exception());  // the pieces stay sending for the next round
        return false;
      }
    }
    while (!round.failure && !work.empty() && tasks.pending() < parallelism) {
      const std::int64_t piece = work.front();
      const bool cacheIt = cacheHasRoom();
      bool started = false;
      try {
        started = tasks.start(piece, [weak, piece, state, stream, cacheIt, cache] {
          auto drive = weak.lock();
          if (!drive) return false;
          return drive->sendStreamPiece(piece, state, stream, cacheIt, cache);
        });
      } catch (...) {
        fail(std::current_exception());
        break;
      }
      if (!started) {
        fail(std::make_exception_ptr(DriveError::changedDuringUpload()));  // the engine is stopping
        break;
      }
      work.pop_front();
      any = true;
    }
    return any;
  };

  for (;;) {
    bool startedAny = false;
    for (;;) {
      choose();
      startedAny = startTasks() || startedAny;
      if (tasks.pending() == 0) break;
      PieceTasks::Ended ended = tasks.next();
      if (ended.error) {
        fail(ended.error);
      } else if (ended.stored) {
        failpoint("stream.put");
        stored.push_back(ended.piece);
      }
      if (stored.size() >= batch) {
        commitStoredPieces(stored, *state, stream, id);
        stored.clear();
      }
    }
    commitStoredPieces(stored, *state, stream, id);
    stored.clear();
    if (startedAny || round.failure) break;
    {
      auto guard = state->hold();
      if (state->waitingForSpace == 0) break;
    }
    // A writer waits for disk space: keep sending whatever it manages to write.
    stop_->sleepFor(kStreamSpacePoll);
  }
  return round;
}

bool DriveImpl::sendStreamPiece(std::int64_t piece, const std::shared_ptr<FileState>& state,
                                const std::shared_ptr<StreamSession>& stream, bool cacheIt,
                                ChunkCache* cache) {
  UniqueFd workingCopy;
  {
    auto guard = state->hold();
    StreamMap& map = *stream->map;
    if (state->stream != stream || stateOf(map, piece) != StreamMap::sending) return false;
    workingCopy = UniqueFd(::fcntl(openWorkingCopy(*state, guard), F_DUPFD_CLOEXEC, 0));
    if (!workingCopy) throw DriveError(errno > 0 ? errno : EIO, "read");
  }
  // Read without the file's lock, so that its writer is not held up by the disk. A write or
  // a cut into the piece meanwhile turns it stale, which the check below sees: then these
  // bytes may be mixed and are dropped (the finish sends the piece as a patch).
  failpoint("stream.read");
  Bytes plain = readBytesForSealing(workingCopy.get(),
                                    static_cast<std::uint64_t>(piece) * kStreamPiece, kStreamPiece);
  {
    auto guard = state->hold();
    StreamMap& map = *stream->map;
    if (state->stream != stream || stateOf(map, piece) != StreamMap::sending) return false;
    if (plain.size() < kStreamPiece) {
      map.set(piece, StreamMap::stale);  // the file was cut: the finish sends what is left
      return false;
    }
  }
  putStreamObject(std::move(plain), piece, false, stream->key, stream->contentID, cache, cacheIt);
  return true;
}

void DriveImpl::commitStoredPieces(const std::vector<std::int64_t>& pieces, FileState& state,
                                   const std::shared_ptr<StreamSession>& stream, ItemID id) {
  if (pieces.empty()) return;
  {
    Held held = hold();
    noteStoreReachable(held);
  }
  StreamMap& map = *stream->map;
  std::vector<std::int64_t> kept;
  UniqueFd recordCopy;
  bool durable = false;
  {
    auto guard = state.hold();
    if (state.stream != stream) return;
    for (std::int64_t piece : pieces) {
      if (stateOf(map, piece) == StreamMap::sending) kept.push_back(piece);
    }
    if (kept.empty()) return;
    for (std::int64_t piece : kept) map.set(piece, StreamMap::stored);
    if (map.fd() >= 0) recordCopy = UniqueFd(::fcntl(map.fd(), F_DUPFD_CLOEXEC, 0));
    // No descriptor to spare: synced here, under the lock.
    if (!recordCopy) durable = map.sync();
  }
  // The record says stored on stable storage before any byte is given up: a crash between
  // the two must never leave a hole whose piece the record would still send from the copy.
  // Synced through a copy of the descriptor, outside the file's lock, so that the writer
  // goes on while the disk works.
  if (recordCopy) {
    try {
      fs_.sync(recordCopy.get());
      durable = true;
    } catch (const DriveError&) {
      durable = false;  // nothing is given back; the pieces are stored either way
    }
  }
  failpoint("stream.stored");
  std::uint64_t freed = 0;
  int refusal = 0;
  auto guard = state.hold();
  if (durable && state.stream == stream) {
    int fd = -1;
    try {
      fd = openWorkingCopy(state, guard);
    } catch (const std::exception&) {
      // The holes are skipped; reads take stored pieces from the store either way.
    }
    for (std::int64_t piece : fd >= 0 ? kept : std::vector<std::int64_t>{}) {
      // A write meanwhile made the piece stale or brought its bytes back: they stay.
      if (stateOf(map, piece) != StreamMap::stored) continue;
      try {
        fs_.punchHole(fd, static_cast<std::uint64_t>(piece) * kStreamPiece, kStreamPiece);
        ++freed;
      } catch (const DriveError& error) {
        refusal = error.code();
      }
    }
  }
  Held held = hold();
  // Only space really given back counts: a writer waiting for room watches this number.
  health_.spaceFreed += freed;
  if (refusal != 0 && !punchRefusalLogged_) {
    punchRefusalLogged_ = true;
    syslog(LOG_WARNING, "stored pieces of streamed files stay on disk: hole punching failed: %s",
           std::strerror(refusal));
  }
  auto found = uploading_.progress.find(id);
  if (found != uploading_.progress.end()) {
    found->second.second = static_cast<std::uint64_t>(map.storedCount()) * kStreamPiece;
  }
}

void DriveImpl::finishStream(ItemID id, const std::shared_ptr<FileState>& shared,
                             const std::shared_ptr<StreamSession>& stream, std::uint64_t generation,
                             std::uint64_t size) {
  FileState& state = *shared;
  failpoint("stream.finish");
  const auto count = static_cast<std::int64_t>(ChunkCipher::chunkCount(size));
  std::vector<std::int64_t> patches;
  {
    auto guard = state.hold();
    bool stopped;
    {
      Held held = hold();
      stopped = stopped_;
    }
    if (state.stream != stream || state.generation != generation || stopped)
      throw DriveError::changedDuringUpload();
    for (std::int64_t p = 0; p + 1 < count; ++p) {
      std::uint8_t piece = stateOf(*stream->map, p);
      if (piece == StreamMap::stored || piece == StreamMap::storedAndBack) continue;
      if (piece == StreamMap::notSent || piece == StreamMap::sending)
        throw DriveError::changedDuringUpload();
      patches.push_back(p);
    }
    if (count > 0) patches.push_back(count - 1);
  }
  auto forgetPatches = [&] {
    try {
      catalog_->clearPatches(stream->contentID);
    } catch (const std::exception&) {
      // Left for the next finish, which clears them first.
    }
    Held held = hold();
    reads_.refCache.erase(stream->contentID);
  };

  catalog_->clearPatches(stream->contentID);
  ChunkCache* cache = cacheFor(isPinned(id));
  const auto slice = static_cast<std::size_t>(std::max(options_.uploadParallelism, 1));
  const std::weak_ptr<DriveImpl> weak = weakSelf();
  try {
    for (std::size_t at = 0; at < patches.size(); at += slice) {
      std::exception_ptr failure;
      {
        PieceTasks tasks(*threads_);
        for (std::size_t k = at; k < std::min(at + slice, patches.size()); ++k) {
          const std::int64_t piece = patches[k];
          bool started = tasks.start(piece, [weak, piece, size, shared, stream, generation, cache] {
            auto drive = weak.lock();
            // Never commit without this patch: a finish whose engine went is tried again.
            if (!drive) throw DriveError::changedDuringUpload();
            drive->sendPatch(piece, size, *shared, stream, generation, cache);
            return true;
          });
          if (!started) {
            failure = std::make_exception_ptr(DriveError::changedDuringUpload());
            break;
          }
        }
        while (tasks.pending() > 0) {
          PieceTasks::Ended ended = tasks.next();
          if (ended.error && !failure) failure = ended.error;
        }
      }
      if (failure) std::rethrow_exception(failure);
      Held held = hold();
      noteStoreReachable(held);
    }
  } catch (...) {
    forgetPatches();
    throw;
  }
  failpoint("stream.patched");

  bool committed;
  try {
    auto guard = state.hold();
    committed = commitStream(id, state, guard, stream, generation, size);
  } catch (...) {
    forgetPatches();
    throw;
  }
  if (!committed) {
    forgetPatches();  // the item stays dirty with its stream; a later round finishes it
    return;
  }
  failpoint("stream.committed");
  Held held = hold();
  noteStreamUploaded(held, id);
  reads_.refCache.erase(stream->contentID);
}

void DriveImpl::sendPatch(std::int64_t piece, std::uint64_t size, FileState& state,
                          const std::shared_ptr<StreamSession>& stream, std::uint64_t generation,
                          ChunkCache* cache) {
  const std::uint64_t offset = static_cast<std::uint64_t>(piece) * kStreamPiece;
  const std::uint64_t length = std::min(size - offset, kStreamPiece);
  Bytes plain;
  bool fromStore = false;
  {
    auto guard = state.hold();
    bool stopped;
    {
      Held held = hold();
      stopped = stopped_;
    }
    if (state.stream != stream || state.generation != generation || stopped)
      throw DriveError::changedDuringUpload();
    if (stream->map->isStored(piece)) {
      fromStore = true;  // its range of the working copy may be a hole
    } else {
      int fd = openWorkingCopy(state, guard);
      plain = readBytes(fd, offset, static_cast<std::int64_t>(length), false);
    }
  }
  if (fromStore) {
    ContentRef ref(stream->contentID, stream->key,
                   static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max()),
                   std::map<std::int64_t, ContentRef::Patch>{});
    plain = fetchChunk(ref, piece);
  }
  if (plain.size() > length) plain.resize(length);
  // Read under the file's lock at the generation the finish started from: nothing changed.
  if (plain.size() < length) {
    if (fromStore) throw DriveError::changedDuringUpload();
    throw DriveError(EIO, workingCopyShortMessage);
  }

  PatchRecord patch;
  patch.contentID = stream->contentID;
  patch.chunk = piece;
  patch.patchID = ContentRef::newID();
  SymmetricKey key = SymmetricKey::random();
  patch.wrappedKey = keys_->wrap(key, patch.patchID);
  patch.size = length;
  // The row exists before the object, so a patch in the store is always one the catalog
  // names (and garbage collection can find).
  catalog_->addPatch(patch);
  putStreamObject(std::move(plain), 0, true, key, patch.patchID, cache, cacheHasRoom());
}

bool DriveImpl::commitStream(ItemID id, FileState& state, const FileState::Guard& guard,
                             const std::shared_ptr<StreamSession>& stream, std::uint64_t generation,
                             std::uint64_t size) {
  state.checkHeld(guard);
  state.uploading = false;
  if (state.stream != stream) return false;
  {
    Held held = hold();
    if (isUnlinked(held, id)) return false;
  }
  ItemRecord rec;
  try {
    rec = record(id);
  } catch (const std::exception&) {
    return false;
  }
  if (rec.state != ItemState::dirty || state.generation != generation || rec.size != size) {
    return false;
  }
  ItemRecord next = rec;
  if (size > 0) {
    next.contentID = stream->contentID;
    next.wrappedKey = stream->wrapped;
  } else {
    catalog_->discardUploadSession(id);  // the stream's content goes to garbage
    next.contentID.reset();
    next.wrappedKey.reset();
  }
  next.contentSize = size;
  next.state = ItemState::clean;
  std::optional<Catalog::ReplacedContent> replaced;
  if (rec.contentID) replaced = Catalog::ReplacedContent{*rec.contentID, rec.contentSize};
  catalog_->finishUpload(next, replaced);
  {
    Held held = hold();
    publishing_.uncovered[id] = clock_->wallNanoseconds();
  }
  stream->map->close();
  state.stream.reset();
  closeWorkingCopy(state, guard);
  removeStagingFile(workingCopyPath(id));
  removeStagingFile(workingCopyPath(id) + ".map");
  return true;
}

void DriveImpl::noteStreamUploaded(const Held& held, ItemID id) { noteCommitted(held, id); }

}  // namespace drive

namespace drive {

namespace {

// Whether [from, to) of the file holds no data: no data at or after `from`, or none before
// `to`. A file system that cannot tell reports data everywhere.
bool isHole(int fd, std::uint64_t from, std::uint64_t to) {
  off_t data = ::lseek(fd, static_cast<off_t>(from), SEEK_DATA);
  if (data < 0) return errno == ENXIO;
  return static_cast<std::uint64_t>(data) >= to;
}

// Writes the bytes of `piece` (the file's bytes from `start`) into the holes of [start, end)
// only: a range written since the hole was punched keeps its newer bytes.
void fillHoles(int fd, std::uint64_t start, std::uint64_t end, const Bytes& piece) {
  std::uint64_t at = start;
  while (at < end) {
    off_t data = ::lseek(fd, static_cast<off_t>(at), SEEK_DATA);
    if (data < 0 && errno != ENXIO) throw DriveError(errno, "cannot read working copy");
    std::uint64_t holeEnd = data < 0 ? end : std::min<std::uint64_t>(data, end);
    if (holeEnd > at) writeBytes(fd, at, piece.data() + (at - start), holeEnd - at);
    if (holeEnd >= end) return;
    off_t hole = ::lseek(fd, static_cast<off_t>(holeEnd), SEEK_HOLE);
    if (hole < 0) throw DriveError(errno, "cannot read working copy");
    at = static_cast<std::uint64_t>(hole);
  }
}

}  // namespace

std::vector<std::int64_t> DriveImpl::punchedPieces(ItemID id, std::uint64_t size,
                                                   std::int64_t extent) {
  std::vector<std::int64_t> pieces;
  UniqueFd fd;
  std::uint64_t copySize = 0;
  try {
    fd = fs_.open(AT_FDCWD, workingCopyPath(id), O_RDONLY);
    copySize = fs_.status(fd.get(), "").size;
  } catch (const DriveError&) {
    return pieces;  // no copy to look at: nothing was given back from it
  }
  // Punching keeps the size, so a range past the copy's end was never given back.
  const std::uint64_t end = std::min<std::uint64_t>(size, copySize);
  for (std::int64_t p = 0; p < extent && static_cast<std::uint64_t>(p) * kStreamPiece < end; ++p) {
    const std::uint64_t from = static_cast<std::uint64_t>(p) * kStreamPiece;
    if (isHole(fd.get(), from, std::min(from + kStreamPiece, end))) pieces.push_back(p);
  }
  return pieces;
}

void DriveImpl::startRefills() {
  std::vector<Refill> refills;
  {
    Held held = hold();
    refills.swap(refills_);
  }
  if (refills.empty()) return;
  bool started = false;
  try {
    started = startOwnerTask(*threads_, "drive.refill", weakSelf(), [refills](DriveImpl& drive) {
      for (const Refill& one : refills) drive.refill(one);
    });
  } catch (const std::system_error&) {
  }
  if (!started) {
    // The files stay held back in this run; the next open tries again.
    Held held = hold();
    setLastError(held, refillFailedMessage);
  }
}

void DriveImpl::refill(const Refill& refill) {
  auto state = fileState(refill.item);
  try {
    if (!refill.key) throw DriveError(EIO, "content key does not open");
    // A patch of a piece wins over its chunk, as for reads; every chunk of a stream was
    // sealed as not the last.
    std::map<std::int64_t, ContentRef::Patch> patches;
    for (const PatchRecord& row : catalog_->patches(refill.contentID)) {
      patches.emplace(
          row.chunk,
          ContentRef::Patch{row.patchID, keys_->unwrap(row.wrappedKey, row.patchID), row.size});
    }
    ContentRef ref(refill.contentID, *refill.key,
                   static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max()),
                   std::move(patches));
    for (std::int64_t piece : refill.pieces) {
      {
        Held held = hold();
        if (stopped_) throw DriveError::changedDuringUpload();
      }
      Bytes bytes = fetchChunk(ref, piece);
      auto guard = state->hold();
      int fd = openWorkingCopy(*state, guard);
      const std::uint64_t copySize =
          failingAs("cannot read working copy", [&] { return fs_.status(fd, "").size; });
      const std::uint64_t start = static_cast<std::uint64_t>(piece) * kStreamPiece;
      const std::uint64_t end = std::min<std::uint64_t>(start + kStreamPiece, copySize);
      if (end <= start) continue;  // cut meanwhile: nothing of it is left to fill
      if (bytes.size() < end - start) throw DriveError(EIO, "stored piece too short");
      fillHoles(fd, start, end, bytes);
    }
    {
      // The filled bytes reach the disk before the session that names the stored pieces
      // goes: after a crash in between, the next open finds the holes again.
      auto guard = state->hold();
      fs_.sync(openWorkingCopy(*state, guard));
    }
    catalog_->discardUploadSession(refill.item);
  } catch (...) {
    // The session stays, so the next open tries again; until then the file must not upload.
    syslog(LOG_WARNING, "pieces of an unfinished upload could not be brought back");
    {
      Held held = hold();
      setLastError(held, refillFailedMessage);
    }
    refill.done->set_exception(std::current_exception());
    return;
  }
  {
    Held held = hold();
    setLastError(held, unfinishedUploadMessage);
  }
  auto guard = state->hold();
  state->materialize.reset();
  refill.done->set_value();
}

}  // namespace drive
