// The record of a streamed upload: one state byte per 1 MiB piece of the file, in
// "<item id>.map" beside the working copy, so that after a crash or restart the upload
// carries on where it stopped. Layout: the magic "TSSTREAM1\n", six zero bytes, the 16-byte
// content id, then one byte per piece. Not locked itself: once a session belongs to a
// FileState, every call runs under that state's lock.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "DriveCore/common/Bytes.h"
#include "DriveCore/keys/SymmetricKey.h"
#include "DriveCore/platform/FileSystem.h"

namespace drive {

class StreamMap {
 public:
  enum State : std::uint8_t {
    notSent = 0,
    sending = 1,
    stored = 2,         // in the store; its range of the working copy was given back
    stale = 3,          // changed after it was chosen; goes up again as a patch
    storedAndBack = 4,  // stored, and written back into the working copy
  };
  static constexpr std::uint64_t kPiece = 1048576;
  static constexpr std::size_t kHeadSize = 32;

  // Creates (or truncates) the record with its head, synced unless `sync` is false (the
  // caller then makes it durable before it relies on it). Throws
  // DriveError(errno, "cannot create upload record"), or the head write's error. The record
  // keeps `fs` for its syncs.
  static std::unique_ptr<StreamMap> create(const std::string& path, const Bytes& contentID,
                                           bool sync = true,
                                           FileSystem& fs = FileSystem::standard());
  // The record of this content, or none when it is missing, short, foreign or unreadable.
  static std::unique_ptr<StreamMap> open(const std::string& path, const Bytes& contentID,
                                         FileSystem& fs = FileSystem::standard());

  ~StreamMap();
  StreamMap(const StreamMap&) = delete;
  StreamMap& operator=(const StreamMap&) = delete;

  // After a restart, a piece that was on its way is stale (it may or may not have reached
  // the store) and one written back reads from the store again. Syncs the record.
  void settleAfterRestart();
  // Records the piece's state (a one-byte positioned write, unsynced); no write when equal.
  void set(std::int64_t piece, std::uint8_t state);
  bool isStored(std::int64_t piece) const;
  std::vector<std::int64_t> storedPieces(std::int64_t from, std::int64_t to) const;
  std::vector<std::int64_t> piecesInState(std::int64_t from, std::int64_t to,
                                          std::uint8_t state) const;
  // Before a write: a stored piece the write covers only in part, which must be fetched back
  // first (nothing is marked); else every covered piece on its way or stored turns stale.
  std::optional<std::int64_t> prepareWrite(std::uint64_t offset, std::uint64_t length);
  // Before a truncate: the stored piece holding the new end when it must be fetched back
  // first; else every piece from the new end on that is on its way or stored turns stale.
  std::optional<std::int64_t> prepareTruncate(std::uint64_t size);
  // Flushes the record to stable storage (fsync: Linux's fsync is the full sync). False when
  // the flush failed (or the record is closed): the states may not have reached the disk.
  bool sync();
  void close();

  int fd() const { return fd_; }
  const std::vector<std::uint8_t>& states() const { return states_; }
  std::int64_t scanFrom = 0;
  std::int64_t storedCount() const { return storedCount_; }
  std::int64_t staleCount() const { return staleCount_; }
  std::int64_t sendingCount() const { return sendingCount_; }

 private:
  StreamMap(FileSystem& fs, int fd) : fs_(fs), fd_(fd) {}
  void count(std::uint8_t state, int delta);

  FileSystem& fs_;
  int fd_ = -1;
  std::vector<std::uint8_t> states_;
  std::int64_t storedCount_ = 0;
  std::int64_t staleCount_ = 0;
  std::int64_t sendingCount_ = 0;
};

// One streamed upload: the new content's id and key and its open record.
class StreamSession {
 public:
  StreamSession(Bytes contentID, SymmetricKey key, Bytes wrapped, std::unique_ptr<StreamMap> map)
      : contentID(std::move(contentID)),
        key(std::move(key)),
        wrapped(std::move(wrapped)),
        map(std::move(map)) {}

  const Bytes contentID;
  const SymmetricKey key;
  const Bytes wrapped;
  const std::unique_ptr<StreamMap> map;
  // Whether the record's name in the staging folder is known durable; set by the first
  // round that puts pieces, before any of them goes (a record made at a restart already is).
  std::atomic<bool> named{true};
};

}  // namespace drive
