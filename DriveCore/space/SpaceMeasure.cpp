// The one measure of a file tree. It lists each folder whole and closes it before going
// deeper, so a deep tree holds one descriptor at a time.
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "DriveCore/space/SpaceScanner.h"

namespace drive {
namespace {

SpaceDate dateOf(const timespec& time) {
  return SpaceDate(std::chrono::duration_cast<SpaceDate::duration>(
      std::chrono::seconds(time.tv_sec) + std::chrono::nanoseconds(time.tv_nsec)));
}

void add(SpaceMeasure& measure, const struct stat& status) {
  if (!S_ISREG(status.st_mode)) return;
  measure.bytes += static_cast<std::uint64_t>(status.st_blocks) * 512;
  measure.files += 1;
  const SpaceDate changed = dateOf(status.st_mtim);
  const SpaceDate read = dateOf(status.st_atim);
  if (!measure.changed || changed > *measure.changed) measure.changed = changed;
  if (!measure.read || read > *measure.read) measure.read = read;
}

void measureFolder(SpaceMeasure& measure, const std::string& path,
                   const std::set<std::string>& skipping) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) return;
  DIR* folder = ::fdopendir(fd);
  if (!folder) {
    ::close(fd);
    return;
  }
  std::vector<std::string> folders;
  while (const dirent* entry = ::readdir(folder)) {
    const std::string name = entry->d_name;
    if (name == "." || name == "..") continue;
    struct stat status;
    if (::fstatat(fd, entry->d_name, &status, AT_SYMLINK_NOFOLLOW) != 0) continue;
    if (S_ISDIR(status.st_mode)) {
      if (!skipping.empty() && skipping.count(name)) continue;
      folders.push_back(name);
    } else {
      add(measure, status);
    }
  }
  ::closedir(folder);
  for (const std::string& name : folders) measureFolder(measure, path + "/" + name, skipping);
}

}  // namespace

SpaceMeasure SpaceScanner::measure(const std::string& path, const std::set<std::string>& skipping) {
  SpaceMeasure result;
  if (isRealFolder(path))
    measureFolder(result, path, skipping);
  else
    tally(result, path);
  return result;
}

void SpaceScanner::tally(Measure& measure, const std::string& path) {
  struct stat status;
  if (::lstat(path.c_str(), &status) == 0) add(measure, status);
}

bool SpaceScanner::isRealFolder(const std::string& path) {
  struct stat status;
  return ::lstat(path.c_str(), &status) == 0 && S_ISDIR(status.st_mode);
}

}  // namespace drive
