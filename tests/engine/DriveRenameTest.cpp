// Rename and replace: earlier versions of replaced files, the replaced file's life until
// reclaim, moves into and out of "Recently Deleted", refusals, and local-only items.
#include <gtest/gtest.h>

#include <functional>
#include <thread>

#include "DriveCore/catalog/Catalog.h"
#include "DriveCore/common/Errors.h"
#include "support/DriveProbe.h"
#include "support/EngineFixture.h"
#include "support/PathDrive.h"

using drive::Catalog;
using drive::DriveError;
using drive::ItemID;
using drive::ItemRecord;
using drive::ItemState;
using drive::ItemType;
using drive::detail::DriveProbe;
using namespace testing_support;
using std::chrono::hours;
using std::chrono::minutes;

namespace {

// Counts the trash rows with the time limit and the row limit both wide open, so the 96 rows
// expected by the concurrent test are counted as readily as one. Versions kept from replaced files
// and items moved to the trash both appear here.
std::size_t trashRows(drive::Drive& drive) {
  return drive.catalog().trashEntries(INT64_MAX, -1).size();
}

// Replacements happen at 0, 59 and 60 minutes on the test's clock, and the trash holds 1, 1 and
// then 2 versions.
TEST(Rename, ReplacingAStoredFileKeepsOneEarlierVersionPerHour) {
  EngineFixture f;
  auto& drive = f.open();
  auto original = f.storedFile(Catalog::rootID, "report.txt", 10);
  // Each call stores a new 20-byte draft and renames it over report.txt. The moved draft keeps its
  // own id, so it becomes the target that the next call replaces.
  auto replace = [&](const std::string& from) {
    f.storedFile(Catalog::rootID, from, 20);
    return drive.rename(PathDrive(drive).resolve(from), Catalog::rootID, "report.txt", false);
  };

  auto first = replace("draft1");
  ASSERT_TRUE(first.replaced);
  EXPECT_EQ(first.replaced->id, original.id);
  EXPECT_EQ(first.moved.name, "report.txt");
  ASSERT_EQ(trashRows(drive), 1u);
  // The kept version is an item of its own. It is recognised by the original's content ID, because
  // the original's item id no longer resolves after the rename.
  auto entry = drive.catalog().trashEntries(INT64_MAX, -1).front();
  EXPECT_EQ(drive.catalog().item(entry.item)->contentID, original.contentID);
  EXPECT_THROW(drive.item(original.id), DriveError) << "reclaimed: the rename was told so";

  f.clock->advance(minutes(59));
  auto second = replace("draft2");
  EXPECT_EQ(second.replaced->id, first.moved.id);
  EXPECT_EQ(trashRows(drive), 1u) << "a second version within the hour is not kept";
  // The first content is still used by its trash row and so is not garbage. The content of draft1
  // lost its only item when no version was kept.
  auto garbage = drive.catalog().garbage(INT64_MAX, -1);
  ASSERT_EQ(garbage.size(), 1u) << "the replaced content, and only it, is garbage";
  EXPECT_EQ(garbage.front().contentID, *first.moved.contentID);

  // Exactly 60 minutes after the first kept version, so the limit itself already counts. Only one
  // minute has passed since the second replacement, which shows that a replacement without a kept
  // version does not restart the hour.
  f.clock->advance(minutes(1));
  replace("draft3");
  EXPECT_EQ(trashRows(drive), 2u);
}

// Each row gives one reason that must be enough by itself to keep no version. The loop runs it
// with the replaced item dropped at once and again with it held until reclaim.
TEST(Rename, ReplacedFilesThatKeepNoVersion) {
  struct Case {
    const char* name;
    std::function<void(drive::DriveOptions&)> options;
    // Makes the file that gets replaced; returns its id.
    std::function<ItemID(EngineFixture&, PathDrive&)> target;
    // Must contain a slash: the loop splits it at the last one, so "docs/._t" gives the folder
    // "docs" and the new name "._t".
    const char* targetPath;
  };
  // The inner lambda copies its captures because it runs long after this call has returned;
  // references to the parameters would dangle by then.
  auto stored = [](const char* folder, const char* name, std::uint64_t size) {
    return [=](EngineFixture& f, PathDrive& paths) {
      return f.storedFile(paths.resolve(folder), name, size).id;
    };
  };
  auto none = [](drive::DriveOptions&) {};
  const Case cases[] = {
      {"never uploaded", none,
       [](EngineFixture&, PathDrive& paths) { return paths.create("docs/t").id; }, "docs/t"},
      {"empty content", none, stored("docs", "t", 0), "docs/t"},
      {"local-only", none,
       [](EngineFixture& f, PathDrive& paths) {
         // The file is stored first and its state changed afterwards, so it has content that could
         // be kept. Only the local-only state can then explain the missing version.
         auto r = f.storedFile(paths.resolve("docs"), "t", 10);
         r.state = ItemState::localOnly;
         f.drive().catalog().update(r);
         return r.id;
       },
       "docs/t"},
      {"a name beginning with ._", none, stored("docs", "._t", 10), "docs/._t"},
      {"inside Recently Deleted", none,
       [](EngineFixture& f, PathDrive& paths) {
         return f.storedFile(paths.resolve("Recently Deleted"), "t", 10).id;
       },
       "Recently Deleted/t"},
      {"versions switched off", [](drive::DriveOptions& o) { o.versionInterval = -1; },
       stored("docs", "t", 10), "docs/t"},
      {"trash switched off", [](drive::DriveOptions& o) { o.trashRetention = 0; },
       stored("docs", "t", 10), "docs/t"},
      // 95 + 10 bytes pass nine tenths of 110.
      {"drive nearly full",
       [](drive::DriveOptions& o) {
         // Nine tenths of 110 is 99. The stored 85 and 10 bytes make 95 and still fit, but another
         // 10 would make 105.
         o.enforceQuota = true;
         o.quotaBytes = 110;
       },
       stored("docs", "t", 10), "docs/t"},
  };
  for (const Case& c : cases) {
    for (bool keepUntilReclaim : {false, true}) {
      SCOPED_TRACE(std::string(c.name) + (keepUntilReclaim ? ", kept until reclaim" : ""));
      EngineFixture f;
      drive::DriveOptions options;
      // The case changes the options before the drive opens, since they are handed over at open.
      c.options(options);
      auto& drive = f.open(options);
      PathDrive paths(drive);
      paths.mkdir("docs");
      // Matters only to the quota case, where it supplies 85 of the 95 bytes; the other cases
      // carry it along without effect.
      f.storedFile(Catalog::rootID, "big", 85);
      ItemID target = c.target(f, paths);
      auto parentAndName = std::string(c.targetPath);
      auto slash = parentAndName.rfind('/');
      ItemID folder = paths.resolve(parentAndName.substr(0, slash));
      // The source is newly created in the target's own folder and has no content, so it adds
      // nothing to the byte counts above.
      auto source = paths.create(parentAndName.substr(0, slash) + "/new");

      auto result =
          drive.rename(source.id, folder, parentAndName.substr(slash + 1), keepUntilReclaim);
      ASSERT_TRUE(result.replaced);
      EXPECT_EQ(result.replaced->id, target);
      EXPECT_EQ(trashRows(drive), 0u);
      // The path now leads to the source's id: the moved item keeps its identity and only the name
      // changes hands.
      EXPECT_EQ(paths.resolve(c.targetPath), source.id);
      // A held target has lost its name but still answers by id until reclaim. After this block
      // both variants must have reached the same end, with the id unknown.
      if (keepUntilReclaim) {
        EXPECT_EQ(drive.item(target).id, target) << "readable until the system lets it go";
        drive.reclaim(target);
      }
      EXPECT_EQ(errorOf([&] { drive.item(target); }).code(), ENOENT);
      // The mark for an unlinked item must not outlast the item, whether it went with the rename
      // or with reclaim.
      EXPECT_FALSE(DriveProbe::isUnlinked(drive, target));
    }
  }
}

// A refusal has to come before the first side effect. Besides the error, the loop compares the
// catalog's change count and looks at the items that a half-done replacement would have unlinked.
TEST(Rename, RefusalsLeaveEverythingAsItWas) {
  EngineFixture f;
  auto& drive = f.open();
  PathDrive paths(drive);
  auto a = paths.mkdir("a");
  auto b = paths.mkdir("a/b");
  // Moving "a" to "a/b/c" is both a loop and a replacement. If the target were removed before the
  // loop was noticed, this file would be lost although the rename fails.
  f.storedFile(b.id, "c", 10);  // a stored file where the folder would land
  auto full = paths.mkdir("full");
  paths.create("full/x");
  auto other = paths.mkdir("other");
  auto trash = *DriveProbe::trashRoot(drive);
  struct Case {
    const char* name;
    ItemID id;
    ItemID toParent;
    const char* newName;
    int code;
    const char* message;
  };
  const Case cases[] = {
      {"folder into itself", a.id, a.id, "c", EINVAL, ""},
      {"folder below itself, over a stored file", a.id, b.id, "c", EINVAL, ""},
      {"the trash folder", trash, a.id, "t", EPERM,
       "The Recently Deleted folder cannot be moved or renamed"},
      {"over a folder that is not empty", other.id, Catalog::rootID, "full", ENOTEMPTY, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Taken afresh for each case, so a change is blamed on the rename that made it.
    const auto before = drive.catalog().changeState().count;
    auto error = errorOf([&] { drive.rename(c.id, c.toParent, c.newName, false); });
    EXPECT_EQ(error.code(), c.code);
    EXPECT_EQ(error.message(), c.message);
    EXPECT_EQ(drive.catalog().changeState().count, before) << "nothing changed";
    // Neither "c" nor "t", the names tried directly under "a", may have appeared there.
    EXPECT_EQ(paths.list("a"), std::vector<std::string>{"b"});
    EXPECT_EQ(trashRows(drive), 0u);
    for (auto id : {paths.resolve("a/b/c"), paths.resolve("full/x")}) {
      EXPECT_FALSE(DriveProbe::isUnlinked(drive, id));
    }
  }
  // The path must still lead to the old folder, not to "other", which tried to take its place.
  EXPECT_EQ(paths.resolve("full"), full.id);
}

// With a retention of 0 the name is free for mkdir and the folder can be renamed, whereas the
// trash folder in the test above answers EPERM.
TEST(Rename, WithoutTheTrashAFolderOfThatNameIsOrdinary) {
  EngineFixture f;
  drive::DriveOptions options;
  options.trashRetention = 0;
  auto& drive = f.open(options);
  PathDrive paths(drive);
  auto folder = paths.mkdir("Recently Deleted");
  auto moved = drive.rename(folder.id, Catalog::rootID, "Old", false);
  EXPECT_EQ(moved.moved.name, "Old");
}

// Looking up the destination can find the very item being renamed. Treating that as a replaced
// file would discard the file itself, so the result must name no replaced item while the new
// spelling is still taken over.
TEST(Rename, ToItsOwnNameOrAnotherCaseReplacesNothing) {
  EngineFixture f;
  auto& drive = f.open();
  auto file = f.storedFile(Catalog::rootID, "Notes.txt", 10);
  for (const char* name : {"Notes.txt", "notes.TXT"}) {
    auto result = drive.rename(file.id, Catalog::rootID, name, false);
    EXPECT_FALSE(result.replaced) << name;
    EXPECT_EQ(result.moved.name, name);
  }
  EXPECT_EQ(trashRows(drive), 0u);
}

// One rename of the folder has to record or clear the rows of the files inside it, since the files
// themselves are never renamed here.
TEST(Rename, MovesIntoAndOutOfRecentlyDeletedAreRecordedAsTrashedAndRestored) {
  EngineFixture f;
  auto& drive = f.open();
  PathDrive paths(drive);
  auto folder = paths.mkdir("album");
  for (const char* name : {"1.jpg", "2.jpg", "3.jpg"}) f.storedFile(folder.id, name, 10);
  auto trash = *DriveProbe::trashRoot(drive);

  drive.rename(folder.id, trash, "album", false);
  auto rows = drive.catalog().trashEntries(INT64_MAX, -1);
  // Three files give three rows; the folder that carries them gets none.
  ASSERT_EQ(rows.size(), 3u);
  for (const auto& row : rows) {
    EXPECT_EQ(row.origin, "");
    // Exact equality works because the test's clock moves only when advanced.
    EXPECT_EQ(row.deletedAt, f.clock->wallNanoseconds());
  }

  // Between two folders inside the trash: nothing changes.
  auto batch = drive.catalog().insert(trash, "batch", ItemType::directory, 0755, std::nullopt,
                                      ItemState::clean);
  // Without this step a row written again would carry the same time and the comparison below could
  // not notice it.
  f.clock->advance(hours(1));
  drive.rename(folder.id, batch.id, "album", false);
  EXPECT_EQ(drive.catalog().trashEntries(INT64_MAX, -1), rows);

  drive.rename(folder.id, Catalog::rootID, "album", false);
  EXPECT_EQ(trashRows(drive), 0u);
}

// The name decides the state: "._draft" and ".DS_Store" stay on this machine, and "draft" makes
// the same item due for upload.
TEST(Rename, ALocalOnlyFileGivenAnOrdinaryNameIsUploaded) {
  EngineFixture f;
  auto& drive = f.open();
  PathDrive paths(drive);
  auto docs = paths.mkdir("docs");
  auto file = paths.create("docs/._draft");
  ASSERT_EQ(file.state, ItemState::localOnly);

  auto still = drive.rename(file.id, docs.id, ".DS_Store", false);
  EXPECT_EQ(still.moved.state, ItemState::localOnly);
  EXPECT_TRUE(DriveProbe::dirty(drive).empty());

  auto made = drive.rename(file.id, docs.id, "draft", false);
  EXPECT_EQ(made.moved.state, ItemState::dirty);
  // The returned record, the catalog row and the engine's dirty set must all agree on the new
  // state.
  EXPECT_EQ(drive.catalog().item(file.id)->state, ItemState::dirty);
  EXPECT_EQ(DriveProbe::dirty(drive), std::set<ItemID>{file.id});

  // The other way nothing changes: an ordinary file keeps being uploaded.
  auto ordinary = f.storedFile(docs.id, "kept.txt", 10);
  EXPECT_EQ(drive.rename(ordinary.id, docs.id, "._kept", false).moved.state, ItemState::clean);
}

// Another machine merges what this one publishes: every row it receives has its parent.
TEST(Rename, AnOrdinaryItemMovedIntoALocalOnlyFolderReachesOtherMachinesWithItsFolder) {
  EngineFixture f;
  auto& drive = f.open();
  PathDrive paths(drive);
  auto temporary = paths.mkdir(".TemporaryItems");
  auto inner = paths.mkdir(".TemporaryItems/inner");
  auto scratch = paths.create(".TemporaryItems/inner/scratch");
  // "inner" has an ordinary name and is local-only through its parent. The test depends on this,
  // because both folders must change state later.
  ASSERT_EQ(inner.state, ItemState::localOnly);
  auto report = f.storedFile(Catalog::rootID, "report.txt", 10);

  const std::string base = f.temp.path() + "/base.sqlite";
  const std::string after = f.temp.path() + "/after.sqlite";
  // What publishing hands to other machines: a copy without this machine's own rows.
  auto publish = [&](const std::string& path) {
    // The snapshot comes first so that the preparation works on the copy; the live catalog keeps
    // its local-only rows.
    drive.catalog().snapshot(path);
    Catalog::prepareForComparing(path);
  };
  publish(base);
  Catalog other(f.temp.path() + "/other.sqlite");
  // The first merge has no base to compare with and brings the file over while it still lies in
  // the root.
  other.merge(base, std::nullopt, std::string("this"));
  ASSERT_TRUE(other.item(report.id));

  auto moved = drive.rename(report.id, inner.id, "report.txt", false);
  EXPECT_EQ(moved.moved.state, ItemState::clean);
  // Both folders must become clean, not just the direct parent; otherwise the row of "inner" would
  // be published without its own parent. The unrelated "scratch" beside the file stays local-only.
  EXPECT_EQ(drive.catalog().item(temporary.id)->state, ItemState::clean);
  EXPECT_EQ(drive.catalog().item(inner.id)->state, ItemState::clean);
  EXPECT_EQ(drive.catalog().item(scratch.id)->state, ItemState::localOnly);

  publish(after);
  // The earlier copy serves as the base, so the move shows up as the difference between the two
  // copies.
  other.merge(after, base, std::string("this"));
  auto there = other.item(report.id);
  ASSERT_TRUE(there) << "the file must not vanish from the other machine";
  EXPECT_EQ(other.path(report.id), ".TemporaryItems/inner/report.txt");
  EXPECT_EQ(there->contentID, report.contentID);
  EXPECT_FALSE(other.item(scratch.id)) << "local-only files stay on this machine";
}

// The kernel serialises renames within one folder; renames in different folders run at once.
TEST(Rename, ConcurrentReplacementsInSeparateFoldersEachKeepTheirVersions) {
  EngineFixture f;
  drive::DriveOptions options;
  options.versionInterval = 0;  // every replaced version is kept
  auto& drive = f.open(options);
  // 8 threads of 12 rounds make 96 replacements, and 96 kept versions are expected at the end.
  constexpr int kThreads = 8, kRounds = 12;
  std::vector<ItemID> folders;
  for (int t = 0; t < kThreads; ++t) {
    auto folder = drive.create(Catalog::rootID, "f" + std::to_string(t), ItemType::directory, 0755,
                               std::nullopt);
    folders.push_back(folder.id);
    // A stored file with content is needed from the start, so that even the first round has a
    // version to keep.
    f.storedFile(folder.id, "target", 10);
  }
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    // The thread number is captured by value because the loop variable changes while the threads
    // run. The folder list is complete before the first thread starts and is only read afterwards.
    threads.emplace_back([&, t] {
      for (int round = 0; round < kRounds; ++round) {
        auto next = f.storedFile(folders[t], "next" + std::to_string(round), 10);
        auto result = drive.rename(next.id, folders[t], "target", round % 2 == 0);
        EXPECT_TRUE(result.replaced);
        // Even rounds hold the replaced item and must let it go themselves; odd rounds have it
        // dropped by the rename. The extra check is needed because a failed EXPECT does not stop
        // the round.
        if (round % 2 == 0 && result.replaced) drive.reclaim(result.replaced->id);
      }
    });
  }
  for (auto& thread : threads) thread.join();
  EXPECT_EQ(trashRows(drive), static_cast<std::size_t>(kThreads * kRounds));
  for (ItemID folder : folders) {
    // Only "target" may remain: the "next" files have all been renamed and the versions lie
    // elsewhere.
    EXPECT_EQ(drive.catalog().children(folder, 0, -1).size(), 1u);
  }
}

TEST(Rename, ARefusedMoveIntoALocalOnlyFolderLeavesItLocalOnly) {
  EngineFixture f;
  auto& drive = f.open();
  PathDrive paths(drive);
  auto temporary = paths.mkdir(".TemporaryItems");
  // The folder "x" is given a child so that moving "docs" over it fails with ENOTEMPTY.
  paths.mkdir(".TemporaryItems/x");
  paths.create(".TemporaryItems/x/inside");
  auto folder = paths.mkdir("docs");
  EXPECT_EQ(errorOf([&] { drive.rename(folder.id, temporary.id, "x", false); }).code(), ENOTEMPTY);
  // A successful move would turn this folder clean, as in the test of the other machine. That
  // change must not survive a move that was refused.
  EXPECT_EQ(drive.catalog().item(temporary.id)->state, ItemState::localOnly);
}

}  // namespace
