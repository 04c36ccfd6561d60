// The one measure of a file tree, with one descriptor open per level of folders.
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>

#include "DriveCore/platform/BlockSharing.h"
#include "DriveCore/space/SpaceScanner.h"

namespace drive {
namespace {

SpaceDate dateOf(const timespec& time) {
  return SpaceDate(std::chrono::duration_cast<SpaceDate::duration>(
      std::chrono::seconds(time.tv_sec) + std::chrono::nanoseconds(time.tv_nsec)));
}

void add(SpaceMeasure& measure, const struct stat& status, int dir, const char* name,
         SharedBlocksReader& sharing) {
  if (!S_ISREG(status.st_mode)) return;
  const std::uint64_t held =
      static_cast<std::uint64_t>(std::max<blkcnt_t>(status.st_blocks, 0)) * 512;
  measure.bytes += held;
  measure.shared += sharing.sharedOf(dir, name, status.st_dev, held);
  measure.files += 1;
  const SpaceDate changed = dateOf(status.st_mtim);
  const SpaceDate read = dateOf(status.st_atim);
  if (!measure.changed || changed > *measure.changed) measure.changed = changed;
  if (!measure.read || read > *measure.read) measure.read = read;
}

// Relative to the folder above: the kernel resolves one name per call, not a whole path.
void measureFolder(SpaceMeasure& measure, int parentFd, const char* name,
                   const std::set<std::string>& skipping, const ScanStopped& stopped,
                   SharedBlocksReader& sharing) {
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
      add(measure, status, fd, child.c_str(), sharing);
    }
  }
  for (const std::string& child : folders)
    measureFolder(measure, fd, child.c_str(), skipping, stopped, sharing);
  ::closedir(folder);
}

}  // namespace

SpaceMeasure SpaceScanner::measure(const std::string& path, const std::set<std::string>& skipping,
                                   const ScanStopped& stopped, const BlockSharing& sharing) {
  SpaceMeasure result;
  SharedBlocksReader reader(sharing);
  if (isRealFolder(path)) {
    measureFolder(result, AT_FDCWD, path.c_str(), skipping, stopped, reader);
  } else {
    struct stat status;
    if (::lstat(path.c_str(), &status) == 0) add(result, status, AT_FDCWD, path.c_str(), reader);
  }
  return result;
}

void SpaceScanner::tally(Measure& measure, const std::string& path) {
  struct stat status;
  SharedBlocksReader reader;
  if (::lstat(path.c_str(), &status) == 0) add(measure, status, AT_FDCWD, path.c_str(), reader);
}

bool SpaceScanner::isRealFolder(const std::string& path) {
  struct stat status;
  return ::lstat(path.c_str(), &status) == 0 && S_ISDIR(status.st_mode);
}

}  // namespace drive
