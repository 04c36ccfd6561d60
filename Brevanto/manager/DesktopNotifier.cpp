/*
 * Posts notices over D-Bus and ties the ids the service hands out to the caller's own identifiers.
 * show() sends the call, and its asynchronous answer stores the id in shown_. The two signal slots
 * search that map by id: a click is passed to onClick under the identifier, a close drops the
 * entry. serverPresent() stands apart, using no state of the object.
 */
#include "Brevanto/manager/DesktopNotifier.h"

#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>
#include <QStringList>
#include <QVariantMap>

namespace brevanto {

DesktopNotifier::DesktopNotifier(QDBusConnection connection, std::string appName)
    : connection_(std::move(connection)), appName_(std::move(appName)) {
  if (!connection_.isConnected()) return;
  // The slots are matched by their signature text at run time, so changing their parameters means
  // changing these strings too.
  connection_.connect(service, path, service, "ActionInvoked", this,
                      SLOT(actionInvoked(uint, QString)));
  connection_.connect(service, path, service, "NotificationClosed", this,
                      SLOT(notificationClosed(uint, uint)));
}

void DesktopNotifier::show(const Notice& notice) {
  if (!connection_.isConnected()) return;
  const auto found = shown_.find(notice.identifier);
  // 0 asks for a new notice. If "sync" was answered with id 7, the next "sync" sends 7, or 0 once
  // 7 has closed.
  const uint replaces = found == shown_.end() ? 0 : found->second;
  QDBusMessage call = QDBusMessage::createMethodCall(service, path, service, "Notify");
  QVariantMap hints;
  // Lets the desktop show the app's name and icon from its desktop entry.
  hints.insert("desktop-entry", QString("com.orvane.drive"));
  call << QString::fromStdString(appName_) << replaces << QString()
       << QString::fromStdString(notice.title) << QString::fromStdString(notice.body.value_or(""))
       << QStringList{"default", ""} << hints << -1;
  auto* watcher = new QDBusPendingCallWatcher(connection_.asyncCall(call), this);
  // The identifier is copied because the notice may be gone when the answer comes. With this as
  // context, no answer reaches a destroyed notifier.
  connect(watcher, &QDBusPendingCallWatcher::finished, this,
          [this, identifier = notice.identifier](QDBusPendingCallWatcher* done) {
            const QDBusPendingReply<uint> reply = *done;
            // A service that refused or is missing shows nothing; there is nothing to retry.
            if (reply.isValid()) shown_[identifier] = reply.value();
            done->deleteLater();
          });
}

std::optional<uint> DesktopNotifier::shownID(const std::string& identifier) const {
  const auto found = shown_.find(identifier);
  if (found == shown_.end()) return std::nullopt;
  return found->second;
}

void DesktopNotifier::actionInvoked(uint id, const QString& action) {
  if (action != "default" || !onClick) return;
  for (const auto& [identifier, shown] : shown_)
    if (shown == id) {
      onClick(identifier);
      return;
    }
}

// The signal also comes for other programs' notices; an id not in the map changes nothing.
void DesktopNotifier::notificationClosed(uint id, uint) {
  for (auto it = shown_.begin(); it != shown_.end(); ++it)
    if (it->second == id) {
      shown_.erase(it);
      return;
    }
}

bool DesktopNotifier::serverPresent(const QDBusConnection& connection) {
  if (!connection.isConnected()) return false;
  QDBusMessage ask = QDBusMessage::createMethodCall(
      QStringLiteral("org.freedesktop.DBus"), QStringLiteral("/org/freedesktop/DBus"),
      QStringLiteral("org.freedesktop.DBus"), QStringLiteral("NameHasOwner"));
  ask << QString::fromLatin1(service);
  // An error or a timeout comes back as another message type and so counts as absent.
  const QDBusMessage answer = connection.call(ask, QDBus::Block, 1000);
  return answer.type() == QDBusMessage::ReplyMessage && !answer.arguments().isEmpty() &&
         answer.arguments().at(0).toBool();
}

}  // namespace brevanto
