// Offloading into a real mounted drive (a local folder store) and putting back.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <map>
#include <thread>

#include "DriveCore/platform/CancellationToken.h"
#include "DriveCore/space/SpaceCleaner.h"
#include "space/SpaceTestKit.h"
#include "tests/volume/MountedDrive.h"

using drive::OffloadRecord;
using drive::SpaceCleaner;
using drive::SpaceCleanError;
using drive::SpaceItem;
using space_test::exists;
using space_test::readFile;
using space_test::writeFile;

namespace {

// Keys are paths relative to root, so two trees in different places compare equal when names and
// bytes match. An empty file still gets an entry with an empty string; folders and links get none,
// because symlink_status looks at the link itself.
std::map<std::string, std::string> contents(const std::string& root) {
  std::map<std::string, std::string> files;
  for (const auto& entry : std::filesystem::recursive_directory_iterator(root))
    if (std::filesystem::is_regular_file(std::filesystem::symlink_status(entry.path())))
      files[std::filesystem::relative(entry.path(), root).string()] = readFile(entry.path());
  return files;
}

// Tests place originals below home, the folder that holds the mount point, and expect the copy at
// the same relative path under "From This Computer" in the drive.
class OffloadTest : public volume_test::MountedDriveTest {
 protected:
  void SetUp() override {
    MountedDriveTest::SetUp();
    // A skip in the base SetUp ends only that function, so without this check mount() would still
    // run for a skipped test.
    if (IsSkipped()) return;
    mount();
    home = std::filesystem::path(drive->mountPoint()).parent_path().string();
  }
  // Each call names the same journal file, so a cleaner built later from fresh options reads what
  // an earlier one, even one in a killed process, wrote down.
  drive::SpaceCleanOptions options() const {
    auto made = drive::SpaceCleanOptions::make(home, drive->mountPoint(), home + "/data/moves.json");
    made.pollInterval = 0.1;
    return made;
  }
  // Keeps one entry per report in the order they arrive, so a stage reported twice or skipped
  // breaks the comparison in the test.
  std::vector<std::string> stagesOf(SpaceCleaner& cleaner, const SpaceItem& item, const std::string& group) {
    std::vector<std::string> stages;
    cleaner.offload(item, group, [&](const OffloadRecord& record) { stages.push_back(drive::rawValue(record.stage)); });
    return stages;
  }
  // Runs an offload in a child process and kills it with SIGKILL once `stop` holds.
  void offloadKilledWhen(const SpaceItem& item, const std::function<bool()>& stop, bool neverStored) {
    const pid_t child = ::fork();
    // The child holds a copy of the whole test process. It swallows exceptions and leaves through
    // _exit, so that it never returns into the test runner or runs the fixture's teardown on the
    // drive the parent still uses.
    if (child == 0) {
      auto made = options();
      if (neverStored) made.isStored = [](const std::string&) { return false; };
      try {
        SpaceCleaner(made).offload(item, "oldProjects");
      } catch (...) {
      }
      ::_exit(0);
    }
    // The limit keeps a condition that never comes true from hanging the test. The kill and the
    // wait follow either way, so no child outlives this call.
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (!stop() && std::chrono::steady_clock::now() < until) std::this_thread::sleep_for(std::chrono::milliseconds(2));
    ::kill(child, SIGKILL);
    int status = 0;
    ::waitpid(child, &status, 0);
    // A child that finished first exits with status 0, which is not a signal. The assertion leaves
    // only this helper, so callers check the journal themselves afterwards.
    ASSERT_TRUE(WIFSIGNALED(status)) << "the offload ended before it was stopped";
  }

