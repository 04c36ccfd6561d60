// The app's entry. The shell picks the application object (a command run needs no display
// and runs on QCoreApplication); the launch sequence then runs one command or the normal
// start, which keeps running with the drive manager's one-second poll, and chooses the exit
// status the process ends with.
#include <QCoreApplication>
#include <QGuiApplication>
#include <QTimer>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "Brevanto/launch/LaunchSequence.h"
#include "Brevanto/look/AppIcon.h"
#include "Brevanto/manager/AppHelpers.h"
#include "Brevanto/manager/DriveManager.h"
#include "Brevanto/manager/LaunchOptions.h"
#include "Brevanto/manager/StorageConnectionTest.h"
#include "Brevanto/shell/AppShell.h"
#include "Brevanto/shell/DisplayStart.h"
#include "DriveCore/common/Errors.h"

int main(int argc, char** argv) {
  const std::vector<std::string> arguments(argv, argv + argc);
  // Answered before Qt, the drive or a display is touched.
  if (const auto answer = brevanto::answerBeforeStart(arguments, BREVANTO_VERSION)) {
    std::fwrite(answer->out.data(), 1, answer->out.size(), stdout);
    std::fwrite(answer->err.data(), 1, answer->err.size(), stderr);
    return answer->status;
  }
  std::unique_ptr<QCoreApplication> app =
      brevanto::AppShell::makeApplication(argc, argv, arguments);
  if (qobject_cast<QGuiApplication*>(app.get()) != nullptr) {
    // The desktop matches the windows to the installed entry (its name, its icon); every
    // window carries the app's icon, the theme's when one is installed.
    QGuiApplication::setDesktopFileName(QString::fromLatin1(brevanto::AppIcon::kName));
    QGuiApplication::setWindowIcon(brevanto::AppIcon::icon());
  }

  std::unique_ptr<brevanto::DriveManager> manager;
  try {
    auto environment = brevanto::DriveManagerEnvironment::standard(
        std::filesystem::read_symlink("/proc/self/exe"));
    environment.storageTest = &brevanto::testStorageConnection;
    environment.refreshAccount = [&manager] {
      return brevanto::AppShell::refreshedAccount(*manager);
    };
    manager = std::make_unique<brevanto::DriveManager>(std::move(environment));
  } catch (const drive::DriveError& error) {
    // A setting that cannot be honoured (such as an unknown secret backend).
    brevanto::printLine("cannot start: " + error.message());
    return brevanto::LaunchSequence::failedToStart();
  }

  brevanto::AppShell shell(*manager, arguments);
  if (shell.handOffToRunningApp()) return 0;
  if (const auto why = brevanto::AppShell::cannotOpenWindows(arguments)) {
    brevanto::sayWindowless(*why);
    return brevanto::LaunchSequence::failedToStart();
  }

  QTimer poll;
  QObject::connect(&poll, &QTimer::timeout, [&] {
    manager->refreshStatus();
    shell.statusPolled();
  });
  // Retries a mount the system has not allowed yet, every 3 s while the watch runs.
  QTimer approval;
  QObject::connect(&approval, &QTimer::timeout, [&] {
    if (manager->approvalWatching()) manager->approvalTick();
  });
  brevanto::LaunchSequence launch(*manager, arguments, shell.hooks());
  QTimer::singleShot(0, app.get(), [&] {
    if (launch.runLaunchCommands()) {
      QCoreApplication::quit();
      return;
    }
    poll.start(1000);
    approval.start(3000);
  });
  QCoreApplication::exec();
  return launch.exitStatus();
}
