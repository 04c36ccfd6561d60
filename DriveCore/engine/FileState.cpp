/*
 * Tracks which bytes of a working copy have been written, and moves bytes between descriptors and
 * memory. Writes widen a contiguous prefix that starts at offset zero, while ranges above it wait
 * until the prefix reaches them; truncation cuts both back. Those two calls need the state's lock,
 * proved by a guard. The read and write helpers work at explicit offsets and use no FileState.
 */
#include "DriveCore/engine/FileState.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cassert>
#include <cerrno>
#include <cstdlib>

#include "DriveCore/common/Errors.h"
#include "DriveCore/keys/SymmetricKey.h"
#include "DriveCore/platform/FileSystem.h"
#include "DriveCore/platform/UniqueFd.h"

namespace drive {

namespace {

constexpr std::size_t kMaxAhead = 512;
constexpr std::size_t kMergeAt = 64;

}  // namespace

FileState::~FileState() {
  if (fd >= 0) ::close(fd);
}

void FileState::checkHeld(const Guard& guard) const {
  if (guard.mutex() != &lock_ || !guard.owns_lock()) std::abort();
}

// With writtenThrough at 100, a write of [200, 300) waits in writtenAhead; a later [100, 200)
// moves the prefix to 200, which then absorbs the waiting range and ends at 300.
void FileState::noteWritten(const Guard& guard, std::uint64_t lower, std::uint64_t upper) {
  checkHeld(guard);
  if (writtenThrough >= lower) {
    writtenThrough = std::max(writtenThrough, upper);
  } else if (writtenAhead.size() < kMaxAhead) {
    writtenAhead.emplace_back(lower, upper);
  }
  // One absorbed range can bring another within reach, and the list is not kept sorted, so the
  // search starts from the front again each time.
  for (;;) {
    auto joining = std::find_if(writtenAhead.begin(), writtenAhead.end(),
                                [&](const Range& r) { return r.first <= writtenThrough; });
    if (joining == writtenAhead.end()) break;
    writtenThrough = std::max(writtenThrough, joining->second);
    writtenAhead.erase(joining);
  }
  // Sorting by lower bound puts overlapping or touching ranges side by side, so one pass joins
  // them: [5, 8) and [8, 12) become [5, 12). This frees entries under kMaxAhead.
  if (writtenAhead.size() >= kMergeAt) {
    std::sort(writtenAhead.begin(), writtenAhead.end());
    std::vector<Range> merged;
    for (const auto& range : writtenAhead) {
      if (!merged.empty() && range.first <= merged.back().second) {
        merged.back().second = std::max(merged.back().second, range.second);
      } else {
        merged.push_back(range);
      }
    }
    writtenAhead = std::move(merged);
  }
}

void FileState::noteTruncated(const Guard& guard, std::uint64_t size) {
  checkHeld(guard);
  writtenThrough = std::min(writtenThrough, size);
  std::vector<Range> kept;
  for (const auto& range : writtenAhead) {
    // A range across the new end is clipped: [200, 300) cut at 250 stays as [200, 250).
    if (range.first < size) kept.emplace_back(range.first, std::min(range.second, size));
  }
  writtenAhead = std::move(kept);
}

Bytes readBytes(int fd, std::uint64_t offset, std::int64_t count, bool padded) {
  if (count <= 0) return {};
  Bytes data(static_cast<std::size_t>(count), 0);
  std::size_t done = 0;
  while (done < data.size()) {
    ssize_t n =
        ::pread(fd, data.data() + done, data.size() - done, static_cast<off_t>(offset + done));
    if (n < 0) {
      if (errno == EINTR) continue;
      throw DriveError::fromErrno("read");
    }
    if (n == 0) break;
    done += static_cast<std::size_t>(n);
  }
  if (!padded) data.resize(done);
  return data;
}

Bytes readBytesForSealing(int fd, std::uint64_t offset, std::size_t length) {
  Bytes data;
  data.reserve(length + kGcmTagSize);
  data.resize(length);
  std::size_t done = 0;
  while (done < length) {
    ssize_t n = ::pread(fd, data.data() + done, length - done, static_cast<off_t>(offset + done));
    if (n < 0) {
      if (errno == EINTR) continue;
      int err = errno;
      throw DriveError(err > 0 ? err : EIO, "read");
    }
    if (n == 0) break;
    done += static_cast<std::size_t>(n);
  }
  // Shrinking a vector keeps its capacity, so the room reserved for the tag survives a short read.
  data.resize(done);
  return data;
}

void writeBytes(int fd, std::uint64_t offset, const std::uint8_t* data, std::size_t size) {
  std::size_t done = 0;
  while (done < size) {
    ssize_t n = ::pwrite(fd, data + done, size - done, static_cast<off_t>(offset + done));
    if (n < 0) {
      if (errno == EINTR) continue;
      throw DriveError::fromErrno("write");
    }
    // pwrite may take fewer bytes than asked; the next turn continues from the first unwritten
    // one.
    done += static_cast<std::size_t>(n);
  }
}

void writeBytes(int fd, std::uint64_t offset, const Bytes& data) {
  writeBytes(fd, offset, data.data(), data.size());
}

void copyWholeFile(FileSystem& fs, const std::string& from, const std::string& to,
                   const std::string& what) {
  failingAs(what, [&] { fs.copyFile(AT_FDCWD, from, AT_FDCWD, to, 0600); });
}

std::int64_t modificationTime(FileSystem& fs, const std::string& path) {
  return failingAs("cannot read working copy", [&] {
    return fs.status(AT_FDCWD, path, FileSystem::FinalLink::followed).modified;
  });
}

}  // namespace drive
