// The device-approval panel: a frameless, transparent 520 x 420 window on top, under the
// pointer, shown without taking the keyboard from what the person is doing (it takes it when
// clicked), hosting DeviceChrome.qml over the device centre; and the allow view's QML face.
// Wayland compositors may place the window themselves and may refuse to keep it on top.
// Main thread only.
#pragma once

#include <QObject>
#include <QVariantMap>
#include <functional>
#include <memory>
#include <string>

class QQmlEngine;
class QQuickView;

namespace brevanto {

class DeviceCenter;

class DeviceAllowAdapter : public QObject {
  Q_OBJECT
  Q_PROPERTY(QVariantMap view READ view NOTIFY changed)

 public:
  // `center` must outlive the adapter; `close` takes the panel away (none in pictures).
  DeviceAllowAdapter(DeviceCenter& center, std::function<void()> close, QObject* parent = nullptr);

  QVariantMap view() const;
  // After the centre changed on its own.
  void refresh() { emit changed(); }

  Q_INVOKABLE void type(const QString& text);
  Q_INVOKABLE void allow();
  // "Don’t Allow": refuses the ask on screen and closes the panel.
  Q_INVOKABLE void refuse();
  // "Done" and "OK".
  Q_INVOKABLE void done();

 signals:
  void changed();

 private:
  DeviceCenter& center_;
  std::function<void()> close_;
};

class DevicePanel : public QObject {
  Q_OBJECT

 public:
  // `engine` and `center` must outlive the panel.
  DevicePanel(QQmlEngine& engine, DeviceCenter& center, QObject* parent = nullptr);
  ~DevicePanel() override;

  void show();
  void close();
  DeviceAllowAdapter& adapter() { return adapter_; }

 private:
  QQmlEngine& engine_;
  DeviceCenter& center_;
  DeviceAllowAdapter adapter_;
  std::unique_ptr<QQuickView> window_;
};

}  // namespace brevanto
