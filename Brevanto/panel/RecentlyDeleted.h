// Making room on a full drive: emptying its Recently Deleted folder and finding its largest
// top-level folder. Both do blocking file-system work through the FileSystem seam and run off
// the main thread; they keep no state between calls. Any thread.
#pragma once

#include <filesystem>
#include <optional>
#include <string>

#include "Brevanto/manager/DriveFull.h"

namespace drive {
class FileSystem;
}

namespace brevanto {
class MountTable;
}

namespace brevanto::panel {

// The most entries largestFolder examines below the top-level folders before it gives up.
constexpr std::size_t kLargestFolderLimit = 50000;

// Removes every entry of "Recently Deleted" at the root of the drive mounted at `mountPoint`,
// a folder with all it holds; a failed removal is counted and the next entry tried. Acts only
// while the drive's own file system is mounted there, never follows a link (a link is removed,
// its target untouched) and never enters another file system mounted inside. Gives none when
// everything went, else kEmptyFailure: also when the drive is not mounted there or the folder
// cannot be opened or listed (nothing is removed then).
std::optional<std::string> emptyRecentlyDeleted(const std::filesystem::path& mountPoint,
                                                MountTable& mounts, drive::FileSystem& files);

// The top-level folder (hidden ones, "Recently Deleted", links and files skipped) whose
// regular files below it, at any depth, hold the most bytes; equal totals keep the earlier
// folder in listing order. None when the root cannot be listed, no folder holds a byte, or more
// than kLargestFolderLimit entries lie below the folders (counted across all of them). Links
// are never followed.
std::optional<DriveFull::Folder> largestFolder(const std::filesystem::path& root,
                                               drive::FileSystem& files,
                                               std::size_t limit = kLargestFolderLimit);

}  // namespace brevanto::panel
