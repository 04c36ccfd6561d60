// Reading file contents: working copies, the chunks in memory, the two chunk caches and the
// store, with read-ahead; and the whole-file download that turns a stored file into a
// working copy before it is changed.
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <limits>

#include "DriveCore/cache/ChunkCache.h"
#include "DriveCore/common/Errors.h"
#include "DriveCore/common/Hex.h"
#include "DriveCore/engine/DriveImpl.h"
#include "DriveCore/engine/FileState.h"
#include "DriveCore/engine/StreamMap.h"
#include "DriveCore/keys/ChunkCipher.h"
#include "DriveCore/keys/KeyHierarchy.h"
#include "DriveCore/platform/BoundedPool.h"
#include "DriveCore/platform/Clock.h"
#include "DriveCore/platform/StopSignal.h"
#include "DriveCore/stores/BlobStore.h"

namespace drive {

using detail::DriveImpl;

namespace {

constexpr std::uint64_t kReadChunk = ChunkCipher::chunkSize;
constexpr std::size_t kRefCacheLimit = 4096;
// Background fetches at once. A local store answers in a disk read, and more threads only
// queue at the disk; a remote one answers after a round trip, and the gets in flight are what
// hides it (the HTTP client keeps 8 connections to a host).
constexpr std::size_t kFetchThreads = 4;
constexpr std::size_t kRemoteFetchThreads = 8;
constexpr std::size_t kFetchQueue = 32;
// Chunks requested ahead of the one being written while a stored file is brought down.
constexpr std::int64_t kMaterializeAhead = 7;
constexpr const char* kOffline = "No connection, and this part of the file is not on this computer";

std::string chunkName(const Bytes& contentID, std::int64_t index) {
  return hexString(contentID) + "/" + std::to_string(index);
}

// The name a chunk of the content goes by in memory, in flight and in the caches: its
// patch's when it has one.
std::string chunkName(const ContentRef& ref, std::int64_t index) {
  if (ref.patches) {
    auto patch = ref.patches->find(index);
    if (patch != ref.patches->end()) return chunkName(patch->second.id, 0);
  }
  return chunkName(ref.id, index);
}

// A reference to a stream's pieces: their size is not known, and none is the last.
ContentRef streamRef(const StreamSession& stream) {
  return ContentRef(stream.contentID, stream.key,
                    static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max()),
                    std::map<std::int64_t, ContentRef::Patch>{});
}

}  // namespace

Bytes DriveImpl::read(ItemID id, std::uint64_t offset, std::int64_t length) {
  return readWithChunk(id, offset, length).bytes;
}

