// The built app, run as a user would run it: set a test drive up and mount it through the
// FUSE program, keep a file through the mount, eject, and remove the drive; every command run
// ends with 0 when it did what was asked and 1 when it did not. Each run gets a home of its own
// and the file backend of secrets.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <spawn.h>
#include <sys/wait.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>

#include "Brevanto/manager/DriveManager.h"
#include "Brevanto/manager/LaunchOptions.h"
#include "Brevanto/manager/MountTable.h"
#include "DriveCore/common/SecretBytes.h"
#include "DriveCore/config/DriveIdentity.h"
#include "DriveCore/engine/DriveStatus.h"
#include "DriveCore/platform/SecretStore.h"
#include "DriveCore/platform/Siblings.h"
#include "DriveCore/stores/BlobStore.h"
#include "DriveCore/stores/s3/S3Config.h"
#include "support/CatalogRows.h"
#include "support/FakeAccountServer.h"
#include "support/FakeS3Server.h"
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

// The line a run ended with: its last line, without the newline.
std::string lastLine(const std::string& out) {
  std::string text = out;
  if (!text.empty() && text.back() == '\n') text.pop_back();
  return text.substr(text.rfind('\n') == std::string::npos ? 0 : text.rfind('\n') + 1);
}

// One command run of the table: what happens before it, its arguments, the exit status and the
// last line it prints (or that line's beginning).
struct CommandRow {
  std::function<void()> before;
  std::vector<std::string> arguments;
  int status;
  std::string line;
  bool beginning = false;
};

