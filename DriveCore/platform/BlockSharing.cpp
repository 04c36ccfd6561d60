/*
 * Finds out how much of a file's space is shared with others by adding up the extents the kernel
 * marks as shared. BlockSharing puts the question for one open file and keeps nothing;
 * SharedBlocksReader stands before it in a walk, passing over small files and remembering each
 * device's answer. ByteRanges is separate bookkeeping that counts a byte added twice only once.
 */
#include "DriveCore/platform/BlockSharing.h"

#include <fcntl.h>
#include <linux/fiemap.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/vfs.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <memory>

#include "DriveCore/platform/UniqueFd.h"

namespace drive {
namespace {

constexpr long kBtrfsMagic = 0x9123683E;
constexpr long kXfsMagic = 0x58465342;
// Extents asked for per call; a file of more is asked again from where the answer ended.
constexpr std::uint32_t kExtentsPerCall = 128;
// A file cut into more pieces than this is taken as not known rather than read for ever.
constexpr std::size_t kMostExtents = 1 << 20;

}  // namespace

bool BlockSharing::mayShare(int fd) const {
  struct statfs volume;
  if (::fstatfs(fd, &volume) != 0) return false;
  const long magic = static_cast<long>(volume.f_type);
  return magic == kBtrfsMagic || magic == kXfsMagic;
}

std::optional<std::vector<FileExtent>> BlockSharing::extents(int fd) const {
  // struct fiemap ends in an open array of extents, so one buffer holds the request and room for
  // 128 answers.
  const std::size_t size = sizeof(struct fiemap) + kExtentsPerCall * sizeof(struct fiemap_extent);
  std::unique_ptr<std::uint8_t[]> buffer(new std::uint8_t[size]);
  auto* map = reinterpret_cast<struct fiemap*>(buffer.get());
  std::vector<FileExtent> found;
  std::uint64_t start = 0;
  while (true) {
    // The kernel answers in the same buffer, so the request is built afresh each time, with its
    // reserved fields zero.
    std::fill(buffer.get(), buffer.get() + size, 0);
    map->fm_start = start;
    map->fm_length = FIEMAP_MAX_OFFSET - start;
    map->fm_flags = 0;  // no FIEMAP_FLAG_SYNC: asking must not write the file's pending data
    map->fm_extent_count = kExtentsPerCall;
    int result;
    do result = ::ioctl(fd, FS_IOC_FIEMAP, map);
    while (result != 0 && errno == EINTR);
    if (result != 0) return std::nullopt;
    // An empty file, or one with only a hole left, ends here with what was found so far, which may
    // be an empty list rather than none.
    if (map->fm_mapped_extents == 0) return found;
    bool last = false;
    for (std::uint32_t at = 0; at < map->fm_mapped_extents; ++at) {
      const struct fiemap_extent& extent = map->fm_extents[at];
      const bool placed = !(extent.fe_flags & (FIEMAP_EXTENT_UNKNOWN | FIEMAP_EXTENT_DELALLOC));
      found.push_back(FileExtent{extent.fe_physical, extent.fe_length,
                                 placed && (extent.fe_flags & FIEMAP_EXTENT_SHARED) != 0});
      last = last || (extent.fe_flags & FIEMAP_EXTENT_LAST) != 0;
      // The next call goes on after the last extent: one at 4096 of length 8192 makes it start at
      // 12288.
      start = extent.fe_logical + extent.fe_length;
    }
    if (last) return found;
    // Tested between calls, so the list can pass the limit by up to one batch, and a file whose
    // last extent came in that batch is still answered.
    if (found.size() > kMostExtents) return std::nullopt;
  }
}

std::optional<std::uint64_t> BlockSharing::privateBytes(int dir, const char* path,
                                                        std::uint64_t held) const {
  // O_NONBLOCK keeps the open from waiting for a writer when the path is a FIFO.
  const UniqueFd fd(::openat(dir, path, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
  if (!fd || !mayShare(fd.get())) return std::nullopt;
  const auto found = extents(fd.get());
  if (!found) return std::nullopt;
  std::uint64_t shared = 0;
  for (const FileExtent& extent : *found)
    if (extent.shared) shared += extent.length;
  // Extents can add up to more than held; the smaller value keeps the unsigned subtraction from
  // wrapping, so held 100 and shared 150 give 0.
  return held - std::min(held, shared);
}

const BlockSharing& BlockSharing::standard() {
  static const BlockSharing sharing;
  return sharing;
}

std::optional<std::vector<FileExtent>> SharedBlocksReader::extentsOf(int dir, const char* name,
                                                                     dev_t device,
                                                                     std::uint64_t held) {
  if (held < kSmallest) return std::nullopt;
  const auto known = devices_.find(device);
  // A device known not to share is turned away before the file is opened.
  if (known != devices_.end() && !known->second) return std::nullopt;
  const UniqueFd fd(::openat(dir, name, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
  if (!fd) return std::nullopt;
  // The first file that opens on a device settles the answer for the reader's life, also when it
  // is no. A failed open settles nothing.
  if (known == devices_.end() &&
      !devices_.emplace(device, sharing_->mayShare(fd.get())).first->second)
    return std::nullopt;
  struct stat status;
  // Asked of the open descriptor, not the name, so the answer is about the very file whose extents
  // are read.
  if (::fstat(fd.get(), &status) != 0 || !S_ISREG(status.st_mode)) return std::nullopt;
  return sharing_->extents(fd.get());
}

std::uint64_t SharedBlocksReader::sharedOf(int dir, const char* name, dev_t device,
                                           std::uint64_t held) {
  const auto found = extentsOf(dir, name, device, held);
  // Not known counts as nothing shared; callers that must tell the two apart use extentsOf().
  if (!found) return 0;
  std::uint64_t shared = 0;
  for (const FileExtent& extent : *found)
    if (extent.shared) shared += extent.length;
  return std::min(shared, held);
}

std::uint64_t ByteRanges::add(std::uint64_t start, std::uint64_t length) {
  if (length == 0) return 0;
  // The length is cut so that the end stops at UINT64_MAX instead of wrapping.
  const std::uint64_t end = start + std::min(length, UINT64_MAX - start);
  auto at = ranges_.upper_bound(start);
  // upper_bound passes over a range that begins at or before start, so step back if that one
  // reaches or touches it. With [0,10) and [20,30) held, add(5, 20) starts at [0,10), finds 5 + 5
  // bytes covered, leaves [0,30) and returns 10.
  if (at != ranges_.begin() && std::prev(at)->second >= start) --at;
  std::uint64_t covered = 0, from = start, to = end;
  // Every range that overlaps or touches the new one is merged into it.
  while (at != ranges_.end() && at->first <= end) {
    const std::uint64_t low = std::max(start, at->first), high = std::min(end, at->second);
    if (high > low) covered += high - low;
    from = std::min(from, at->first);
    to = std::max(to, at->second);
    at = ranges_.erase(at);
  }
  ranges_[from] = to;
  return (end - start) - std::min(end - start, covered);
}

}  // namespace drive