  std::string home;
};

TEST_F(OffloadTest, CopiesWaitsForTheDriveLeavesALinkAndPutsBackWhatItTook) {
  writeFile(home + "/Projects/old/README", "read me");
  writeFile(home + "/Projects/old/src/main.c", std::string(300'000, 'c'));
  writeFile(home + "/Projects/old/empty", "");
  const auto before = contents(home + "/Projects/old");
  SpaceCleaner cleaner(options());
  // The item claims 0 bytes, so the sizes expected in the journal below have to come from the
  // files themselves.
  const SpaceItem item{home + "/Projects/old", "old", 0};
  EXPECT_EQ(stagesOf(cleaner, item, "oldProjects"), (std::vector<std::string>{"copying", "uploading", "done"}));

  const std::string destination = drive->mountPoint() + "/From This Computer/Projects/old";
  EXPECT_EQ(std::filesystem::read_symlink(item.path), destination);
  EXPECT_EQ(contents(destination), before);
  EXPECT_TRUE(SpaceCleaner::driveSaysStored(destination + "/src/main.c"));
  // A second cleaner has no memory of the run, so this record must have come from the journal on
  // disk.
  const auto journal = SpaceCleaner(options()).journal();
  ASSERT_EQ(journal.size(), 1u);
  EXPECT_EQ(journal[0].stage, OffloadRecord::Stage::done);
  EXPECT_EQ(journal[0].files, 3);
  // 7 bytes of README, 300,000 of main.c and 0 of the empty file, which still counts as one of the
  // 3 files.
  EXPECT_EQ(journal[0].bytes, 300'007u);
  EXPECT_TRUE(journal[0].linked);

  cleaner.putBack(journal[0]);
  // Checked before the contents, since listing a folder through a link would show the same files
  // even if nothing had been put back.
  EXPECT_FALSE(std::filesystem::is_symlink(item.path));
  EXPECT_EQ(contents(item.path), before);
  EXPECT_FALSE(exists(destination));
  EXPECT_TRUE(SpaceCleaner(options()).journal().empty());
}

TEST_F(OffloadTest, AKilledCopyIsMadeAgainAndAKilledWaitIsResumedWithoutASecondCopy) {
  const std::string big = home + "/Videos/raw/take.mov";
  // 64 MiB, so that the copy lasts long enough to be caught after its first bytes and before its
  // end.
  writeFile(big, std::string(64 << 20, 'v'));
  const SpaceItem item{home + "/Videos/raw", "raw", 0};
  const std::string destination = drive->mountPoint() + "/From This Computer/Videos/raw";
  const std::string hidden = drive->mountPoint() + "/From This Computer/Videos/.offloading-raw";
  offloadKilledWhen(item, [&] {
    // The error code form is needed because the hidden file does not exist on the first polls, and
    // the plain call would throw.
    std::error_code error;
    const auto size = std::filesystem::file_size(hidden + "/take.mov", error);
    return !error && size > 0;
  }, false);
  ASSERT_EQ(SpaceCleaner(options()).journal().at(0).stage, OffloadRecord::Stage::copying);
  // The half-made copy exists under the hidden name only; the final name stays free.
  EXPECT_FALSE(exists(destination));

  // Killed again while it waits for the drive: the copy is there and stays the only one.
  offloadKilledWhen(item, [&] {
    // The child's records live in another process, so every poll builds a new cleaner and reads
    // the journal file.
    const auto journal = SpaceCleaner(options()).journal();
    return !journal.empty() && journal[0].stage == OffloadRecord::Stage::uploading;
  }, true);
  EXPECT_FALSE(exists(hidden));
  ASSERT_TRUE(exists(destination));

  SpaceCleaner cleaner(options());
  // No "copying" is reported: the finished copy from the killed run is taken over and only the
  // last step is left.
  EXPECT_EQ(stagesOf(cleaner, item, "oldProjects"), std::vector<std::string>{"done"});
  EXPECT_EQ(readFile(destination + "/take.mov").size(), std::size_t(64 << 20));
  std::vector<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator(drive->mountPoint() + "/From This Computer/Videos"))
    names.push_back(entry.path().filename());
  // Neither the hidden folder nor a second copy under another name may remain beside "raw".
  EXPECT_EQ(names, std::vector<std::string>{"raw"});
  EXPECT_EQ(cleaner.journal().size(), 1u);
}

TEST_F(OffloadTest, AnOriginalChangedWhileTheDriveUploadsLeavesBoth) {
  writeFile(home + "/Documents/big/a.bin", "first");
  auto made = options();
  bool changed = false;
  made.isStored = [&](const std::string& path) {
    // The drive is first asked once the copy exists, so this edit falls between copying and
    // removing the original. Answering false keeps the wait going; later calls ask the real drive.
    if (!changed) {
      changed = true;
      writeFile(home + "/Documents/big/a.bin", "second!");
      return false;
    }
    return SpaceCleaner::driveSaysStored(path);
  };
  SpaceCleaner cleaner(made);
  const SpaceItem item{home + "/Documents/big", "big", 0};
  try {
    cleaner.offload(item, "largeFolders");
    FAIL() << "the move went on";
  } catch (const SpaceCleanError& error) {
    EXPECT_EQ(error.description(),
              "big changed while it was being moved. The original was left alone; the copy stays in the drive.");
  }
  EXPECT_EQ(readFile(home + "/Documents/big/a.bin"), "second!");
  EXPECT_EQ(readFile(drive->mountPoint() + "/From This Computer/Documents/big/a.bin"), "first");
  EXPECT_EQ(cleaner.journal().at(0).stage, OffloadRecord::Stage::failed);
}

TEST_F(OffloadTest, AnOriginalEditedAfterAStopIsCopiedAgainAndTheOldCopyGoes) {
  // A disk image keeps its size when it is written to: only its bytes and its time change.
  const std::string image = home + "/Machines/vm/disk.img";
  writeFile(image, std::string(1 << 20, 'a'));
  writeFile(home + "/Machines/vm/notes.txt", "notes");
  const SpaceItem item{home + "/Machines/vm", "vm", 0};
  const std::string destination = drive->mountPoint() + "/From This Computer/Machines/vm";
  {
    auto made = options();
    made.isStored = [](const std::string&) { return false; };
    // The token is cancelled from inside the progress report, which stops the run at a known stage
    // without a second thread or a timer.
    drive::CancellationToken stop;
    SpaceCleaner cleaner(made);
    EXPECT_THROW(cleaner.offload(
                     item, "machines",
                     [&](const OffloadRecord& record) {
                       if (record.stage == OffloadRecord::Stage::uploading) stop.cancel();
                     },
                     &stop),
                 drive::CancelledError);
  }
  // A cancelled wait keeps its stage instead of turning into failed, so the next offload finds
  // something to resume.
  ASSERT_EQ(SpaceCleaner(options()).journal().at(0).stage, OffloadRecord::Stage::uploading);
  ASSERT_TRUE(readFile(destination + "/disk.img") == std::string(1 << 20, 'a'));

  std::this_thread::sleep_for(std::chrono::milliseconds(20));  // past the clock's last tick
  std::string edited(1 << 20, 'a');
  // Five bytes replace five, so the image stays at 1,048,576 bytes and a comparison of sizes alone
  // would miss the edit.
  edited.replace(4096, 5, "saved");
  writeFile(image, edited);

  SpaceCleaner cleaner(options());
  // A resumed wait with an untouched original reports only "done"; the edit makes all three stages
  // run again.
  EXPECT_EQ(stagesOf(cleaner, item, "machines"),
            (std::vector<std::string>{"copying", "uploading", "done"}));
  EXPECT_TRUE(readFile(destination + "/disk.img") == edited) << "the drive holds the edit";
  EXPECT_EQ(std::filesystem::read_symlink(item.path), destination);
  // The copy of the unedited image was the offload's own, untouched: replaced in its place.
  std::vector<std::string> names;
  for (const auto& entry :
       std::filesystem::directory_iterator(drive->mountPoint() + "/From This Computer/Machines"))
    names.push_back(entry.path().filename());
  EXPECT_EQ(names, std::vector<std::string>{"vm"});
}

}  // namespace