class AppBinary : public testing::Test {
 protected:
  // Runs the app with `arguments`; standard output and error go to files, so a mount
  // program that stays behind cannot hold the test up.
  AppRun app(const std::vector<std::string>& arguments) {
    std::vector<std::string> env = {"HOME=" + home_.path(), "BREVANTO_SECRET_STORE=file",
                                    "PATH=/usr/bin:/bin"};
    env.insert(env.end(), extraEnv_.begin(), extraEnv_.end());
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
  // Runs the app and expects `status` and nothing on standard error.
  AppRun expectRun(const std::vector<std::string>& arguments, int status) {
    AppRun run = app(arguments);
    EXPECT_EQ(run.status, status) << testing::PrintToString(arguments) << "\n" << run.out;
    EXPECT_EQ(run.err, "") << testing::PrintToString(arguments);
    return run;
  }
  AppRun expectQuiet(const std::vector<std::string>& arguments) { return expectRun(arguments, 0); }
  fs::path home() const { return home_.path(); }
  fs::path stateDir() const { return home() / ".local/share/com.orvane.drive/drive"; }

  void TearDown() override {
    if (busy_ >= 0) ::close(busy_);
    // Never leave a mount behind in a temporary home.
    for (const char* name : {"Brevanto Drive", "Brevanto Drive 2", "Brevanto Drive 3"})
      if (fs::exists(home() / name)) app({"--unmount"});
  }

  // Runs the rows in order; each ends with its status and line, and prints nothing on standard
  // error.
  void runTable(const std::vector<CommandRow>& rows);

  // A drive set up the way the app sets one up, without the app: its keys in the file backend
  // the app reads.
  void setUpDrive(const drive::DriveConfig::Backend& backend,
                  const std::optional<drive::S3Credentials>& credentials) {
    brevanto::DriveManagerEnvironment environment{drive::Places(home())};
    environment.secrets = secrets();
    environment.processes = std::make_shared<brevanto::SystemProcesses>();
    environment.mounts = std::make_shared<brevanto::ProcMountTable>();
    brevanto::DriveManager(std::move(environment))
        .setUpDrive("Work", backend, credentials, std::nullopt);
  }
  std::shared_ptr<const drive::SecretStore> secrets() const {
    return drive::DriveIdentity::secretStore(drive::DriveIdentity::SecretBackend::file,
                                             drive::Places(home()));
  }
  void removeDrive() {
    fs::remove_all(stateDir());
    fs::remove_all(home() / ".local/share/com.orvane.drive/secrets");
  }

  TempDir home_;
  TempDir output_;
  std::vector<std::string> extraEnv_;
  int busy_ = -1;  // a folder of the mount held open, so that it cannot be ejected
};

void AppBinary::runTable(const std::vector<CommandRow>& rows) {
  for (const CommandRow& row : rows) {
    if (row.before) row.before();
    const AppRun run = expectRun(row.arguments, row.status);
    const std::string line = lastLine(run.out);
    if (row.beginning)
      EXPECT_EQ(line.rfind(row.line, 0), 0u) << testing::PrintToString(row.arguments) << line;
    else
      EXPECT_EQ(line, row.line) << testing::PrintToString(row.arguments);
  }
}

TEST_F(AppBinary, CommandRunsWithoutADriveEndWithOneUnlessTheyNeedNone) {
  const std::string folder = (home() / "Brevanto Drive" / "Projects").string();
  const std::string nowhere = (home() / "nowhere" / "x.png").string();
  std::vector<CommandRow> rows = {
      {nullptr, {"--exit-after-mount"}, 1, ""},
      {nullptr, {"--forget-test-drive"}, 1, "no drive is set up"},
      {nullptr, {"--sweep-storage"}, 1, "no drive is set up"},
      {nullptr, {"--storage-report"}, 1, "no drive is set up"},
      {nullptr, {"--check-storage"}, 1, "this drive is not stored in a bucket"},
      {nullptr, {"--move-to-account", "--dry"}, 1, "no drive is set up"},
      {nullptr, {"--keep", folder}, 1, "That is not on the drive."},
      {nullptr, {"--unkeep", folder}, 1, "That is not on the drive."},
      // Nowhere to save the setting.
      {nullptr, {"--upload-speed", "12"}, 1, "upload speed: As fast as possible"},
      {nullptr, {"--render", "menu-icons", nowhere}, 1, "rendered menu-icons"},
      {nullptr, {"--render", "menu-icons", home_.file("icons.png")}, 0, "rendered menu-icons"},
  };
  // A drop with no drive adds nothing.
  rows.push_back({nullptr, {"--tray-drop", "a.txt"}, 1,
                  "not added: The drive is not in the file manager."});
  // The model probes ask nothing when there is nothing to ask about: an item that is not there
  // gives the features' empty answers and the timing line, then why nothing was asked, and
  // they did not do what was asked.
  rows.push_back({nullptr, {"--suggest-look", "folder"}, 0, "to tidy: []"});
  for (const std::vector<std::string>& arguments :
       std::vector<std::vector<std::string>>{{"--suggest-name", "a.txt"},
                                             {"--suggest-folder", "folder"},
                                             {"--suggest-tidy", "folder"},
                                             {"--suggest-place", "a.txt"}})
    rows.push_back({nullptr, arguments, 1, "nothing asked: ", true});
  rows.push_back({nullptr, {"--whats", "a.txt"}, 1, "[", true});
  // The disk map needs no drive; a kind the free-up does not know frees nothing.
  rows.push_back({nullptr, {"--disk-map"}, 0, "sum of categories ", true});
  rows.push_back({nullptr, {"--free-up", "caches"}, 1,
                  "--free-up takes only: derivedData, nodeModules, packageCaches, deviceSupport, homebrew"});
  // The search's probes run, but without a drive (or a model) they cannot do what was asked.
  rows.push_back({nullptr, {"--understand", "pdfs"}, 1, "rules: PDFs"});
  rows.push_back({nullptr, {"--inside-try", "folder"}, 1, "read: 0 files"});
  rows.push_back({nullptr, {"--picture-look", nowhere}, 1, "[", true});
  rows.push_back({nullptr, {"--rule", "pdfs go to Papers"}, 1, "[", true});

  runTable(rows);
  EXPECT_FALSE(fs::exists(stateDir() / "config.json"));
}

TEST_F(AppBinary, CommandRunsOnADriveEndWithZeroWhenTheyDidWhatWasAskedAndOneWhenNot) {
  if (::access("/dev/fuse", R_OK | W_OK) != 0) GTEST_SKIP() << "no /dev/fuse here";
  testing_support::FakeS3Server bucket;
  testing_support::FakeAccountServer account;
  extraEnv_ = {"BREVANTO_SERVICE_SITE=" + account.site()};
  const fs::path mount = home() / "Brevanto Drive";
  const std::string folder = (mount / "Projects").string();

  // A drive in a local folder store, not mounted, whose catalog names one of two contents.
  const auto sweepableDrive = [&] {
    removeDrive();
    setUpDrive(drive::DriveConfig::Local{"store"}, std::nullopt);
    auto rows = testing_support::CatalogRows::withRoot();
    rows.items[10] = testing_support::fileRow(10, 2, "a.txt", "kept");
    testing_support::writeCatalog((stateDir() / "catalog.sqlite").string(), rows);
    const auto store = drive::DriveConfig::load(stateDir()).makeStore(stateDir(), secrets());
    store->put("c/6b657074/0", drive::bytesOf("12345"));
    store->put("c/dead/0", drive::bytesOf("123"));
    store->put("c/dead/1", drive::bytesOf("1234"));
  };
  // A drive in the fake bucket; what the move copies needs only to be there, not to open.
  const auto bucketDrive = [&] {
    removeDrive();
    setUpDrive(drive::S3Config{bucket.address(), "us-east-1", bucket.bucket(), "drive", true},
               drive::S3Credentials{testing_support::FakeS3Server::accessKey,
                                    drive::SecretString(testing_support::FakeS3Server::secretKey)});
    bucket.putObject("drive/catalog/head", "sealed head");
    bucket.putObject("drive/c/ab/0", "sealed chunk");
  };

  std::vector<CommandRow> rows = {
      // A test drive, mounted through the FUSE program.
      {nullptr, {"--create-test-drive", "--exit-after-mount"}, 0, "mounted at " + mount.string()},
      {nullptr, {"--exit-after-mount"}, 0, "mounted at " + mount.string()},
      // An option without its value: that command never ran.
      {nullptr, {"--exit-after-mount", "--keep"}, 1, "mounted at " + mount.string()},
      {nullptr, {"--upload-speed", "12"}, 0, "upload speed: 12 Mbit/s"},
      {[&] { fs::create_directory(folder); }, {"--keep", folder}, 0, "keeping " + folder},
      {nullptr, {"--unkeep", folder}, 0, "no longer keeping " + folder},
      {nullptr, {"--keep", home_.file("elsewhere")}, 1, "That is not on the drive."},
      {nullptr, {"--storage-report"}, 0, "not referred to by the catalog: ", true},
      {nullptr, {"--forget-test-drive"}, 1, "refused: the drive still has 1 item(s) in it"},
      {[&] { busy_ = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC); },
       {"--unmount"},
       1,
       "unmount failed: ",
       true},
      {[&] {
         ::close(busy_);
         busy_ = -1;
         fs::remove(folder);
       },
       {"--unmount"},
       0,
       "unmounted"},
      // A render mounts the drive for its picture and leaves it as it found it.
      {nullptr, {"--render", "what-is-this", home_.file("panel.png")}, 0, "rendered what-is-this"},
      {[&] { EXPECT_FALSE(brevanto::ProcMountTable().isDriveMounted(mount)) << "--render left it mounted"; },
       {"--forget-test-drive"},
       0,
       "test drive removed"},

      // Sweeping and listing a drive's storage.
      {sweepableDrive, {"--sweep-storage"}, 0, "removed 1 contents (2 objects, 7 bytes)"},
      {nullptr, {"--sweep-storage"}, 0, "nothing to remove"},
      {[&] {
         drive::DriveStatus status;
         status.pending = 1;
         std::ofstream(stateDir() / "status.json") << status.encode();
       },
       {"--sweep-storage"},
       1,
       "refused: files are still uploading"},
      {nullptr, {"--storage-report"}, 0, "not referred to by the catalog: 0 contents, 0 bytes"},
      {[&] { fs::remove(stateDir() / "catalog.sqlite"); },
       {"--storage-report"},
       1,
       "could not read the storage: ",
       true},

      // A drive in a bucket, and the account it moves to.
      {bucketDrive,
       {"--check-storage"},
       0,
       "storage ok: writes, reads, and refuses out-of-date changes"},
      {nullptr,
       {"--move-to-account", "--dry"},
       1,
       "not signed in: sign in to the account the drive should move to"},
      {[&] { secrets()->set("account-session", drive::secretBytesOf("session-token")); },
       {"--move-to-account", "--dry"},
       0,
       "dry run: nothing was copied or changed"},
      {nullptr,
       {"--move-to-account"},
       0,
       "copied and checked. The drive still uses its bucket; nothing was switched."},
      // The head is not sealed with the drive's key: the copy does not open.
      {nullptr, {"--move-to-account", "--finish"}, 1, "stopped: ", true},
      {[&] { account.setQuota(1); },
       {"--move-to-account", "--dry"},
       1,
       "refused: the drive (",
       true},
      {[&] { bucket.setHonoursConditions(false); },
       {"--check-storage"},
       1,
       "storage check failed: ",
       true},
  };
  runTable(rows);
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
  // More bytes a second than the setting holds: no cap, not a limit that wrapped round.
  EXPECT_EQ(expectQuiet({"--upload-speed", "18446744073710"}).out,
            "upload speed: As fast as possible\n");
  EXPECT_EQ(expectQuiet({"--upload-speed", "18446744073709"}).out,
            "upload speed: 18446744073709 Mbit/s\n");
  EXPECT_EQ(expectRun({"--keep", (home() / "Brevanto Drive" / "mine.txt").string()}, 1).out,
            "That is not on the drive.\n");

