// Rescues the files a drive has not uploaded yet before its state directory goes: the
// working copies of the catalog's changed files ("staging/<id>") move into a new folder in the
// home folder, each under its path in the drive, so that forgetting a drive never deletes
// unsaved work silently. Called by the drive manager on the main thread, while no mount
// program holds the state directory.
#pragma once

#include <cstddef>
#include <filesystem>
#include <optional>
#include <string>

namespace drive {
class FileSystem;
}

namespace brevanto {

struct RescuedCopies {
  std::filesystem::path folder;  // where they are now
  std::size_t files = 0;
};

// Moves the unsaved working copies out of `stateDir` into a new folder of `home` named
// `folderName` (" 2", " 3", ... added while that name is taken). None when there was nothing
// to rescue (no folder is made then). When the catalog cannot be read, every working copy
// counts as unsaved and keeps its item number as its name. Throws DriveError when a copy
// could not be moved; every copy is then back in the state directory, as the engine left it.
std::optional<RescuedCopies> rescueUnsavedCopies(const std::filesystem::path& stateDir,
                                                 const std::filesystem::path& home,
                                                 const std::string& folderName,
                                                 drive::FileSystem& files);

}  // namespace brevanto