Drive::ChunkRead DriveImpl::readWithChunk(ItemID id, std::uint64_t offset, std::int64_t length) {
  for (;;) {
    auto state = fileState(id);
    ItemRecord rec;
    std::optional<ContentRef> ref;
    int readAheadCount = 0;
    std::int64_t hintFrom = 0;
    bool jumped = false;
    {
      // The record is read once, under the file's lock: whether the working copy or the
      // store holds the bytes is decided against the writes, which change it under that lock.
      auto guard = state->hold();
      rec = record(id);
      if (rec.type != ItemType::file) throw DriveError::isDirectory();
      if (length < 1) return {};
      if (rec.state != ItemState::clean) {
        if (state->materialize) {
          // The working copy is being filled (a download, or pieces of a lost stream coming
          // back from the store): its holes are not the file's bytes. A failed fill fails
          // the read rather than answering zeros.
          std::shared_future<void> pending = *state->materialize;
          guard.unlock();
          pending.get();
          continue;
        }
        if (offset >= rec.size) return {};
        std::uint64_t n = std::min<std::uint64_t>(rec.size - offset, length);
        int fd = openWorkingCopy(*state, guard);
        std::vector<std::int64_t> stored;
        std::shared_ptr<StreamSession> stream = state->stream;
        if (stream) {
          stored =
              stream->map->storedPieces(offset / kReadChunk, (offset + n - 1) / kReadChunk + 1);
        }
        Bytes result = readBytes(fd, offset, static_cast<std::int64_t>(n), true);
        guard.unlock();
        // Pieces a stream already stored may be holes given back to the disk: their bytes
        // come from the store.
        for (std::int64_t piece : stored) {
          Bytes bytes = fetchChunk(streamRef(*stream), piece);
          std::uint64_t pieceStart = static_cast<std::uint64_t>(piece) * kReadChunk;
          std::uint64_t from = std::max(offset, pieceStart);
          std::uint64_t to = std::min(offset + n, pieceStart + bytes.size());
          if (from < to) {
            std::copy(bytes.begin() + (from - pieceStart), bytes.begin() + (to - pieceStart),
                      result.begin() + (from - offset));
          }
        }
        return {std::move(result), nullptr, 0, 0};
      }
    }
    // Clean when last looked at under the lock: the content is in the store. A write that
    // comes in from now on is ordered after this read.
    ref = contentRef(rec);
    if (!ref) return {};
    {
      auto guard = state->hold();
      std::uint64_t end = offset + static_cast<std::uint64_t>(length);
      std::uint64_t previousEnd = state->lastReadEnd;
      state->lastReadEnd = std::min(end, ref->size);
      const bool continues = offset != 0 && offset == previousEnd;
      if (continues) {
        state->readRun += 1;
      } else {
        state->readRun = offset == 0 ? 1 : 0;
      }
      int run = state->readRun;
      jumped = run < 1;
      const int base = options_.readAhead;
      if (base < 1) {
        readAheadCount = 0;
      } else if (run < 1) {
        readAheadCount = std::min(options_.readAheadMax, options_.readAheadAfterSeek);
      } else {
        long long grown = static_cast<long long>(base) << std::min(run - 1, 8);
        readAheadCount = static_cast<int>(std::min<long long>(std::max(base, options_.readAheadMax),
                                                              std::max<long long>(base, grown)));
      }
      // A run reads each chunk in several requests (the kernel's are 128 KiB): the chunks the
      // run's earlier reads asked for are not asked for again.
      const auto first = static_cast<std::int64_t>(offset / kReadChunk);
      state->readAt.store(first);
      hintFrom = first + 1;
      if (continues && state->hintedContent == ref->id) {
        hintFrom = std::max(hintFrom, state->hintedThrough + 1);
      }
      if (state->lastReadEnd > offset) {
        const auto last = static_cast<std::int64_t>((state->lastReadEnd - 1) / kReadChunk);
        state->hintedContent = ref->id;
        state->hintedThrough = std::max(hintFrom - 1, last + readAheadCount);
      }
    }
    // Only a read that jumped (at random, after a seek) names its chunk: a sequential reader's
    // next reads come with the system's own read-ahead, which would only wait for the pages.
    ChunkRead read;
    read.bytes = readChunks(*ref, offset, length, readAheadCount, hintFrom, state,
                            jumped ? &read : nullptr);
    return read;
  }
}

std::optional<ContentRef> DriveImpl::contentRef(const ItemRecord& rec) {
  if (!rec.contentID || !rec.wrappedKey) return std::nullopt;
  {
    Held held = hold();
    auto found = reads_.refCache.find(*rec.contentID);
    if (found != reads_.refCache.end()) {
      return ContentRef(*rec.contentID, found->second.key, rec.contentSize, found->second.patches);
    }
  }
  CachedRef cached{keys_->unwrap(*rec.wrappedKey, *rec.contentID), std::nullopt};
  if (catalog_->streamExtent(*rec.contentID)) {
    std::map<std::int64_t, ContentRef::Patch> patches;
    for (const PatchRecord& row : catalog_->patches(*rec.contentID)) {
      patches.emplace(
          row.chunk,
          ContentRef::Patch{row.patchID, keys_->unwrap(row.wrappedKey, row.patchID), row.size});
    }
    cached.patches = std::move(patches);
  }
  ContentRef ref(*rec.contentID, cached.key, rec.contentSize, cached.patches);
  Held held = hold();
  if (reads_.refCache.size() > kRefCacheLimit) reads_.refCache.clear();
  reads_.refCache.insert_or_assign(*rec.contentID, std::move(cached));
  return ref;
}

