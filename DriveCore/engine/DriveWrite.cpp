// Writing and truncating working copies, the wait for free disk space, and fsync.
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <limits>

#include "DriveCore/cache/ChunkCache.h"
#include "DriveCore/common/Errors.h"
#include "DriveCore/engine/DriveImpl.h"
#include "DriveCore/engine/FileState.h"
#include "DriveCore/engine/StreamMap.h"
#include "DriveCore/platform/Clock.h"
#include "DriveCore/platform/FileSystem.h"
#include "DriveCore/platform/StopSignal.h"
#include "DriveCore/platform/UniqueFd.h"
#include "DriveCore/sqlite/SQLiteDB.h"

namespace drive {

using detail::DriveImpl;

namespace {

constexpr std::uint64_t kWriteChunk = 1048576;
constexpr auto kWriteSpacePoll = std::chrono::milliseconds(50);
constexpr const char* kDiskTooFull =
    "This computer's disk is too full to take more new files until uploads finish";
// Behind a writer that goes on, its pages are sent to the disk in windows of this size.
constexpr std::uint64_t kWriteBackWindow = 8 << 20;

// Starts writing out the working copy's pages a window and more behind a write that enters a
// new window: a big copy then finds most of its bytes on the disk when it asks for fsync,
// instead of all of them waiting for that call. It only starts the writing, waits for
// nothing and promises nothing; a refusal changes nothing.
void startEarlyWriteBack(int fd, std::uint64_t offset, std::size_t size) {
  const std::uint64_t before = offset / kWriteBackWindow;
  const std::uint64_t after = (offset + size) / kWriteBackWindow;
  if (after == before || after < 2) return;
  (void)::sync_file_range(fd, static_cast<off_t>((after - 2) * kWriteBackWindow),
                          static_cast<off_t>(kWriteBackWindow), SYNC_FILE_RANGE_WRITE);
}

// fsync of a file or folder by path; a missing one has nothing to flush.
void syncPath(FileSystem& fs, const std::string& path, bool folder) {
  failingAs("fsync", [&] {
    UniqueFd fd;
    try {
      fd = fs.open(AT_FDCWD, path, (folder ? O_DIRECTORY : 0) | O_RDONLY);
    } catch (const DriveError& error) {
      if (error.code() == ENOENT) return;
      throw;
    }
    fs.sync(fd.get());
  });
}

}  // namespace

std::size_t DriveImpl::write(ItemID id, std::uint64_t offset, const Bytes& data) {
  return write(id, offset, data.data(), data.size());
}

std::size_t DriveImpl::write(ItemID id, std::uint64_t offset, const std::uint8_t* data,
                             std::size_t size) {
  if (size == 0) return 0;
  if (offset > std::numeric_limits<std::uint64_t>::max() - size) {
    throw DriveError(EFBIG, "file too large");
  }
  auto state = fileState(id);
  refuseIfFull(id, offset + size);
  waitForSpace(size, id, state.get());
  for (;;) {
    ChangeStep step;
    {
      auto guard = state->hold();
      step = writeStep(*state, guard, id, offset, data, size);
    }
    switch (step.kind) {
      case ChangeStep::Kind::done:
        return size;
      case ChangeStep::Kind::materialize:
        awaitMaterialize(state);
        break;
      case ChangeStep::Kind::fetchPiece:
        refetchStoredPiece(*state, step.stream, step.piece);
        break;
      case ChangeStep::Kind::again:
        break;
    }
  }
}

DriveImpl::ChangeStep DriveImpl::writeStep(FileState& state, const FileState::Guard& guard,
                                           ItemID id, std::uint64_t offset,
                                           const std::uint8_t* data, std::size_t size) {
  state.checkHeld(guard);
  ItemRecord rec = record(id);
  const ItemRecord read = rec;
  if (rec.type != ItemType::file) throw DriveError::isDirectory();
  if (rec.state == ItemState::clean) {
    if (rec.contentID) return {ChangeStep::Kind::materialize, nullptr, 0};
    rec.state = ItemState::dirty;
  }
  // The upload session of the old content goes before the first byte changes: an upload
  // resumed later by size and modification time must never find a session whose stored
  // pieces came from bytes this write replaced.
  if (state.stream) {
    if (auto piece = state.stream->map->prepareWrite(offset, size)) {
      return {ChangeStep::Kind::fetchPiece, state.stream, *piece};
    }
  } else {
    discardUploadSession(id);
  }
  int fd = openWorkingCopy(state, guard);
  writeBytes(fd, offset, data, size);
  startEarlyWriteBack(fd, offset, size);
  state.noteWritten(guard, offset, offset + size);
  std::int64_t now = clock_->wallNanoseconds();
  rec.size = std::max<std::uint64_t>(rec.size, offset + size);
  rec.modifyTime = now;
  rec.changeTime = now;
  failpoint("write.commit");
  // An empty file that another machine's merge gave content meanwhile: these bytes go on top
  // of that content once it is brought down, never in place of it.
  if (!changeContent(read, rec)) return {ChangeStep::Kind::again, nullptr, 0};
  state.generation += 1;
  state.lastWrite = clock_->now();
  markDirtyIfChanged(id, rec);
  return {};
}

void DriveImpl::markDirtyIfChanged(ItemID id, const ItemRecord& rec) {
  if (rec.state != ItemState::dirty) return;  // a local-only item is never uploaded
  Held held = hold();
  markDirty(held, id);
}

void DriveImpl::resize(ItemID id, std::uint64_t size) {
  auto state = fileState(id);
  for (;;) {
    ChangeStep step;
    {
      auto guard = state->hold();
      step = truncate(id, size, *state, guard);
    }
    switch (step.kind) {
      case ChangeStep::Kind::done:
        return;
      case ChangeStep::Kind::materialize:
        awaitMaterialize(state);
        break;
      case ChangeStep::Kind::fetchPiece:
        refetchStoredPiece(*state, step.stream, step.piece);
        break;
      case ChangeStep::Kind::again:
        break;
    }
  }
}

DriveImpl::ChangeStep DriveImpl::truncate(ItemID id, std::uint64_t size, FileState& state,
                                          const FileState::Guard& guard) {
  state.checkHeld(guard);
  ItemRecord rec = record(id);
  const ItemRecord read = rec;
  if (rec.type != ItemType::file || size == rec.size) return {};
  std::int64_t now = clock_->wallNanoseconds();
  if (rec.state == ItemState::clean) {
    if (size == 0) {
      // Cutting a stored file to nothing needs none of its bytes: it stays clean, empty.
      auto oldContent = rec.contentID;
      auto oldSize = rec.contentSize;
      rec.contentID.reset();
      rec.wrappedKey.reset();
      rec.contentSize = 0;
      rec.size = 0;
      rec.modifyTime = now;
      rec.changeTime = now;
      failpoint("truncate.commit");
      if (!changeContent(read, rec)) return {ChangeStep::Kind::again, nullptr, 0};
      if (oldContent) dropContentIfUnreferenced(*oldContent, oldSize);
      return {};
    }
    if (rec.contentID) return {ChangeStep::Kind::materialize, nullptr, 0};
    rec.state = ItemState::dirty;
  }
  // As for a write: the old upload session goes before the working copy changes.
  if (state.stream) {
    if (size == 0) {
      dropStream(state, guard);
    } else if (size < rec.size) {
      if (auto piece = state.stream->map->prepareTruncate(size)) {
        return {ChangeStep::Kind::fetchPiece, state.stream, *piece};
      }
    }
  } else {
    discardUploadSession(id);
  }
  int fd = openWorkingCopy(state, guard);
  failingAs("truncate", [&] { fs_.truncate(fd, size); });
  state.noteTruncated(guard, size);
  rec.size = size;
  rec.modifyTime = now;
  rec.changeTime = now;
  failpoint("truncate.commit");
  if (!changeContent(read, rec)) return {ChangeStep::Kind::again, nullptr, 0};
  state.generation += 1;
  state.lastWrite = clock_->now();
  markDirtyIfChanged(id, rec);
  return {};
}

void DriveImpl::dropStream(FileState& state, const FileState::Guard& guard) {
  state.checkHeld(guard);
  if (!state.stream) return;
  catalog_->discardUploadSession(state.id);
  {
    Held held = hold();
    uploading_.sessions.erase(state.id);
  }
  state.stream->map->close();
  removeStagingFile(workingCopyPath(state.id) + ".map");
  state.stream.reset();
}

void DriveImpl::refetchStoredPiece(FileState& state, const std::shared_ptr<StreamSession>& stream,
                                   std::int64_t piece) {
  waitForSpace(kWriteChunk, state.id, &state);
  ContentRef ref(stream->contentID, stream->key,
                 static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max()), {});
  Bytes bytes = fetchChunk(ref, piece);
  auto guard = state.hold();
  if (state.stream != stream || !stream->map->isStored(piece)) return;
  int fd = openWorkingCopy(state, guard);
  // The record says "back" before the bytes land, so a crash in between never leaves a
  // piece counted as stored-and-freed whose range already holds other bytes.
  stream->map->set(piece, StreamMap::storedAndBack);
  failingAs("fsync", [&] { fs_.sync(stream->map->fd()); });
  writeBytes(fd, static_cast<std::uint64_t>(piece) * kWriteChunk, bytes);
  stream->map->set(piece, StreamMap::stale);
}

