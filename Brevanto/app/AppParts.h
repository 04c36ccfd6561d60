// The running app's parts: every controller, window and service of a normal start or a command
// run, owned here in the order they go, and the few calls the shell answers for them (open a
// window, show the settings, the tray icon). Each feature's wiring place fills in its own parts
// and links them to the others through this one object, so the shell only starts things in
// order. Made by the shell at start and kept for the app's life; main thread only.
#pragma once

#include <QRect>
#include <QVariantMap>
#include <any>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <vector>

class QQmlEngine;
class QTimer;

namespace drive {
class Clock;
class Preferences;
class SecretStore;
class ThreadTracker;
}  // namespace drive

namespace brevanto {

class AccountCenter;
class ActivityAdapter;
class AppBackupCenter;
class AppServices;
class AppsLive;
class DriveManager;
class FileAccountPreferences;
class FullCenter;
class GoogleSignIn;
class LiveApps;
class LoginItem;
class MoveCenter;
class MoveWindows;
class PeopleServices;
class SetupWork;
class SpaceCenter;
class UploadLog;
class VersionsPanel;
namespace home {
class HomeAdapter;
}
namespace mainwindow {
class MainWindowAdapter;
class X11KeyGrabber;
class Hotkey;
}  // namespace mainwindow
namespace panel {
class RecentlyDeletedEmptier;
class PanelWindow;
}  // namespace panel
namespace search {
class SearchServices;
class SearchPanel;
class SuggestPanel;
class RulesSectionAdapter;
class SuggestionsAdapter;
}  // namespace search
namespace sharing {
class ShareCenter;
class SharePanel;
class RequestPanel;
class SamplePeopleRows;
class SharedSectionModel;
class SharedSectionAdapter;
}  // namespace sharing
namespace tray {
class TrayService;
}
// The set-up's and the settings' window parts, made anew with each window by their wiring.
struct SetupWindowParts;
struct SettingsWindowParts;

struct AppParts {
  AppParts(DriveManager& driveManager, std::vector<std::string> launchArguments, bool command)
      : manager(driveManager), arguments(std::move(launchArguments)), commandRun(command) {}
  AppParts(const AppParts&) = delete;
  AppParts& operator=(const AppParts&) = delete;

  DriveManager& manager;
  const std::vector<std::string> arguments;
  const bool commandRun;

  // What the shell answers (set before any wiring runs).
  struct Shell {
    // Opens (or brings forward) a window of the registry: "main", "setup", "settings",
    // "recovery"; closes one.
    std::function<void(const std::string&)> openWindow;
    std::function<void(const std::string&)> closeWindow;
    std::function<bool(const std::string&)> windowExists;
    // The settings, on a tab's raw value when one is given.
    std::function<void(const char*)> showSettings;
    std::function<void()> openMainWindow;
    // The main window, opened or brought forward, on that section ("freeUp"…).
    std::function<void(const std::string&)> openMainSection;
    // Everything that follows the drive's status, at once.
    std::function<void()> statusPolled;
    // Registers the saved search shortcut, once.
    std::function<void()> startHotkey;
    // The update feed: a check now, the last check's text, and whether there is a feed a
    // check would read (the build's, or the preferences').
    std::function<void()> checkForUpdates;
    std::function<std::string()> updateStatus;
    std::function<bool()> hasUpdateFeed;
    // The tray icon: its place on screen (empty without one) and its swallowing motion.
    std::function<QRect()> trayIconGeometry;
    std::function<void()> trayGulp;
    std::function<bool()> reduceMotion;
  } shell;

  // Views that follow a change elsewhere, each a no-op while its view is not made: the home
  // page, the main window's sidebar, the settings window, the activity timeline, the Shared
  // section and the tray's panel (only while it shows).
  struct Follow {
    std::function<void()> home;
    std::function<void()> mainWindow;
    std::function<void()> settings;
    std::function<void()> activity;
    std::function<void()> sharedPage;
    std::function<void()> panel;
  } follow;

  // What each wiring place handed over, by name ("settings", "main", "url", …): a copy of the
  // links as made, which the check that none is left empty reads.
  std::map<std::string, std::any> wired;