Bytes DriveImpl::readChunks(const ContentRef& ref, std::uint64_t offset, std::int64_t length,
                            int readAhead, std::int64_t hintFrom,
                            const std::shared_ptr<FileState>& reader, ChunkRead* whole) {
  std::uint64_t end = std::min(offset + static_cast<std::uint64_t>(length), ref.size);
  if (offset >= end) return {};
  std::int64_t first = static_cast<std::int64_t>(offset / kReadChunk);
  std::int64_t last = static_cast<std::int64_t>((end - 1) / kReadChunk);
  // The later chunks of one large read download beside the first one, and read-ahead asks
  // for the chunks after it. A chunk already in memory or on its way is left out: the hint
  // would only copy its bytes under the lock to drop them.
  std::int64_t count = static_cast<std::int64_t>(ChunkCipher::chunkCount(ref.size));
  // The chunk this reader waits for counts as awaited from before anything read ahead is
  // handed to a fetch thread, until the reader has it: a thread that took a chunk ahead first
  // would otherwise find nothing awaited and take the link before it.
  struct Demand {
    DriveImpl& drive;
    bool counted = false;
    void count() {
      Held held = drive.hold();
      ++drive.reads_.awaitedLoads;
      counted = true;
    }
    void end() {
      if (!counted) return;
      counted = false;
      Held held = drive.hold();
      --drive.reads_.awaitedLoads;
      drive.reads_.turns.notify_all();
    }
    ~Demand() { end(); }
  } demand{*this};
  std::vector<std::int64_t> wanted;
  for (std::int64_t i = std::max(first + 1, hintFrom); i <= last; ++i) wanted.push_back(i);
  for (int j = 1; j <= readAhead && last + j < count; ++j) {
    if (last + j >= hintFrom) wanted.push_back(last + j);
  }
  if (!wanted.empty()) {
    std::vector<std::string> names;
    for (std::int64_t i : wanted) names.push_back(chunkName(ref, i));
    std::vector<bool> known(wanted.size(), false);
    {
      Held held = hold();
      for (std::size_t w = 0; w < wanted.size(); ++w) {
        known[w] = reads_.inflight.count(names[w]) != 0 ||
                   std::any_of(reads_.memory.begin(), reads_.memory.end(),
                               [&](const auto& entry) { return entry.first == names[w]; });
      }
    }
    // The chunks of this read are needed whatever the reader does next; those ahead of it
    // only while it reads on from here. Their window reaches back past this read's first
    // chunk by the read-ahead, so that the run's own reads, which the kernel may hand over
    // out of order, never drop them.
    const std::int64_t window = std::max<std::int64_t>(readAhead, 1) + (last - first) + 1;
    demand.count();
    for (std::size_t w = 0; w < wanted.size(); ++w) {
      if (known[w]) continue;
      if (wanted[w] <= last) {
        prefetch(ref, wanted[w], Turn::now);
      } else {
        prefetch(ref, wanted[w], Turn::behind, reader, window);
      }
    }
  }
  if (first == last && (offset % kReadChunk == 0 || whole)) {
    // The common read of one whole chunk (or of its head) needs no second copy.
    auto chunk = fetchShared(ref, first);
    demand.end();
    const std::uint64_t chunkStart = static_cast<std::uint64_t>(first) * kReadChunk;
    const std::uint64_t from = std::min<std::uint64_t>(offset - chunkStart, chunk->size());
    const std::uint64_t to = std::min<std::uint64_t>(end - chunkStart, chunk->size());
    if (whole) {
      whole->chunk = chunk;
      whole->chunkStart = chunkStart;
      whole->end = ref.size;
    }
    return Bytes(chunk->begin() + from, chunk->begin() + std::max(from, to));
  }
  Bytes result;
  result.reserve(end - offset);
  for (std::int64_t i = first; i <= last; ++i) {
    auto shared = fetchShared(ref, i);
    demand.end();
    const Bytes& chunk = *shared;
    std::uint64_t chunkStart = static_cast<std::uint64_t>(i) * kReadChunk;
    std::uint64_t from = std::max(offset, chunkStart);
    std::uint64_t to = std::min(end, chunkStart + chunk.size());
    if (from < to) {
      result.insert(result.end(), chunk.begin() + (from - chunkStart),
                    chunk.begin() + (to - chunkStart));
    }
  }
  return result;
}

