// The move sheets as windows of the app: the move sheet while the centre's sheetShown is set
// (closing the window clears it), and the own-storage sheet while a purpose is chosen. Each
// window is made anew when it opens and dropped when it closes. Main thread.
#pragma once

#include <QObject>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "Brevanto/move/OwnStorageSheetModel.h"

class QQmlEngine;
class QQuickView;

namespace brevanto {

class MoveCenter;
class MoveSheetAdapter;
class OwnStorageSheetAdapter;

class MoveWindows : public QObject {
  Q_OBJECT

 public:
  // `seams` serve every own-storage sheet (their `close` is the window's own); `engine` and
  // `center` must outlive the windows.
  MoveWindows(QQmlEngine& engine, std::shared_ptr<MoveCenter> center,
              std::vector<std::string> arguments, OwnStorageSheetModel::Seams seams);
  ~MoveWindows() override;

  // After every change of the centre: shows or closes the move sheet, redraws it.
  void follow();
  // Opens the own-storage sheet for `purpose`, replacing one that is open; `closed` runs once
  // it went, by any means.
  void showOwnStorage(OwnStorageSheetModel::Purpose purpose, std::function<void()> closed = {});
  void closeOwnStorage();
  bool moveSheetShowing() const { return moveWindow_ != nullptr; }
  bool ownStorageShowing() const { return ownWindow_ != nullptr; }

 private:
  std::unique_ptr<QQuickView> makeWindow(const QString& title, const QString& view,
                                         QObject* adapter, int width, int height);
  // Each takes its window away at once and drops it after the current event (`later`) or at
  // once (when the windows go).
  void dropMoveSheet(bool later = true);
  void dropOwnStorage(bool later = true);

  QQmlEngine& engine_;
  std::shared_ptr<MoveCenter> center_;
  std::vector<std::string> arguments_;
  OwnStorageSheetModel::Seams seams_;
  std::unique_ptr<MoveSheetAdapter> moveAdapter_;
  std::unique_ptr<QQuickView> moveWindow_;
  std::unique_ptr<OwnStorageSheetAdapter> ownAdapter_;
  std::unique_ptr<QQuickView> ownWindow_;
  std::function<void()> ownClosed_;
  int ownSheets_ = 0;
};

}  // namespace brevanto
