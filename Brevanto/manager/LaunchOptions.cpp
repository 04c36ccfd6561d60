#include "Brevanto/manager/LaunchOptions.h"

#include <algorithm>

namespace brevanto {

const std::vector<std::string>& commandOptions() {
  static const std::vector<std::string> options = {"--create-test-drive",
                                                   "--exit-after-mount",
                                                   "--unmount",
                                                   "--render",
                                                   "--forget-test-drive",
                                                   "--storage-report",
                                                   "--sweep-storage",
                                                   "--keep",
                                                   "--unkeep",
                                                   "--upload-speed",
                                                   "--free-up",
                                                   "--tray-drop",
                                                   "--understand",
                                                   "--inside-try",
                                                   "--check-storage",
                                                   "--second-mac",
                                                   "--suggest-name",
                                                   "--suggest-folder",
                                                   "--suggest-tidy",
                                                   "--suggest-place",
                                                   "--suggest-look",
                                                   "--picture-look",
                                                   "--whats",
                                                   "--rule",
                                                   "--disk-map"};
  return options;
}

const std::vector<std::string>& modelProbeOptions() {
  static const std::vector<std::string> options = {
      "--suggest-name", "--suggest-folder", "--suggest-tidy", "--suggest-place",
      "--picture-look", "--whats",          "--rule"};
  return options;
}

bool isCommandRun(const std::vector<std::string>& arguments) {
  const auto& options = commandOptions();
  return std::any_of(arguments.begin(), arguments.end(), [&](const std::string& argument) {
    return std::find(options.begin(), options.end(), argument) != options.end();
  });
}

bool hasLaunchOption(const std::vector<std::string>& arguments, const std::string& option) {
  return std::find(arguments.begin(), arguments.end(), option) != arguments.end();
}

std::optional<std::string> launchArgument(const std::vector<std::string>& arguments,
                                          const std::string& option) {
  auto found = std::find(arguments.begin(), arguments.end(), option);
  if (found == arguments.end() || found + 1 == arguments.end()) return std::nullopt;
  return *(found + 1);
}

LaunchChoice chooseLaunchCommand(const std::vector<std::string>& arguments) {
  auto withValue = [&](LaunchCommand command,
                       const std::string& option) -> std::optional<LaunchChoice> {
    if (auto value = launchArgument(arguments, option))
      return LaunchChoice{command, option, *value};
    return std::nullopt;
  };
  auto present = [&](LaunchCommand command,
                     const std::string& option) -> std::optional<LaunchChoice> {
    if (hasLaunchOption(arguments, option)) return LaunchChoice{command, option, {}};
    return std::nullopt;
  };

  if (auto choice = withValue(LaunchCommand::insideTry, "--inside-try")) return *choice;
  if (auto choice = withValue(LaunchCommand::suggestLook, "--suggest-look")) return *choice;
  for (const std::string& probe : modelProbeOptions())
    if (auto choice = withValue(LaunchCommand::modelProbe, probe)) return *choice;
  if (auto choice = present(LaunchCommand::diskMap, "--disk-map")) return *choice;
  if (auto choice = withValue(LaunchCommand::understand, "--understand")) return *choice;
  // A render needs a shot name and an output path after its first occurrence.
  auto render = std::find(arguments.begin(), arguments.end(), "--render");
  if (render != arguments.end() && arguments.end() - render > 2)
    return LaunchChoice{LaunchCommand::render, "--render", *(render + 1)};
  if (auto choice = withValue(LaunchCommand::freeUp, "--free-up")) return *choice;
  if (auto choice = present(LaunchCommand::forgetTestDrive, "--forget-test-drive")) return *choice;
  if (auto choice = present(LaunchCommand::sweepStorage, "--sweep-storage")) return *choice;
  if (auto choice = present(LaunchCommand::moveToAccount, "--move-to-account")) return *choice;
  if (auto choice = present(LaunchCommand::storageReport, "--storage-report")) return *choice;
  if (auto choice = present(LaunchCommand::checkStorage, "--check-storage")) return *choice;
  if (auto choice = withValue(LaunchCommand::keep, "--keep")) return *choice;
  if (auto choice = withValue(LaunchCommand::unkeep, "--unkeep")) return *choice;
  if (auto choice = withValue(LaunchCommand::uploadSpeed, "--upload-speed")) return *choice;
  if (auto choice = present(LaunchCommand::unmount, "--unmount")) return *choice;
  if (auto choice = withValue(LaunchCommand::trayDrop, "--tray-drop")) return *choice;
  return LaunchChoice{};
}

MoveMode moveModeOf(const std::vector<std::string>& arguments) {
  if (hasLaunchOption(arguments, "--dry")) return MoveMode::dryRun;
  if (hasLaunchOption(arguments, "--finish")) return MoveMode::copyCheckAndSwitch;
  return MoveMode::copyAndCheck;
}

}  // namespace brevanto
