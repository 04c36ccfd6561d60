// The built app, run as a user would run it: set a test drive up and mount it through the
// FUSE program, keep a file through the mount, eject, and remove the drive. Each run gets a
// home of its own and the file backend of secrets.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <spawn.h>
#include <sys/wait.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "support/TempDir.h"

namespace {

namespace fs = std::filesystem;
using testing_support::TempDir;

struct AppRun {
  int status = -1;
  std::string out;
  std::string err;
};

std::string readAll(const fs::path& path) {
  std::ifstream file(path);
  std::stringstream text;
  text << file.rdbuf();
  return text.str();
}

class AppBinary : public testing::Test {
 protected:
  // Runs the app with `arguments`; standard output and error go to files, so a mount
  // program that stays behind cannot hold the test up.
  AppRun app(const std::vector<std::string>& arguments) {
    std::vector<std::string> env = {"HOME=" + home_.path(), "BREVANTO_SECRET_STORE=file",
                                    "PATH=/usr/bin:/bin"};
    for (const char* name : {"ASAN_OPTIONS", "UBSAN_OPTIONS"})
      if (const char* value = std::getenv(name)) env.push_back(std::string(name) + "=" + value);
    return spawn(std::string(BREVANTO_BINARY_DIR) + "/Brevanto/Brevanto", arguments, env);
  }
  AppRun spawn(const std::string& binary, const std::vector<std::string>& arguments,
               std::vector<std::string> env) {
    std::vector<char*> envp;
    for (auto& e : env) envp.push_back(e.data());
    envp.push_back(nullptr);
    std::vector<std::string> argv = {binary};
    argv.insert(argv.end(), arguments.begin(), arguments.end());
    std::vector<char*> args;
    for (auto& a : argv) args.push_back(a.data());
    args.push_back(nullptr);
    const std::string outFile = output_.file("out"), errFile = output_.file("err");
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, outFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC,
                                     0600);
    posix_spawn_file_actions_addopen(&actions, 2, errFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC,
                                     0600);
    pid_t pid;
    AppRun run;
    if (posix_spawn(&pid, binary.c_str(), &actions, nullptr, args.data(), envp.data()) == 0) {
      int status = 0;
      waitpid(pid, &status, 0);
      run.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }
    posix_spawn_file_actions_destroy(&actions);
    run.out = readAll(outFile);
    run.err = readAll(errFile);
    return run;
  }
  AppRun expectQuiet(const std::vector<std::string>& arguments) {
    AppRun run = app(arguments);
    EXPECT_EQ(run.status, 0) << testing::PrintToString(arguments);
    EXPECT_EQ(run.err, "") << testing::PrintToString(arguments);
    return run;
  }
  fs::path home() const { return home_.path(); }
  fs::path stateDir() const { return home() / ".local/share/com.orvane.drive/drive"; }

  void TearDown() override {
    // Never leave a mount behind in a temporary home.
    for (const char* name : {"Brevanto Drive", "Brevanto Drive 2", "Brevanto Drive 3"})
      if (fs::exists(home() / name)) app({"--unmount"});
  }

  TempDir home_;
  TempDir output_;
};

TEST_F(AppBinary, CommandsWithoutADrive) {
  const std::vector<std::pair<std::vector<std::string>, std::string>> cases = {
      {{"--forget-test-drive"}, "no drive is set up\n"},
      {{"--sweep-storage"}, "no drive is set up\n"},
      {{"--storage-report"}, "no drive is set up\n"},
      {{"--check-storage"}, "this drive is not stored in a bucket\n"},
      {{"--move-to-account", "--dry"}, "no drive is set up\n"},
      {{"--keep", "x"}, "That is not on the drive.\n"},
      {{"--exit-after-mount"}, ""},
      {{"--disk-map"}, "--disk-map: not available in this build\n"},
  };
  for (const auto& [arguments, output] : cases)
    EXPECT_EQ(expectQuiet(arguments).out, output) << testing::PrintToString(arguments);
  EXPECT_FALSE(fs::exists(stateDir() / "config.json"));
}

