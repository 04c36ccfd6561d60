// The desktop's Bin: the freedesktop trash. An item of the home's file system goes to
// $XDG_DATA_HOME/Trash, one of another file system to that file system's .Trash-<uid>; it is
// renamed there, never copied. Its record in info/ names the old place, so the file manager
// and trash-restore can bring it back. Stateless; any thread may call it.
#pragma once

#include <string>

namespace drive {

// Throws DriveError with the system's error number when the item cannot be moved.
// `dataHome` is $XDG_DATA_HOME.
void moveToDesktopBin(const std::string& path, const std::string& dataHome);

}  // namespace drive
