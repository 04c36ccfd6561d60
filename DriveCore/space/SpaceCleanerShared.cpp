// The cleaner's operations that other features call too.
#include <fcntl.h>
#include <sys/xattr.h>

#include <cstring>

#include "DriveCore/common/Errors.h"
#include "DriveCore/common/Uuid.h"
#include "DriveCore/engine/Drive.h"
#include "DriveCore/platform/FileSystem.h"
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
  // What cannot be looked at or read is not counted: a count, not a promise.
  FileSystem& fs = FileSystem::standard();
  FileSystem::Status status;
  try {
    status = fs.status(AT_FDCWD, path);
  } catch (const DriveError&) {
    return;
  }
  if (status.kind == FileSystem::Kind::file) {
    if (name == ".DS_Store") return;
    if (name.rfind("._", 0) == 0 || Drive::localOnlyNames().count(name)) kept += 1;
    files += 1;
    bytes += status.size;
    return;
  }
  if (status.kind != FileSystem::Kind::directory || depth >= kDeepestCleaned) return;
  // The names are read first so that only one folder is open at a time, however deep.
  std::vector<std::string> names;
  try {
    names = fs.list(fs.open(AT_FDCWD, path, O_RDONLY | O_DIRECTORY | O_NOFOLLOW).get());
  } catch (const DriveError&) {
    return;
  }
  for (const std::string& child : names)
    tallyTree(path + "/" + child, child, depth + 1, kept, files, bytes);
}

void SpaceCleaner::removeForGood(const std::string& item, const std::string& drive) {
  const std::string trash = drive + "/" + Drive::trashFolderName;
  FileSystem& fs = FileSystem::standard();
  bool wasMoved = false;
  try {
    if (!fs.statusIfExists(AT_FDCWD, trash)) fs.makeDirectory(AT_FDCWD, trash, 0777);
  } catch (const DriveError&) {
    // Without the trash folder the move below fails too.
  }
  const std::string moved = trash + "/.unfinished-" + newUUIDString();
  try {
    fs.rename(AT_FDCWD, item, AT_FDCWD, moved, FileSystem::Replace::no);
    wasMoved = true;
  } catch (const DriveError&) {
    // Removed where it is, then.
  }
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
