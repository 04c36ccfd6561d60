// A drive on a local folder store in a temporary home, mounted by the built mountelle program,
// for tests that run ordinary programs against the mount. The file secret backend holds the
// drive's key. Unmounts with fusermount3 and waits for the program to let go of the state
// directory when it goes. One test thread.
#pragma once

#include <gtest/gtest.h>

#include <cstdlib>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "tests/support/TempDir.h"

namespace volume_test {

struct CommandResult {
  int status = -1;     // exit status; 128 + signal when killed
  std::string output;  // standard output and error together
};

// Runs argv (looked up in PATH) with a 30 s bound and collects its output.
CommandResult runCommand(const std::vector<std::string>& argv);
// Runs a shell script with `cd` to `folder` first.
CommandResult runShell(const std::string& folder, const std::string& script);

class MountedDrive {
 public:
  // Creates the drive (config.json, master key) but does not mount it. `prepareHome` runs
  // first, on the empty home (a test mounts a file system of its own at its data folder).
  explicit MountedDrive(const std::function<void(const std::string& home)>& prepareHome = {});
  ~MountedDrive();

  // Whether FUSE can be used here; when not, `why` says so.
  static bool fuseAvailable(std::string* why);
  // How many mounts sit exactly at `mountPoint` (more than one: mounted over a stale one).
  static int mountsAt(const std::string& mountPoint);

  CommandResult mount();
  // The same under a limit of `files` open descriptors, soft and hard, as `ulimit -n` sets it.
  CommandResult mountWithFileLimit(int files);
  // fusermount3 -u, then waits until the program has ended. Whether the unmount succeeded.
  bool unmount();
  // After the program was killed: takes its dead mount away (lazily).
  void dropDeadMount();
  // The pid of the running file-system process (the holder of the state directory's lock),
  // or 0.
  int daemonPid() const;
  // Waits (bounded) until no process holds the state directory's lock.
  bool waitUntilReleased() const;

  const std::string& mountPoint() const { return mountPoint_; }
  const std::string& stateDir() const { return stateDir_; }
  std::string storeFolder() const { return stateDir_ + "/store"; }
  static std::string programPath();

 private:
  testing_support::TempDir home_;
  std::string stateDir_;
  std::string mountPoint_;
  bool mounted_ = false;
};

}  // namespace volume_test

// In a test's SetUp: CI runs as root with /dev/fuse, so there a missing FUSE fails the test;
// elsewhere it is skipped.
#define REQUIRE_FUSE_OR_SKIP()                                 \
  do {                                                         \
    std::string why_;                                          \
    if (!::volume_test::MountedDrive::fuseAvailable(&why_)) {  \
      const char* ci_ = std::getenv("CI");                     \
      if (ci_ != nullptr && std::string(ci_) == "true")        \
        FAIL() << "FUSE is needed in CI: " << why_;            \
      GTEST_SKIP() << "no real mount possible here: " << why_; \
    }                                                          \
  } while (false)

namespace volume_test {

// A test with one such drive: SetUp makes it (or skips where no mount is possible); mount()
// and sh() fail the test with the program's or the script's output.
class MountedDriveTest : public ::testing::Test {
 protected:
  void SetUp() override {
    REQUIRE_FUSE_OR_SKIP();
    drive = std::make_unique<MountedDrive>();
  }

  void mount() {
    CommandResult result = drive->mount();
    ASSERT_EQ(result.status, 0) << result.output;
  }

  // Runs a script in the mount point; fails the test with its output when it fails.
  std::string sh(const std::string& script) {
    CommandResult result = runShell(drive->mountPoint(), script);
    EXPECT_EQ(result.status, 0) << script << "\n" << result.output;
    return result.output;
  }

  std::unique_ptr<MountedDrive> drive;
};

}  // namespace volume_test
