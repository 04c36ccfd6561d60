// What the offload and the bring-back share inside the engine. Not for callers.
#pragma once

#include <exception>
#include <string>

namespace drive::detail {

std::string lastComponent(std::string path);
// The path with "." and ".." components and trailing "/" removed.
std::string standardized(std::string path);
// The sentence of an error as a person reads it: a SpaceCleanError's or DriveError's own
// text, the system's text of any other.
std::string errorText(const std::exception& error);
// A fresh private folder (0700) made by mkdtemp from `pattern` (ending in XXXXXX); throws DriveError.
std::string makeTemporaryFolder(const std::string& pattern);
// Removes a tree, dropping any failure.
void removeQuietly(const std::string& path);
// Whether anything lies more than `deepest` levels below `folder` (links are not followed).
bool nestedDeeperThan(const std::string& folder, int deepest);
// Whether this process may change the entries of the folder and the item itself.
bool mayChange(const std::string& folder, const std::string& item);

}  // namespace drive::detail