void DriveImpl::prefetch(const ContentRef& ref, std::int64_t index, Turn turn,
                         const std::shared_ptr<FileState>& reader, std::int64_t window) {
  std::shared_ptr<BoundedPool> pool;
  {
    Held held = hold();
    if (stopped_) return;
    if (!reads_.fetchPool) {
      try {
        reads_.fetchPool = std::make_shared<BoundedPool>(
            "drive.fetch", store_->usesNetwork() ? kRemoteFetchThreads : kFetchThreads,
            kFetchQueue);
      } catch (const std::exception&) {
        return;  // without threads a read still fetches each chunk itself
      }
    }
    pool = reads_.fetchPool;
  }
  std::weak_ptr<DriveImpl> weak = weakSelf();
  std::weak_ptr<FileState> weakReader = reader;
  // A hint the pool cannot take is dropped: the reader fetches the chunk when it needs it.
  // A reader that went past the chunk or far before it (a seek) has no use for it: the thread,
  // the link and the memory go to the chunks it reads now. Asked when a thread takes the chunk
  // and again when its turn at the store comes. A reader that comes back to it fetches it then.
  std::function<bool()> wanted;
  if (reader) {
    wanted = [weakReader, index, window] {
      auto state = weakReader.lock();
      if (!state) return false;
      const std::int64_t at = state->readAt.load();
      return at <= index && at >= index - window;
    };
  }
  // A hint the pool cannot take is dropped: the reader fetches the chunk when it needs it.
  pool->trySubmit([weak, ref, index, turn, wanted = std::move(wanted)] {
    if (wanted && !wanted()) return;
    auto drive = weak.lock();
    if (!drive) return;
    {
      Held held = drive->hold();
      if (drive->stopped_) return;
    }
    try {
      drive->fetchShared(ref, index, turn, wanted);
    } catch (...) {
      // A background fetch reports nothing; the reader that needs the chunk tries again.
    }
  });
}

void DriveImpl::closeFetchPool() {
  std::shared_ptr<BoundedPool> pool;
  {
    Held held = hold();
    pool = reads_.fetchPool;
  }
  if (pool) pool->close(shutdownBound_);
}

Bytes DriveImpl::fetchChunk(const ContentRef& ref, std::int64_t index) {
  return *fetchShared(ref, index);
}

std::shared_ptr<const Bytes> DriveImpl::fetchShared(const ContentRef& ref, std::int64_t index,
                                                    Turn turn, std::function<bool()> wanted) {
  const std::string name = chunkName(ref, index);

  // Chunks are shared, never copied, under the lock: a copy of 1 MiB there would hold up
  // every other reader and the engine.
  std::promise<std::shared_ptr<const Bytes>> promise;
  auto load = std::make_shared<LoadTurn>();
  {
    Held held = hold();
    for (auto it = reads_.memory.begin(); it != reads_.memory.end(); ++it) {
      if (it->first == name) {
        auto entry = std::move(*it);
        reads_.memory.erase(it);
        reads_.memory.push_back(std::move(entry));
        return reads_.memory.back().second;
      }
    }
    auto running = reads_.inflight.find(name);
    if (running != reads_.inflight.end()) {
      auto result = running->second.result;
      running->second.waiting += 1;
      // Asked for ahead, and now awaited: it goes to the store at once.
      if (turn == Turn::now) noteAwaited(held, *running->second.turn);
      held.guard_.unlock();
      return result.get();
    }
    load->behind = turn == Turn::behind;
    if (load->behind) load->wanted = std::move(wanted);
    if (turn == Turn::now) noteAwaited(held, *load);
    reads_.inflight.emplace(name, Inflight{promise.get_future().share(), 0, load});
  }
  // This caller fetches; the others asking meanwhile wait for its result.
  auto ended = [&](const Held&) {
    reads_.inflight.erase(name);
    if (load->counted) {
      load->counted = false;
      --reads_.awaitedLoads;
      reads_.turns.notify_all();
    }
  };
  try {
    std::shared_ptr<const Bytes> bytes;
    while (!bytes) {
      try {
        bytes = std::make_shared<const Bytes>(loadChunk(ref, index, *load));
      } catch (const NoLongerWanted&) {
        Held held = hold();
        // Someone came to wait for it meanwhile: it is theirs now, and goes at once.
        if (reads_.inflight[name].waiting > 0) continue;
        ended(held);
        held.guard_.unlock();
        promise.set_exception(std::current_exception());
        throw;
      }
    }
    {
      Held held = hold();
      if (reads_.memory.size() >= static_cast<std::size_t>(std::max(options_.memoryChunks, 0))) {
        if (!reads_.memory.empty()) reads_.memory.pop_front();
      }
      if (options_.memoryChunks > 0) reads_.memory.emplace_back(name, bytes);
      ended(held);
    }
    promise.set_value(bytes);
    return bytes;
  } catch (const NoLongerWanted&) {
    throw;  // ended already
  } catch (...) {
    {
      Held held = hold();
      ended(held);
    }
    promise.set_exception(std::current_exception());
    throw;
  }
}

