#include "DriveCore/appbackup/OffloadShared.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <system_error>
#include <vector>

#include "DriveCore/common/Errors.h"
#include "DriveCore/platform/FileSystem.h"
#include "DriveCore/space/SpaceCleanError.h"

namespace drive::detail {

std::string lastComponent(std::string path) {
  while (path.size() > 1 && path.back() == '/') path.pop_back();
  return path.substr(path.rfind('/') + 1);
}

std::string standardized(std::string path) {
  while (path.size() > 1 && path.back() == '/') path.pop_back();
  std::string normal = std::filesystem::path(path).lexically_normal().string();
  while (normal.size() > 1 && normal.back() == '/') normal.pop_back();
  return normal;
}

std::string errorText(const std::exception& error) {
  if (const auto* clean = dynamic_cast<const SpaceCleanError*>(&error)) return clean->description();
  if (const auto* driveError = dynamic_cast<const DriveError*>(&error))
    return driveError->message().empty() ? driveError->description() : driveError->message();
  if (const auto* system = dynamic_cast<const std::system_error*>(&error)) return system->code().message();
  return error.what();
}

std::string makeTemporaryFolder(const std::string& pattern) {
  FileSystem::standard().makePrivateDirectories(AT_FDCWD, std::filesystem::path(pattern).parent_path().string(),
                                                 FileSystem::Resolve::plain);
  std::vector<char> name(pattern.begin(), pattern.end());
  name.push_back('\0');
  if (!::mkdtemp(name.data())) throwSystemError(errno);
  return name.data();
}

void removeQuietly(const std::string& path) {
  try {
    FileSystem::standard().removeAll(AT_FDCWD, path);
  } catch (const std::exception&) {
    // Clean-up: what stays is a hidden leftover, never the user's data.
  }
}

namespace {

bool deeperThan(const std::string& folder, int depth, int deepest) {
  FileSystem& fs = FileSystem::standard();
  // The names are read first so that only one folder is open at a time, however deep. A
  // folder that cannot be read holds nothing deeper for this question.
  std::vector<std::string> names;
  try {
    names = fs.list(fs.open(AT_FDCWD, folder, O_RDONLY | O_DIRECTORY).get());
  } catch (const DriveError&) {
    return false;
  }
  if (!names.empty() && depth + 1 > deepest) return true;
  for (const std::string& name : names) {
    const std::string inner = folder + "/" + name;
    const auto status = fs.statusOrNone(AT_FDCWD, inner);
    if (status && status->kind == FileSystem::Kind::directory &&
        deeperThan(inner, depth + 1, deepest))
      return true;
  }
  return false;
}

}  // namespace

bool nestedDeeperThan(const std::string& folder, int deepest) {
  return deeperThan(folder, 0, deepest);
}

bool mayChange(const std::string& folder, const std::string& item) {
  // access(2) answers for this process's ids, groups and ACLs, which no status can; it only
  // asks, and the seam has no call for it.
  return ::access(folder.c_str(), W_OK | X_OK) == 0 && ::access(item.c_str(), W_OK) == 0;
}

}  // namespace drive::detail
