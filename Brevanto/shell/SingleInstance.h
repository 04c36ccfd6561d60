// One running app per user: the first normal launch listens on a user-private local socket;
// a later launch hands its launch arguments (and so its URLs) to it and exits. The socket lies
// in a 0700 folder of the user's, and a peer of another user is refused. A launch hands over
// at once, so at most a few connections are served at a time and one that has not handed
// over within a few seconds is dropped. Main thread only.
#pragma once

#include <QObject>
#include <QStringList>
#include <chrono>
#include <memory>
#include <string>
#include <vector>

class QLocalServer;

namespace brevanto {

class SingleInstance : public QObject {
  Q_OBJECT

 public:
  // <runtime dir>/com.orvane.drive/app.socket when $XDG_RUNTIME_DIR is set and absolute,
  // else <app data>/app.socket.
  static std::string defaultSocketPath();

  // At most this many later launches are served at once; more are dropped at once.
  static constexpr int maxConnections = 8;

  // `idleLimit`: how long a connection may take to hand over before it is dropped.
  explicit SingleInstance(std::string socketPath, QObject* parent = nullptr,
                          std::chrono::milliseconds idleLimit = std::chrono::seconds(5));
  ~SingleInstance() override;

  // Gives `arguments` to the running instance; true once it confirmed them. False when none
  // runs (nothing took the connection or the bytes within `timeoutMs`), or when the one that
  // took them did not answer within answerLimitMs. Blocks the calling thread meanwhile.
  bool handOff(const std::vector<std::string>& arguments, int timeoutMs = 3000);
  static constexpr int answerLimitMs = 30000;
  // Starts taking later launches' arguments; false when the socket cannot be made or another
  // instance answers on it (that one then is the running app).
  bool listen();

 signals:
  // Arguments of a later launch, the program path first.
  void launched(const QStringList& arguments);

 private:
  void accept();

  std::string path_;
  std::chrono::milliseconds idleLimit_;
  int connections_ = 0;  // being served
  std::unique_ptr<QLocalServer> server_;
};

}  // namespace brevanto
