// The app's launch: runs the one command the launch arguments choose, or the normal start
// (mount the drive, then the services), and decides the process's exit status from what the
// command reports. Runs on the main thread; the Qt entry point makes one, runs it once, and
// quits when it asks to.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "Brevanto/manager/LaunchOptions.h"
#include "Brevanto/manager/ToolAnswer.h"

namespace brevanto {

class DriveManager;
class SpaceModel;

// What the Qt shell adds to the launch; empty where none is attached (the manager's tests).
struct LaunchHooks {
  // The render run's drawing, after the mount. It calls `finished` with whether the picture
  // was written, then quits the app itself.
  std::function<void(std::function<void(Outcome)> finished)> render;
  // The shell of a launch that stays running: tray icon, windows, updater.
  std::function<void()> startShell;
  // The probes of the search and its models: the outcome of the one the choice names, or none
  // when it names another command.
  std::function<std::optional<Outcome>(const LaunchChoice&)> probe;
  // "--free-up ... --then-render <path>": the main window over the model the command ran,
  // written as a picture to the path.
  std::function<void(SpaceModel& model, const std::string& path)> thenRender;
};

class LaunchSequence {
 public:
  // `arguments`: the program path first, then every argument. `manager` must outlive this.
  LaunchSequence(DriveManager& manager, std::vector<std::string> arguments, LaunchHooks hooks = {});

  // Runs the command or the normal start, once. True when the app is to quit now; otherwise
  // it runs on (a normal start, a command run without a command, a render still drawing).
  bool runLaunchCommands();

  // The status the process ends with, whenever it ends: an ordinary launch 0; a command run 0
  // when its command did what was asked and 1 when it did not.
  int exitStatus() const;
  // The status of an app that could not start at all.
  static int failedToStart();

 private:
  bool normalStart();
  Outcome createTestDrive();

  DriveManager& manager_;
  const std::vector<std::string> arguments_;
  const LaunchHooks hooks_;
  // A render run reports from the event loop, after runLaunchCommands() returned.
  Outcome outcome_ = Outcome::notDone;
};

}  // namespace brevanto
