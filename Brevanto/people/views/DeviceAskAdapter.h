// The QML face of a new computer's ask for the drive's key (DeviceAskView.qml): the step's
// box, and the two ways on, which its owner decides (first-run set-up: ask again, or the
// recovery code). Main thread only.
#pragma once

#include <QObject>
#include <QVariantMap>
#include <functional>
#include <string>

namespace brevanto {

class DeviceAskModel;

class DeviceAskAdapter : public QObject {
  Q_OBJECT
  Q_PROPERTY(QVariantMap view READ view NOTIFY changed)

 public:
  struct Around {
    // "Ask Again" and "Try Again".
    std::function<void()> again;
    // "Use my recovery code instead".
    std::function<void()> useCode;
    std::string appDisplayName = "Brevanto";
  };
  // `model` must outlive the adapter.
  DeviceAskAdapter(const DeviceAskModel& model, Around around, QObject* parent = nullptr);

  QVariantMap view() const;
  // After the model's step changed.
  void refresh() { emit changed(); }

  Q_INVOKABLE void again();
  Q_INVOKABLE void useCode();

 signals:
  void changed();

 private:
  const DeviceAskModel& model_;
  Around around_;
};

}  // namespace brevanto
