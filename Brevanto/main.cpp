// The app's entry. A command run needs no display: it runs on QCoreApplication and quits
// when its command is done. A normal start keeps running after the launch sequence.
#include <QCoreApplication>
#include <QTimer>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "Brevanto/launch/LaunchSequence.h"
#include "Brevanto/manager/DriveManager.h"
#include "Brevanto/manager/LaunchOptions.h"
#include "Brevanto/manager/StorageConnectionTest.h"

int main(int argc, char** argv) {
  std::vector<std::string> arguments(argv, argv + argc);
  QCoreApplication app(argc, argv);

  auto environment =
      brevanto::DriveManagerEnvironment::standard(std::filesystem::read_symlink("/proc/self/exe"));
  environment.storageTest = &brevanto::testStorageConnection;
  brevanto::DriveManager manager(std::move(environment));

  QTimer::singleShot(0, &app, [&] {
    if (brevanto::runLaunchCommands(manager, arguments) == brevanto::LaunchEnd::quit)
      QCoreApplication::quit();
  });
  return QCoreApplication::exec();
}
