/*
 * Wires the app-data backup and app offloading to the Qt event loop, the drive manager and /proc.
 * The backup's centre works through functions set before it is made: its jobs go to a thread
 * tracker, and what they post comes back through a gate as queued calls on the main thread. A
 * 2-second timer compares the running apps from look to look to report quits. close() shuts the
 * gate, then waits for the workers.
 */
#include "Brevanto/app/AppsInApp.h"

#include <syslog.h>

#include <QCoreApplication>
#include <QTimer>

#include "Brevanto/apps/AppBackupCenter.h"
#include "Brevanto/apps/AppsCenter.h"
#include "Brevanto/apps/AppsLive.h"
#include "DriveCore/appbackup/ProcWatcher.h"
#include "DriveCore/platform/Preferences.h"
#include "DriveCore/platform/ThreadTracker.h"

namespace brevanto {

AppsInApp::AppsInApp(AppShared& shared) : threads_(std::make_unique<drive::ThreadTracker>()) {
  QObject* app = QCoreApplication::instance();
  DriveManager& manager = shared.manager;
  AppBackupCenter::Environment environment = AppBackupCenter::standardParts(manager.places());
  environment.preferences = std::make_shared<drive::Preferences>(manager.places());
  DriveManager* drive = &manager;  // outlives the app's features
  environment.mounted = [drive] { return drive->mounted(); };
  environment.mountPoint = [drive] { return drive->mountPoint(); };
  environment.isAppRunning = [](const std::string& id) {
    return drive::runningDesktopIds().contains(id);
  };
  // The function holds the gate itself, so a worker can still ask it after this object is gone.
  // Queueing under the lock means that once close() has shut the gate, no further job is queued.
  environment.post = [app, gate = gate_](std::function<void()> job) {
    std::lock_guard<std::mutex> held(gate->lock);
    if (gate->open) QTimer::singleShot(0, app, std::move(job));
  };
  drive::ThreadTracker* threads = threads_.get();
  environment.background = [threads](std::function<void()> job) {
    if (!threads->start("app backup", std::move(job)))
      syslog(LOG_WARNING, "an app backup could not start: shutting down");
  };
  environment.after = [app](std::chrono::seconds delay, std::function<void()> job) {
    QTimer::singleShot(std::chrono::duration_cast<std::chrono::milliseconds>(delay), app,
                       std::move(job));
  };
  environment.every = [app](std::chrono::seconds period, std::function<void()> job) {
    auto* timer = new QTimer(app);
    QObject::connect(timer, &QTimer::timeout, app, std::move(job));
    timer->start(std::chrono::duration_cast<std::chrono::milliseconds>(period));
  };
  ShellCalls& shell = shared.shell;
  environment.showBackupSettings = [&shell] { shell.showSettings("appBackup"); };
  backup_ = AppBackupCenter::make(std::move(environment));
  AppBackupCenter::shared() = backup_;
  backup_->start();
  // Quits matter only while the centre waits for an app, so /proc is read only then.
  quitWatch_ = std::make_unique<QTimer>();
  QObject::connect(quitWatch_.get(), &QTimer::timeout, [this] { lookForQuits(); });
  quitWatch_->start(2000);

  apps_ = std::make_unique<AppsLive>(shared.engine, manager);
  apps_->watchLaunches();
}

AppsInApp::~AppsInApp() = default;

// Reports apps that ran at the last look and do not now: {a, b} and then {b} gives
// appDidQuit("a"). The set is emptied while nothing waits, so the first look of a new wait only
// records, and a quit from before it is not reported.
void AppsInApp::lookForQuits() {
  if (backup_->waiting().empty()) {
    openApps_.clear();
    return;
  }
  std::set<std::string> open = drive::runningDesktopIds();
  for (const std::string& id : openApps_)
    if (!open.contains(id)) backup_->appDidQuit(id);
  openApps_ = std::move(open);
}

void AppsInApp::close() {
  {
    // The lock is released before the wait below; a worker blocked on it in post could not end
    // otherwise.
    std::lock_guard<std::mutex> held(gate_->lock);
    gate_->open = false;
  }
  threads_->close(std::chrono::seconds(5));
}

void AppsInApp::ownUrlActions(DriveManager::UrlOwners& owners) {
  owners.bringBack = [this](const std::string& app) { apps_->center().bringBack(app); };
}

}  // namespace brevanto
