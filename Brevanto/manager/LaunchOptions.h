// The launch options of the app: the table of options that make a launch a command run, the
// reading of an option's value, and the choice of the one command a launch runs. Pure
// functions of the argument list (program path first); any thread.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "Brevanto/manager/MoveMode.h"

namespace brevanto {

// The 25 options that make a launch a command run, in their table order.
const std::vector<std::string>& commandOptions();
// The model probes, in the order the dispatcher tries them.
const std::vector<std::string>& modelProbeOptions();

// True when any whole argument equals one of commandOptions(), case-sensitively.
bool isCommandRun(const std::vector<std::string>& arguments);
// The argument after the first one equal to `option`; none when the option is absent or last.
std::optional<std::string> launchArgument(const std::vector<std::string>& arguments,
                                          const std::string& option);
bool hasLaunchOption(const std::vector<std::string>& arguments, const std::string& option);

// The command a launch runs, tried in a fixed order; the first that applies wins.
enum class LaunchCommand {
  insideTry,
  suggestLook,
  modelProbe,
  diskMap,
  understand,
  render,
  freeUp,
  forgetTestDrive,
  sweepStorage,
  moveToAccount,
  storageReport,
  checkStorage,
  keep,
  unkeep,
  uploadSpeed,
  unmount,
  trayDrop,
  normalStart,
};

struct LaunchChoice {
  LaunchCommand command = LaunchCommand::normalStart;
  // The option that chose the command (for a model probe, which of them).
  std::string option;
  // The value that follows it, for commands that take one.
  std::string value;
  friend bool operator==(const LaunchChoice&, const LaunchChoice&) = default;
};

LaunchChoice chooseLaunchCommand(const std::vector<std::string>& arguments);

// The run of `--move-to-account`: `--dry` wins over `--finish`; neither copies and checks.
MoveMode moveModeOf(const std::vector<std::string>& arguments);

}  // namespace brevanto
