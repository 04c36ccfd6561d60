// "--tray-drop" through the built app: a test drive of its own home, mounted by the app.
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>

#include "tests/tray/TrayFixture.h"
#include "tests/volume/MountedDrive.h"

namespace {

using namespace tray_test;

// A status of -1 stands for a program that did not start or was ended by a signal, which keeps
// both apart from a real exit code.
struct AppRun {
  int status = -1;
  std::string out;
};

// Every call of app() is a separate process, so what one run leaves for the next has to lie in the
// shared home.
class TrayDropCommandTest : public ::testing::Test {
 protected:
  void SetUp() override { REQUIRE_FUSE_OR_SKIP(); }

  void TearDown() override {
    // The mount lies inside home, so it has to go while that directory still exists; members are
    // destroyed only after TearDown. GoogleTest also calls this after a skip or a failed
    // assertion.
    app({"--unmount"});
  }

  AppRun app(std::vector<std::string> arguments) {
    // The child gets this list instead of the test's own environment, so HOME leads to the
    // temporary directory and the caller's settings stay out.
    std::vector<std::string> env = {"HOME=" + home.path(), "BREVANTO_SECRET_STORE=file",
                                    "PATH=/usr/bin:/bin"};
    // Sanitizer options are passed on, so an instrumented build behaves the same in the child.
    for (const char* name : {"ASAN_OPTIONS", "UBSAN_OPTIONS"})
      if (const char* value = std::getenv(name)) env.push_back(std::string(name) + "=" + value);
    std::vector<char*> envp;
    for (auto& e : env) envp.push_back(e.data());
    envp.push_back(nullptr);
    const std::string binary = std::string(BREVANTO_BINARY_DIR) + "/Brevanto/Brevanto";
    // The program path goes in before pointers are taken, because inserting can move the strings.
    // The same holds for env: neither vector may change until the spawn.
    arguments.insert(arguments.begin(), binary);
    std::vector<char*> argv;
    for (auto& a : arguments) argv.push_back(a.data());
    argv.push_back(nullptr);
    const std::string outFile = output.file("out");
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // Output goes to a file, not a pipe, so a long output cannot block the child while the parent
    // waits. O_TRUNC drops the previous run's text.
    posix_spawn_file_actions_addopen(&actions, 1, outFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    // Makes home the working directory, so a bare "Report.pdf" on the command line is found there.
    posix_spawn_file_actions_addchdir_np(&actions, home.path().c_str());
    AppRun run;
    pid_t pid;
    if (posix_spawn(&pid, binary.c_str(), &actions, nullptr, argv.data(), envp.data()) == 0) {
      int status = 0;
      waitpid(pid, &status, 0);
      run.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }
    posix_spawn_file_actions_destroy(&actions);
    run.out = readFile(outFile);
    return run;
  }

  // Drops one final newline, then cuts after the last one left: "a\nb\n" gives "b". Text without a
  // newline comes back whole.
  static std::string lastLine(std::string out) {
    if (!out.empty() && out.back() == '\n') out.pop_back();
    const auto at = out.rfind('\n');
    return at == std::string::npos ? out : out.substr(at + 1);
  }

  testing_support::TempDir home;
  testing_support::TempDir output;
};

TEST_F(TrayDropCommandTest, CopiesAFileIntoTheDriveAsTheTrayDoes) {
  const fs::path mount = fs::path(home.path()) / "Brevanto Drive";
  // Nothing set up: the tray's own refusal.
  writeFile(fs::path(home.path()) / "Report.pdf", "report");
  AppRun refused = app({"--tray-drop", "Report.pdf"});
  EXPECT_EQ(refused.status, 1);
  EXPECT_EQ(lastLine(refused.out), "not added: The drive is not in the file manager.");

  // ASSERT ends the test here on failure, since all later steps need the drive.
  ASSERT_EQ(app({"--create-test-drive", "--exit-after-mount"}).status, 0);
  struct Case {
    std::vector<std::string> arguments;
    std::string line;
    fs::path copy;
  };
  // The order matters: the first case takes the name Report.pdf, so the second gets Report 2.pdf.
  // In the third, --into-new wins over --into.
  for (const auto& item : std::vector<Case>{
           {{"--tray-drop", "Report.pdf"}, "added to " + mount.string(), mount / "Report.pdf"},
           {{"--tray-drop", "Report.pdf"}, "added to " + mount.string(), mount / "Report 2.pdf"},
           {{"--into-new", "--tray-drop", "Report.pdf", "--into", "Papers"},
            "added to " + (mount / "New Folder").string(), mount / "New Folder/Report.pdf"},
       }) {
    const AppRun run = app(item.arguments);
    EXPECT_EQ(run.status, 0) << run.out;
    EXPECT_EQ(lastLine(run.out), item.line);
    EXPECT_EQ(readFile(item.copy), "report");
  }
  const AppRun missing = app({"--tray-drop", "Report.pdf", "--into", "Papers"});
  EXPECT_EQ(missing.status, 1);
  EXPECT_TRUE(lastLine(missing.out).starts_with("not added: ")) << missing.out;
  // Neither the earlier --into nor this one may create the folder it names.
  EXPECT_FALSE(fs::exists(mount / "Papers"));
}

}  // namespace
