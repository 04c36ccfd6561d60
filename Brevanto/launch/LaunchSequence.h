// The app's launch: runs the one command the launch arguments choose, or the normal start
// (mount the drive, then the services). Runs on the main thread; the Qt entry point calls it
// once and quits when it asks to.
#pragma once

#include <string>
#include <vector>

namespace brevanto {

class DriveManager;

enum class LaunchEnd { quit, keepRunning };

// `arguments`: the program path first, then every argument.
LaunchEnd runLaunchCommands(DriveManager& manager, const std::vector<std::string>& arguments);

}  // namespace brevanto
