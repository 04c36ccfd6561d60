// Removing trees without ever following a symbolic link: every folder is opened beneath the
// one above it with O_NOFOLLOW, so a link met anywhere is removed as a link. Stateless; any
// thread may call it.
#pragma once

#include <string>

namespace drive {

// Removes the item at `path` (a file, a link, or a folder with everything in it). Goes on
// past a failure and then throws DriveError with the first failure's error number; ENOENT
// when nothing was there.
void removeTree(const std::string& path);

}  // namespace drive
