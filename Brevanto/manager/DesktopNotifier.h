// The notices on Linux: freedesktop notifications (org.freedesktop.Notifications) over the
// session bus. Each notice carries the default action, so a click comes back with its
// identifier; a later notice with the same identifier replaces the earlier one on screen.
// Without a session bus or a notification service nothing is shown. Main thread only (the
// answers and clicks arrive through the Qt event loop).
#pragma once

#include <QDBusConnection>
#include <QObject>
#include <functional>
#include <map>
#include <optional>
#include <string>

#include "Brevanto/manager/Notifier.h"

namespace brevanto {

class DesktopNotifier : public QObject, public Notifier {
  Q_OBJECT

 public:
  static constexpr const char* service = "org.freedesktop.Notifications";
  static constexpr const char* path = "/org/freedesktop/Notifications";

  // `appName` names the sender in the notification centre.
  DesktopNotifier(QDBusConnection connection, std::string appName);

  // Whether a notification server owns the service's name on that bus: Linux asks no one's
  // permission, so notifications are on exactly then. Blocks on the bus for at most a second;
  // any thread. False without a bus.
  static bool serverPresent(const QDBusConnection& connection);

  // Sends Notify and returns at once; the service's id arrives later.
  void show(const Notice& notice) override;

  // The service's id of the notice on screen for that identifier, once the service answered.
  std::optional<uint> shownID(const std::string& identifier) const;

  // Called with the notice's identifier when the user clicks it.
  std::function<void(const std::string& identifier)> onClick;

 private slots:
  void actionInvoked(uint id, const QString& action);
  void notificationClosed(uint id, uint reason);

 private:
  QDBusConnection connection_;
  std::string appName_;
  // The service's id of the notice shown last for each identifier, which the next one of the
  // same identifier replaces.
  std::map<std::string, uint> shown_;
};

}  // namespace brevanto
