// The settings window in the running app: the sum of the tabs the features give (the account
// pane over the account and the storage moves; General over the login item, the drive, the
// updater, the hot key and the content index; Suggestions over the search's model and indexes;
// Sharing over the people controller; Storage and Security over the drive manager; the drop
// tray's and the app backup's tabs), made anew with each window; it follows the indexes and the
// people while it lives. Main thread only.
#pragma once

#include <QVariantMap>
#include <memory>

#include "Brevanto/app/AppShared.h"
#include "Brevanto/manager/DriveManager.h"
#include "Brevanto/settings/SettingsModel.h"

namespace brevanto {

class AccountInApp;
class AppsInApp;
class MovesInApp;
class PanelInApp;
class PeopleCenter;
class PeopleInApp;
class SearchInApp;
class SetupInApp;
class TrayInApp;

class SettingsInApp {
 public:
  // What the tabs read; each may be none (a command run has no services).
  struct Needs {
    AccountInApp* account = nullptr;
    MovesInApp* moves = nullptr;
    SearchInApp* search = nullptr;
    PeopleInApp* people = nullptr;
    TrayInApp* drops = nullptr;
    AppsInApp* apps = nullptr;
    PanelInApp* panel = nullptr;
  };
  SettingsInApp(AppShared& shared, SetupInApp& setup, Needs needs);
  ~SettingsInApp();
  SettingsInApp(const SettingsInApp&) = delete;
  SettingsInApp& operator=(const SettingsInApp&) = delete;

  // The window's properties ("model", "accountModel", "devicesModel", "feedbackModel",
  // "trayModel", "appBackupModel"); empty without the account.
  QVariantMap window();
  // The open window follows a change (with the account pane: after a status poll).
  void refresh(bool withAccount = false);
  // Opens the settings (on `tab`, a tab's raw value, when given): the open window switches at
  // once, a new one opens on it.
  void show(const char* tab);

 private:
  struct Made;
  // The account pane and the signed-in devices over the account and the storage moves.
  void makeAccountPane(Made& made);
  // The tabs' links, each from the feature that gives it.
  settings::SettingsLinks tabLinks();

  AppShared& shared_;
  SetupInApp& setup_;
  Needs needs_;
  std::unique_ptr<Made> made_;
  Lifetime lifetime_;
};

// The Sharing tab over the people controller: the trusted people as it keeps them, "Ask for a
// code every time" and the removal of a person. `people` must outlive the window.
void linkTrustedPeople(settings::SharingTab::Links& links, PeopleCenter& people);

// The question before keeping a large item or one that will not all fit: its button goes
// ahead, "Cancel" skips the item. Without a desktop nothing is kept unasked.
bool confirmKeep(const DriveManager::KeepQuestion& question);

}  // namespace brevanto
