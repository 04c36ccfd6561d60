#include "Brevanto/launch/LaunchSequence.h"

#include <filesystem>

#include "Brevanto/manager/AppHelpers.h"
#include "Brevanto/manager/DriveManager.h"
#include "Brevanto/manager/LaunchOptions.h"
#include "DriveCore/common/Errors.h"
#include "DriveCore/platform/SecretStore.h"

namespace brevanto {

namespace fs = std::filesystem;

namespace {

DriveManager::UploadSpeed speedFrom(const std::string& value) {
  if (value == "gentle") return {DriveManager::SpeedKind::gentle, 0};
  // A decimal integer with an optional sign, as a whole; larger than any link is no cap.
  const std::string digits = value.rfind('+', 0) == 0 ? value.substr(1) : value;
  if (!digits.empty() && digits.size() <= 18 &&
      digits.find_first_not_of("0123456789") == std::string::npos) {
    const std::uint64_t megabits = std::stoull(digits);
    if (megabits > 0) return {DriveManager::SpeedKind::limit, megabits};
  }
  return {DriveManager::SpeedKind::full, 0};
}

// Sets up a drive in a local folder store inside the state directory and prints its recovery
// code, once; a machine that already has a drive keeps it.
void createTestDrive(DriveManager& manager) {
  if (manager.hasDrive()) return;
  try {
    const std::string code = manager.setUpDrive(
        appDisplayName(), drive::DriveConfig::Local{"test-store"}, std::nullopt, std::nullopt);
    printLine("test drive created; recovery code: " + code);
  } catch (const drive::SecretError& error) {
    printLine("test drive not created: the keyring could not be used (" + error.message() +
              "). Start a Secret Service, or choose the file backend with " +
              "BREVANTO_SECRET_STORE=file.");
  } catch (const std::exception& error) {
    printLine(std::string("test drive not created: ") + error.what());
  }
}

LaunchEnd normalStart(DriveManager& manager, const std::vector<std::string>& arguments,
                      const LaunchHooks& hooks) {
  if (hasLaunchOption(arguments, "--create-test-drive")) createTestDrive(manager);
  if (manager.hasDrive()) {
    if (manager.mountDrive())
      printLine("mounted at " + manager.mountPoint().string());
    else
      printLine("mount failed: " + manager.message().value_or(""));
  }
  // The shell's start brings up the services (the account, the notices, the updater), none
  // of them in a command run.
  if (hasLaunchOption(arguments, "--exit-after-mount")) return LaunchEnd::quit;
  if (hooks.startShell) hooks.startShell();
  return LaunchEnd::keepRunning;
}

}  // namespace

LaunchEnd runLaunchCommands(DriveManager& manager, const std::vector<std::string>& arguments,
                            const LaunchHooks& hooks) {
  const LaunchChoice choice = chooseLaunchCommand(arguments);
  switch (choice.command) {
    case LaunchCommand::forgetTestDrive:
      printLine(manager.forgetTestDrive());
      return LaunchEnd::quit;
    case LaunchCommand::sweepStorage:
      printLine(manager.sweepStorage());
      return LaunchEnd::quit;
    case LaunchCommand::moveToAccount:
      printLine(manager.moveToAccount(moveModeOf(arguments)));
      return LaunchEnd::quit;
    case LaunchCommand::storageReport:
      printLine(manager.storageReport());
      return LaunchEnd::quit;
    case LaunchCommand::checkStorage:
      printLine(manager.checkStorage());
      return LaunchEnd::quit;
    case LaunchCommand::keep:
    case LaunchCommand::unkeep: {
      const bool on = choice.command == LaunchCommand::keep;
      manager.mountDrive();
      manager.refreshStatus();
      if (auto refusal = manager.keep(fs::absolute(choice.value), on))
        printLine(*refusal);
      else
        printLine((on ? "keeping " : "no longer keeping ") + choice.value);
      return LaunchEnd::quit;
    }
    case LaunchCommand::uploadSpeed:
      manager.setUploadSpeed(speedFrom(choice.value));
      printLine("upload speed: " + manager.uploadSpeed().label());
      return LaunchEnd::quit;
    case LaunchCommand::unmount:
      if (manager.unmount())
        printLine("unmounted");
      else
        printLine("unmount failed: " + manager.message().value_or(""));
      return LaunchEnd::quit;
    case LaunchCommand::render:
      if (!hooks.render) {
        printLine(choice.option + ": not available in this build");
        return LaunchEnd::quit;
      }
      manager.mountDrive();
      hooks.render();
      return LaunchEnd::keepRunning;
    case LaunchCommand::normalStart:
      return normalStart(manager, arguments, hooks);
    default:
      // The commands of subsystems that are not part of this build yet.
      printLine(choice.option + ": not available in this build");
      return LaunchEnd::quit;
  }
}

}  // namespace brevanto
