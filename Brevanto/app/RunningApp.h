// The running app as one composition: each feature an object that states in its constructor
// what it needs, made here in the start's order after the app-wide services every feature
// receives (the preferences and the one language model): the account, storage moves, search,
// app backup and the apps; with a GUI the earlier-versions window, free-up, the drop tray,
// sharing and people, the timeline, and the windows over them. C++ takes them down in the
// reverse order. The shell makes one at its start, hands it the calls it answers, and asks it
// for the windows of its registry, the URL actions and what follows each status poll. Main
// thread only.
#pragma once

#include <QVariantMap>
#include <memory>
#include <string>
#include <vector>

#include "Brevanto/app/AppShared.h"
#include "Brevanto/manager/DriveManager.h"

namespace drive {
class Preferences;
}

namespace brevanto {

class AccountInApp;
class ActivityInApp;
class AppsInApp;
class LanguageModel;
class MainWindowInApp;
class MovesInApp;
class PanelInApp;
class PeopleInApp;
class SearchInApp;
class SettingsInApp;
class SetupInApp;
class SetupWork;
class SharingInApp;
class SpaceInApp;
class TrayInApp;
class VersionsPanel;

class RunningApp {
 public:
  struct Start {
    DriveManager& manager;
    ShellCalls& shell;
    std::vector<std::string> arguments;
    bool commandRun = false;
    // A GUI application: the features' windows are made.
    bool windows = false;
    std::shared_ptr<drive::Clock> clock;
    QQmlEngine& engine;
  };
  explicit RunningApp(Start start);
  // The set-up's work and the app backup's workers are waited for first.
  ~RunningApp();
  RunningApp(const RunningApp&) = delete;
  RunningApp& operator=(const RunningApp&) = delete;

  // The window of the registry by that id ("setup", "main", "settings", "recovery"), its
  // models made anew; empty for another id.
  QVariantMap window(const std::string& id);
  // The drive's URL actions, each to the feature that owns it.
  DriveManager::UrlOwners urlOwners();
  // After each pass of the drive manager's status poll.
  void statusPolled();

  // Each none where this start has no such feature (a command run has no services, a start
  // without a GUI no windows).
  AccountInApp* account() { return account_.get(); }
  SearchInApp* search() { return search_.get(); }
  TrayInApp* drops() { return drops_.get(); }
  PanelInApp* panel() { return panel_.get(); }
  MainWindowInApp* mainWindow() { return mainWindow_.get(); }
  SettingsInApp* settings() { return settings_.get(); }

 private:
  std::vector<std::string> arguments_;
  std::unique_ptr<SetupWork> work_;
  // The app-wide services, made before the features and kept after them.
  std::unique_ptr<drive::Preferences> preferences_;
  std::unique_ptr<LanguageModel> model_;
  AppShared shared_;
  // A normal start's services.
  std::unique_ptr<AccountInApp> account_;
  std::unique_ptr<MovesInApp> moves_;
  std::unique_ptr<SearchInApp> search_;
  std::unique_ptr<AppsInApp> apps_;
  // With a GUI.
  std::unique_ptr<VersionsPanel> versions_;
  std::unique_ptr<SpaceInApp> space_;
  std::unique_ptr<TrayInApp> drops_;
  std::unique_ptr<SharingInApp> sharing_;
  std::unique_ptr<PeopleInApp> people_;
  std::unique_ptr<ActivityInApp> activity_;
  std::unique_ptr<PanelInApp> panel_;
  std::unique_ptr<MainWindowInApp> mainWindow_;
  std::unique_ptr<SetupInApp> setup_;
  std::unique_ptr<SettingsInApp> settings_;
};

}  // namespace brevanto
