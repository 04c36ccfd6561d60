// The main window in the running app: its sidebar over the live controllers, the home page,
// and the Free Up Space, Activity, Rules, Suggestions and Shared pages over theirs; the
// "free-up-space" and "shared" URL actions. The adapters are made anew with each window and
// follow the controllers while it lives. Main thread only.
#pragma once

#include <QVariantMap>
#include <memory>
#include <string>

#include "Brevanto/app/AppShared.h"
#include "Brevanto/manager/DriveManager.h"

namespace brevanto {

class AccountInApp;
class ActivityInApp;
class PeopleInApp;
class SearchInApp;
class SharingInApp;
class SpaceInApp;

class MainWindowInApp {
 public:
  // What the window shows; each may be none (a command run has no controllers).
  struct Needs {
    AccountInApp* account = nullptr;
    SpaceInApp* space = nullptr;
    ActivityInApp* activity = nullptr;
    SearchInApp* search = nullptr;
    SharingInApp* sharing = nullptr;
    PeopleInApp* people = nullptr;
  };
  // A start with a GUI.
  MainWindowInApp(AppShared& shared, Needs needs);
  ~MainWindowInApp();
  MainWindowInApp(const MainWindowInApp&) = delete;
  MainWindowInApp& operator=(const MainWindowInApp&) = delete;

  // The window's properties ("model"), its adapters made anew.
  QVariantMap window();
  // Each a no-op while the window is not made.
  void refresh();
  void refreshHome();
  void refreshSharedPage();
  // The open window on that section ("freeUp", "shared"…).
  void select(const std::string& section);

  // "free-up-space" and "shared".
  void ownUrlActions(DriveManager::UrlOwners& owners);

 private:
  struct Made;

  AppShared& shared_;
  Needs needs_;
  std::unique_ptr<Made> made_;
  Lifetime lifetime_;
};

}  // namespace brevanto