void DriveImpl::noteAwaited(const Held&, LoadTurn& turn) {
  const bool wasBehind = turn.behind;
  turn.behind = false;
  if (turn.counted) return;
  turn.counted = true;
  ++reads_.awaitedLoads;
  if (wasBehind) reads_.turns.notify_all();  // the promoted one itself waits there
}

void DriveImpl::awaitTurn(LoadTurn& turn) {
  Held held = hold();
  // Polled now and then as well: a stopping engine ends the wait without a notice here.
  while (turn.behind && reads_.awaitedLoads > 0 && !stopped_ && !stop_->stopped()) {
    ++reads_.loadsWaitingTurn;
    reads_.turns.wait_for(held.guard_, std::chrono::milliseconds(50));
    --reads_.loadsWaitingTurn;
  }
  if (turn.behind && turn.wanted && !turn.wanted()) throw NoLongerWanted();
}

Bytes DriveImpl::loadChunk(const ContentRef& ref, std::int64_t index, LoadTurn& turn) {
  if (ref.patches) {
    auto patch = ref.patches->find(index);
    if (patch != ref.patches->end()) {
      ContentRef patchRef(patch->second.id, patch->second.key, patch->second.size);
      return loadChunk(patchRef, 0, turn);
    }
    // Every piece of a streamed content was sealed before its end was known.
    return downloadChunk(ref.id, ref.key, index, false, turn);
  }
  std::int64_t lastIndex = static_cast<std::int64_t>(ChunkCipher::chunkCount(ref.size)) - 1;
  return downloadChunk(ref.id, ref.key, index, index == lastIndex, turn);
}

std::optional<Bytes> DriveImpl::cachedChunk(ChunkCache& cache, const std::string& name,
                                            const Bytes& contentID, const SymmetricKey& key,
                                            std::int64_t index, bool isLast) {
  std::optional<std::uint64_t> generation;
  {
    auto table = cache.lockTable();
    generation = cache.touch(table, name);
  }
  if (!generation) return std::nullopt;
  auto sealed = cache.readEntry(name);
  if (!sealed) {
    auto table = cache.lockTable();
    cache.forget(table, name, generation);
    return std::nullopt;
  }
  try {
    if (sealed->size() >= 16) {
      return ChunkCipher::open(*sealed, key, contentID, static_cast<std::uint64_t>(index), isLast);
    }
  } catch (const CryptoError&) {
  }
  // Damaged, or cut short by a crash (the ordinary cache does not sync its stores): it goes,
  // so that it is neither asked again nor counted against the budget, and the store is asked.
  cache.discard(name, *generation);
  return std::nullopt;
}

ChunkCache* DriveImpl::cacheFor(bool kept) const {
  if (kept) return kept_.get();
  return storeOnCacheDevice_ ? nullptr : cache_.get();
}

Bytes DriveImpl::downloadChunk(const Bytes& contentID, const SymmetricKey& key, std::int64_t index,
                               bool isLast, LoadTurn& turn) {
  const std::string name = chunkName(contentID, index);
  if (auto plain = cachedChunk(*cache_, name, contentID, key, index, isLast)) return *plain;
  if (auto plain = cachedChunk(*kept_, name, contentID, key, index, isLast)) return *plain;
  awaitTurn(turn);
  {
    Held held = hold();
    auto probe = std::chrono::duration_cast<Clock::Duration>(
        std::chrono::duration<double>(options_.offlineProbeInterval));
    if (health_.networkDownAt && clock_->now() - *health_.networkDownAt < probe) {
      throw DriveError(ENETDOWN, kOffline);
    }
  }
  const std::string key_ = chunkKey(contentID, static_cast<std::uint64_t>(index));
  Bytes sealed;
  try {
    sealed = store_->get(key_);
  } catch (const BlobError& error) {
    if (error.kind() == BlobError::Kind::notFound) {
      Held held = hold();
      publishing_.nextHeadCheck = TimePoint::min();
    }
    throw;
  } catch (const std::exception& error) {
    if (isNetworkDown(error)) {
      Held held = hold();
      health_.networkDownAt = clock_->now();
      throw DriveError(ENETDOWN, kOffline);
    }
    throw;
  }
  {
    Held held = hold();
    noteStoreReachable(held);
  }
  if (sealed.size() < 16) throw CryptoError::malformed();
  Bytes plain =
      ChunkCipher::open(sealed, key, contentID, static_cast<std::uint64_t>(index), isLast);
  bool kept;
  {
    Held held = hold();
    kept = reads_.keptObjects.count(contentID) != 0;
  }
  // The caches hold the bytes sealed, exactly as stored: no plain chunk rests on disk. Near a
  // full disk nothing is cached: the space belongs to the user's writes. (The free space is
  // asked only when there is a cache to fill: a question to the file system per chunk.)
  ChunkCache* cache = cacheFor(kept);
  if (cache && (options_.diskReserve == 0 || freeSpace() > options_.diskReserve)) {
    cache->put(contentID, index, sealed);
  }
  return plain;
}

