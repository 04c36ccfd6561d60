/*
 * Both calls first make one blocking request over the session bus through askFileManager. When no
 * normal reply comes back, they open a folder by its URL instead, so a missing service costs the
 * item's selection but still brings up a folder.
 */
#include "Brevanto/panel/FileManager.h"

#include <QDBusConnection>
#include <QDBusMessage>
#include <QDesktopServices>
#include <QStringList>
#include <QUrl>
#include <filesystem>

namespace brevanto::panel {

namespace {

bool askFileManager(const char* method, const std::string& path) {
  QDBusMessage call = QDBusMessage::createMethodCall(
      QStringLiteral("org.freedesktop.FileManager1"),
      QStringLiteral("/org/freedesktop/FileManager1"),
      QStringLiteral("org.freedesktop.FileManager1"), QString::fromLatin1(method));
  // The service's methods take a list of URIs and a startup id, and the id is left empty here.
  call << QStringList{QUrl::fromLocalFile(QString::fromStdString(path)).toString()} << QString();
  const QDBusMessage answer = QDBusConnection::sessionBus().call(call, QDBus::Block, 2000);
  // An absent service or a timeout yields an error message rather than a reply, which sends the
  // caller to its fallback.
  return answer.type() == QDBusMessage::ReplyMessage;
}

void openWithDesktop(const std::string& folder) {
  QDesktopServices::openUrl(QUrl::fromLocalFile(QString::fromStdString(folder)));
}

}  // namespace

void showFolderInFileManager(const std::string& folder) {
  if (!askFileManager("ShowFolders", folder)) openWithDesktop(folder);
}

void showItemInFileManager(const std::string& item) {
  if (!askFileManager("ShowItems", item))
    openWithDesktop(std::filesystem::path(item).parent_path().string());
}

}  // namespace brevanto::panel