void DriveImpl::fsync(ItemID id) {
  std::shared_ptr<FileState> state;
  {
    Held held = hold();
    auto found = states_.byItem.find(id);
    if (found != states_.byItem.end()) state = found->second;
  }
  if (state) {
    auto guard = state->hold();
    if (state->fd >= 0) {
      failingAs("fsync", [&] { fs_.sync(state->fd); });
    } else {
      syncPath(fs_, workingCopyPath(id), false);
    }
    if (state->stream && state->stream->map->fd() >= 0) {
      // The record says which pieces live only in the store: losing it loses them.
      try {
        fs_.sync(state->stream->map->fd());
      } catch (const DriveError& error) {
        throw DriveError(error.code(), "fsync");
      }
    }
  } else {
    // Written by an earlier run and not opened since: the bytes may still be only in the
    // page cache.
    syncPath(fs_, workingCopyPath(id), false);
  }
  // A new working copy is durable only once its folder is; and the record that says the
  // item is changed must survive too, or recovery would take the copy for a leftover.
  syncPath(fs_, stagingDir_, true);
  syncCatalog();
}

void DriveImpl::syncCatalog() {
  // The catalog's group is committed, and it commits without syncing its log, so the log is
  // synced here.
  try {
    catalog_->commit();
  } catch (const SQLiteError&) {
    throw DriveError(EIO, "fsync");
  }
  syncPath(fs_, stateDir_ + "/catalog.sqlite-wal", false);
  // The log is made anew at each opening, and its name lasts only once the state folder is
  // synced; once per run is enough, since the log is emptied in place, never removed.
  if (!catalogLogNamed_.load(std::memory_order_acquire)) {
    syncPath(fs_, stateDir_, true);
    catalogLogNamed_.store(true, std::memory_order_release);
  }
}

