// The QML face of the signed-in devices list and of its sign-out sheet: the rows as the list
// shows them (`view`), and the row buttons and the sheet's answers forwarded to the port.
// Loads and sign-outs the model finishes later call refresh(). Main thread only.
#pragma once

#include <QObject>
#include <QString>
#include <QVariantMap>
#include <chrono>
#include <functional>
#include <string>

namespace brevanto {

class SignedInDevicesPort;

class SignedInDevicesAdapter : public QObject {
  Q_OBJECT
  Q_PROPERTY(QVariantMap view READ view NOTIFY changed)

 public:
  using Clock = std::function<std::chrono::system_clock::time_point()>;

  // `now` dates the "Last used" texts (commandRunNow in a render); `locale` is an ICU locale
  // id, empty for the user's. `port` must outlive the adapter.
  SignedInDevicesAdapter(SignedInDevicesPort& port, Clock now, std::string locale = {},
                         QObject* parent = nullptr);

  QVariantMap view() const;

  // The view came on screen: the list is asked for again.
  Q_INVOKABLE void appeared();
  // A row's "Sign Out…": the sheet comes up for that device.
  Q_INVOKABLE void askToSignOut(const QString& id);
  // The sheet's answer for the device it shows.
  Q_INVOKABLE void answer(bool signOut);
  Q_INVOKABLE void refresh() { emit changed(); }

 signals:
  void changed();

 private:
  SignedInDevicesPort& port_;
  Clock now_;
  std::string locale_;
};

}  // namespace brevanto
