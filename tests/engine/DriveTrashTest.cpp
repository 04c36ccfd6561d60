// "Recently Deleted": the trash folder, batch folders and their names, and the purge.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <time.h>

#include "DriveCore/catalog/Catalog.h"
#include "DriveCore/common/Errors.h"
#include "support/DriveProbe.h"
#include "support/EngineFixture.h"
#include "support/PathDrive.h"

using drive::Bytes;
using drive::Catalog;
using drive::DriveError;
using drive::ItemType;
using drive::detail::DriveProbe;
using namespace testing_support;
using std::chrono::milliseconds;
using std::chrono::seconds;

namespace {

// Batch folders are named in local time; the tests read them in UTC. The manual clock's wall
// time starts at 2026-01-01 00:00:00 UTC.
class Trash : public ::testing::Test {
 protected:
  void SetUp() override {
    // The batch names asserted below depend on this zone, so it is set before any test opens a
    // drive. The setting belongs to the whole process and is not put back afterwards.
    setenv("TZ", "UTC", 1);
    // Makes the C library read the changed TZ now, since localtime_r is not required to look at it
    // again by itself.
    tzset();
  }

  // Dereferences the result unchecked, so a test must first open a drive that has a trash folder.
  drive::ItemID trashRoot() { return *DriveProbe::trashRoot(f.drive()); }
  // Reads the catalog directly instead of calling drive.children().
  std::vector<std::string> batches() {
    std::vector<std::string> names;
    for (const auto& child : f.drive().catalog().children(trashRoot(), 0, -1)) {
      names.push_back(child.name);
    }
    return names;
  }
  // The name of the batch folder a trashed copy sits in (its top folder below the trash).
  std::string batchOf(drive::ItemID trashed) {
    // For "Recently Deleted/2026-01-01 00.00.00/a" the slashes are at 16 and 36, so the result is
    // the 19 characters starting at 17. With no second slash, the oversized length makes substr
    // take everything to the end.
    auto path = f.drive().catalog().path(trashed);
    auto first = path.find('/');
    return path.substr(first + 1, path.find('/', first + 1) - first - 1);
  }
  // Returns the id from the removal's result, which is the one to use for looking up the trashed
  // copy, its parent or its trash entry. The drive must already be open.
  drive::ItemID trashStored(const std::string& name, drive::ItemID parent = Catalog::rootID) {
    auto file = f.storedFile(parent, name, 10);
    return f.drive().removeItem(file.id, false).trashed->id;
  }

