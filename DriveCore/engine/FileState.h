// What the engine keeps beside one item that is open, changed, being read or being uploaded:
// the item's lock, the descriptor of its working copy in "staging", a change counter, the
// sequential-read state, the streamed upload and which bytes have been written. One shared
// object per item, held in Drive's file table; every field but `id` is guarded by the
// object's own lock, which is taken before Drive's lock and the catalog's, never after them.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <future>
#include <list>
#include <memory>
#include <mutex>
#include <optional>
#include <utility>
#include <vector>

#include "DriveCore/common/Bytes.h"

namespace drive {

class FileSystem;
class StreamSession;

class FileState : public std::enable_shared_from_this<FileState> {
 public:
  // Proof that the caller holds the state's lock; made by hold().
  using Guard = std::unique_lock<std::mutex>;
  using Range = std::pair<std::uint64_t, std::uint64_t>;  // [lower, upper)

  explicit FileState(std::uint64_t id) : id(id) {}
  ~FileState();
  FileState(const FileState&) = delete;
  FileState& operator=(const FileState&) = delete;

  Guard hold() { return Guard(lock_); }
  // The lock when it is free at once; otherwise a guard that owns nothing.
  Guard tryHold() { return Guard(lock_, std::try_to_lock); }
  // Stops the process when `guard` is not a held lock of this state: a lock-held call
  // without the lock is a programming error.
  void checkHeld(const Guard& guard) const;

  // Records that [lower, upper) was just written: the contiguous prefix grows, ranges above
  // it wait in `writtenAhead` (at most 512; more are dropped until a write reaches them).
  void noteWritten(const Guard& guard, std::uint64_t lower, std::uint64_t upper);
  // Forgets what was written at or beyond `size`.
  void noteTruncated(const Guard& guard, std::uint64_t size);

  const std::uint64_t id;

  // Guarded by the lock (hold()). The working copy's descriptor, open only while the state is
  // among the engine's few open copies (Drive::openWorkingCopy): it may be closed by another
  // thread whenever the lock is free, so it is used only under the lock.
  int fd = -1;
  std::uint64_t generation = 0;
  std::chrono::steady_clock::time_point lastWrite = std::chrono::steady_clock::time_point::min();
  int writers = 0;
  // The open working copy was readied for a new file (Drive::readyWorkingCopy) and nothing has
  // used it since: it is still empty, and no record depends on it.
  bool readied = false;
  bool uploading = false;
  std::optional<std::shared_future<void>> materialize;
  std::uint64_t lastReadEnd = 0;
  int readRun = 0;
  // The chunks of `hintedContent` up to `hintedThrough` were asked for ahead during the
  // current sequential run, so the run's later reads leave them out.
  Bytes hintedContent;
  std::int64_t hintedThrough = -1;
  // The chunk the latest read of the stored content began in; written under the lock, read
  // without it by queued read-ahead, which a reader that went elsewhere no longer needs.
  std::atomic<std::int64_t> readAt{-1};
  std::shared_ptr<StreamSession> stream;
  std::uint64_t writtenThrough = 0;
  std::vector<Range> writtenAhead;
  int waitingForSpace = 0;

  // Guarded by the engine's table of open copies, not by this state's lock.
  std::list<std::weak_ptr<FileState>>::iterator openEntry;
  bool listedOpen = false;

 private:
  std::mutex lock_;
};

// Reads up to `count` bytes at `offset` with pread, retrying EINTR; a short file gives fewer
// bytes, or zeros in place of the missing tail when `padded`. Throws DriveError(errno, "read").
Bytes readBytes(int fd, std::uint64_t offset, std::int64_t count, bool padded);
// Up to `length` bytes at `offset` (fewer at the end of the file) in a buffer with room for
// a sealing tag after them, so that sealing in place never moves them again.
Bytes readBytesForSealing(int fd, std::uint64_t offset, std::size_t length);
// Writes every byte at `offset` with pwrite, retrying EINTR. Throws DriveError(errno, "write").
void writeBytes(int fd, std::uint64_t offset, const Bytes& data);
void writeBytes(int fd, std::uint64_t offset, const std::uint8_t* data, std::size_t size);
// Copies the file `from` whole into `to` (created 0600 or truncated). Throws DriveError with
// `what` as its text.
void copyWholeFile(FileSystem& fs, const std::string& from, const std::string& to,
                   const std::string& what);
// The file's modification time in nanoseconds since 1970. Throws
// DriveError(errno, "cannot read working copy").
std::int64_t modificationTime(FileSystem& fs, const std::string& path);

}  // namespace drive