std::optional<std::uint64_t> DriveImpl::queryFreeSpace() {
  if (options_.freeDiskSpace) return options_.freeDiskSpace(stagingDir_);
  try {
    return fs_.availableSpace(stagingDir_);
  } catch (const DriveError&) {
    return std::nullopt;  // the system cannot tell: see freeSpace()
  }
}

std::uint64_t DriveImpl::freeSpace() {
  return queryFreeSpace().value_or(std::numeric_limits<std::uint64_t>::max());
}

bool DriveImpl::roomSeenLately(std::uint64_t target, std::uint64_t bytes) {
  if (!(options_.freeSpaceLookAge > 0)) return false;
  const auto age = std::chrono::duration<double>(options_.freeSpaceLookAge);
  std::lock_guard<std::mutex> guard(room_.lock);
  if (room_.seenAt == std::chrono::steady_clock::time_point{} ||
      std::chrono::steady_clock::now() - room_.seenAt > age) {
    return false;
  }
  if (room_.used > room_.seen || room_.seen - room_.used < target) return false;
  room_.used += bytes;
  return true;
}

void DriveImpl::noteRoomSeen(std::uint64_t free, std::uint64_t bytes) {
  std::lock_guard<std::mutex> guard(room_.lock);
  room_.seen = free;
  room_.used = bytes;
  room_.seenAt = std::chrono::steady_clock::now();
}