  // A folder made through the mount is an item of the drive; the empty trash is not.
  fs::create_directory(mount / "Projects");
  EXPECT_EQ(expectRun({"--forget-test-drive"}, 1).out,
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
  EXPECT_EQ(expectRun({"--forget-test-drive"}, 1).out, "no drive is set up\n");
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
  EXPECT_NE(run.out.find("Eject it:"), std::string::npos) << run.out;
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

TEST_F(AppBinary, TheReadmeCommandEndsWithOneAndSaysWhyWhenNoDriveIsMounted) {
  // No Secret Service, and the file backend not chosen: no drive is set up.
  const AppRun run =
      spawn("/bin/bash", {std::string(BREVANTO_SOURCE_DIR) + "/scripts/run.sh"},
            {"HOME=" + home_.path(), "BREVANTO_BUILD_DIR=" + std::string(BREVANTO_BINARY_DIR),
             "PATH=" + std::string(std::getenv("PATH") ? std::getenv("PATH") : "")});
  EXPECT_EQ(run.status, 1) << run.out << run.err;
  EXPECT_NE(run.out.find("test drive not created: "), std::string::npos) << run.out;
  EXPECT_EQ(run.out.find("Eject it:"), std::string::npos) << run.out;
  EXPECT_NE(run.err.find("The drive is not mounted; the lines above say why.\n"), std::string::npos)
      << run.err;
}

TEST_F(AppBinary, WithoutASecretServiceNothingIsSetUpAndTheMessageSaysWhy) {
  // No session bus and no display: the Secret Service cannot be reached, and the file
  // backend is not chosen for the user.
  const AppRun run = spawn(std::string(BREVANTO_BINARY_DIR) + "/Brevanto/Brevanto",
                           {"--create-test-drive", "--exit-after-mount"},
                           {"HOME=" + home_.path(), "PATH=/usr/bin:/bin"});
  EXPECT_EQ(run.status, 1);
  EXPECT_EQ(run.err, "");
  EXPECT_EQ(run.out.rfind("test drive not created: the keyring could not be used (", 0), 0u)
      << run.out;
  EXPECT_NE(run.out.find("choose the file backend with BREVANTO_SECRET_STORE=file.\n"),
            std::string::npos)
      << run.out;
  EXPECT_FALSE(fs::exists(stateDir() / "config.json"));
  EXPECT_FALSE(fs::exists(home() / ".local/share/com.orvane.drive/secrets"));
}

// --help and --version answer without a display or a drive and leave nothing behind; an
// option no one takes is refused with 2, before anything starts.
TEST_F(AppBinary, HelpVersionAndAnUnknownOptionAnswerBeforeAnythingStarts) {
  const std::string app = std::string(BREVANTO_BINARY_DIR) + "/Brevanto/Brevanto";
  const std::string mountelle = std::string(BREVANTO_BINARY_DIR) + "/FileSystemExtension/mountelle";
  const std::vector<std::string> env = {"HOME=" + home_.path(), "PATH=/usr/bin:/bin"};
  AppRun run = spawn(app, {"--help"}, env);
  EXPECT_EQ(run.status, 0);
  EXPECT_EQ(run.out, brevanto::helpText());
  EXPECT_EQ(run.err, "");
  run = spawn(app, {"--unmount", "--version"}, env);
  EXPECT_EQ(run.status, 0);
  EXPECT_EQ(run.out, "Brevanto " BREVANTO_VERSION "\n");
  run = spawn(app, {"--unmuont"}, env);
  EXPECT_EQ(run.status, 2);
  EXPECT_EQ(run.out, "");
  EXPECT_EQ(
      run.err,
      "Brevanto: unknown option --unmuont\nTry 'Brevanto --help' for the options it takes.\n");
  EXPECT_TRUE(fs::is_empty(home())) << "a launch that only answered wrote into the home";

  run = spawn(mountelle, {"--help"}, env);
  EXPECT_EQ(run.status, 0);
  EXPECT_EQ(run.out.rfind("Usage: mountelle STATE-DIR MOUNT-POINT\n", 0), 0u) << run.out;
  EXPECT_NE(run.out.find("\n  --version "), std::string::npos) << run.out;
  run = spawn(mountelle, {"--version"}, env);
  EXPECT_EQ(run.out, "mountelle " BREVANTO_VERSION "\n");
  for (const std::vector<std::string>& refused :
       std::vector<std::vector<std::string>>{{"--bogus", "a", "b"}, {"a"}, {}}) {
    run = spawn(mountelle, refused, env);
    EXPECT_EQ(run.status, 2) << testing::PrintToString(refused);
    EXPECT_EQ(run.out, "");
    EXPECT_NE(run.err.find("Try 'mountelle --help'."), std::string::npos) << run.err;
  }
}

// glimmark answers as the other two do, and refuses what it cannot do with a sentence: a command
// or option it does not take with 2, a path the file manager would never give with 1.
TEST_F(AppBinary, TheFileManagersCommandAnswersAndRefusesAsTheOthersDo) {
  const std::string glimmark = std::string(BREVANTO_BINARY_DIR) + "/FinderExtension/glimmark";
  const std::vector<std::string> env = {"HOME=" + home_.path(), "PATH=/usr/bin:/bin"};
  AppRun run = spawn(glimmark, {"--help"}, env);
  EXPECT_EQ(run.status, 0);
  EXPECT_EQ(run.out.rfind("Usage: glimmark badge PATH...\n", 0), 0u) << run.out;
  EXPECT_EQ(run.err, "");
  run = spawn(glimmark, {"menu", "/x", "--version"}, env);
  EXPECT_EQ(run.status, 0);
  EXPECT_EQ(run.out, "glimmark " BREVANTO_VERSION "\n");
  const struct {
    std::vector<std::string> arguments;
    int status;
    std::string err;
  } refused[] = {
      {{}, 2, "Usage: glimmark COMMAND PATH...\nTry 'glimmark --help'.\n"},
      {{"menu"}, 2, "Usage: glimmark COMMAND PATH...\nTry 'glimmark --help'.\n"},
      {{"frob", "/x"}, 2, "glimmark: unknown command frob\nTry 'glimmark --help'.\n"},
      {{"menu", "--all", "/x"}, 2, "glimmark: unknown option --all\nTry 'glimmark --help'.\n"},
      {{"open", "print", "/x"}, 2, "Usage: glimmark COMMAND PATH...\nTry 'glimmark --help'.\n"},
      {{"menu", "/x", "notes.txt"},
       1,
       "glimmark: notes.txt is not an absolute path: name the item by its full path.\n"},
      {{"badge", ""}, 1, "glimmark:  is not an absolute path: name the item by its full path.\n"},
      {{"keep", "./a"},
       1,
       "glimmark: ./a is not an absolute path: name the item by its full path.\n"},
      {{"open", "share", "a"},
       1,
       "glimmark: a is not an absolute path: name the item by its full path.\n"},
      {{"unkeep", home_.file("elsewhere")},
       1,
       "glimmark: not an item of a mounted drive: " + home_.file("elsewhere") + "\n"},
  };
  for (const auto& c : refused) {
    run = spawn(glimmark, c.arguments, env);
    EXPECT_EQ(run.status, c.status) << testing::PrintToString(c.arguments);
    EXPECT_EQ(run.out, "") << testing::PrintToString(c.arguments);
    EXPECT_EQ(run.err, c.err) << testing::PrintToString(c.arguments);
  }
}

// An ordinary start that has no window to open says why in one line on standard error and ends
// with 1, where Qt would abort: no display named, one that does not answer, a Wayland display
// that is not there, a platform Qt does not have.
TEST_F(AppBinary, AStartThatCannotOpenAWindowSaysWhyInOneLineAndEndsWithOne) {
  const std::string app = std::string(BREVANTO_BINARY_DIR) + "/Brevanto/Brevanto";
  const fs::path runtime = home() / "run";
  fs::create_directory(runtime);
  fs::permissions(runtime, fs::perms::owner_all);
  const struct {
    std::vector<std::string> env;
    std::string line;
  } starts[] = {
      {{},
       "Brevanto: cannot open a window: no display is named (neither DISPLAY nor WAYLAND_DISPLAY "
       "is set); its commands need none (Brevanto --help)"},
      // A display number no X server of this machine takes.
      {{"DISPLAY=:4097"}, "Brevanto: cannot open a window: could not connect to display :4097"},
      {{"QT_QPA_PLATFORM=wayland", "WAYLAND_DISPLAY=" + home_.file("nowhere")},
       "Brevanto: cannot open a window: failed to create wl_display (No such file or directory)"},
      {{"QT_QPA_PLATFORM=nosuch"},
       "Brevanto: cannot open a window: Qt has no platform named \"nosuch\""},
  };
  for (const auto& start : starts) {
    std::vector<std::string> env = {"HOME=" + home_.path(), "BREVANTO_SECRET_STORE=file",
                                    "XDG_RUNTIME_DIR=" + runtime.string(), "PATH=/usr/bin:/bin"};
    env.insert(env.end(), start.env.begin(), start.env.end());
    for (const char* name : {"ASAN_OPTIONS", "UBSAN_OPTIONS"})
      if (const char* value = std::getenv(name)) env.push_back(std::string(name) + "=" + value);
    const AppRun run = spawn(app, {}, env);
    EXPECT_EQ(run.status, 1) << testing::PrintToString(start.env) << run.err;
    EXPECT_EQ(run.out, "") << testing::PrintToString(start.env);
    EXPECT_EQ(run.err, start.line + "\n") << testing::PrintToString(start.env);
  }
}

// In the build folder the app finds its mount program, root helper and page files beside it.
TEST_F(AppBinary, TheBuildFolderHoldsWhatTheAppFindsBesideIt) {
  const fs::path app = fs::path(BREVANTO_BINARY_DIR) / "Brevanto/Brevanto";
  for (const auto which :
       {drive::Sibling::mountProgram, drive::Sibling::adminHelper, drive::Sibling::sharePages}) {
    const fs::path sibling = drive::siblingPath(which, app);
    EXPECT_TRUE(fs::exists(sibling)) << sibling;
  }
  EXPECT_TRUE(fs::exists(drive::siblingPath(drive::Sibling::sharePages, app) / "index.html"));
  EXPECT_EQ(::access(drive::siblingPath(drive::Sibling::adminHelper, app).c_str(), X_OK), 0);
}

}  // namespace
