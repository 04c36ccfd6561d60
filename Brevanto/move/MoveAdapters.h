// The Qt faces of the two move sheets: each hands QML one map `view` of everything the sheet
// shows, rebuilt from its plain model, and takes the sheet's presses. Main thread.
#pragma once

#include <QObject>
#include <QVariantMap>
#include <functional>
#include <memory>

#include "Brevanto/move/OwnStorageSheetModel.h"

namespace brevanto {

class MoveCenter;

class MoveSheetAdapter : public QObject {
  Q_OBJECT
  Q_PROPERTY(QVariantMap view READ view NOTIFY viewChanged)

 public:
  explicit MoveSheetAdapter(std::shared_ptr<MoveCenter> center, QObject* parent = nullptr);
  QVariantMap view() const;
  // The centre's state changed.
  void refresh() { emit viewChanged(); }
  // The action of a button as it was drawn ("done", "pause", "resume", "hide"): what it does
  // follows the drawn record, not the record at the moment of the click.
  Q_INVOKABLE void press(const QString& action);

 signals:
  void viewChanged();

 private:
  std::shared_ptr<MoveCenter> center_;
};

class OwnStorageSheetAdapter : public QObject {
  Q_OBJECT
  Q_PROPERTY(QVariantMap view READ view NOTIFY viewChanged)

 public:
  // `openHelp` opens the bucket guide in the browser.
  OwnStorageSheetAdapter(std::unique_ptr<OwnStorageSheetModel> model,
                         std::function<void()> openHelp, std::function<void()> close,
                         QObject* parent = nullptr);
  QVariantMap view() const;
  OwnStorageSheetModel& model() { return *model_; }

  Q_INVOKABLE void setField(const QString& name, const QString& text);
  Q_INVOKABLE void connectBucket();
  Q_INVOKABLE void close();
  Q_INVOKABLE void openHelp();

 signals:
  void viewChanged();

 private:
  std::unique_ptr<OwnStorageSheetModel> model_;
  std::function<void()> openHelp_;
  std::function<void()> close_;
};

}  // namespace brevanto
