/*
 * Checks what a drop on the tray does to the files on disk and to the record kept of it: free
 * names, refusals and the clean-up after a failed copy. Each tray test lays out files in the
 * temporary home, drops paths on a target, then compares the returned record with what the folders
 * hold. Copying runs on the calling thread, but its outcome is posted back, so a turn of the loop
 * must pass before the record is read. Checks on the tray's stage also need the clock moved.
 */
#include <sys/stat.h>
#include <unistd.h>

#include "Brevanto/tray/TrayModel.h"
#include "Brevanto/tray/TraySpace.h"
#include "tests/tray/TrayFixture.h"

namespace {

using namespace brevanto::tray;
using namespace tray_test;
using Target = TrayModel::Target;
using Kind = Target::Kind;

const Target kDrive{Kind::drive, "Brevanto", false, std::nullopt, false};
const Target kNewFolder{Kind::newFolder, "New Folder", false, std::nullopt, false};
Target folder(const std::string& name) { return Target{Kind::folder, name, false, std::nullopt, false}; }

class TrayCopyTest : public TrayTest {
 protected:
  // Drops on the tray and lets the copy and its outcome run.
  DropRecord dropAndWait(const std::vector<fs::path>& urls, const Target& target) {
    // The outcome arrives through the loop. turn() runs it and whatever it posts for the same
    // instant without moving the clock, so the timed checks below count from the drop. The newest
    // record is the last one; it is returned by value, so later changes in the store do not reach
    // it.
    model().drop(urls, target);
    loop.turn();
    return store().records.back();
  }
};

TEST_F(TrayCopyTest, UniqueNamesTakeTheNextFreeNumberBeforeTheExtension) {
  for (const auto& name : {"Report.pdf", "Report 2.pdf", "Photos", "archive.tar.gz", ".profile"})
    writeFile(driveFolder / name / (std::string(name) == "Photos" ? "x" : ""), "x");
  struct Case {
    std::string name, unique;
  };
  // Report.pdf and Report 2.pdf are both taken, which leaves 3. Only the last extension moves
  // behind the number (archive.tar 2.gz), and a name that merely starts with a dot has no
  // extension, so its number goes at the end.
  for (const auto& item : std::vector<Case>{{"Report.pdf", "Report 3.pdf"},
                                            {"Photos", "Photos 2"},
                                            {"archive.tar.gz", "archive.tar 2.gz"},
                                            {".profile", ".profile 2"},
                                            {"free.txt", "free.txt"}})
    EXPECT_EQ(TrayModel::uniqueURL(driveFolder, item.name), driveFolder / item.unique) << item.name;
  // A link that points nowhere still takes its name.
  fs::create_symlink("nowhere", driveFolder / "dangling");
  // fs::exists follows links and would call this name free, so the lookup has to see the link
  // itself.
  EXPECT_EQ(TrayModel::uniqueURL(driveFolder, "dangling"), driveFolder / "dangling 2");
}

TEST_F(TrayCopyTest, ADropIsCopiedIntoItsTileAndRecorded) {
  writeFile(outside / "Report.pdf", "new report");
  writeFile(outside / "Album/one.jpg", "1");
  fs::create_symlink("one.jpg", outside / "Album/link");
  writeFile(driveFolder / "Projects/Report.pdf", "old report");
  writeFile(driveFolder / "Projects/Album/keep.txt", "mine");

  const DropRecord record = dropAndWait({outside / "Report.pdf", outside / "Album"}, folder("Projects"));
  EXPECT_EQ(record.state, DropRecord::State::uploading);
  EXPECT_EQ(record.label, "2 items");
  EXPECT_EQ(record.place, "Projects");
  // Report.pdf and Album/one.jpg make two; the link inside Album is not counted. The label above
  // counts dropped items instead.
  EXPECT_EQ(record.files, 2);
  EXPECT_FALSE(record.fromDrive);
  EXPECT_EQ(record.destinations, (std::vector<std::string>{
                                     (driveFolder / "Projects/Report 2.pdf").string(),
                                     (driveFolder / "Projects/Album 2").string()}));
  EXPECT_EQ(readFile(driveFolder / "Projects/Report.pdf"), "old report");
  EXPECT_EQ(readFile(driveFolder / "Projects/Report 2.pdf"), "new report");
  // The existing folder is not merged into.
  EXPECT_FALSE(fs::exists(driveFolder / "Projects/Album/one.jpg"));
  EXPECT_EQ(readFile(driveFolder / "Projects/Album 2/one.jpg"), "1");
  // The link is recreated with its relative target, not replaced by the contents of one.jpg.
  EXPECT_EQ(fs::read_symlink(driveFolder / "Projects/Album 2/link"), "one.jpg");
  // The store and the model both add to this counter, so one means a single refresh from the two
  // together.
  EXPECT_EQ(refreshes, 1);
  EXPECT_TRUE(store().timerRunning());
  loop.advance(0.2);
  EXPECT_EQ(model().stage, TrayStage::live);
  EXPECT_EQ(model().shown, record.id);
}

TEST_F(TrayCopyTest, AFileAlreadyInItsFolderIsNotCopiedAgain) {
  writeFile(driveFolder / "Projects/plan.txt", "p");
  writeFile(outside / "other.txt", "o");
  const DropRecord only = dropAndWait({driveFolder / "Projects/plan.txt"}, folder("Projects"));
  EXPECT_EQ(only.state, DropRecord::State::kept);
  EXPECT_TRUE(only.fromDrive);
  // With no originals listed, there is nothing a later removal could take away.
  EXPECT_TRUE(only.originals.empty());
  loop.advance(0.2);
  EXPECT_EQ(model().stage, TrayStage::live);
  EXPECT_EQ(model().note, "Already in Projects");
  // 0.2 + 1.9 puts the clock at 2.1 s after the drop and the next step at 2.3 s, so the note has
  // to end between the two.
  loop.advance(1.9);
  EXPECT_EQ(model().stage, TrayStage::live);
  loop.advance(0.2);
  EXPECT_EQ(model().stage, TrayStage::hidden);

  const DropRecord two =
      dropAndWait({driveFolder / "Projects/plan.txt", outside / "other.txt"}, folder("Projects"));
  // In a mixed drop only the file from outside was copied, so only that one counts as an original.
  EXPECT_EQ(two.originals, std::vector<std::string>{(outside / "other.txt").string()});
}

TEST_F(TrayCopyTest, ANewFolderTakesTheNextFreeName) {
  fs::create_directories(driveFolder / "New Folder");
  writeFile(outside / "a.txt", "a");
  const DropRecord record = dropAndWait({outside / "a.txt"}, kNewFolder);
  EXPECT_EQ(record.place, "New Folder 2");
  EXPECT_EQ(record.label, "a.txt");
  EXPECT_EQ(readFile(driveFolder / "New Folder 2/a.txt"), "a");
}

TEST_F(TrayCopyTest, ADropLargerThanTheRoomLeftIsRefusedBeforeCopying) {
  writeFile(outside / "big.bin", std::string(100'000, 'x'));
  // 4096 bytes of room against a file of 100,000; the message below words the room as 4 KB.
  room = 4096;
  const DropRecord record = dropAndWait({outside / "big.bin"}, kDrive);
  EXPECT_EQ(record.state, DropRecord::State::failed);
  EXPECT_EQ(record.problem, "It is " + byteWords(measure(outside / "big.bin", {}).bytes) +
                                ", and your drive has 4 KB left, so nothing was copied.");
  EXPECT_EQ(record.bytes, 0u);
  EXPECT_FALSE(fs::exists(driveFolder / "big.bin"));
  EXPECT_TRUE(notices.empty()) << "not a full drive";

  // Items already inside the drive, or a drive without a limit, are never refused for size.
  writeFile(driveFolder / "Projects/inside.bin", std::string(100'000, 'x'));
  // The target is the drive itself, not Projects, so this needs a real copy; on Projects the drop
  // would end as kept. The room is still 4096 here.
  EXPECT_EQ(dropAndWait({driveFolder / "Projects/inside.bin"}, kDrive).state,
            DropRecord::State::uploading);
  room.reset();
  EXPECT_EQ(dropAndWait({outside / "big.bin"}, kDrive).state, DropRecord::State::uploading);
}

TEST_F(TrayCopyTest, AFolderIsNeverCopiedIntoItself) {
  writeFile(driveFolder / "Projects/a.txt", "a");
  struct Case {
    fs::path item;
    Target target;
  };
  // The four cases are a folder onto itself, the drive into its own subfolder, the home that
  // contains the drive, and that same home written with a trailing dot.
  for (const auto& item : std::vector<Case>{{driveFolder / "Projects", folder("Projects")},
                                            {driveFolder, folder("Projects")},
                                            {fs::path(home.path()), kDrive},
                                            {fs::path(home.path()) / "." , kNewFolder}}) {
    const DropRecord record = dropAndWait({item.item}, item.target);
    EXPECT_EQ(record.state, DropRecord::State::failed) << item.item;
    EXPECT_EQ(record.problem, TrayModel::kIntoItself) << item.item;
  }
  // The refusal comes before the new folder is made, so no empty one is left.
  EXPECT_FALSE(fs::exists(driveFolder / "New Folder"));
  EXPECT_FALSE(fs::exists(driveFolder / "Projects/Projects"));
  // Through a link to the drive the loop is seen all the same.
  fs::create_symlink(driveFolder, outside / "drive link");
  // The dropped path does not begin with the drive's path; only after resolving the link do source
  // and target turn out to be the same folder.
  EXPECT_EQ(dropAndWait({outside / "drive link/Projects"}, folder("Projects")).problem,
            TrayModel::kIntoItself);
}

TEST_F(TrayCopyTest, AFailedCopyLeavesNothingOfTheDropBehind) {
  writeFile(outside / "a.txt", "a");
  writeFile(outside / "Album/one.jpg", "1");
  // A plain file holds the name Album, so the second drop must clean up its own copy without
  // touching this one.
  writeFile(driveFolder / "Album", "already there");
  const DropRecord record =
      dropAndWait({outside / "a.txt", outside / "Album", outside / "vanished.txt"}, kNewFolder);
  EXPECT_EQ(record.state, DropRecord::State::failed);
  EXPECT_NE(record.problem->find("vanished.txt"), std::string::npos) << *record.problem;
  EXPECT_FALSE(fs::exists(driveFolder / "New Folder"));
  const DropRecord onDrive =
      dropAndWait({outside / "a.txt", outside / "Album", outside / "vanished.txt"}, kDrive);
  EXPECT_EQ(onDrive.state, DropRecord::State::failed);
  // What stays is what was there, and the drive's bin, emptied again.
  std::vector<std::string> left;
  // The walk also descends into the skipped bin, so anything left inside it would still be listed
  // and fail the comparison.
  for (const auto& entry : fs::recursive_directory_iterator(driveFolder))
    if (entry.path().filename() != "Recently Deleted") left.push_back(entry.path().filename());
  EXPECT_EQ(left, std::vector<std::string>{"Album"});
  EXPECT_EQ(readFile(driveFolder / "Album"), "already there");
}

TEST_F(TrayCopyTest, AMissingDriveFolderFailsTheDrop) {
  writeFile(outside / "a.txt", "a");
  fs::remove_all(driveFolder);
  // The fixture's mounted flag is still true; the missing folder alone has to cause the refusal.
  const DropRecord record = dropAndWait({outside / "a.txt"}, kDrive);
  EXPECT_EQ(record.state, DropRecord::State::failed);
  EXPECT_EQ(record.problem, "The drive is not in the file manager.");
}

TEST_F(TrayCopyTest, AFolderNameCannotLeadOutOfTheDrive) {
  writeFile(outside / "a.txt", "a");
  // From the drive folder this path leads to the Desktop folder, where a.txt already exists. An
  // escaping copy would therefore appear there as "a 2.txt", the name checked below.
  Target escape{Kind::folder, "x", false, "../Desktop", true};
  const DropRecord record = dropAndWait({outside / "a.txt"}, escape);
  EXPECT_EQ(record.state, DropRecord::State::failed);
  EXPECT_FALSE(fs::exists(outside / "a 2.txt"));
}

TEST(ByteWords, CountsAsTheTrayWritesThem) {
  EXPECT_EQ(byteWords(0), "0 KB");
  EXPECT_EQ(byteWords(1), "1 byte");
  EXPECT_EQ(byteWords(999), "999 bytes");
  EXPECT_EQ(byteWords(2'100'000'000), "2.1 GB");
  // Counts above the signed 64-bit maximum are worded like that maximum.
  EXPECT_EQ(byteWords(~0ull), byteWords(9'223'372'036'854'775'807ull));
}

}  // namespace
