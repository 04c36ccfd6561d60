// The app's live offloading: its one AppsCenter on Qt's main loop, the engine on tracked
// worker threads, the bring-back panel as a small frameless window, and the watch of app
// launches. Made by the shell at a normal start; main thread.
#pragma once

#include <QObject>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "Brevanto/apps/AppsCenter.h"

class QQmlEngine;
class QQuickView;

namespace drive {
class ProcWatcher;
class ThreadTracker;
}  // namespace drive

namespace brevanto {

class BringBackAdapter;
class DriveManager;

class AppsLive : public QObject {
  Q_OBJECT

 public:
  // `engine` and `manager` must outlive this.
  AppsLive(QQmlEngine& engine, DriveManager& manager);
  ~AppsLive() override;

  AppsCenter& center() { return *center_; }
  std::shared_ptr<AppsCenter> shared() { return center_; }
  // Records the running apps, then every 2 s from /proc.
  void watchLaunches();
  // Told on the main thread after every change of the centre (the free-up section's apps).
  void listen(std::function<void()> listener) { listeners_.push_back(std::move(listener)); }

 private:
  void showPanel();
  void closePanel();

  QQmlEngine& engine_;
  DriveManager& manager_;
  std::unique_ptr<drive::ThreadTracker> threads_;
  std::shared_ptr<AppsCenter> center_;
  std::unique_ptr<BringBackAdapter> adapter_;
  std::unique_ptr<QQuickView> panel_;
  // A closed panel and its model, kept until the main loop's next turn: closing may come from
  // the panel's own button, whose handler is still running.
  std::unique_ptr<BringBackAdapter> closedAdapter_;
  std::unique_ptr<QQuickView> closedPanel_;
  std::unique_ptr<drive::ProcWatcher> watcher_;
  std::vector<std::function<void()>> listeners_;
};

}  // namespace brevanto
