// The trash: moving files in, origins, marking subtrees, pruning, totals, the free-name rule.
#include <sqlite3.h>

#include "CatalogTestUtil.h"
#include "DriveCore/catalog/CatalogCore.h"
#include "DriveCore/common/Errors.h"
#include "DriveCore/common/NameKey.h"

namespace drive {
namespace {

using testing_catalog::CatalogTest;

// Gives each test a .Trash folder below the root, next to what CatalogTest sets up. The folder is
// an ordinary one: the tests pass its id to moveToTrash() as the place to move files to.
class TrashTest : public CatalogTest {
 protected:
  void SetUp() override {
    // The base set-up runs first because the next line already works on the catalog.
    CatalogTest::SetUp();
    trash = folder(Catalog::rootID, ".Trash").id;
  }
  // Makes (or finds) the folders of a path below the root and returns the last one.
  ItemID folders(const std::vector<std::string>& names) {
    ItemID current = Catalog::rootID;
    for (const auto& name : names) {
      // The lookup goes by key, so a folder in another spelling is found too. Paths with a common
      // beginning share their folders instead of clashing with EEXIST.
      auto found = catalog->lookup(current, name);
      current = found ? found->id : folder(current, name).id;
    }
    return current;
  }
  std::string freeName(ItemID parent, const std::string& name) {
    auto& core = drive::detail::coreOf(*catalog);
    // What hold() returns is handed on to freeName() and stays alive until the name has been
    // found.
    auto held = core.hold();
    return core.freeName(held, parent, name);
  }
  ItemID trash = 0;
};

TEST_F(TrashTest, RebuildsTheOriginBeneathTheTrashRootAndReusesIt) {
  ItemID work = folders({"Docs", "Work"});
  ItemRecord a = storedFile(work, "a.txt", 10);
  catalog->setXattr(a.id, "tag", bytesOf("blue"));

  auto first = catalog->moveToTrash(a.id, trash, 500);
  EXPECT_EQ(first.removed, *std::optional<ItemRecord>(a));
  // The list runs from the trash root downwards: .Trash, Docs, Work. The last entry is the folder
  // that receives the file.
  ASSERT_EQ(first.folders.size(), 3u);
  EXPECT_EQ(first.folders[0], trash);
  EXPECT_EQ(catalog->path(first.folders[2]), ".Trash/Docs/Work");
  EXPECT_EQ(first.trashed.parent, first.folders[2]);
  EXPECT_EQ(first.trashed.name, "a.txt");
  // The trashed file is a new row with its own id, and the old id stops existing. Attributes have
  // to be carried over to the new id, as the checks below show.
  EXPECT_EQ(catalog->item(a.id), std::nullopt);
  EXPECT_EQ(catalog->trashEntry(first.trashed.id),
            (TrashEntry{first.trashed.id, 500, "Docs/Work"}));
  EXPECT_EQ(catalog->xattr(first.trashed.id, "tag"), bytesOf("blue"));
  EXPECT_EQ(catalog->xattr(a.id, "tag"), std::nullopt);

  auto second = catalog->moveToTrash(storedFile(work, "a.txt").id, trash, 501);
  EXPECT_EQ(second.folders, first.folders);
  EXPECT_EQ(second.trashed.name, "a 2.txt");
  // The key of A.TXT is taken by a.txt, and A 2.TXT would clash with a 2.txt, so 3 is the first
  // free number. The file keeps its own upper-case spelling.
  auto third = catalog->moveToTrash(storedFile(work, "A.TXT").id, trash, 502);
  EXPECT_EQ(third.trashed.name, "A 3.TXT");
  EXPECT_EQ(catalog->trashEntries(INT64_MAX, -1).size(), 3u);
}

TEST_F(TrashTest, TrashedCopyTakesTheStoredSizeAndIsClean) {
  ItemRecord a = storedFile(Catalog::rootID, "a", 10);
  // The file was stored with 10 bytes and has since grown to 25 without an upload. The trash
  // refers to the stored content, so the copy has to say 10 and be clean.
  a.size = 25;
  a.state = ItemState::dirty;
  a.flags = 3;
  catalog->update(a);
  auto moved = catalog->moveToTrash(a.id, trash, 1);
  EXPECT_EQ(moved.folders, std::vector<ItemID>{trash});
  EXPECT_EQ(moved.trashed.parent, trash);
  EXPECT_EQ(moved.trashed.size, 10u);
  EXPECT_EQ(moved.trashed.state, ItemState::clean);
  EXPECT_EQ(moved.trashed.flags, 3u);
  EXPECT_EQ(moved.trashed.contentID, a.contentID);
  EXPECT_EQ(moved.trashed.modifyTime, a.modifyTime);
  EXPECT_GE(moved.trashed.changeTime, a.changeTime);
  // A file from directly below the root does get a trash row; its origin is just the empty path.
  EXPECT_EQ(catalog->trashEntry(moved.trashed.id)->origin, "");
}

TEST_F(TrashTest, AFileInTheWayOfAnOriginFolderMakesANumberedFolder) {
  storedFile(trash, "Docs");
  ItemRecord a = storedFile(folders({"Docs"}), "a");
  auto moved = catalog->moveToTrash(a.id, trash, 1);
  EXPECT_EQ(catalog->path(moved.trashed.id), ".Trash/Docs 2/a");
  // The origin records where the file came from and not the numbered folder it now lies in, so
  // putting it back leads to Docs.
  EXPECT_EQ(catalog->trashEntry(moved.trashed.id)->origin, "Docs");
}

TEST_F(TrashTest, SystemTrashFoldersAreLeftOutOfTheOrigin) {
  // A leading .Trashes is dropped, together with the folder below it if its name is made of
  // digits; digits of other scripts count as well. So x1 stays, and a .Trashes further down the
  // path is kept like any other folder.
  struct Case {
    std::vector<std::string> path;
    std::string origin;
  } cases[] = {
      {{".Trashes", "501", "Notes"}, "Notes"},
      {{".Trashes", "x1", "Notes"}, "x1/Notes"},
      {{".Trashes", "\xD9\xA5\xD9\xA0\xD9\xA1", "Notes"}, "Notes"},  // Arabic-Indic 501
      {{"Old", ".Trashes", "501"}, "Old/.Trashes/501"},
      {{".Trashes"}, ""},
  };
  for (const auto& c : cases) {
    ItemRecord a = storedFile(folders(c.path), "a");
    auto moved = catalog->moveToTrash(a.id, trash, 1);
    EXPECT_EQ(catalog->trashEntry(moved.trashed.id)->origin, c.origin);
  }
}

TEST_F(TrashTest, RefusesWhatIsNotAStoredFileAndChangesNothing) {
  ItemRecord dir = folder(Catalog::rootID, "dir");
  ItemRecord link =
      catalog->insert(Catalog::rootID, "link", ItemType::symlink, 0777, "x", ItemState::clean);
  ItemRecord unstored = file(Catalog::rootID, "unstored");
  ItemRecord stored = storedFile(Catalog::rootID, "stored");
  auto before = catalog->changeState().count;
  auto nextID = catalog->meta("next_id");
  // A trash root that is missing and one that is a file both give ENOENT. This differs from an
  // insert into a file, which gives ENOTDIR.
  struct Case {
    ItemID item, root;
    int code;
  } cases[] = {
      {dir.id, trash, EINVAL}, {link.id, trash, EINVAL}, {unstored.id, trash, EINVAL},
      {999, trash, ENOENT},    {stored.id, 999, ENOENT}, {stored.id, unstored.id, ENOENT},
  };
  for (const auto& c : cases) {
    try {
      catalog->moveToTrash(c.item, c.root, 1);
      ADD_FAILURE() << "moved " << c.item;
    } catch (const DriveError& e) {
      EXPECT_EQ(e.code(), c.code);
    }
  }
  EXPECT_EQ(catalog->changeState().count, before);
  // The stored counter has not moved either, so a refused move leaves no mark on the ids a later
  // opening would start from.
  EXPECT_EQ(catalog->meta("next_id"), nextID);
  EXPECT_EQ(catalog->childCount(trash), 0);
  EXPECT_TRUE(catalog->trashEntries(INT64_MAX, -1).empty());
}

TEST_F(TrashTest, MarkingASubtreeSkipsFoldersAndKeepsFirstTimes) {
  ItemRecord top = folder(Catalog::rootID, "top");
  ItemRecord f1 = file(top.id, "f1");
  ItemRecord f2 = file(top.id, "f2");
  ItemRecord sub = folder(top.id, "sub");
  ItemRecord f3 = file(sub.id, "f3");
  catalog->setTrashed(top.id, 100);
  // The second call meets rows that exist already and must leave their time at 100, so marking a
  // folder again does not make its files look newly deleted.
  catalog->setTrashed(top.id, 200);
  auto rows = catalog->trashEntries(INT64_MAX, -1);
  // Five items lie in the subtree, counting top itself, but the two folders get no row of their
  // own.
  ASSERT_EQ(rows.size(), 3u);
  for (const auto& row : rows) {
    EXPECT_EQ(row.deletedAt, 100);
    EXPECT_EQ(row.origin, "");
    EXPECT_TRUE(row.item == f1.id || row.item == f2.id || row.item == f3.id);
  }
  catalog->setTrashed(top.id, std::nullopt);
  EXPECT_TRUE(catalog->trashEntries(INT64_MAX, -1).empty());
  (void)sub;
}

TEST_F(TrashTest, PruneRemovesEmptyFolderChainsButNeverTheGivenFolder) {
  ItemID deepest = folders({".Trash", "a", "b", "c"});
  // A folder that holds nothing but local-only items counts as empty. It goes together with the
  // file in it and that file's attributes, while "keep" stays because its file is shared.
  ItemRecord withLocal = folder(trash, "local");
  ItemRecord localFile = file(withLocal.id, "scratch", ItemState::localOnly);
  catalog->setXattr(localFile.id, "x", bytesOf("1"));
  ItemRecord keep = folder(trash, "keep");
  storedFile(keep.id, "clean");
  auto before = catalog->changeState().count;

  catalog->pruneEmptyFolders(trash);
  EXPECT_EQ(catalog->item(deepest), std::nullopt);
  // Removing c empties b, and removing b empties a, so one pass over the folders is not enough.
  // The folder "local" goes within the same passes and adds no fourth change.
  EXPECT_EQ(catalog->lookup(trash, "a"), std::nullopt);
  EXPECT_EQ(catalog->item(withLocal.id), std::nullopt);
  EXPECT_EQ(catalog->item(localFile.id), std::nullopt);
  EXPECT_EQ(catalog->xattr(localFile.id, "x"), std::nullopt);
  EXPECT_TRUE(catalog->item(keep.id));
  EXPECT_TRUE(catalog->item(trash));
  EXPECT_EQ(catalog->changeState().count, before + 3);  // three passes: c, b, a
}

TEST_F(TrashTest, EntriesByAgeAndTotals) {
  EXPECT_EQ(catalog->trashTotals(), (Catalog::Totals{0, 0}));
  ItemRecord a = storedFile(Catalog::rootID, "a", 10);
  ItemRecord b = storedFile(Catalog::rootID, "b", 20);
  ItemRecord c = storedFile(Catalog::rootID, "c", 40);
  auto ta = catalog->moveToTrash(a.id, trash, 30).trashed;
  auto tb = catalog->moveToTrash(b.id, trash, 10).trashed;
  catalog->moveToTrash(c.id, trash, 20);
  // The limit is exclusive: the file deleted at 30 is left out, and the others come oldest first,
  // 10 before 20.
  auto entries = catalog->trashEntries(30, -1);
  ASSERT_EQ(entries.size(), 2u);
  EXPECT_EQ(entries[0].item, tb.id);
  EXPECT_EQ(entries[1].deletedAt, 20);
  EXPECT_EQ(catalog->trashEntries(30, 1).size(), 1u);
  EXPECT_EQ(catalog->trashTotals(), (Catalog::Totals{70, 3}));
  // A trash row whose item is gone is not counted.
  raw()->run("DELETE FROM items WHERE id = ?", {static_cast<std::int64_t>(ta.id)});
  // The row of the 10-byte file is still in the trash table, but without its item it adds nothing:
  // 70 - 10 = 60 bytes in 2 files.
  EXPECT_EQ(catalog->trashTotals(), (Catalog::Totals{60, 2}));
  auto count = catalog->changeState().count;
  catalog->removeTrash(tb.id);
  // Removing the row a second time finds nothing and is no error, yet it counts as a change like
  // the first call.
  catalog->removeTrash(tb.id);
  EXPECT_EQ(catalog->trashEntry(tb.id), std::nullopt);
  EXPECT_EQ(catalog->changeState().count, count + 2);
  // The totals are kept between changes, and follow each change of this catalog or another
  // connection's.
  EXPECT_EQ(catalog->trashTotals(), (Catalog::Totals{40, 1}));
  catalog->moveToTrash(storedFile(Catalog::rootID, "d", 5).id, trash, 40);
  EXPECT_EQ(catalog->trashTotals(), (Catalog::Totals{45, 2}));
  raw()->run("DELETE FROM trash");
  EXPECT_EQ(catalog->trashTotals(), (Catalog::Totals{0, 0}));
}

TEST_F(TrashTest, FreeNameSplitsAtTheLastDot) {
  // The number goes before the last dot, unless that dot is the first character, as in .profile,
  // or the last one, as in "notes."; then it goes at the end. An empty expected value marks a name
  // that is still free and comes back unchanged.
  struct Case {
    std::string taken, expected;
  } cases[] = {
      {"Report.pdf", "Report 2.pdf"}, {"archive.tar.gz", "archive.tar 2.gz"},
      {"Notes", "Notes 2"},           {".profile", ".profile 2"},
      {"notes.", "notes. 2"},         {"free.txt", ""},
  };
  for (const auto& c : cases) {
    if (c.expected.empty()) {
      EXPECT_EQ(freeName(trash, c.taken), c.taken);
      continue;
    }
    file(trash, c.taken);
    EXPECT_EQ(freeName(trash, c.taken), c.expected);
  }
  file(trash, "Notes 2");
  file(trash, "NOTES 3");
  // Notes, Notes 2 and NOTES 3 are taken by now. Keys ignore case, so the lower-case name meets
  // all three and gets 4.
  EXPECT_EQ(freeName(trash, "notes"), "notes 4");
}

TEST_F(TrashTest, FreeNameFallsBackToAUuidWhenEveryNumberIsTaken) {
  auto db = raw();
  // One transaction for nearly a hundred thousand rows, since a commit for each insert would make
  // the test very slow.
  db->exec("BEGIN");
  // These rows bypass the catalog's own numbering. Ids from 5000 upwards stay far below 2^40,
  // where the catalog's ranges begin, so the two cannot meet.
  std::int64_t id = 5000;
  // A row written directly needs its key filled in by hand, because names are matched by the key
  // and not by the spelling.
  auto add = [&](const std::string& name) {
    db->run(
        "INSERT INTO items (id, parent, name, name_key, type, mode, btime, mtime, ctime, atime) "
        "VALUES (?, ?, ?, ?, 1, 420, 0, 0, 0, 0)",
        {id++, static_cast<std::int64_t>(trash), name, nameKey(name)});
  };
  add("x.txt");
  // The loop stops one short, so 99999 is the last number still free. Once it is taken too, the
  // search has to turn to a UUID.
  for (int n = 2; n <= 99998; ++n) add("x " + std::to_string(n) + ".txt");
  db->exec("COMMIT");
  EXPECT_EQ(freeName(trash, "x.txt"), "x 99999.txt");
  add("x 99999.txt");
  std::string name = freeName(trash, "X.txt");
  // "X <36-character upper-case UUID>.txt"
  ASSERT_EQ(name.size(), 2u + 36u + 4u) << name;
  EXPECT_TRUE(name.starts_with("X ") && name.ends_with(".txt")) << name;
  for (std::size_t i = 2; i < 38; ++i) {
    // The UUID starts at index 2, after "X ", so its dashes at 8, 13, 18 and 23 land at 10, 15, 20
    // and 25.
    bool dash = i == 10 || i == 15 || i == 20 || i == 25;
    EXPECT_TRUE(dash ? name[i] == '-' : std::isxdigit(name[i]) && !std::islower(name[i])) << name;
  }
}

}  // namespace
}  // namespace drive
