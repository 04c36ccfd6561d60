// The cleaner's operations that other features call too.
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <cstring>

#include "DriveCore/common/Uuid.h"
#include "DriveCore/engine/Drive.h"
#include "DriveCore/space/SpaceCleaner.h"
#include "DriveCore/space/SpaceRemoval.h"

namespace drive {
namespace {

constexpr int kDeepestCleaned = 256;

}  // namespace

SpaceCleaner::Census SpaceCleaner::census(const std::string& path) {
  Census census;
  const auto slash = path.find_last_of('/');
  const std::string name = slash == std::string::npos ? path : path.substr(slash + 1);
  tallyTree(path, name, 0, census.kept, census.files, census.bytes);
  return census;
}

void SpaceCleaner::tallyTree(const std::string& path, const std::string& name, int depth,
                             std::int64_t& kept, std::int64_t& files, std::uint64_t& bytes) {
  struct stat status;
  if (::lstat(path.c_str(), &status) != 0) return;
  if (S_ISREG(status.st_mode)) {
    if (name == ".DS_Store") return;
    if (name.rfind("._", 0) == 0 || Drive::localOnlyNames().count(name)) kept += 1;
    files += 1;
    bytes += status.st_size > 0 ? static_cast<std::uint64_t>(status.st_size) : 0;
    return;
  }
  if (!S_ISDIR(status.st_mode) || depth >= kDeepestCleaned) return;
  const int fd = ::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) return;
  DIR* folder = ::fdopendir(fd);
  if (!folder) {
    ::close(fd);
    return;
  }
  // The names are read first so that only one folder is open at a time, however deep.
  std::vector<std::string> names;
  while (const dirent* entry = ::readdir(folder)) {
    const std::string child = entry->d_name;
    if (child != "." && child != "..") names.push_back(child);
  }
  ::closedir(folder);
  for (const std::string& child : names)
    tallyTree(path + "/" + child, child, depth + 1, kept, files, bytes);
}

void SpaceCleaner::removeForGood(const std::string& item, const std::string& drive) {
  const std::string trash = drive + "/" + Drive::trashFolderName;
  struct stat status;
  if (::lstat(trash.c_str(), &status) != 0) ::mkdir(trash.c_str(), 0777);
  const std::string moved = trash + "/.unfinished-" + newUUIDString();
  const bool wasMoved = ::renameat2(AT_FDCWD, item.c_str(), AT_FDCWD, moved.c_str(), RENAME_NOREPLACE) == 0;
  try {
    removeTree(wasMoved ? moved : item);
  } catch (const std::exception&) {
    // Reports nothing by contract: what could not go stays where it is.
  }
}

bool SpaceCleaner::driveSaysStored(const std::string& path) {
  char value[16];
  const std::string name = std::string("user.") + Drive::storedAttribute;
  const ssize_t got = ::lgetxattr(path.c_str(), name.c_str(), value, sizeof value);
  return got == 3 && std::memcmp(value, "yes", 3) == 0;
}

}  // namespace drive
