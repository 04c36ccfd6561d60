#include "DriveCore/appbackup/OffloadShared.h"

#include <fcntl.h>
#include <unistd.h>

#include <system_error>

#include <filesystem>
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

bool mayChange(const std::string& folder, const std::string& item) {
  return ::access(folder.c_str(), W_OK | X_OK) == 0 && ::access(item.c_str(), W_OK) == 0;
}

}  // namespace drive::detail
