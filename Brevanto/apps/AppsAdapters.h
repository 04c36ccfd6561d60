// The Qt faces of the offload sheet and the bring-back panel: each hands QML one map `view`
// of what it shows, rebuilt from its plain model, and takes its presses. Main thread.
#pragma once

#include <QObject>
#include <QVariantMap>
#include <functional>
#include <memory>

#include "Brevanto/apps/OffloadSheetModel.h"
#include "DriveCore/common/Bytes.h"

namespace brevanto {

class AppsCenter;

class OffloadSheetAdapter : public QObject {
  Q_OBJECT
  Q_PROPERTY(QVariantMap view READ view CONSTANT)

 public:
  // `close` clears the presenter's flag; `go` starts the offload.
  OffloadSheetAdapter(OffloadSheetModel model, std::function<void()> close, std::function<void()> go,
                      QObject* parent = nullptr);
  QVariantMap view() const;
  Q_INVOKABLE void cancel();
  Q_INVOKABLE void confirm();

 private:
  OffloadSheetModel model_;
  std::function<void()> close_;
  std::function<void()> go_;
};

class BringBackAdapter : public QObject {
  Q_OBJECT
  Q_PROPERTY(QVariantMap view READ view NOTIFY viewChanged)

 public:
  explicit BringBackAdapter(std::shared_ptr<AppsCenter> center, QObject* parent = nullptr);
  QVariantMap view() const;
  // The centre changed.
  void refresh() { emit viewChanged(); }
  Q_INVOKABLE void dismiss();

 signals:
  void viewChanged();

 private:
  std::shared_ptr<AppsCenter> center_;
};

// The stand-in's icon: the app's menu icon with a cloud on a white disc in its lower right
// corner, 512 pixels square, as PNG; nothing when no icon of the app is found. Main thread.
std::optional<drive::Bytes> badgedIcon(const std::string& app);

}  // namespace brevanto
