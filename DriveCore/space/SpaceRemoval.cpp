/*
 * Splits a path into parent and last name, opens the parent, and works down from that descriptor,
 * emptying each folder before removing it by name. Failures travel up as error numbers instead of
 * exceptions, so the siblings of a failed item are still tried. The outermost call alone turns the
 * first number into a throw.
 */
#include "DriveCore/space/SpaceRemoval.h"

#include <fcntl.h>

#include <vector>

#include "DriveCore/common/Errors.h"
#include "DriveCore/platform/FileSystem.h"
#include "DriveCore/platform/UniqueFd.h"

namespace drive {
namespace {

// The first error number met removing `name` in `dir`, 0 when all went.
int removeAt(FileSystem& fs, int dir, const std::string& name) {
  FileSystem::Status status;
  try {
    status = fs.status(dir, name);
  } catch (const DriveError& error) {
    return error.code();
  }
  const auto failure = [](auto&& step) {
    try {
      step();
      return 0;
    } catch (const DriveError& error) {
      return error.code();
    }
  };
  if (status.kind != FileSystem::Kind::directory) return failure([&] { fs.remove(dir, name); });
  int first = 0;
  UniqueFd folder;
  std::vector<std::string> names;
  first = failure([&] {
    folder = fs.open(dir, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW);
    names = fs.list(folder.get());
  });
  // After a failed open or listing there are no names, so the loop does nothing and the folder's
  // own removal is still tried.
  for (const std::string& child : names) {
    const int failed = removeAt(fs, folder.get(), child);
    if (failed && !first) first = failed;
  }
  folder.reset();
  const int failed = failure([&] { fs.removeDirectory(dir, name); });
  // A child's EACCES is reported rather than the ENOTEMPTY it then causes here.
  return first ? first : failed;
}

}  // namespace

void removeTree(const std::string& path) {
  std::string trimmed = path;
  while (trimmed.size() > 1 && trimmed.back() == '/') trimmed.pop_back();
  const auto slash = trimmed.rfind('/');
  const std::string parent = slash == std::string::npos ? "." : slash == 0 ? "/" : trimmed.substr(0, slash);
  const std::string name = slash == std::string::npos ? trimmed : trimmed.substr(slash + 1);
  // "/" ends up here too, as its name is empty.
  if (name.empty() || name == "." || name == "..") throwSystemError(EINVAL);
  FileSystem& fs = FileSystem::standard();
  const UniqueFd dir = fs.open(AT_FDCWD, parent, O_RDONLY | O_DIRECTORY);
  const int failed = removeAt(fs, dir.get(), name);
  if (failed) throwSystemError(failed);
}

}  // namespace drive
