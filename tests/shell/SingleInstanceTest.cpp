#include <gtest/gtest.h>

#include <QEventLoop>
#include <QTimer>
#include <filesystem>
#include <fstream>
#include <future>
#include <thread>

#include "Brevanto/shell/SingleInstance.h"
#include "support/TempDir.h"

using brevanto::SingleInstance;

namespace {

// Runs `handOff` from another thread (as a second process would) while this thread serves.
bool handOffWhileServing(const std::string& path, std::vector<std::string> arguments,
                         QStringList* received) {
  SingleInstance first(path);
  EXPECT_TRUE(first.listen());
  QEventLoop loop;
  QObject::connect(&first, &SingleInstance::launched, &loop,
                   [&](const QStringList& args) { *received = args; });
  auto second =
      std::async(std::launch::async, [&] { return SingleInstance(path).handOff(arguments); });
  // A guard against a hang, not a wait for timing: the loop ends when the hand-off returns.
  QTimer poll;
  QObject::connect(&poll, &QTimer::timeout, &loop, [&] {
    if (second.wait_for(std::chrono::seconds(0)) == std::future_status::ready) loop.quit();
  });
  poll.start(5);
  QTimer::singleShot(20000, &loop, &QEventLoop::quit);
  loop.exec();
  return second.get();
}

TEST(SingleInstanceTest, SecondLaunchHandsItsUrlToTheFirst) {
  testing_support::TempDir dir;
  QStringList received;
  EXPECT_TRUE(handOffWhileServing(dir.file("run/app.socket"),
                                  {"/usr/bin/Brevanto", "dodadoruder://settings"}, &received));
  EXPECT_EQ(received, (QStringList{"/usr/bin/Brevanto", "dodadoruder://settings"}));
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

}  // namespace
