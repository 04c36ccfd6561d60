// The app's Qt shell around the launch: picks the application object a launch needs, hands a
// second launch over to the running app, and supplies the launch's hooks: the render run's
// drawing and, at a normal start, the tray icon, the windows, the set-up window's opening and
// the updater. Lives for the process, on the main thread.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

class QCoreApplication;
#include <QVariantMap>

#include "Brevanto/manager/ToolAnswer.h"
#include "DriveCore/account/Account.h"

namespace brevanto {

namespace panel {
struct PanelLinks;
}
namespace settings {
struct SettingsLinks;
}
class DriveManager;
class PeopleCenter;
class SpaceModel;
struct LaunchHooks;

// The settings window's Sharing tab over the people controller: the trusted people as it
// keeps them, "Ask for a code every time" and the removal of a person. Each new settings
// window of the running app is linked so; `people` must outlive the window.
void linkTrustedPeople(settings::SettingsLinks& links, PeopleCenter& people);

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
  struct Running;
  void render(std::function<void(Outcome)> finished);
  void start();
  // The account centre, Google sign-in and the notices of a normal start.
  void startServices();
  // Starts the set-up window's timer once the account is refreshed and the windows exist.
  void openSetupWhenDue();
  // What the tray panel reads and what its buttons do.
  panel::PanelLinks panelLinks(bool feedbackOffered);
  // The set-up window's models, made anew each time the window is made.
  QVariantMap setupWindow();
  // The main window's adapters, likewise.
  QVariantMap mainWindow();
  // The settings window's adapters, likewise.
  QVariantMap settingsWindow();
  // What the settings window and the set-up's smart-features step call when the switches
  // change: the indexes follow their preferences, looking in the drive's folder as it is named
  // now, and the rules centre writes its key and re-arms. All empty without the search services.
  struct SmartFeatureCalls {
    std::function<void()> contentIndexUpdate;
    std::function<void()> pictureIndexUpdate;
    std::function<void(bool)> rulesSetEnabled;
  };
  SmartFeatureCalls smartFeatureCalls();
  // The app-data backup's centre, at a normal start (before the launch watch).
  void startAppBackup();
  // Opens the settings (on `tab`, a tab's raw value, when given): the open window switches at
  // once, a new one opens on it.
  void showSettings(const char* tab = nullptr);
  // Registers the saved search shortcut (a normal start only).
  void startHotkey();
  // The drop tray's controller, its panel and the tray icon's "Open Drop Tray".
  void startDropTray();
  // The free-up model and its section, with the app's drive manager behind them.
  void startSpace();
  // The main window on its home page over a command's free-up model, 1000 by 612 points.
  void renderMainWindow(SpaceModel& model, const std::string& path);
  // The people controller, device approval and the person panel.
  void startPeople();
  void startSharing();

  DriveManager& manager_;
  std::vector<std::string> arguments_;
  std::unique_ptr<Running> running_;
};

}  // namespace brevanto
