// The launch options of the app: one table of every option it reads (which of them make a
// launch a command run, what values each takes, the line "--help" prints for it), the reading
// of an option's value, and the choice of the one command a launch runs. Pure functions of the
// argument list (program path first); any thread.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "Brevanto/manager/MoveMode.h"

namespace brevanto {

// One option the app reads, as the parser takes it and the help tells it.
struct LaunchOption {
  // Where the help lists it.
  enum class Group { start, command, modifier, other };

  std::string_view option;
  // The values that follow it, named as the help names them ("SHOT FILE"); empty for none.
  std::string_view values;
  Group group;
  // One of the 25 options that make a launch a command run.
  bool commandRun;
  std::string_view help;

  // How many arguments after the option are its values.
  int valueCount() const;
};

// Every option, the 25 of the command table among them in their table order.
const std::vector<LaunchOption>& launchOptions();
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

// What "Brevanto --help" prints: the usage, then every option of launchOptions() on a line of
// its own, by group. docs/man is made from it.
std::string helpText();

// A launch answered before anything starts (no display, no drive): "--help" and "--version"
// print to standard output and end with 0; an option no row of launchOptions() names, where
// an option can stand (not as the value of the one before it), is refused on standard error
// with 2. The arguments are read in order and the first of these wins; none when the launch
// goes on.
struct EarlyAnswer {
  std::string out;
  std::string err;
  int status = 0;
  friend bool operator==(const EarlyAnswer&, const EarlyAnswer&) = default;
};
std::optional<EarlyAnswer> answerBeforeStart(const std::vector<std::string>& arguments,
                                             std::string_view version);

}  // namespace brevanto
