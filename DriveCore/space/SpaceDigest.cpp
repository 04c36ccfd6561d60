#include "DriveCore/space/SpaceDigest.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

#include "DriveCore/common/Sha256.h"

namespace drive {

std::optional<std::string> fileDigest(const std::string& path) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) return std::nullopt;
  Sha256 hash;
  unsigned char buffer[1 << 16];
  while (true) {
    const ssize_t got = ::read(fd, buffer, sizeof buffer);
    if (got > 0) {
      hash.update(buffer, static_cast<std::size_t>(got));
      continue;
    }
    if (got < 0 && errno == EINTR) continue;
    ::close(fd);
    if (got < 0) return std::nullopt;
    return hexString(hash.finish());
  }
}

}  // namespace drive
