#include "DriveCore/space/SpaceDigest.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <vector>

#include "DriveCore/common/Errors.h"
#include "DriveCore/common/Sha256.h"
#include "DriveCore/platform/FileSystem.h"
#include "DriveCore/platform/UniqueFd.h"

namespace drive {
namespace {

constexpr off_t kDigestBlock = 4096;
constexpr std::size_t kDigestRead = 1 << 20;  // a whole number of blocks

void hashNumber(Sha256& hash, std::uint64_t value) {
  std::uint8_t bytes[8];
  for (int at = 0; at < 8; ++at) bytes[at] = static_cast<std::uint8_t>(value >> (8 * at));
  hash.update(bytes, sizeof bytes);
}

bool allZero(const std::uint8_t* data, std::size_t size) {
  return size == 0 || (data[0] == 0 && std::memcmp(data, data + 1, size - 1) == 0);
}

// Feeds the blocks of [from, to) that are not all zeros; `to` is a block boundary or the end.
// False when a read fails.
bool hashBlocks(int fd, off_t from, off_t to, std::vector<std::uint8_t>& buffer, Sha256& hash) {
  while (from < to) {
    const auto want =
        static_cast<std::size_t>(std::min<off_t>(to - from, static_cast<off_t>(buffer.size())));
    ssize_t got = ::pread(fd, buffer.data(), want, from);
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) return false;
    if (got == 0) return true;  // cut short meanwhile: the length fed first tells
    for (std::size_t at = 0; at < static_cast<std::size_t>(got); at += kDigestBlock) {
      const std::size_t size =
          std::min<std::size_t>(kDigestBlock, static_cast<std::size_t>(got) - at);
      if (allZero(buffer.data() + at, size)) continue;
      hashNumber(hash, static_cast<std::uint64_t>(from) + at);
      hash.update(buffer.data() + at, size);
    }
    from += got;
  }
  return true;
}

}  // namespace

std::optional<std::string> fileDigest(const std::string& path) {
  FileSystem& fs = FileSystem::standard();
  UniqueFd fd;
  off_t length = 0;
  try {
    fd = fs.open(AT_FDCWD, path, O_RDONLY | O_NOFOLLOW);
    length = static_cast<off_t>(fs.status(fd.get(), "").size);
  } catch (const DriveError&) {
    return std::nullopt;
  }
  Sha256 hash;
  hashNumber(hash, static_cast<std::uint64_t>(length));
  std::vector<std::uint8_t> buffer(kDigestRead);
  // Blocks sit at fixed offsets, whatever the extents: a block is read once even when two
  // pieces of data share it.
  for (off_t done = 0; done < length;) {
    off_t data = ::lseek(fd.get(), done, SEEK_DATA);
    if (data < 0 && errno == ENXIO) break;  // only a hole is left
    if (data < 0) data = done;              // no word on holes: everything is data
    off_t hole = data < length ? ::lseek(fd.get(), data, SEEK_HOLE) : length;
    if (hole < 0 || hole > length) hole = length;
    const off_t from = std::max(done, data - data % kDigestBlock);
    const off_t to = std::min(length, (hole + kDigestBlock - 1) / kDigestBlock * kDigestBlock);
    if (from >= to) break;
    if (!hashBlocks(fd.get(), from, to, buffer, hash)) return std::nullopt;
    done = to;
  }
  return hexString(hash.finish());
}

}  // namespace drive
