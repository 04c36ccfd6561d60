/*
 * Keeps one state byte per piece of a streamed upload, both in memory and in a small record file,
 * so the record can be read again after a restart. create() writes a head that holds a magic and
 * the content id; open() takes only a record whose head matches and loads the states behind it.
 * Later changes go through set(), which updates counts, memory and file, and sync() asks for them
 * to reach the disk. prepareWrite() and prepareTruncate() check a content change against these
 * states and mark the affected pieces stale.
 */
#include "DriveCore/engine/StreamMap.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "DriveCore/common/Errors.h"
#include "DriveCore/engine/FileState.h"
#include "DriveCore/platform/UniqueFd.h"

namespace drive {

namespace {

constexpr char kMagic[] = "TSSTREAM1\n";
// The ten characters of the magic without the closing NUL of the literal.
constexpr std::size_t kMagicSize = 10;

bool isStoredState(std::uint8_t state) {
  return state == StreamMap::stored || state == StreamMap::storedAndBack;
}

}  // namespace

std::unique_ptr<StreamMap> StreamMap::create(const std::string& path, const Bytes& contentID,
                                             bool sync, FileSystem& fs) {
  UniqueFd fd = failingAs("cannot create upload record", [&] {
    return fs.open(AT_FDCWD, path, O_RDWR | O_CREAT | O_TRUNC, 0600);
  });
  Bytes head(kHeadSize, 0);
  std::memcpy(head.data(), kMagic, kMagicSize);
  // The id takes bytes 16 to 31 of the head, where open() compares it. A shorter id would leave
  // zeros behind it, but open() accepts only an id of exactly 16 bytes.
  std::copy_n(contentID.begin(), std::min<std::size_t>(contentID.size(), 16), head.begin() + 16);
  writeBytes(fd.get(), 0, head);
  if (sync) failingAs("cannot create upload record", [&] { fs.sync(fd.get()); });
  // The map takes over the descriptor here; until then UniqueFd closes it if a step throws.
  return std::unique_ptr<StreamMap>(new StreamMap(fs, fd.release()));
}

std::unique_ptr<StreamMap> StreamMap::open(const std::string& path, const Bytes& contentID,
                                           FileSystem& fs) {
  UniqueFd fd;
  try {
    fd = fs.open(AT_FDCWD, path, O_RDWR);
  } catch (const DriveError&) {
    return nullptr;  // missing or unreadable: the upload starts over
  }
  Bytes data;
  try {
    for (;;) {
      // The bytes read so far double as the next offset, and an empty part marks the end of the
      // file.
      Bytes part = readBytes(fd.get(), data.size(), 65536, false);
      if (part.empty()) break;
      data.insert(data.end(), part.begin(), part.end());
    }
  } catch (const DriveError&) {
    return nullptr;
  }
  if (data.size() < kHeadSize || std::memcmp(data.data(), kMagic, kMagicSize) != 0 ||
      contentID.size() != 16 ||
      !std::equal(contentID.begin(), contentID.end(), data.begin() + 16)) {
    return nullptr;
  }
  std::unique_ptr<StreamMap> map(new StreamMap(fs, fd.release()));
  map->states_.assign(data.begin() + kHeadSize, data.end());
  // The states were assigned directly and not through set(), so the counts have to be built up
  // here.
  for (auto state : map->states_) map->count(state, 1);
  return map;
}

StreamMap::~StreamMap() { close(); }

void StreamMap::close() {
  if (fd_ >= 0) ::close(fd_);
  // Resetting the descriptor makes a second close(), such as the destructor's, do nothing, and
  // set() then changes memory only.
  fd_ = -1;
}

bool StreamMap::sync() {
  if (fd_ < 0) return false;
  try {
    fs_.sync(fd_);
    return true;
  } catch (const DriveError&) {
    return false;  // the caller's to handle: the states may not have reached the disk
  }
}

void StreamMap::count(std::uint8_t state, int delta) {
  switch (state) {
    case sending:
      sendingCount_ += delta;
      break;
    case stored:
      storedCount_ += delta;
      break;
    case stale:
      staleCount_ += delta;
      break;
    default:
      break;  // not sent, written back and unknown bytes count nowhere
  }
}

// A piece that was still being sent has an unknown outcome after a restart and becomes stale; a
// stored piece that was also written back returns to plain stored. Going through set() keeps the
// counts and the file in line.
void StreamMap::settleAfterRestart() {
  for (std::size_t piece = 0; piece < states_.size(); ++piece) {
    if (states_[piece] == sending)
      set(static_cast<std::int64_t>(piece), stale);
    else if (states_[piece] == storedAndBack)
      set(static_cast<std::int64_t>(piece), stored);
  }
  sync();
}

void StreamMap::set(std::int64_t piece, std::uint8_t state) {
  if (piece < 0) return;
  auto index = static_cast<std::size_t>(piece);
  if (index >= states_.size()) states_.resize(index + 1, notSent);
  if (states_[index] == state) return;
  // The old state leaves its count before the new one enters, and both need the old byte, so this
  // comes before the assignment. Pieces added by the resize start as notSent, which is not
  // counted.
  count(states_[index], -1);
  count(state, 1);
  states_[index] = state;
  if (fd_ >= 0) {
    // Unchecked and unsynced: the next batch sync carries it (and the memory state holds).
    [[maybe_unused]] auto written = ::pwrite(fd_, &state, 1, static_cast<off_t>(kHeadSize + index));
  }
}

bool StreamMap::isStored(std::int64_t piece) const {
  return piece >= 0 && static_cast<std::size_t>(piece) < states_.size() &&
         isStoredState(states_[static_cast<std::size_t>(piece)]);
}

std::vector<std::int64_t> StreamMap::storedPieces(std::int64_t from, std::int64_t to) const {
  std::vector<std::int64_t> pieces;
  auto end = std::min<std::int64_t>(to, static_cast<std::int64_t>(states_.size()));
  for (auto p = std::max<std::int64_t>(from, 0); p < end; ++p) {
    if (isStoredState(states_[static_cast<std::size_t>(p)])) pieces.push_back(p);
  }
  return pieces;
}

std::vector<std::int64_t> StreamMap::piecesInState(std::int64_t from, std::int64_t to,
                                                   std::uint8_t state) const {
  std::vector<std::int64_t> pieces;
  auto end = std::min<std::int64_t>(to, static_cast<std::int64_t>(states_.size()));
  for (auto p = std::max<std::int64_t>(from, 0); p < end; ++p) {
    if (states_[static_cast<std::size_t>(p)] == state) pieces.push_back(p);
  }
  return pieces;
}

// Returns the first stored piece that the write covers only in part, or nothing once the touched
// pieces are marked. A write of one kPiece starting half way into piece 0 covers pieces 0 and 1
// partly, so if piece 0 is stored the answer is 0.
std::optional<std::int64_t> StreamMap::prepareWrite(std::uint64_t offset, std::uint64_t length) {
  if (length == 0 || states_.empty()) return std::nullopt;
  std::uint64_t end = offset + length;
  auto first = static_cast<std::int64_t>(offset / kPiece);
  // Pieces past the end of the map have no state yet, so the range is clipped to those that do.
  auto last = std::min<std::int64_t>(static_cast<std::int64_t>(states_.size()) - 1,
                                     static_cast<std::int64_t>((end - 1) / kPiece));
  if (last < first) return std::nullopt;
  // The whole range is checked before any state changes, so a returned piece means that the map is
  // untouched.
  for (auto p = first; p <= last; ++p) {
    std::uint64_t begins = static_cast<std::uint64_t>(p) * kPiece;
    bool partly = begins < offset || begins + kPiece > end;
    if (partly && isStoredState(states_[static_cast<std::size_t>(p)])) return p;
  }
  for (auto p = first; p <= last; ++p) {
    auto state = states_[static_cast<std::size_t>(p)];
    if (state == sending || isStoredState(state)) set(p, stale);
  }
  return std::nullopt;
}

// A size of exactly 2 * kPiece leaves pieces 0 and 1 whole and marks from piece 2 on. With a size
// inside piece 2, that piece is returned if stored, again before anything is marked.
std::optional<std::int64_t> StreamMap::prepareTruncate(std::uint64_t size) {
  auto piece = static_cast<std::int64_t>(size / kPiece);
  if (states_.empty() || piece >= static_cast<std::int64_t>(states_.size())) return std::nullopt;
  if (size % kPiece != 0 && isStoredState(states_[static_cast<std::size_t>(piece)])) return piece;
  for (auto p = piece; p < static_cast<std::int64_t>(states_.size()); ++p) {
    auto state = states_[static_cast<std::size_t>(p)];
    if (state == sending || isStoredState(state)) set(p, stale);
  }
  return std::nullopt;
}

}  // namespace drive
