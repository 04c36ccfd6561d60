// The main window in the running app: the sum of the parts the features give it (its pages,
// what they add to the sidebar and the home page, the actions they own; MainWindowParts), over
// the drive manager and the app's model; the "free-up-space" and "shared" URL actions. The
// window's adapters and its pages' are made anew with each window and follow the features
// while it lives. Main thread only.
#pragma once

#include <QVariantMap>
#include <memory>
#include <string>

#include "Brevanto/app/AppShared.h"
#include "Brevanto/app/MainWindowParts.h"
#include "Brevanto/manager/DriveManager.h"

namespace brevanto {

class MainWindowInApp {
 public:
  // A start with a GUI; `parts` as the features gave them (none in a command run, which has
  // no controllers).
  MainWindowInApp(AppShared& shared, MainWindowParts parts);
  ~MainWindowInApp();
  MainWindowInApp(const MainWindowInApp&) = delete;
  MainWindowInApp& operator=(const MainWindowInApp&) = delete;

  // The window's properties ("model"), its adapters made anew.
  QVariantMap window();
  // Each a no-op while the window is not made.
  void refresh();
  void refreshHome();
  // The open window on that section ("freeUp", "shared"…).
  void select(const std::string& section);

  // "free-up-space" and "shared".
  void ownUrlActions(DriveManager::UrlOwners& owners);

 private:
  struct Made;

  AppShared& shared_;
  MainWindowParts parts_;
  std::unique_ptr<Made> made_;
  Lifetime lifetime_;
};

}  // namespace brevanto
