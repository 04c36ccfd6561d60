// What the tray item says of the drive besides its icon: the problem the engine reports, so a
// storage that refuses the keys, is missing or cannot be reached shows where the person looks.
// Plain functions over the status; any thread.
#pragma once

#include <optional>
#include <string>

#include "DriveCore/engine/DriveStatus.h"

namespace brevanto {

// The drive's problem sentence, when it has one.
std::optional<std::string> trayProblemText(const drive::DriveStatus& status);
// The item's hover text: the app's name, and the problem on the next line.
std::string trayToolTip(const std::string& name, const drive::DriveStatus& status);

}  // namespace brevanto
