#include "DriveCore/space/SpaceRemoval.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <vector>

#include "DriveCore/platform/FileSystem.h"

namespace drive {
namespace {

// The first error number met removing `name` in `dir`, 0 when all went.
int removeAt(int dir, const std::string& name) {
  struct stat status;
  if (::fstatat(dir, name.c_str(), &status, AT_SYMLINK_NOFOLLOW) != 0) return errno;
  if (!S_ISDIR(status.st_mode)) return ::unlinkat(dir, name.c_str(), 0) == 0 ? 0 : errno;
  int first = 0;
  const int fd = ::openat(dir, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) {
    first = errno;
  } else if (DIR* folder = ::fdopendir(fd)) {
    std::vector<std::string> names;
    while (const dirent* entry = ::readdir(folder)) {
      const std::string child = entry->d_name;
      if (child != "." && child != "..") names.push_back(child);
    }
    for (const std::string& child : names) {
      const int failed = removeAt(fd, child);
      if (failed && !first) first = failed;
    }
    ::closedir(folder);
  } else {
    first = errno;
    ::close(fd);
  }
  if (::unlinkat(dir, name.c_str(), AT_REMOVEDIR) != 0 && !first) first = errno;
  return first;
}

}  // namespace

void removeTree(const std::string& path) {
  std::string trimmed = path;
  while (trimmed.size() > 1 && trimmed.back() == '/') trimmed.pop_back();
  const auto slash = trimmed.rfind('/');
  const std::string parent = slash == std::string::npos ? "." : slash == 0 ? "/" : trimmed.substr(0, slash);
  const std::string name = slash == std::string::npos ? trimmed : trimmed.substr(slash + 1);
  if (name.empty() || name == "." || name == "..") throwSystemError(EINVAL);
  const int dir = ::open(parent.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dir < 0) throwSystemError(errno);
  const int failed = removeAt(dir, name);
  ::close(dir);
  if (failed) throwSystemError(failed);
}

}  // namespace drive