void DriveImpl::waitForSpace(std::uint64_t bytes, ItemID id, FileState* state) {
  const std::uint64_t reserve = options_.diskReserve;
  if (reserve == 0) return;
  if (bytes > std::numeric_limits<std::uint64_t>::max() - reserve) {
    throw DriveError(ENOSPC, "file too large");
  }
  const std::uint64_t need = bytes + reserve;
  std::uint64_t target = need;
  if (options_.streamThreshold != 0 &&
      bytes <= std::numeric_limits<std::uint64_t>::max() - options_.streamKeepFree) {
    target = std::max(target, bytes + options_.streamKeepFree);
  }
  if (roomSeenLately(target, bytes)) return;
  std::uint64_t free = freeSpace();
  if (free >= target) {
    noteRoomSeen(free, bytes);
    Held held = hold();
    health_.lowSpace = false;
    return;
  }
  if (free < need) {
    // Cached chunks are the first room to give back; the kept cache holds what the user
    // asked to keep and stays.
    cache_->clear();
    Held held = hold();
    reads_.memory.clear();
  }
  if (state) {
    auto guard = state->hold();
    state->waitingForSpace += 1;
  }
  // Whatever the outcome, the item's quiet time counts from the end of the wait.
  struct Leave {
    DriveImpl& drive;
    FileState* state;
    ~Leave() {
      if (!state) return;
      auto guard = state->hold();
      state->waitingForSpace -= 1;
      state->lastWrite = drive.clock_->now();
    }
  } leave{*this, state};

  std::uint64_t freed;
  {
    Held held = hold();
    freed = health_.spaceFreed;
  }
  auto start = clock_->now();
  const auto patience = std::chrono::duration_cast<Clock::Duration>(
      std::chrono::duration<double>(options_.lowSpaceWait));
  bool enough = false;
  for (;;) {
    auto measured = queryFreeSpace();
    if (!measured) {
      enough = true;  // a system that cannot tell never stops a write
      break;
    }
    std::uint64_t f = *measured;
    if (f >= target) {
      enough = true;
      break;
    }
    bool streamWork = false;
    if (state) {
      auto guard = state->hold();
      streamWork = hasStreamWork(*state, guard);
    }
    if (f >= need && !streamWork) {
      enough = true;
      break;
    }
    bool others = false;
    bool stopping = false;
    {
      Held held = hold();
      for (ItemID other : uploading_.active) others = others || other != id;
      for (ItemID other : uploading_.dirty) others = others || other != id;
      stopping = stopped_;
      if (health_.spaceFreed != freed) {
        // An upload gave space back: progress, so the patience starts again.
        freed = health_.spaceFreed;
        start = clock_->now();
      }
    }
    bool waitedOut = clock_->now() - start >= patience;
    if (f < need) {
      if (waitedOut || (!others && !streamWork) || stopping) break;
    } else if (waitedOut || stopping) {
      enough = true;  // the reserve is kept; only the stream's extra room is missing
      break;
    }
    if (!stop_->sleepFor(kWriteSpacePoll)) {
      // Shutdown: the next round sees `stopped` and decides.
      continue;
    }
  }
  Held held = hold();
  health_.lowSpace = !enough;
  if (!enough) throw DriveError(ENOSPC, kDiskTooFull);
}

}  // namespace drive