void DriveImpl::awaitMaterialize(const std::shared_ptr<FileState>& state) {
  std::shared_future<void> running;
  std::promise<void> promise;
  bool mine = false;
  {
    auto guard = state->hold();
    if (state->materialize) {
      running = *state->materialize;
    } else {
      running = promise.get_future().share();
      state->materialize = running;
      mine = true;
    }
  }
  if (!mine) {
    running.get();
    return;
  }
  // This caller downloads; writes and size changes arriving meanwhile wait for its result.
  std::exception_ptr failure;
  try {
    materialize(*state);
  } catch (...) {
    failure = std::current_exception();
  }
  {
    auto guard = state->hold();
    state->materialize.reset();
  }
  if (failure) {
    promise.set_exception(failure);
    std::rethrow_exception(failure);
  }
  promise.set_value();
}

void DriveImpl::materialize(FileState& state) {
  ItemRecord rec = record(state.id);
  if (rec.state != ItemState::clean) return;  // another change already made the working copy
  auto ref = contentRef(rec);
  if (!ref) return;
  waitForSpace(ref->size, state.id, nullptr);

  const std::string target = workingCopyPath(state.id);
  const std::string part = target + ".part";
  removeStagingFile(part);
  const int fd = failingAs("cannot create working copy", [&] {
                   return fs_.open(AT_FDCWD, part, O_RDWR | O_CREAT | O_TRUNC, 0600);
                 }).release();
  bool moved = false;
  bool committed = false;
  try {
    std::int64_t n = static_cast<std::int64_t>(ChunkCipher::chunkCount(ref->size));
    std::int64_t requested = std::min(kMaterializeAhead, n);  // chunks below it are asked for
    for (std::int64_t i = 1; i < requested; ++i) prefetch(*ref, i, Turn::now);
    for (std::int64_t e = 0; e < n; ++e) {
      Bytes chunk = fetchChunk(*ref, e);
      writeBytes(fd, static_cast<std::uint64_t>(e) * kReadChunk, chunk);
      std::int64_t upTo = std::min(e + 1 + kMaterializeAhead, n);
      for (; requested < upTo; ++requested) {
        if (requested != e + 1) prefetch(*ref, requested, Turn::now);
      }
    }
    auto guard = state.hold();
    ItemRecord now = record(state.id);
    if (now.state == ItemState::clean && now.contentID == ref->id) {
      closeWorkingCopy(state, guard);
      removeStagingFile(target);
      failingAs("cannot create working copy",
                [&] { fs_.rename(AT_FDCWD, part, AT_FDCWD, target); });
      moved = true;
      ItemRecord dirty = now;
      dirty.state = ItemState::dirty;
      failpoint("materialize.commit");
      if (changeContent(now, dirty)) {
        committed = true;
        state.generation += 1;
        state.lastWrite = clock_->now();
      } else {
        // Another machine's content arrived meanwhile: this copy is of the old one. The
        // write that asked for it starts over and brings the new content down.
        removeStagingFile(target);
      }
    }
    guard.unlock();
    if (committed) {
      Held held = hold();
      markDirty(held, state.id);
    }
  } catch (...) {
    ::close(fd);
    if (!moved) removeStagingFile(part);
    throw;
  }
  ::close(fd);
  if (!moved) removeStagingFile(part);
}

void DriveImpl::clearCache() {
  cache_->clear();
  Held held = hold();
  reads_.memory.clear();
}

}  // namespace drive
