// Look-up, listing, create, remove and reclaim, the totals and the quota.
#include <gtest/gtest.h>

#include "DriveCore/catalog/Catalog.h"
#include "DriveCore/common/Errors.h"
#include "DriveCore/engine/FileState.h"
#include "DriveCore/keys/ContentRef.h"
#include "support/DriveProbe.h"
#include "support/EngineFixture.h"
#include "support/PathDrive.h"

using drive::Bytes;
using drive::Catalog;
using drive::DriveError;
using drive::ItemState;
using drive::ItemType;
using drive::detail::DriveProbe;
using namespace testing_support;

namespace {

TEST(Namespace, WhichNewItemsStayOnThisMachine) {
  EngineFixture f;
  auto& drive = f.open();
  PathDrive paths(drive);
  paths.mkdir("docs");
  paths.mkdir(".TemporaryItems");
  struct Case {
    const char* path;
    ItemType type;
    ItemState state;
  };
  // The type counts as well as the name: a "._" file stays local in either folder, but a link with
  // that prefix does not. ".fseventsd" is local at the top and ordinary inside docs, and
  // ".DS_Store" is matched with its exact case. Whatever is made inside ".TemporaryItems" stays
  // local, whether file, folder or link.
  const Case cases[] = {
      {"._photo.jpg", ItemType::file, ItemState::localOnly},
      {"docs/._photo.jpg", ItemType::file, ItemState::localOnly},
      {"docs/.DS_Store", ItemType::file, ItemState::localOnly},
      {".fseventsd", ItemType::directory, ItemState::localOnly},
      {"docs/.fseventsd", ItemType::directory, ItemState::clean},
      {".Spotlight-V100", ItemType::file, ItemState::clean},
      {"._link", ItemType::symlink, ItemState::clean},
      {".ds_store", ItemType::file, ItemState::clean},  // names match exactly
      {".TemporaryItems/report.txt", ItemType::file, ItemState::localOnly},
      {".TemporaryItems/sub", ItemType::directory, ItemState::localOnly},
      {".TemporaryItems/link", ItemType::symlink, ItemState::localOnly},
      {"docs/report.txt", ItemType::file, ItemState::clean},
  };
  for (const auto& c : cases) {
    drive::ItemRecord made;
    if (c.type == ItemType::directory)
      made = paths.mkdir(c.path);
    else if (c.type == ItemType::symlink)
      made = paths.symlink(c.path, "target");
    else
      made = paths.create(c.path);
    EXPECT_EQ(made.state, c.state) << c.path;
  }
  // "target" has six letters.
  EXPECT_EQ(paths.find("._link")->size, 6u) << "a link's size is its target's length";
}

TEST(Namespace, CreateRefusals) {
  EngineFixture f;
  auto& drive = f.open();
  // This one file serves two refusals below: it is a parent that is not a folder, and its name
  // clashes with "A.TXT", because names that differ only in case count as the same.
  auto file = drive.create(Catalog::rootID, "a.txt", ItemType::file, 0644, std::nullopt);
  struct Case {
    drive::ItemID parent;
    const char* name;
    int code;
  };
  const Case cases[] = {
      {999, "x", ENOENT},
      {file.id, "x", ENOTDIR},
      {Catalog::rootID, "A.TXT", EEXIST},
      {Catalog::rootID, "", EINVAL},
      {Catalog::rootID, ".", EINVAL},
      {Catalog::rootID, "..", EINVAL},
  };
  for (const auto& c : cases) {
    auto error =
        errorOf([&] { drive.create(c.parent, c.name, ItemType::file, 0644, std::nullopt); });
    EXPECT_EQ(error.code(), c.code) << c.name;
  }
}

TEST(Namespace, LookupAndPagedListing) {
  EngineFixture f;
  auto& drive = f.open();
  PathDrive paths(drive);
  paths.mkdir("docs");
  for (const char* name : {"a", "b", "c", "d", "e"}) paths.create(std::string("docs/") + name);
  EXPECT_EQ(paths.list("docs"), (std::vector<std::string>{"a", "b", "c", "d", "e"}));
  EXPECT_EQ(paths.find("DOCS/C")->name, "c") << "names match by their key";
  // A parent that does not exist gives an empty result here, where create() throws ENOENT for it.
  EXPECT_FALSE(drive.lookup(999, "a"));
  EXPECT_FALSE(paths.find("docs/zzz"));
}

TEST(Namespace, WhereARemovedItemGoes) {
  EngineFixture f;
  auto& drive = f.open();
  PathDrive paths(drive);
  auto trash = *DriveProbe::trashRoot(drive);
  auto docs = paths.mkdir("docs");
  auto stored = f.storedFile(docs.id, "stored.txt", 10);
  auto empty = f.storedFile(docs.id, "empty.txt", 0);
  auto neverUploaded = paths.create("docs/new.txt");
  auto local = paths.create("docs/.DS_Store");
  // This file has content in the store and is made local-only afterwards, which shows that the
  // state decides and not the presence of content.
  auto local2 = f.storedFile(docs.id, "._x", 10);
  local2.state = ItemState::localOnly;
  drive.catalog().update(local2);

  // None of these is worth a place in the trash: an empty file, one that was never uploaded and
  // two that are local-only. Each is deleted at once and leaves no trash entry.
  for (auto id : {empty.id, neverUploaded.id, local.id, local2.id}) {
    auto removed = drive.removeItem(id, false);
    EXPECT_FALSE(removed.trashed) << removed.removed.name;
    EXPECT_FALSE(drive.catalog().trashEntry(id)) << removed.removed.name;
  }
  EXPECT_EQ(drive.catalog().trashTotals().items, 0u);

  // An uploaded file with content is moved instead. It gets a new ID in the trash, and the old one
  // stops resolving.
  auto removed = drive.removeItem(stored.id, false);
  ASSERT_TRUE(removed.trashed);
  auto entry = drive.catalog().trashEntry(removed.trashed->id);
  ASSERT_TRUE(entry);
  EXPECT_EQ(entry->origin, "docs");
  // The fixture's clock stands still unless a test moves it, so the time can be compared exactly.
  EXPECT_EQ(entry->deletedAt, f.clock->wallNanoseconds());
  auto copyPath = drive.catalog().path(removed.trashed->id);
  EXPECT_EQ(copyPath.rfind("Recently Deleted/", 0), 0u) << copyPath;
  // "/docs/stored.txt" is 16 characters long. The part between the trash folder and this ending is
  // left unchecked.
  EXPECT_EQ(copyPath.substr(copyPath.size() - 16), "/docs/stored.txt");
  EXPECT_FALSE(drive.catalog().item(stored.id));

  // Removing it again from inside the trash deletes it for good; its content goes to garbage.
  auto again = drive.removeItem(removed.trashed->id, false);
  EXPECT_FALSE(again.trashed);
  // Files deleted at once with content leave it as garbage too; nothing else refers to it.
  std::set<Bytes> garbage;
  // A set makes the order of the rows irrelevant. The two files made by plain creates never had a
  // content ID, so three of the five removed files show up here.
  for (const auto& row : drive.catalog().garbage(INT64_MAX, -1)) garbage.insert(row.contentID);
  EXPECT_EQ(garbage, (std::set<Bytes>{*stored.contentID, *empty.contentID, *local2.contentID}));
  EXPECT_FALSE(drive.catalog().trashEntry(removed.trashed->id));
  // The trash folder keeps its ID when its last item goes.
  EXPECT_EQ(DriveProbe::trashRoot(drive), trash);
}

TEST(Namespace, RemoveRefusals) {
  EngineFixture f;
  auto& drive = f.open();
  PathDrive paths(drive);
  paths.mkdir("full");
  paths.create("full/x");
  auto trash = *DriveProbe::trashRoot(drive);
  struct Case {
    drive::ItemID id;
    DriveError error;
  };
  // The trash is empty at this point, so it is refused for what it is and not for what it holds.
  // The top folder has its own code, EBUSY.
  const Case cases[] = {
      {trash, DriveError(EPERM, "The Recently Deleted folder cannot be removed")},
      {paths.resolve("full"), DriveError::notEmpty()},
      {Catalog::rootID, DriveError(EBUSY)},
      {999, DriveError::notFound()},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(errorOf([&] { drive.remove(c.id, true); }), c.error) << c.id;
  }
  EXPECT_EQ(
      errorOf([&] { drive.remove(trash, true); }).description(),
      "DriveError(" + std::to_string(EPERM) + "): The Recently Deleted folder cannot be removed");

  drive::DriveOptions noTrash;
  // With a retention of 0 the same folder loses its protection. `drive` refers to the engine that
  // the next open() replaces, so from there on only `plain` may be used.
  noTrash.trashRetention = 0;
  auto& plain = f.open(noTrash);
  plain.remove(trash, true);  // an ordinary empty folder now
  EXPECT_FALSE(plain.catalog().item(trash));
}

TEST(Namespace, ARemovedFileStaysUntilReclaimedThenItsLeftoversGo) {
  EngineFixture f;
  auto& drive = f.open();
  PathDrive paths(drive);
  auto file = paths.create("draft.txt");
  auto record = drive.record(file.id);
  // The dirty state is entered twice, in the catalog here and in the engine's own set through the
  // probe below, so that the reclaim has both to clear.
  record.state = ItemState::dirty;
  drive.update(record);
  DriveProbe::markDirty(drive, file.id);
  auto state = DriveProbe::fileState(drive, file.id);
  {
    // openWorkingCopy works under the file state's lock, which the guard proves is held. The block
    // ends before the file is unlinked, so the lock is free again by then.
    auto guard = state->hold();
    drive::writeBytes(DriveProbe::openWorkingCopy(drive, *state, guard), 0,
                      drive::bytesOf("hello"));
  }
  writeText(f.staging(std::to_string(file.id) + ".map"), "record");
  auto sessionID = drive::ContentRef::newID();
  // The session carries a content ID of its own, which the file's record does not name. The
  // reclaim has to pass it on to the garbage, or nothing would refer to it any more.
  drive.catalog().saveUploadSession({file.id, sessionID, Bytes(60, 1), 5, 1, 0});

  // The open handle is what puts the reclaim off: unlinking takes the name away at once, while the
  // record and the working copy stay until the handle is closed.
  auto handle = paths.open("draft.txt");
  paths.unlink("draft.txt");
  EXPECT_FALSE(paths.find("draft.txt"));
  EXPECT_EQ(drive.item(handle).name, "draft.txt") << "still reachable by id";
  EXPECT_TRUE(fileExists(drive.workingCopyPath(file.id)));
  EXPECT_TRUE(DriveProbe::isUnlinked(drive, file.id));

  // Closing the last handle reclaims the file, and that takes along the working copy, the map
  // file, the upload session, the in-memory state and the dirty mark.
  paths.close(handle);
  EXPECT_EQ(errorOf([&] { drive.item(file.id); }), DriveError::notFound());
  EXPECT_FALSE(fileExists(drive.workingCopyPath(file.id)));
  EXPECT_FALSE(fileExists(f.staging(std::to_string(file.id) + ".map")));
  EXPECT_TRUE(drive.catalog().uploadSessions().empty());
  EXPECT_EQ(drive.catalog().garbage(INT64_MAX, -1).at(0).contentID, sessionID);
  EXPECT_FALSE(DriveProbe::file(drive, file.id));
  EXPECT_TRUE(DriveProbe::dirty(drive).empty());
  drive.reclaim(file.id);  // a second reclaim finds nothing
}

TEST(Namespace, TotalsAreKeptTwoSeconds) {
  EngineFixture f;
  auto& drive = f.open();
  // storedFile writes to the catalog without telling the engine, so the kept totals are not
  // corrected for it.
  f.storedFile(Catalog::rootID, "a", 100);
  EXPECT_EQ(drive.totals(), (Catalog::Totals{100, 1}));
  f.storedFile(Catalog::rootID, "b", 50);  // behind the engine's back: not seen yet
  // 1999 ms is still within the kept time; one more millisecond makes exactly 2000, and at that
  // age the sum is taken anew.
  f.clock->advance(std::chrono::milliseconds(1999));
  EXPECT_EQ(drive.totals(), (Catalog::Totals{100, 1}));
  f.clock->advance(std::chrono::milliseconds(1));
  EXPECT_EQ(drive.totals(), (Catalog::Totals{150, 2}));
  drive.create(Catalog::rootID, "c", ItemType::file, 0644, std::nullopt);
  EXPECT_EQ(drive.totals(), (Catalog::Totals{150, 3})) << "a change through the engine";
}

// A burst of creates must not have every status round sum the whole catalog again; what the
// kept totals say after them is what a fresh sum finds.
TEST(Namespace, ACreateCountsItsFileIntoTheKeptTotals) {
  EngineFixture f;
  auto& drive = f.open();
  f.storedFile(Catalog::rootID, "a", 100);
  EXPECT_EQ(drive.totals(), (Catalog::Totals{100, 1}));
  f.storedFile(Catalog::rootID, "b", 50);  // behind the engine's back: not seen while kept
  drive.create(Catalog::rootID, "c", ItemType::file, 0644, std::nullopt);
  // Only a and c are counted. A new sum would have found b as well and given 150 bytes in three
  // files, so this result shows that the create adjusted the kept totals.
  EXPECT_EQ(drive.totals(), (Catalog::Totals{100, 2}));
  // Folders, links and local-only files do not count as items, so these three creates leave the
  // totals as they are.
  drive.create(Catalog::rootID, "d", ItemType::directory, 0755, std::nullopt);
  drive.create(Catalog::rootID, "e", ItemType::symlink, 0755, std::string("c"));
  drive.create(Catalog::rootID, "._c", ItemType::file, 0644, std::nullopt);  // local-only
  EXPECT_EQ(drive.totals(), (Catalog::Totals{100, 2}));
  // Once the kept totals are too old, the sum finds a, b and c, and again leaves out d, e and
  // "._c".
  f.clock->advance(std::chrono::seconds(2));
  EXPECT_EQ(drive.totals(), (Catalog::Totals{150, 3}));
}

TEST(Namespace, TheQuotaAtItsExactBoundary) {
  EngineFixture f;
  drive::DriveOptions options;
  options.enforceQuota = true;
  options.quotaBytes = 1000;
  auto& drive = f.open(options);
  // 490 and 500 bytes make 990 of 1000. Growing this file to 501 would give 1001 and is refused;
  // growing it to 500 gives exactly 1000 and passes.
  auto file = f.storedFile(Catalog::rootID, "a", 490);
  f.storedFile(Catalog::rootID, "b", 500);  // 10 bytes left
  drive.totals();                           // the cache is fresh when the checks run

  EXPECT_EQ(errorOf([&] { drive.refuseIfFull(file.id, 501); }),
            DriveError(ENOSPC, "The drive is full"));
  EXPECT_EQ(errorOf([&] { drive.refuseIfFull(file.id, 501); }).description(),
            "DriveError(" + std::to_string(ENOSPC) + "): The drive is full");
  drive.refuseIfFull(file.id, 500);  // exactly reaching the quota
  // The growth just allowed counts against the next check within the cache's life.
  EXPECT_EQ(errorOf([&] { drive.refuseIfFull(file.id, 491); }).code(), ENOSPC);
  // The new size is below the present 490, so the call passes even though the drive counts as
  // full.
  drive.refuseIfFull(file.id, 10);  // shrinking never fails

  drive::DriveOptions off = options;
  off.enforceQuota = false;
  // The quota of 1000 bytes is still set, but without enforcement a size of 1 GiB goes through. An
  // exception here would fail the test.
  f.open(off).refuseIfFull(file.id, 1u << 30);
}

TEST(Namespace, TheOpenForWritingMark) {
  EngineFixture f;
  auto& drive = f.open();
  // Closing comes first on purpose: the count of writers must stop at 0 and not go negative, or
  // the open that follows would bring it to 0 instead of 1.
  drive.closed(40, true);
  auto state = DriveProbe::file(drive, 40);
  ASSERT_TRUE(state);
  EXPECT_EQ(state->writers, 0);
  drive.opened(40, true);
  EXPECT_EQ(state->writers, 1);
  // Opening for reading only sets up no state for the file. Neither 40 nor 41 was created here, so
  // the mark does not depend on a catalog record.
  drive.opened(41, false);
  EXPECT_FALSE(DriveProbe::file(drive, 41));
}

}  // namespace
