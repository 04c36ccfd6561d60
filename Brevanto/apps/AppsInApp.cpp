/*
 * Builds the backup centre's environment from Qt timers, tracked worker threads and the drive
 * manager, starts the centre, and polls for apps that quit. Jobs go out to workers through the
 * thread tracker and come back to the main loop through a gated post. Closing shuts that gate
 * first and then closes the tracker, so late workers can no longer reach the main loop. The
 * tracker also marks that the backup was started: without one, closing does nothing.
 */
#include "Brevanto/apps/AppsInApp.h"

#include <syslog.h>

#include <QCoreApplication>
#include <QTimer>

#include "Brevanto/apps/AppBackupCenter.h"
#include "Brevanto/apps/AppsLive.h"
#include "Brevanto/manager/DriveManager.h"
#include "DriveCore/appbackup/ProcWatcher.h"
#include "DriveCore/platform/Preferences.h"
#include "DriveCore/platform/ThreadTracker.h"

namespace brevanto {

void startAppBackup(AppParts& p) {
  AppParts& r = p;
  QObject* app = QCoreApplication::instance();
  r.appBackupThreads = std::make_unique<drive::ThreadTracker>();
  AppBackupCenter::Environment environment = AppBackupCenter::standardParts(p.manager.places());
  environment.preferences = std::make_shared<drive::Preferences>(p.manager.places());
  DriveManager* manager = &p.manager;  // outlives the app's parts
  environment.mounted = [manager] { return manager->mounted(); };
  environment.mountPoint = [manager] { return manager->mountPoint(); };
  environment.isAppRunning = [](const std::string& id) {
    return drive::runningDesktopIds().contains(id);
  };
  // Workers call this too. The lock covers both the check and the queuing, so once the gate is
  // shut no job can still be on its way to the application object.
  environment.post = [app, gate = r.appBackupGate](std::function<void()> job) {
    std::lock_guard<std::mutex> held(gate->lock);
    if (gate->open) QTimer::singleShot(0, app, std::move(job));
  };
  drive::ThreadTracker* threads = r.appBackupThreads.get();
  environment.background = [threads](std::function<void()> job) {
    if (!threads->start("app backup", std::move(job)))
      syslog(LOG_WARNING, "an app backup could not start: shutting down");
  };
  environment.after = [app](std::chrono::seconds delay, std::function<void()> job) {
    QTimer::singleShot(std::chrono::duration_cast<std::chrono::milliseconds>(delay), app,
                       std::move(job));
  };
  // The application object owns the timer, so it repeats until that object is destroyed.
  environment.every = [app](std::chrono::seconds period, std::function<void()> job) {
    auto* timer = new QTimer(app);
    QObject::connect(timer, &QTimer::timeout, app, std::move(job));
    timer->start(std::chrono::duration_cast<std::chrono::milliseconds>(period));
  };
  environment.showBackupSettings = [&p] { p.shell.showSettings("appBackup"); };
  r.appBackup = AppBackupCenter::make(std::move(environment));
  AppBackupCenter::shared() = r.appBackup;
  r.appBackup->start();
  // Quits matter only while the centre waits for an app, so /proc is read only then.
  r.appQuitWatch = std::make_unique<QTimer>();
  QObject::connect(r.appQuitWatch.get(), &QTimer::timeout, [&p] {
    AppParts& now = p;
    if (!now.appBackup || now.appBackup->waiting().empty()) {
      // Forgetting the list while idle keeps the next wait from reporting apps that quit long
      // before it.
      now.openApps.clear();
      return;
    }
    std::set<std::string> open = drive::runningDesktopIds();
    // An id seen at the last tick and gone now has quit: with {a, b} before and {b, c} now, only a
    // is reported. The first tick of a wait just fills the list.
    for (const std::string& id : now.openApps)
      if (!open.contains(id)) now.appBackup->appDidQuit(id);
    now.openApps = std::move(open);
  });
  r.appQuitWatch->start(2000);
}

void startApps(AppParts& p) {
  p.apps = std::make_shared<AppsLive>(*p.engine, p.manager);
  p.apps->watchLaunches();
}

void closeAppBackup(AppParts& p) {
  if (!p.appBackupThreads) return;
  {
    // The lock is released before the wait below, since a worker in the middle of posting needs it
    // to finish.
    std::lock_guard<std::mutex> held(p.appBackupGate->lock);
    p.appBackupGate->open = false;
  }
  p.appBackupThreads->close(std::chrono::seconds(5));
}

}  // namespace brevanto
