// Which blocks of a file other files hold too: reflinked copies (cp --reflink, which Debian's
// cp makes by default where it can) and snapshots share blocks on btrfs and XFS, and a copy
// that shares all of its blocks frees nothing when it goes. Asked through FIEMAP, only on the
// file systems that can share blocks. A test derives from it to say what a file shares
// without such a file system. Stateless; any thread may call it.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <map>
#include <optional>
#include <unordered_map>
#include <vector>

namespace drive {

struct FileExtent {
  std::uint64_t physical = 0;  // where the blocks lie on the device, in bytes
  std::uint64_t length = 0;
  bool shared = false;  // other files (or snapshots) hold these blocks too
};

class BlockSharing {
 public:
  virtual ~BlockSharing() = default;

  // Whether files of the file system that holds `fd` can share blocks: btrfs and XFS, by the
  // magic number statfs gives (XFS made without reflink only ever answers "not shared").
  virtual bool mayShare(int fd) const;
  // The extents of the regular file open at `fd`, in file order; none when the file system
  // cannot tell. Extents whose place is not known yet (delayed allocation) are never shared.
  virtual std::optional<std::vector<FileExtent>> extents(int fd) const;

  // The bytes of the file at `path` (a final link not followed) that no other file shares,
  // at most `held`; none when its blocks cannot be shared or cannot be read.
  std::optional<std::uint64_t> privateBytes(int dir, const char* path, std::uint64_t held) const;

  static const BlockSharing& standard();
};

// The questions of one walk: whether a device's files can share blocks is asked once per
// device, and only files of 1 MiB or more are asked what they share. Not for several threads.
class SharedBlocksReader {
 public:
  static constexpr std::uint64_t kSmallest = 1 << 20;

  explicit SharedBlocksReader(const BlockSharing& sharing = BlockSharing::standard())
      : sharing_(&sharing) {}
  // The extents of the regular file `name` in the folder open at `dir` (or a path from the
  // working folder with AT_FDCWD), when `held` (its allocated bytes) is 1 MiB or more and its
  // device can share blocks; none otherwise.
  std::optional<std::vector<FileExtent>> extentsOf(int dir, const char* name, dev_t device,
                                                   std::uint64_t held);
  // How many of those bytes other files may hold too, at most `held`.
  std::uint64_t sharedOf(int dir, const char* name, dev_t device, std::uint64_t held);

 private:
  const BlockSharing* sharing_;
  std::unordered_map<dev_t, bool> devices_;
};

// Byte ranges of one device merged as they come: what a scan has charged already.
class ByteRanges {
 public:
  // Adds [start, start + length) and answers how many of its bytes were not in yet.
  std::uint64_t add(std::uint64_t start, std::uint64_t length);

 private:
  std::map<std::uint64_t, std::uint64_t> ranges_;  // start -> end, disjoint, not touching
};

}  // namespace drive
