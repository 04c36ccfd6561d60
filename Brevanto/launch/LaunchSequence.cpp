#include "Brevanto/launch/LaunchSequence.h"

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <limits>

#include "Brevanto/manager/AppHelpers.h"
#include "Brevanto/manager/DriveManager.h"
#include "Brevanto/manager/LaunchOptions.h"
#include "Brevanto/space/SpaceCommands.h"
#include "DriveCore/common/Errors.h"
#include "DriveCore/platform/Places.h"
#include "DriveCore/platform/SecretStore.h"

namespace brevanto {

namespace fs = std::filesystem;

namespace {

DriveManager::UploadSpeed speedFrom(const std::string& value) {
  if (value == "gentle") return {DriveManager::SpeedKind::gentle, 0};
  // A decimal integer with an optional sign, as a whole. A number whose bytes per second the
  // setting cannot hold is larger than any link: no cap, rather than a limit that wrapped round.
  const std::string digits = value.rfind('+', 0) == 0 ? value.substr(1) : value;
  if (!digits.empty() && digits.size() <= 18 &&
      digits.find_first_not_of("0123456789") == std::string::npos) {
    const std::uint64_t megabits = std::stoull(digits);
    if (megabits > 0 && megabits <= std::numeric_limits<std::uint64_t>::max() / 1000000)
      return {DriveManager::SpeedKind::limit, megabits};
  }
  return {DriveManager::SpeedKind::full, 0};
}

// Before the normal start runs, every command of the table that is present has been tried; one
// still present other than these three was given without its value and never ran.
bool optionLeftWithoutValue(const std::vector<std::string>& arguments) {
  for (const std::string& option : commandOptions()) {
    if (option == "--create-test-drive" || option == "--exit-after-mount" ||
        option == "--second-mac")
      continue;
    if (hasLaunchOption(arguments, option)) return true;
  }
  return false;
}

}  // namespace

LaunchSequence::LaunchSequence(DriveManager& manager, std::vector<std::string> arguments,
                               LaunchHooks hooks)
    : manager_(manager), arguments_(std::move(arguments)), hooks_(std::move(hooks)) {}

// On the Mac a command run ended with the app's ordinary quit. A shell or a script on Linux
// reads the exit status, so a command that did not do what was asked must not end with 0.
int LaunchSequence::exitStatus() const { return outcome_ == Outcome::done ? 0 : 1; }

int LaunchSequence::failedToStart() { return 1; }

// Sets up a drive in a local folder store inside the state directory and prints its recovery
// code, once; a machine that already has a drive keeps it.
Outcome LaunchSequence::createTestDrive() {
  if (manager_.hasDrive()) return Outcome::done;
  try {
    const std::string code = manager_.setUpDrive(
        appDisplayName(), drive::DriveConfig::Local{"test-store"}, std::nullopt, std::nullopt);
    printLine("test drive created; recovery code: " + code);
    return Outcome::done;
  } catch (const drive::SecretError& error) {
    printLine("test drive not created: the keyring could not be used (" + error.message() +
              "). Start a Secret Service, or choose the file backend with " +
              "BREVANTO_SECRET_STORE=file.");
  } catch (const std::exception& error) {
    printLine(std::string("test drive not created: ") + error.what());
  }
  return Outcome::notDone;
}

bool LaunchSequence::normalStart() {
  Outcome outcome = Outcome::done;
  if (hasLaunchOption(arguments_, "--create-test-drive") && createTestDrive() != Outcome::done)
    outcome = Outcome::notDone;
  if (manager_.hasDrive()) {
    if (manager_.mountDrive()) {
      printLine("mounted at " + manager_.mountPoint().string());
    } else {
      printLine("mount failed: " + manager_.message().value_or(""));
      outcome = Outcome::notDone;
    }
  } else {
    outcome = Outcome::notDone;  // nothing is set up, so nothing was mounted
  }
  if (optionLeftWithoutValue(arguments_)) outcome = Outcome::notDone;
  // An ordinary launch is the app itself, not a command: a drive that did not mount is shown
  // in its windows, and it ends with 0 like any app a person quits.
  outcome_ = isCommandRun(arguments_) ? outcome : Outcome::done;

  // The shell's start brings up the services (the account, the notices, the updater), none
  // of them in a command run.
  if (hasLaunchOption(arguments_, "--exit-after-mount")) return true;
  if (hooks_.startShell) hooks_.startShell();
  return false;
}

bool LaunchSequence::runLaunchCommands() {
  const LaunchChoice choice = chooseLaunchCommand(arguments_);
  // The storage tools print their one text and report with it.
  const auto answer = [this](const ToolAnswer& tool) {
    printLine(tool.text);
    outcome_ = tool.outcome;
    return true;
  };
  switch (choice.command) {
    case LaunchCommand::forgetTestDrive:
      return answer(manager_.forgetTestDrive());
    case LaunchCommand::sweepStorage:
      return answer(manager_.sweepStorage());
    case LaunchCommand::moveToAccount:
      return answer(manager_.moveToAccount(moveModeOf(arguments_)));
    case LaunchCommand::storageReport:
      return answer(manager_.storageReport());
    case LaunchCommand::checkStorage:
      return answer(manager_.checkStorage());
    case LaunchCommand::keep:
    case LaunchCommand::unkeep: {
      const bool on = choice.command == LaunchCommand::keep;
      manager_.mountDrive();
      manager_.refreshStatus();
      if (auto refusal = manager_.keep(fs::absolute(choice.value), on)) {
        printLine(*refusal);
        outcome_ = Outcome::notDone;
      } else {
        printLine((on ? "keeping " : "no longer keeping ") + choice.value);
        outcome_ = Outcome::done;
      }
      return true;
    }
    case LaunchCommand::uploadSpeed: {
      const bool saved = manager_.setUploadSpeed(speedFrom(choice.value));
      printLine("upload speed: " + manager_.uploadSpeed().label());
      outcome_ = saved ? Outcome::done : Outcome::notDone;
      return true;
    }
    case LaunchCommand::unmount:
      if (manager_.unmount()) {
        printLine("unmounted");
        if (auto message = manager_.message()) printLine(*message);
        outcome_ = Outcome::done;
      } else {
        printLine("unmount failed: " + manager_.message().value_or(""));
        outcome_ = Outcome::notDone;
      }
      return true;
    case LaunchCommand::render:
      if (!hooks_.render) {
        printLine(choice.option + ": not available in this build");
        outcome_ = Outcome::notDone;
        return true;
      }
    {
      // The panel's picture shows the drive as the live panel would, mounted; a drive that was
      // not mounted before is ejected again once the picture is written, so a render leaves the
      // computer as it found it.
      const bool wasMounted = manager_.mounted();
      manager_.mountDrive();
      const bool mountedHere = !wasMounted && manager_.mounted();
      hooks_.render([this, mountedHere](Outcome outcome) {
        if (mountedHere) manager_.unmount();
        outcome_ = outcome;
      });
      return false;
    }
    case LaunchCommand::diskMap:
      runDiskMap(diskMapOptionsFor(drive::Places::fromEnvironment().home().string(), manager_.mountPoint().string()),
                 [this](const std::string& line) { printLine(line); });
      outcome_ = Outcome::done;
      return true;
    case LaunchCommand::freeUp: {
      const std::string home = drive::Places::fromEnvironment().home().string();
      const std::string mountPoint = manager_.mountPoint().string();
      const std::string journal = (manager_.stateDir().parent_path() / "moves.json").string();
      CommandLoop loop;
      SpaceModel::Ports ports;
      loop.wire(ports);
      ports.now = [] { return std::chrono::system_clock::now(); };
      ports.scanDisk = [home, mountPoint](const drive::ProgressText& progress) {
        return drive::DiskMapper(diskMapOptionsFor(home, mountPoint)).scan(progress);
      };
      ports.makeCleaner = [home, journal](const std::string& drive) {
        return makeSpaceCleaning(drive::SpaceCleanOptions::make(home, drive, journal));
      };
      ports.mountPoint = [mountPoint] { return mountPoint; };
      ports.mounted = [this] { return manager_.mounted(); };
      ports.hasDrive = [this] { return manager_.hasDrive(); };
      ports.isCommandRun = [] { return true; };
      ports.hasFullAccess = [] { return true; };
      SpaceModel model(std::move(ports));
      const bool freed = runFreeUp(choice.value, model, [&loop] { loop.pump(std::chrono::milliseconds(200)); },
                                   [this](const std::string& line) { printLine(line); });
      loop.join();
      outcome_ = freed ? Outcome::done : Outcome::notDone;
      // The picture, when the path follows the option; nothing is printed for it.
      const auto then = std::find(arguments_.begin(), arguments_.end(), "--then-render");
      if (then != arguments_.end() && then + 1 != arguments_.end() && hooks_.thenRender)
        hooks_.thenRender(model, *(then + 1));
      return true;
    }
    case LaunchCommand::normalStart:
      return normalStart();
    default:
      if (hooks_.probe) {
        if (auto outcome = hooks_.probe(choice)) {
          outcome_ = *outcome;
          return true;
        }
      }
      // The commands of subsystems that are not part of this build yet.
      printLine(choice.option + ": not available in this build");
      outcome_ = Outcome::notDone;
      return true;
  }
}

}  // namespace brevanto