  // Declared in the order they are made, so each goes before what it reads. Shared pointers
  // only so that this header need not see the types; each has this one owner.
  std::shared_ptr<drive::Clock> clock;
  QQmlEngine* engine = nullptr;  // the shell's; none in a run without a GUI
  // The tray's panel and the emptying of Recently Deleted it and the account settings offer.
  std::shared_ptr<panel::RecentlyDeletedEmptier> emptier;
  std::shared_ptr<panel::PanelWindow> panel;
  // The account and the notices (none in a command run).
  std::shared_ptr<const drive::SecretStore> secrets;
  std::shared_ptr<drive::Preferences> preferences;
  std::shared_ptr<FileAccountPreferences> accountPreferences;
  std::shared_ptr<AppServices> services;
  // The services' parts that the features use (none without the services).
  AccountCenter* account = nullptr;
  GoogleSignIn* google = nullptr;
  FullCenter* full = nullptr;
  UploadLog* uploadLog = nullptr;
  // The storage moves; its run ends before the account centre it asks goes.
  std::shared_ptr<MoveCenter> move;
  std::shared_ptr<MoveWindows> moveWindows;
  std::shared_ptr<QTimer> signInWait;
  // The set-up's and the account's blocking work; its threads outlive a closed window and are
  // waited for at the end. `background` runs `work` on one of them, then `done` on the main
  // thread.
  std::shared_ptr<SetupWork> work;
  std::function<void(std::function<void()> work, std::function<void()> done)> background;
  // The set-up window may open once both are true.
  bool accountRefreshed = false;
  bool windowsReady = false;
  std::shared_ptr<LoginItem> loginItem;
  std::shared_ptr<SetupWindowParts> setup;
  // The indexes, the rules and the search window; first to go, as they read the preferences.
  std::shared_ptr<search::SearchServices> search;
  // The app-data backup: its centre, its workers, and the look every 2 s for apps that quit
  // while a backup or restore waits for them.
  std::shared_ptr<AppBackupCenter> appBackup;
  std::shared_ptr<drive::ThreadTracker> appBackupThreads;
  // Shut when the app goes: a backup still running then posts nothing to a gone app.
  struct Gate {
    std::mutex lock;
    bool open = true;
  };
  std::shared_ptr<Gate> appBackupGate = std::make_shared<Gate>();
  std::shared_ptr<QTimer> appQuitWatch;
  std::set<std::string> openApps;
  // App offloading and the record of app launches.
  std::shared_ptr<AppsLive> apps;
  // The free-up section's Apps page over the two centres (goes before them).
  std::shared_ptr<LiveApps> liveApps;
  std::shared_ptr<search::SearchPanel> searchPanel;
  std::shared_ptr<search::SuggestPanel> suggestPanel;
  // The free-up model and its section (a normal start); it outlives the windows that show it.
  std::shared_ptr<SpaceCenter> space;
  // Its figure for the panel (none while the figures are not ready) and its rescan.
  std::function<std::optional<std::uint64_t>()> spaceChosenBytes;
  std::function<void()> spaceScanIfStale;
  // The main window's adapters, made anew each time the window is made.
  std::shared_ptr<home::HomeAdapter> home;
  std::shared_ptr<mainwindow::MainWindowAdapter> mainWindow;
  // The Rules and Suggestions pages over the live centres, made with the window.
  std::shared_ptr<search::RulesSectionAdapter> rulesPage;
  std::shared_ptr<search::SuggestionsAdapter> suggestionsPage;
  // The people controller, device approval and the person panel (a normal start only);
  // before the Shared section's page, which reads its rows, so it goes after it.
  std::shared_ptr<PeopleServices> people;
  // The sharing controller and the timer of its step (none in a command run).
  std::shared_ptr<sharing::ShareCenter> share;
  std::shared_ptr<QTimer> shareStep;
  // The share sheet's window, and the Shared section's page (made with the main window). Its
  // people rows are the people controller's; without one (no account services) the empty
  // sample answers.
  std::shared_ptr<sharing::SharePanel> sharePanel;
  // The new-file-request sheet's window, opened from the Shared section.
  std::shared_ptr<sharing::RequestPanel> requestPanel;
  std::shared_ptr<sharing::SamplePeopleRows> peopleRows;
  std::shared_ptr<sharing::SharedSectionModel> sharedModel;
  std::shared_ptr<sharing::SharedSectionAdapter> sharedPage;
  // The search hot key (a normal start on a desktop only).
  std::shared_ptr<mainwindow::X11KeyGrabber> grabber;
  std::shared_ptr<mainwindow::Hotkey> hotkey;
  // The earlier-versions window, and the activity page's live model (the QML context property
  // "activityPage"), which follows the upload log and each poll.
  std::shared_ptr<VersionsPanel> versionsPanel;
  std::shared_ptr<ActivityAdapter> activity;
  // The settings window's models, made anew with each window.
  std::shared_ptr<SettingsWindowParts> settings;
  std::int64_t activityPending = 0;
  // A change of the sharing controller: the home page's card, the sidebar's badge and, when
  // the records changed, the timeline.
  std::function<void()> sharesTold;
  // The drop tray (a normal start on a desktop); first to go, as it reads the others.
  std::shared_ptr<tray::TrayService> dropTray;
};

// Calls `then` only when `read` gives something other than the last time: a timeline that is
// rebuilt at every scan step would lose its scroll place.
template <typename T>
std::function<void()> whenChanged(std::function<T()> read, std::function<void()> then) {
  auto last = std::make_shared<std::optional<T>>();
  return [last, read = std::move(read), then = std::move(then)] {
    T now = read();
    if (*last && **last == now) return;
    *last = std::move(now);
    then();
  };
}

}  // namespace brevanto
