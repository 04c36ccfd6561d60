#include "Brevanto/tray/TraySpace.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>

#include <system_error>
#include <vector>

#include "DriveCore/common/Uuid.h"
#include "DriveCore/engine/Drive.h"

namespace fs = std::filesystem;

namespace brevanto::tray {
namespace {

constexpr int kMostLevels = 256;

double seconds(const struct timespec& time) {
  return static_cast<double>(time.tv_sec) + static_cast<double>(time.tv_nsec) / 1e9;
}

std::vector<std::string> entries(const fs::path& folder) {
  std::vector<std::string> names;
  DIR* dir = ::opendir(folder.c_str());
  if (dir == nullptr) return names;
  while (const dirent* entry = ::readdir(dir)) {
    const std::string name = entry->d_name;
    if (name != "." && name != "..") names.push_back(name);
  }
  ::closedir(dir);
  return names;
}

void walkCensus(const fs::path& path, int level, Census& census) {
  struct stat info {};
  if (::lstat(path.c_str(), &info) != 0) return;
  if (S_ISREG(info.st_mode)) {
    const std::string name = path.filename().string();
    if (name == ".DS_Store") return;
    ++census.files;
    census.bytes += info.st_size > 0 ? static_cast<std::uint64_t>(info.st_size) : 0;
    if (name.starts_with("._") || name == ".metadata_never_index") ++census.kept;
  } else if (S_ISDIR(info.st_mode) && level < kMostLevels) {
    for (const auto& name : entries(path)) walkCensus(path / name, level + 1, census);
  }
}

void walkMeasure(const fs::path& path, int level, const std::set<std::string>& skipping,
                 Measure& measure) {
  struct stat info {};
  if (::lstat(path.c_str(), &info) != 0) return;
  measure.bytes += static_cast<std::uint64_t>(info.st_blocks) * 512;
  const double changed = seconds(info.st_mtim);
  const double read = seconds(info.st_atim);
  if (!measure.changed || changed > *measure.changed) measure.changed = changed;
  if (!measure.read || read > *measure.read) measure.read = read;
  if (S_ISREG(info.st_mode)) ++measure.files;
  if (S_ISDIR(info.st_mode) && level < kMostLevels)
    for (const auto& name : entries(path))
      if (!skipping.contains(name)) walkMeasure(path / name, level + 1, skipping, measure);
}

}  // namespace

Census census(const fs::path& item) {
  Census result;
  walkCensus(item, 0, result);
  return result;
}

Measure measure(const fs::path& item, const std::set<std::string>& skipping) {
  Measure result;
  walkMeasure(item, 0, skipping, result);
  return result;
}

void removeForGood(const fs::path& item, const fs::path& drive) {
  std::error_code ignored;
  const fs::path hidden =
      drive / drive::Drive::trashFolderName / (".unfinished-" + drive::newUUIDString());
  if (::renameat2(AT_FDCWD, item.c_str(), AT_FDCWD, hidden.c_str(), RENAME_NOREPLACE) == 0) {
    fs::remove_all(hidden, ignored);
    return;
  }
  fs::remove_all(item, ignored);
}

}  // namespace brevanto::tray