  EngineFixture f;
};

// The five minutes count from the making of the batch, not from the latest removal: c joins at 299
// s, yet d, only 2 s later, starts a new batch. That batch is named after its own start, 301 s or
// 00.05.01.
TEST_F(Trash, RemovalsWithinFiveMinutesShareABatch) {
  f.open();
  auto a = trashStored("a");
  f.clock->advance(seconds(10));
  auto b = trashStored("b");
  EXPECT_EQ(batchOf(a), "2026-01-01 00.00.00");
  EXPECT_EQ(batchOf(b), "2026-01-01 00.00.00");
  f.clock->advance(seconds(289));
  auto c = trashStored("c");
  EXPECT_EQ(batchOf(c), "2026-01-01 00.00.00") << "299 s after the batch was made";
  f.clock->advance(seconds(2));
  auto d = trashStored("d");
  EXPECT_EQ(batchOf(d), "2026-01-01 00.05.01") << "301 s after";
}

TEST_F(Trash, LookingIntoTheNewestBatchClosesIt) {
  auto& drive = f.open();
  auto a = trashStored("a");
  // A file removed from the root sits directly in its batch, so its parent is the batch folder.
  // Comparing ids shows whether two removals shared one.
  auto batch = drive.catalog().item(a)->parent;
  drive.children(trashRoot(), 0, -1);  // the trash folder itself: the batch stays open
  f.clock->advance(seconds(5));
  EXPECT_EQ(drive.catalog().item(trashStored("b"))->parent, batch);
  drive.children(batch, 0, -1);
  // Only 10 s have passed in total, so the five-minute limit cannot explain the new batch; listing
  // the old one must have closed it.
  f.clock->advance(seconds(5));
  EXPECT_NE(drive.catalog().item(trashStored("c"))->parent, batch);
}

// The open batch is the newest batch folder only while it still stands in the trash folder:
// once the person moved it away, the next removal within the five minutes starts a new one.
TEST_F(Trash, ABatchMovedAwayTakesNoMoreRemovals) {
  struct Case {
    const char* name;
    bool intoTrashFolder;  // moved into another folder of the trash, else out to the root
  };
  for (const Case& c : {Case{"out of the trash", false}, Case{"inside the trash", true}}) {
    SCOPED_TRACE(c.name);
    // Each case gets its own engine, so no open batch or moved folder carries over from the
    // previous one.
    EngineFixture fixture;
    auto& drive = fixture.open();
    auto trash = *DriveProbe::trashRoot(drive);
    auto remove = [&](const std::string& name) {
      auto file = fixture.storedFile(Catalog::rootID, name, 10);
      return drive.removeItem(file.id, false).trashed->id;
    };
    auto first = remove("first.txt");
    auto batch = drive.catalog().item(first)->parent;
    drive::ItemID to = Catalog::rootID;
    if (c.intoTrashFolder) {
      to = drive.catalog()
               .insert(trash, "kept", ItemType::directory, 0755, std::nullopt,
                       drive::ItemState::clean)
               .id;
    }
    drive.rename(batch, to, "moved batch", false);
    // Still well within five minutes, so without the move the second file would have joined the
    // first batch.
    fixture.clock->advance(seconds(5));
    auto second = remove("second.txt");
    auto secondBatch = drive.catalog().item(second)->parent;
    EXPECT_NE(secondBatch, batch);
    EXPECT_EQ(drive.catalog().item(secondBatch)->parent, trash);
    EXPECT_EQ(drive.catalog().childCount(batch), 1) << "the moved folder keeps only its own";
  }
}

TEST_F(Trash, BatchesMadeWithinOneSecondAreNamedASecondApart) {
  auto& drive = f.open();
  for (const char* name : {"a", "b", "c"}) {
    auto trashed = trashStored(name);
    // A lookup inside the batch closes it just as a listing does. The clock never advances here,
    // so each new batch wants the name 00.00.00 and has to step on to the next free second.
    drive.lookup(drive.catalog().item(trashed)->parent, "anything");
  }
  EXPECT_EQ(batches(), (std::vector<std::string>{"2026-01-01 00.00.00", "2026-01-01 00.00.01",
                                                 "2026-01-01 00.00.02"}));
}

TEST_F(Trash, WhenEveryBatchNameIsTakenTheFileStaysWhereItWas) {
  auto& drive = f.open();
  // Takes the names 00.00.00 to 00.01.59, two minutes starting at the clock's current time; second
  // 75, for example, gives "00.01.15".
  for (int second = 0; second < 120; ++second) {
    char name[32];
    std::snprintf(name, sizeof name, "2026-01-01 00.%02d.%02d", second / 60, second % 60);
    drive.catalog().insert(trashRoot(), name, ItemType::directory, 0755, std::nullopt,
                           drive::ItemState::clean);
  }
  auto file = f.storedFile(Catalog::rootID, "keep.txt", 10);
  try {
    drive.remove(file.id, true);
    FAIL() << "removed";
  } catch (const DriveError& error) {
    EXPECT_EQ(error, DriveError::ioError());
  }
  // The whole item is compared, so a failed removal may not alter its name, parent or any other
  // compared field.
  EXPECT_EQ(drive.catalog().item(file.id), file);
  EXPECT_FALSE(DriveProbe::isUnlinked(drive, file.id));
}

TEST_F(Trash, ANameTakenInTheRootGivesTheNumberedFolder) {
  drive::DriveOptions noTrash;
  // Opening with no retention first leaves the name "Recently Deleted" free in the root for an
  // ordinary file to take before the trash folder exists.
  noTrash.trashRetention = 0;
  auto& first = f.open(noTrash);
  first.create(Catalog::rootID, "Recently Deleted", ItemType::file, 0644, std::nullopt);
  auto& drive = f.open();
  EXPECT_EQ(drive.catalog().item(trashRoot())->name, "Recently Deleted 2");
  // The catalog keeps the trash folder's id as decimal text, so the folder is identified by id
  // even when its name carries a number.
  EXPECT_EQ(drive.catalog().meta("trash_root"), drive::bytesOf(std::to_string(trashRoot())));
  try {
    drive.remove(trashRoot(), true);
    FAIL();
  } catch (const DriveError& error) {
    EXPECT_EQ(error.code(), EPERM);
  }
}

TEST_F(Trash, PurgeRemovesFilesPastTheRetentionAndPrunesTheirFolders) {
  drive::DriveOptions options;
  // Four seconds of retention give a check interval of one second. Measured from the start, old is
  // trashed at 0 s and young at 3 s, so they fall due after 4 s and 7 s.
  options.trashRetention = 4;
  auto& drive = f.open(options);
  PathDrive paths(drive);
  auto docs = paths.mkdir("docs");
  auto old = f.storedFile(docs.id, "old.txt", 10);
  auto oldCopy = drive.removeItem(old.id, false).trashed->id;
  EXPECT_EQ(drive.status().trashItems, 1u);
  EXPECT_EQ(drive.status().trashBytes, 10u);

  f.clock->advance(milliseconds(3000));
  auto young = trashStored("young.txt");
  drive.purgeTrash();
  EXPECT_TRUE(drive.catalog().item(oldCopy)) << "not yet past the retention";

  f.clock->advance(milliseconds(1001));  // old is past; the last purge was 1.001 s ago
  drive.purgeTrash();
  EXPECT_FALSE(drive.catalog().item(oldCopy));
  EXPECT_FALSE(drive.catalog().trashEntry(oldCopy));
  // Purging the copy hands its content over as garbage, under the content id the file had before
  // it was removed.
  EXPECT_EQ(drive.catalog().garbage(INT64_MAX, -1).at(0).contentID, *old.contentID);
  EXPECT_TRUE(drive.catalog().item(young));

  f.clock->advance(milliseconds(2499));  // 6.5 s: young is not due yet
  // Removes nothing, but it counts as a purge at 6.5 s, which is what makes the call at 7.001 s
  // come too early.
  drive.purgeTrash();
  f.clock->advance(milliseconds(501));  // 7.001 s: young is due, but a purge ran 0.501 s ago
  drive.purgeTrash();
  EXPECT_TRUE(drive.catalog().item(young)) << "the check interval is a quarter of the retention";
  // Now 7.501 s, 1.001 s after the purge at 6.5 s, so the check runs again and finds young
  // overdue.
  f.clock->advance(milliseconds(500));
  drive.purgeTrash();
  EXPECT_FALSE(drive.catalog().item(young));
  EXPECT_TRUE(drive.catalog().children(trashRoot(), 0, -1).empty()) << "empty batches pruned";
  EXPECT_FALSE(drive.status().trashItems);
  EXPECT_TRUE(drive.catalog().item(docs.id)) << "folders outside the trash stay";
}

TEST_F(Trash, AFileMovedOutOfTheTrashOnlyLosesItsRow) {
  drive::DriveOptions options;
  options.trashRetention = 4;
  auto& drive = f.open(options);
  auto copy = trashStored("back.txt");
  // Renames in the catalog itself, not through the drive, so the purge is what meets a trash row
  // whose file now lives outside the trash.
  drive.catalog().rename(copy, Catalog::rootID, "back.txt");
  // Past the 4 s retention: going by age alone, the purge would delete the file.
  f.clock->advance(seconds(5));
  drive.purgeTrash();
  EXPECT_FALSE(drive.catalog().trashEntry(copy));
  EXPECT_EQ(drive.catalog().item(copy)->parent, Catalog::rootID);
}

TEST_F(Trash, AFolderMovedBackOutIsRestoredWithItsFiles) {
  drive::DriveOptions options;
  options.trashRetention = 4;
  auto& drive = f.open(options);
  PathDrive paths(drive);
  auto docs = paths.mkdir("docs");
  auto a = trashStored("a.txt", docs.id);
  auto b = trashStored("b.txt", docs.id);
  // A file removed from a subfolder lands in a folder of that origin inside the batch, so its
  // parent here is the trashed "docs", not the batch.
  auto trashedDocs = drive.catalog().item(a)->parent;
  EXPECT_EQ(drive.catalog().item(b)->parent, trashedDocs) << "one batch, one origin folder";
  EXPECT_EQ(drive.catalog().trashEntry(a)->origin, "docs");

  drive.rename(trashedDocs, Catalog::rootID, "restored", false);
  // The rows of the files inside are gone right after the drive's rename, before any purge has
  // run.
  EXPECT_FALSE(drive.catalog().trashEntry(a));
  EXPECT_FALSE(drive.catalog().trashEntry(b));
  f.clock->advance(seconds(5));
  drive.purgeTrash();
  // Both files outlive a purge held after their retention, because the move took them out of the
  // trash.
  EXPECT_EQ(paths.list("restored"), (std::vector<std::string>{"a.txt", "b.txt"}));
  EXPECT_EQ(paths.find("restored/a.txt")->contentID, drive.catalog().item(a)->contentID);
}

}  // namespace
