// The app's one earlier-versions window, opened by the URL action "versions": a 780 x 540
// window for one file with a new model each time; a second request replaces the open window.
// A path refused by VersionsModel::refusal still opens the window, which then shows only the
// reason and never loads. Like the other file-action windows it owns its view instead of
// taking one from the window registry, whose windows are reopened rather than replaced.
// Main thread.
#pragma once

#include <QObject>
#include <QTimer>
#include <functional>
#include <memory>
#include <string>

class QQmlEngine;
class QQuickView;

namespace brevanto {

class VersionsAdapter;
class VersionsModel;

class VersionsPanel : public QObject {
  Q_OBJECT

 public:
  static constexpr int kWidth = 780;
  static constexpr int kHeight = 540;
  // How often an open window lists the file's versions again.
  static constexpr int kRefreshMs = 2000;

  // `mountPoint` gives the drive's folder at each opening; `engine` must outlive the panel.
  VersionsPanel(QQmlEngine& engine, std::function<std::string()> mountPoint);
  ~VersionsPanel() override;

  void show(const std::string& file);
  void close();
  bool showing() const { return window_ != nullptr; }
  QQuickView* window() { return window_.get(); }
  VersionsModel* model();
  VersionsAdapter* adapter() { return adapter_.get(); }

 private:
  void drop();

  QQmlEngine& engine_;
  std::function<std::string()> mountPoint_;
  std::unique_ptr<VersionsAdapter> adapter_;
  std::unique_ptr<QQuickView> window_;
  // Runs while a window is open: the drive changes under it (saves, other computers).
  QTimer refresh_;
};

}  // namespace brevanto
