// The one measure of a file tree, with one descriptor open per level of folders.
#include <fcntl.h>

#include <algorithm>
#include <optional>
#include <tuple>

#include "DriveCore/common/Errors.h"
#include "DriveCore/platform/BlockSharing.h"
#include "DriveCore/platform/FileSystem.h"
#include "DriveCore/platform/UniqueFd.h"
#include "DriveCore/space/SpaceScanner.h"

namespace drive {
namespace {

SpaceDate dateFromNanoseconds(std::int64_t nanoseconds) {
  return SpaceDate(
      std::chrono::duration_cast<SpaceDate::duration>(std::chrono::nanoseconds(nanoseconds)));
}

void add(SpaceMeasure& measure, const FileSystem::Status& status, int dir, const char* name,
         SharedBlocksReader& sharing) {
  if (status.kind != FileSystem::Kind::file) return;
  const std::uint64_t held = status.allocated;
  measure.bytes += held;
  measure.shared += sharing.sharedOf(dir, name, status.device, held);
  measure.files += 1;
  const SpaceDate changed = dateFromNanoseconds(status.modified);
  const SpaceDate read = dateFromNanoseconds(status.accessed);
  if (!measure.changed || changed > *measure.changed) measure.changed = changed;
  if (!measure.read || read > *measure.read) measure.read = read;
}

// Relative to the folder above: the kernel resolves one name per call, not a whole path.
// What cannot be opened, listed or looked at is not counted: a measure, not a promise.
void measureFolder(SpaceMeasure& measure, int parentFd, const std::string& name,
                   const std::set<std::string>& skipping, const ScanStopped& stopped,
                   SharedBlocksReader& sharing) {
  if (stopped && stopped()) return;
  FileSystem& fs = FileSystem::standard();
  UniqueFd folder;
  std::vector<FileSystem::Entry> entries;
  try {
    folder = fs.open(parentFd, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW);
    entries = fs.listEntries(folder.get());
  } catch (const DriveError&) {
    return;
  }
  // Inode order reads the inode tables front to back when they are not cached.
  std::sort(entries.begin(), entries.end(), [](const auto& a, const auto& b) {
    return std::tie(a.inode, a.name) < std::tie(b.inode, b.name);
  });
  std::vector<std::string> folders;
  for (const FileSystem::Entry& entry : entries) {
    FileSystem::Status status;
    try {
      status = fs.status(folder.get(), entry.name);
    } catch (const DriveError&) {
      continue;
    }
    if (status.kind == FileSystem::Kind::directory) {
      if (!skipping.empty() && skipping.count(entry.name)) continue;
      folders.emplace_back(entry.name);
    } else {
      add(measure, status, folder.get(), entry.name.c_str(), sharing);
    }
  }
  for (const std::string& child : folders)
    measureFolder(measure, folder.get(), child, skipping, stopped, sharing);
}

// The status of what is at the path, a link examined; none when it cannot be looked at.
std::optional<FileSystem::Status> lookedAt(const std::string& path) {
  try {
    return FileSystem::standard().status(AT_FDCWD, path);
  } catch (const DriveError&) {
    return std::nullopt;
  }
}

}  // namespace

SpaceMeasure SpaceScanner::measure(const std::string& path, const std::set<std::string>& skipping,
                                   const ScanStopped& stopped, const BlockSharing& sharing) {
  SpaceMeasure result;
  SharedBlocksReader reader(sharing);
  if (isRealFolder(path)) {
    measureFolder(result, AT_FDCWD, path, skipping, stopped, reader);
  } else if (const auto status = lookedAt(path)) {
    add(result, *status, AT_FDCWD, path.c_str(), reader);
  }
  return result;
}

void SpaceScanner::tally(Measure& measure, const std::string& path) {
  SharedBlocksReader reader;
  if (const auto status = lookedAt(path)) add(measure, *status, AT_FDCWD, path.c_str(), reader);
}

bool SpaceScanner::isRealFolder(const std::string& path) {
  const auto status = lookedAt(path);
  return status && status->kind == FileSystem::Kind::directory;
}

}  // namespace drive
