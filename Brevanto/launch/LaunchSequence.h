// The app's launch: runs the one command the launch arguments choose, or the normal start
// (mount the drive, then the services). Runs on the main thread; the Qt entry point calls it
// once and quits when it asks to.
#pragma once

#include <functional>
#include <string>
#include <vector>

namespace brevanto {

class DriveManager;

enum class LaunchEnd { quit, keepRunning };

// What the Qt shell adds to the launch; empty where none is attached (the manager's tests).
struct LaunchHooks {
  // The render run's drawing, after the mount; it quits the app itself when the file is written.
  std::function<void()> render;
  // The shell of a launch that stays running: tray icon, windows, updater.
  std::function<void()> startShell;
};

// `arguments`: the program path first, then every argument.
LaunchEnd runLaunchCommands(DriveManager& manager, const std::vector<std::string>& arguments,
                            const LaunchHooks& hooks = {});

}  // namespace brevanto