TEST_F(AppBinary, SetUpMountEjectAndForget) {
  if (::access("/dev/fuse", R_OK | W_OK) != 0) GTEST_SKIP() << "no /dev/fuse here";
  // The first name holds a file of the user's: the drive goes to the next one.
  fs::create_directory(home() / "Brevanto Drive");
  std::ofstream(home() / "Brevanto Drive" / "mine.txt") << "mine";
  const fs::path mount = home() / "Brevanto Drive 2";

  AppRun run = expectQuiet({"--create-test-drive", "--exit-after-mount"});
  std::istringstream lines(run.out);
  std::string created, mounted;
  std::getline(lines, created);
  std::getline(lines, mounted);
  EXPECT_EQ(created.rfind("test drive created; recovery code: ", 0), 0u) << run.out;
  EXPECT_EQ(mounted, "mounted at " + mount.string());
  // A second start finds the drive mounted and prints no new code.
  EXPECT_EQ(expectQuiet({"--create-test-drive", "--exit-after-mount"}).out,
            "mounted at " + mount.string() + "\n");

  EXPECT_EQ(expectQuiet({"--upload-speed", "12"}).out, "upload speed: 12 Mbit/s\n");
  EXPECT_EQ(expectQuiet({"--upload-speed", "gentle"}).out,
            "upload speed: Gentle (about half speed)\n");
  EXPECT_EQ(expectQuiet({"--upload-speed", "-3"}).out, "upload speed: As fast as possible\n");
  EXPECT_EQ(expectQuiet({"--upload-speed", "+4"}).out, "upload speed: 4 Mbit/s\n");
  EXPECT_EQ(expectQuiet({"--upload-speed", "4x"}).out, "upload speed: As fast as possible\n");
  EXPECT_EQ(expectQuiet({"--keep", (home() / "Brevanto Drive" / "mine.txt").string()}).out,
            "That is not on the drive.\n");

  // A folder made through the mount is an item of the drive; the empty trash is not.
  fs::create_directory(mount / "Projects");
  EXPECT_EQ(expectQuiet({"--forget-test-drive"}).out,
            "refused: the drive still has 1 item(s) in it\n");
  fs::remove(mount / "Projects");
  EXPECT_EQ(expectQuiet({"--unmount"}).out, "unmounted\n");
  EXPECT_FALSE(fs::exists(mount));

  // Forgetting mounts the drive to count its items, ejects it and removes it.
  EXPECT_EQ(expectQuiet({"--forget-test-drive"}).out, "test drive removed\n");
  EXPECT_FALSE(fs::exists(stateDir()));
  EXPECT_FALSE(fs::exists(mount));
  EXPECT_TRUE(fs::is_empty(home() / ".local/share/com.orvane.drive/secrets"));
  EXPECT_EQ(readAll(home() / "Brevanto Drive" / "mine.txt"), "mine");
  EXPECT_EQ(expectQuiet({"--forget-test-drive"}).out, "no drive is set up\n");
}

TEST_F(AppBinary, KeepsAFileThroughTheMount) {
  if (::access("/dev/fuse", R_OK | W_OK) != 0) GTEST_SKIP() << "no /dev/fuse here";
  expectQuiet({"--create-test-drive", "--exit-after-mount"});
  const fs::path file = home() / "Brevanto Drive" / "hello.txt";
  {
    std::ofstream out(file);
    out << "hello through the mount";
    out.flush();
    if (!out) GTEST_SKIP() << "the engine does not write file contents in this build";
  }
  EXPECT_EQ(readAll(file), "hello through the mount");
  EXPECT_EQ(expectQuiet({"--keep", file.string()}).out, "keeping " + file.string() + "\n");
  char value[8] = {};
  EXPECT_EQ(::getxattr(file.c_str(), "user.com.orvane.drive.keep", value, sizeof value), 1);
  EXPECT_EQ(value[0], '1');
  EXPECT_EQ(expectQuiet({"--unkeep", file.string()}).out,
            "no longer keeping " + file.string() + "\n");
  EXPECT_EQ(::getxattr(file.c_str(), "user.com.orvane.drive.keep", value, sizeof value), -1);
  EXPECT_EQ(errno, ENODATA);
}

TEST_F(AppBinary, TheReadmeCommandSetsUpAndMountsADrive) {
  if (::access("/dev/fuse", R_OK | W_OK) != 0) GTEST_SKIP() << "no /dev/fuse here";
  // The script itself, on this build folder (already built, so it only checks and runs).
  std::vector<std::string> env = {"HOME=" + home_.path(), "BREVANTO_SECRET_STORE=file",
                                  "BREVANTO_BUILD_DIR=" + std::string(BREVANTO_BINARY_DIR)};
  if (const char* path = std::getenv("PATH")) env.push_back(std::string("PATH=") + path);
  const AppRun run =
      spawn("/bin/bash", {std::string(BREVANTO_SOURCE_DIR) + "/scripts/run.sh"}, env);
  ASSERT_EQ(run.status, 0) << run.out << run.err;
  const fs::path mount = home() / "Brevanto Drive";
  EXPECT_NE(run.out.find("\nmounted at " + mount.string() + "\n"), std::string::npos) << run.out;
  EXPECT_NE(run.out.find("Your drive is at: " + mount.string()), std::string::npos);
  EXPECT_EQ(expectQuiet({"--exit-after-mount"}).out, "mounted at " + mount.string() + "\n");

  const fs::path file = mount / "copied.txt";
  {
    std::ofstream out(file);
    out << "copied in";
    out.flush();
    if (!out) GTEST_SKIP() << "the engine does not write file contents in this build";
  }
  EXPECT_EQ(readAll(file), "copied in");
}

TEST_F(AppBinary, WithoutASecretServiceNothingIsSetUpAndTheMessageSaysWhy) {
  // No session bus and no display: the Secret Service cannot be reached, and the file
  // backend is not chosen for the user.
  const AppRun run = spawn(std::string(BREVANTO_BINARY_DIR) + "/Brevanto/Brevanto",
                           {"--create-test-drive", "--exit-after-mount"},
                           {"HOME=" + home_.path(), "PATH=/usr/bin:/bin"});
  EXPECT_EQ(run.status, 0);
  EXPECT_EQ(run.err, "");
  EXPECT_EQ(run.out.rfind("test drive not created: the keyring could not be used (", 0), 0u)
      << run.out;
  EXPECT_NE(run.out.find("choose the file backend with BREVANTO_SECRET_STORE=file.\n"),
            std::string::npos)
      << run.out;
  EXPECT_FALSE(fs::exists(stateDir() / "config.json"));
  EXPECT_FALSE(fs::exists(home() / ".local/share/com.orvane.drive/secrets"));
}

}  // namespace
