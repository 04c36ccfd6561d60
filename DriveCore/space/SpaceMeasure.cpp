// The one measure of a file tree, with one descriptor open per level of folders.
#include <dirent.h>
#include <algorithm>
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

// Relative to the folder above: the kernel resolves one name per call, not a whole path.
void measureFolder(SpaceMeasure& measure, int parentFd, const char* name, const std::set<std::string>& skipping,
                   const ScanStopped& stopped) {
  if (stopped && stopped()) return;
  const int fd = ::openat(parentFd, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) return;
  DIR* folder = ::fdopendir(fd);
  if (!folder) {
    ::close(fd);
    return;
  }
  std::vector<std::pair<ino_t, std::string>> names;
  while (const dirent* entry = ::readdir(folder)) {
    const char* child = entry->d_name;
    if (child[0] == '.' && (child[1] == '\0' || (child[1] == '.' && child[2] == '\0'))) continue;
    names.emplace_back(entry->d_ino, child);
  }
  // Inode order reads the inode tables front to back when they are not cached.
  std::sort(names.begin(), names.end());
  std::vector<std::string> folders;
  for (const auto& [inode, child] : names) {
    struct stat status;
    if (::fstatat(fd, child.c_str(), &status, AT_SYMLINK_NOFOLLOW) != 0) continue;
    if (S_ISDIR(status.st_mode)) {
      if (!skipping.empty() && skipping.count(child)) continue;
      folders.emplace_back(child);
    } else {
      add(measure, status);
    }
  }
  for (const std::string& child : folders) measureFolder(measure, fd, child.c_str(), skipping, stopped);
  ::closedir(folder);
}

}  // namespace

SpaceMeasure SpaceScanner::measure(const std::string& path, const std::set<std::string>& skipping,
                                   const ScanStopped& stopped) {
  SpaceMeasure result;
  if (isRealFolder(path))
    measureFolder(result, AT_FDCWD, path.c_str(), skipping, stopped);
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
