#include "Brevanto/panel/RecentlyDeleted.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/vfs.h>

#include <vector>

#include "Brevanto/manager/MountTable.h"
#include "Brevanto/panel/PanelModel.h"
#include "DriveCore/common/Errors.h"
#include "DriveCore/platform/FileSystem.h"

namespace brevanto::panel {

namespace {

using drive::FileSystem;
using drive::UniqueFd;

constexpr const char* kTrashFolderName = "Recently Deleted";
constexpr long kFuseMagic = 0x65735546;
constexpr int kFolderFlags = O_RDONLY | O_DIRECTORY | O_NOFOLLOW;

dev_t deviceOf(int fd) {
  struct stat st {};
  if (::fstat(fd, &st) != 0) drive::throwSystemError(errno);
  return st.st_dev;
}

// One folder being emptied: its descriptor, its names and how far the walk has come.
struct Level {
  UniqueFd fd;
  std::vector<std::string> names;
  std::size_t next = 0;
  bool failed = false;
};

// Removes `name` in `dir` and, for a folder on `device`, everything it holds, without
// recursion (a deep tree cannot exhaust the stack). False when anything stayed.
bool removeTree(FileSystem& files, int dir, const std::string& name, dev_t device) {
  try {
    if (files.status(dir, name).kind != FileSystem::Kind::directory) {
      files.remove(dir, name);
      return true;
    }
    std::vector<Level> levels;
    std::vector<std::string> path{name};  // the folder names from `dir` down
    auto enter = [&](int parent, const std::string& folder) {
      Level level;
      level.fd = files.open(parent, folder, kFolderFlags);
      // A file system mounted inside is not ours to empty.
      if (deviceOf(level.fd.get()) != device) throw drive::DriveError(EXDEV);
      level.names = files.list(level.fd.get());
      levels.push_back(std::move(level));
    };
    enter(dir, name);
    while (!levels.empty()) {
      Level& top = levels.back();
      if (top.next < top.names.size()) {
        const std::string child = top.names[top.next++];
        try {
          if (files.status(top.fd.get(), child).kind == FileSystem::Kind::directory) {
            enter(top.fd.get(), child);
            path.push_back(child);
          } else {
            files.remove(top.fd.get(), child);
          }
        } catch (const drive::DriveError&) {
          top.failed = true;
        }
        continue;
      }
      const bool failed = top.failed;
      levels.pop_back();
      const std::string folder = path.back();
      path.pop_back();
      const int parent = levels.empty() ? dir : levels.back().fd.get();
      if (failed) {
        if (levels.empty()) return false;
        levels.back().failed = true;
        continue;
      }
      try {
        files.removeDirectory(parent, folder);
      } catch (const drive::DriveError&) {
        if (levels.empty()) return false;
        levels.back().failed = true;
      }
    }
    return true;
  } catch (const drive::DriveError&) {
    return false;
  }
}

}  // namespace

std::optional<std::string> emptyRecentlyDeleted(const std::filesystem::path& mountPoint,
                                                MountTable& mounts, FileSystem& files) {
  // Only on the mounted drive: a plain folder at the mount point is the user's own.
  if (!mounts.isDriveMounted(mountPoint)) return std::string(kEmptyFailure);
  try {
    UniqueFd root = files.open(AT_FDCWD, mountPoint.string(), kFolderFlags);
    // The drive may have gone between the table and the open.
    struct statfs about {};
    if (::fstatfs(root.get(), &about) != 0 || about.f_type != kFuseMagic)
      return std::string(kEmptyFailure);
    const dev_t device = deviceOf(root.get());
    UniqueFd trash = files.open(root.get(), kTrashFolderName, kFolderFlags);
    if (deviceOf(trash.get()) != device) return std::string(kEmptyFailure);
    int failures = 0;
    for (const std::string& name : files.list(trash.get()))
      if (!removeTree(files, trash.get(), name, device)) ++failures;
    if (failures > 0) return std::string(kEmptyFailure);
    return std::nullopt;
  } catch (const drive::DriveError&) {
    // Recently Deleted could not be opened or listed: nothing was removed, and saying so
    // beats claiming it is empty.
    return std::string(kEmptyFailure);
  }
}

std::optional<DriveFull::Folder> largestFolder(const std::filesystem::path& root, FileSystem& files,
                                               std::size_t limit) {
  std::vector<std::string> top;
  UniqueFd rootFd;
  try {
    rootFd = files.open(AT_FDCWD, root.string(), O_RDONLY | O_DIRECTORY);
    top = files.list(rootFd.get());
  } catch (const drive::DriveError&) {
    return std::nullopt;
  }
  std::optional<DriveFull::Folder> best;
  std::size_t examined = 0;
  for (const std::string& name : top) {
    if (name.empty() || name[0] == '.' || name == kTrashFolderName) continue;
    try {
      if (files.status(rootFd.get(), name).kind != FileSystem::Kind::directory) continue;
    } catch (const drive::DriveError&) {
      continue;
    }
    // Folders still to list, as paths beneath the root: one descriptor open at a time, however
    // wide the tree, and no link passed on the way down.
    std::uint64_t total = 0;
    std::vector<std::string> pending{name};
    while (!pending.empty()) {
      const std::string path = std::move(pending.back());
      pending.pop_back();
      UniqueFd dir;
      std::vector<std::string> names;
      try {
        dir = files.openBeneath(rootFd.get(), path, kFolderFlags);
        names = files.list(dir.get());
      } catch (const drive::DriveError&) {
        continue;
      }
      for (const std::string& entry : names) {
        if (++examined > limit) return std::nullopt;
        try {
          const FileSystem::Status status = files.status(dir.get(), entry);
          if (status.kind == FileSystem::Kind::file)
            total += status.size;
          else if (status.kind == FileSystem::Kind::directory)
            pending.push_back(path + "/" + entry);
        } catch (const drive::DriveError&) {
          // An entry that cannot be read is left out, as the walk promises.
        }
      }
    }
    if ((!best && total > 0) || (best && total > best->bytes))
      best = DriveFull::Folder{name, total};
  }
  return best;
}

}  // namespace brevanto::panel
