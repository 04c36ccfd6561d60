// App offloading and the app-data backup in the running app: the backup's centre over the
// app's places, its workers and the look every 2 s for apps that quit while it waits for them;
// the offloaded apps and the record of app launches; and the "bring-back" URL action. Main
// thread only.
#pragma once

#include <memory>
#include <mutex>
#include <set>
#include <string>

#include "Brevanto/app/AppShared.h"
#include "Brevanto/manager/DriveManager.h"

class QTimer;

namespace drive {
class ThreadTracker;
}

namespace brevanto {

class AppBackupCenter;
class AppsLive;

class AppsInApp {
 public:
  // The backup's centre, then app offloading and the watch of app launches (a normal start).
  explicit AppsInApp(AppShared& shared);
  ~AppsInApp();
  AppsInApp(const AppsInApp&) = delete;
  AppsInApp& operator=(const AppsInApp&) = delete;

  // At the end: a backup still running posts nothing more and its workers are waited for.
  void close();

  const std::shared_ptr<AppBackupCenter>& backup() const { return backup_; }
  AppsLive& apps() { return *apps_; }

  // "bring-back".
  void ownUrlActions(DriveManager::UrlOwners& owners);

 private:
  void lookForQuits();

  // Shut when the app goes: a backup still running then posts nothing to a gone app.
  struct Gate {
    std::mutex lock;
    bool open = true;  // guarded by lock
  };
  std::shared_ptr<Gate> gate_ = std::make_shared<Gate>();
  std::shared_ptr<AppBackupCenter> backup_;
  // The backup's workers; they end before the centre they use goes.
  std::unique_ptr<drive::ThreadTracker> threads_;
  std::unique_ptr<QTimer> quitWatch_;
  std::set<std::string> openApps_;
  std::unique_ptr<AppsLive> apps_;
};

}  // namespace brevanto
