// The app's Qt shell around the launch: picks the application object a launch needs, hands a
// second launch over to the running app, and supplies the launch's hooks: the render run's
// drawing and, at a normal start, the windows' registry, the tray icon, the single-instance
// socket, the updater and the set-up window's opening around the running app's features
// (app/RunningApp.h), whose calls to the shell it answers. Lives for the process, on the main
// thread.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

class QCoreApplication;

#include "Brevanto/manager/ToolAnswer.h"
#include "DriveCore/account/Account.h"

namespace brevanto {

class DriveManager;
class SpaceModel;
struct LaunchHooks;
struct ViewContext;

class AppShell {
 public:
  // Before anything else of Qt: an offscreen GUI application for a render run, a widgets
  // application for a normal start on a desktop session, else a core application (command
  // runs draw nothing and need no display).
  static std::unique_ptr<QCoreApplication> makeApplication(
      int& argc, char** argv, const std::vector<std::string>& arguments);

  // `manager` must outlive the shell.
  AppShell(DriveManager& manager, std::vector<std::string> arguments);
  ~AppShell();
  AppShell(const AppShell&) = delete;
  AppShell& operator=(const AppShell&) = delete;

  // An ordinary launch (no command option) while the app already runs: gives it this launch's
  // arguments. True when it took them and this process is to end.
  bool handOffToRunningApp();
  // Why an ordinary launch that no running app took cannot go on: it has no display to open its
  // windows on (the line it ends with). None for a command run, or with windows.
  static std::optional<std::string> cannotOpenWindows(const std::vector<std::string>& arguments);
  LaunchHooks hooks();
  // Opens the main window, or brings it forward ("Open Home" of the tray's panel).
  void openMainWindow();
  // After each pass of the drive manager's status poll: feeds the drive-full watcher.
  void statusPolled();
  // For command runs that need the account (the move into the account's storage): the
  // account centre of this machine refreshed from the server, with a sign-out from another
  // device handled as the running app handles it. None when signed out.
  static std::optional<drive::Account> refreshedAccount(DriveManager& manager);

 private:
  struct Parts;
  class Calls;
  void render(std::function<void(Outcome)> finished);
  void start();
  // The tray icon and the panel it opens, once a tray host is there.
  void startTray(const ViewContext& view);
  // Starts the set-up window's timer once the account is refreshed and the windows exist.
  void openSetupWhenDue();
  // The main window on its home page over a command's free-up model, 1000 by 612 points.
  void renderMainWindow(SpaceModel& model, const std::string& path);

  DriveManager& manager_;
  std::vector<std::string> arguments_;
  std::unique_ptr<Parts> parts_;
};

}  // namespace brevanto
