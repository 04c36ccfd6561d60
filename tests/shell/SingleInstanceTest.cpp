#include <gtest/gtest.h>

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
