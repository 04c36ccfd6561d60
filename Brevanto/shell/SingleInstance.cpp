#include "Brevanto/shell/SingleInstance.h"

#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QDataStream>
#include <QLocalServer>
#include <QLocalSocket>
#include <QTimer>
#include <algorithm>
#include <cstdlib>
#include <filesystem>

#include "DriveCore/platform/Places.h"

namespace brevanto {

namespace {

constexpr quint32 kMagic = 0x42524556;  // "BREV"

// The folder exists, is ours, is not a link and only we may enter it.
bool privateFolder(const std::filesystem::path& folder) {
  std::error_code error;
  std::filesystem::create_directories(folder, error);
  struct stat info {};
  if (lstat(folder.c_str(), &info) != 0 || !S_ISDIR(info.st_mode) || info.st_uid != getuid())
    return false;
  if ((info.st_mode & 077) != 0 && chmod(folder.c_str(), 0700) != 0) return false;
  return true;
}

bool peerIsUs(QLocalSocket& socket) {
  struct ucred cred {};
  socklen_t size = sizeof cred;
  const int fd = static_cast<int>(socket.socketDescriptor());
  return fd >= 0 && getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &cred, &size) == 0 &&
         cred.uid == getuid();
}

}  // namespace

std::string SingleInstance::defaultSocketPath() {
  const char* runtime = std::getenv("XDG_RUNTIME_DIR");
  if (runtime != nullptr && runtime[0] == '/')
    return (std::filesystem::path(runtime) / drive::Places::appFolderName / "app.socket").string();
  return (drive::Places::fromEnvironment().appData() / "app.socket").string();
}

SingleInstance::SingleInstance(std::string socketPath, QObject* parent,
                               std::chrono::milliseconds idleLimit)
    : QObject(parent), path_(std::move(socketPath)), idleLimit_(idleLimit) {}

SingleInstance::~SingleInstance() = default;

bool SingleInstance::handOff(const std::vector<std::string>& arguments, int timeoutMs) {
  QLocalSocket socket;
  socket.connectToServer(QString::fromStdString(path_));
  if (!socket.waitForConnected(timeoutMs) || !peerIsUs(socket)) return false;
  QStringList list;
  for (const auto& argument : arguments) list << QString::fromStdString(argument);
  QByteArray message;
  QDataStream out(&message, QIODevice::WriteOnly);
  out << kMagic << list;
  socket.write(message);
  if (!socket.waitForBytesWritten(timeoutMs)) return false;
  // The app that took the connection is alive, only busy (starting, or on a loaded machine):
  // giving up on it soon would start a second app beside it.
  const int answerMs = std::max(timeoutMs, answerLimitMs);
  while (socket.bytesAvailable() < 1)
    if (!socket.waitForReadyRead(answerMs)) return false;
  return socket.read(1) == "1";
}

bool SingleInstance::listen() {
  const std::filesystem::path path(path_);
  if (!privateFolder(path.parent_path())) return false;
  server_ = std::make_unique<QLocalServer>();
  server_->setSocketOptions(QLocalServer::UserAccessOption);
  connect(server_.get(), &QLocalServer::newConnection, this, &SingleInstance::accept);
  // Qt binds a private socket and renames it over the path, which would silently take the
  // place of a live app: ask first. A socket file that nobody answers on was left by a crash.
  QLocalSocket probe;
  probe.connectToServer(QString::fromStdString(path_));
  if (probe.waitForConnected(1000)) return false;
  QLocalServer::removeServer(QString::fromStdString(path_));
  return server_->listen(QString::fromStdString(path_));
}

void SingleInstance::accept() {
  while (QLocalSocket* socket = server_->nextPendingConnection()) {
    connect(socket, &QLocalSocket::disconnected, socket, &QObject::deleteLater);
    // Connections that never send would hold a descriptor each for as long as the app runs.
    if (!peerIsUs(*socket) || connections_ >= maxConnections) {
      socket->abort();
      socket->deleteLater();
      continue;
    }
    ++connections_;
    connect(socket, &QObject::destroyed, this, [this] { --connections_; });
    QTimer::singleShot(idleLimit_, socket, [socket] {
      socket->abort();
      socket->deleteLater();
    });
    connect(socket, &QLocalSocket::readyRead, this, [this, socket] {
      QDataStream in(socket);
      in.startTransaction();
      quint32 magic = 0;
      QStringList arguments;
      in >> magic >> arguments;
      if (!in.commitTransaction()) {
        // Not all there yet; a client that sends too much or garbage is dropped.
        if (socket->bytesAvailable() > (1 << 20)) {
          socket->abort();
          socket->deleteLater();
        }
        return;
      }
      if (magic != kMagic) {
        socket->abort();
        socket->deleteLater();
        return;
      }
      socket->write("1");
      socket->flush();
      emit launched(arguments);
    });
  }
}

}  // namespace brevanto
