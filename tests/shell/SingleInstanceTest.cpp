#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <QEventLoop>
#include <QTimer>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <thread>

#include "Brevanto/shell/SingleInstance.h"
#include "shell/HandOff.h"
#include "support/TempDir.h"

using brevanto::SingleInstance;

namespace {

// The first instance records what a second launch, run from another thread, hands over.
bool handOffWhileServing(const std::string& path, std::vector<std::string> arguments,
                         QStringList* received) {
  SingleInstance first(path);
  EXPECT_TRUE(first.listen());
  QObject::connect(&first, &SingleInstance::launched,
                   [&](const QStringList& args) { *received = args; });
  return testing_shell::handOffWhileServing(path, std::move(arguments));
}

TEST(SingleInstanceTest, SecondLaunchHandsItsUrlToTheFirst) {
  testing_support::TempDir dir;
  QStringList received;
  EXPECT_TRUE(handOffWhileServing(dir.file("run/app.socket"),
                                  {"/usr/bin/Brevanto", "dodadoruder://settings"}, &received));
  EXPECT_EQ(received, (QStringList{"/usr/bin/Brevanto", "dodadoruder://settings"}));
}

// A running app busy past the time a launch waits to connect (starting, or on a loaded machine)
// still takes the launch: given up on, the launch would start a second app beside it.
TEST(SingleInstanceTest, ABusyRunningAppStillTakesTheLaunch) {
  testing_support::TempDir dir;
  const std::string path = dir.file("run/app.socket");
  SingleInstance first(path);
  ASSERT_TRUE(first.listen());
  QStringList received;
  QObject::connect(&first, &SingleInstance::launched,
                   [&](const QStringList& args) { received = args; });
  EXPECT_TRUE(
      testing_shell::handOffWhileServing(path, {"app", "--x"}, std::chrono::seconds(3), 1000));
  EXPECT_EQ(received, (QStringList{"app", "--x"}));
}

TEST(SingleInstanceTest, NoRunningAppMeansNoHandOffAndAStaleSocketIsReplaced) {
  testing_support::TempDir dir;
  const std::string path = dir.file("run/app.socket");
  EXPECT_FALSE(SingleInstance(path).handOff({"app"}, 500));
  {
    SingleInstance crashed(path);
    ASSERT_TRUE(crashed.listen());
  }  // QLocalServer removes its file on close; leave one behind as a crash would
  std::filesystem::create_directories(dir.file("run"));
  { std::ofstream(path) << ""; }
  SingleInstance next(path);
  EXPECT_TRUE(next.listen());
}

TEST(SingleInstanceTest, ASecondListenerYieldsToTheRunningApp) {
  testing_support::TempDir dir;
  const std::string path = dir.file("run/app.socket");
  SingleInstance first(path);
  ASSERT_TRUE(first.listen());
  EXPECT_FALSE(SingleInstance(path).listen());
  // The socket's folder is private.
  EXPECT_EQ(std::filesystem::status(dir.file("run")).permissions() & std::filesystem::perms::all,
            std::filesystem::perms::owner_all);
}

// A local process that connects and never sends: each would hold a descriptor of the app for
// as long as it runs.
TEST(SingleInstanceTest, SilentConnectionsAreCappedAndDroppedWhenIdle) {
  testing_support::TempDir dir;
  const std::string path = dir.file("run/app.socket");
  SingleInstance first(path, nullptr, std::chrono::milliseconds(300));
  ASSERT_TRUE(first.listen());
  const auto connectSilently = [&] {
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::snprintf(address.sun_path, sizeof address.sun_path, "%s", path.c_str());
    EXPECT_EQ(::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    return fd;
  };
  // Whether the app has closed its end (without waiting).
  const auto closedByApp = [](int fd) {
    char byte;
    return ::recv(fd, &byte, 1, MSG_DONTWAIT) == 0;
  };
  const auto serveFor = [](std::chrono::milliseconds time) {
    QEventLoop loop;
    QTimer::singleShot(time, &loop, &QEventLoop::quit);
    loop.exec();
  };

  std::vector<int> silent;
  for (int i = 0; i < SingleInstance::maxConnections + 4; ++i) silent.push_back(connectSilently());
  serveFor(std::chrono::milliseconds(100));
  int closed = 0;
  for (int fd : silent) closed += closedByApp(fd);
  EXPECT_EQ(closed, 4);

  serveFor(std::chrono::milliseconds(500));
  for (int fd : silent) {
    EXPECT_TRUE(closedByApp(fd));
    ::close(fd);
  }
  // With the silent ones gone, a launch hands over as ever.
  QStringList received;
  QObject::connect(&first, &SingleInstance::launched,
                   [&](const QStringList& args) { received = args; });
  EXPECT_TRUE(testing_shell::handOffWhileServing(path, {"/usr/bin/Brevanto", "--x"}));
  EXPECT_EQ(received, (QStringList{"/usr/bin/Brevanto", "--x"}));
}

}  // namespace
