// Names, folders, moves, renames, paths and extended attributes.
#include <sqlite3.h>

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>

#include "CatalogTestUtil.h"
#include "DriveCore/common/Errors.h"
#include "DriveCore/common/NameKey.h"

namespace drive {
namespace {

using testing_catalog::CatalogTest;

// Runs `operation` and returns the errno of the DriveError it throws (0 when it does not).
template <class Operation>
int errnoOf(Operation&& operation) {
  try {
    operation();
  } catch (const DriveError& error) {
    // The code alone has to tell the failure: a DriveError that also carries text fails the test
    // here, though its code is still returned. Exceptions of other types are not caught and leave
    // the helper.
    EXPECT_EQ(error.message(), "");
    return error.code();
  }
  // Zero is no error number, so a case that expects EEXIST also fails when the operation wrongly
  // succeeds.
  return 0;
}

TEST(NameKeyTest, NormalizesThenLowerCasesWithFullMapping) {
  const std::string precomposed = "R\xC3\xA9sum\xC3\xA9";   // é as one code point
  const std::string decomposed = "Re\xCC\x81sume\xCC\x81";  // e + combining acute
  // The expected key is spelled out in bytes, which pins the composed form: C3 A9 stays as it is,
  // and the decomposed spelling, 65 CC 81, has to end up as the same C3 A9.
  EXPECT_EQ(nameKey(precomposed), "r\xC3\xA9sum\xC3\xA9");
  EXPECT_EQ(nameKey(decomposed), nameKey(precomposed));
  EXPECT_EQ(nameKey("File"), nameKey("FILE"));
  // Full mapping: capital I with dot above lowers to i + combining dot (two code points), where
  // the simple mapping would give a plain i.
  EXPECT_EQ(nameKey("\xC4\xB0"), "i\xCC\x87");
  // The dot survives as a code point of its own, so the two capitals keep different keys: 69 CC 87
  // here and plain 69 for I.
  EXPECT_NE(nameKey("\xC4\xB0"), nameKey("I"));
  // Locale-independent: no Turkish dotless i for a plain I.
  EXPECT_EQ(nameKey("I"), "i");
  EXPECT_EQ(nameKey("\xCE\xA3\xCE\x91"), "\xCF\x83\xCE\xB1");  // ΣΑ -> σα
  // Bytes that are not UTF-8 pass through, so distinct names keep distinct keys.
  EXPECT_NE(nameKey("a\xFF"), nameKey("a\xFE"));
  // The literals are split after FF because a hex escape swallows all hex digits that follow it,
  // and B is one. The stray byte stays in place while the letters on both sides of it are still
  // lowered.
  EXPECT_EQ(nameKey("A\xFF"
                    "B\xC3\x89"),
            "a\xFF"
            "b\xC3\xA9");
}

// This comparison ignores how an accent is encoded but not the case, so it is stricter than
// comparing two nameKey results: File and FILE share a key and are still not canonically equal.
TEST(NameKeyTest, CanonicalEquivalence) {
  EXPECT_TRUE(canonicallyEqual("Re\xCC\x81sume\xCC\x81", "R\xC3\xA9sum\xC3\xA9"));
  EXPECT_FALSE(canonicallyEqual("File", "FILE"));
}

TEST_F(CatalogTest, NamesClashByTheirKeys) {
  file(Catalog::rootID, "R\xC3\xA9sum\xC3\xA9");
  EXPECT_EQ(errnoOf([&] { file(Catalog::rootID, "Re\xCC\x81sume\xCC\x81"); }), EEXIST);
  file(Catalog::rootID, "File");
  EXPECT_EQ(errnoOf([&] { file(Catalog::rootID, "FILE"); }), EEXIST);
  // The key of this name is i, combining dot, x, which is also the key of the spelling tried next.
  // With the simple mapping the stored key would be a plain ix, and the second insert would go
  // through.
  file(Catalog::rootID, "\xC4\xB0x");
  EXPECT_EQ(errnoOf([&] { file(Catalog::rootID, "i\xCC\x87x"); }), EEXIST);
  // Lookups find the stored name whatever its spelling.
  EXPECT_EQ(catalog->lookup(Catalog::rootID, "re\xCC\x81SUME\xCC\x81")->name,
            "R\xC3\xA9sum\xC3\xA9");
}

TEST_F(CatalogTest, FailedInsertLeavesAGapInIdsButNotInNextIdMeta) {
  ItemRecord notes = file(Catalog::rootID, "Notes");
  auto storedNext = catalog->meta("next_id");
  // If Notes has id n, the refused NOTES uses up n + 1 and Other gets n + 2. The stored next_id
  // stays as Notes left it, so after a failure the counter in use runs ahead of the stored one.
  EXPECT_EQ(errnoOf([&] { file(Catalog::rootID, "NOTES"); }), EEXIST);
  EXPECT_EQ(catalog->meta("next_id"), storedNext);
  EXPECT_EQ(file(Catalog::rootID, "Other").id, notes.id + 2);
}

TEST_F(CatalogTest, NamespaceErrorsCarryTheirErrnoValues) {
  ItemRecord docs = folder(Catalog::rootID, "Docs");
  ItemRecord full = folder(Catalog::rootID, "Full");
  file(full.id, "inside");
  ItemRecord plain = file(Catalog::rootID, "plain.txt");
  ItemRecord other = file(docs.id, "other.txt");
  ItemRecord empty = folder(docs.id, "Empty");
  // Ids handed out by a catalog start above 2^40 and the root is 2, so 999 cannot meet a real
  // item.
  const ItemID missing = 999;

  struct Case {
    const char* what;
    std::function<void()> operation;
    int expected;
  };
  // All cases run on one tree, which works because each must fail and change nothing. They also
  // fix which check wins when two rules are broken: a bad name in a missing folder gives ENOENT,
  // so the folder counts before the name. The rename to other.txt plus a NUL byte aims at a taken
  // name: cut at the NUL, it would be a file over a file, which is allowed.
  std::vector<Case> cases = {
      {"insert with an empty name", [&] { file(docs.id, ""); }, EINVAL},
      {"insert named .", [&] { file(docs.id, "."); }, EINVAL},
      {"insert named ..", [&] { file(docs.id, ".."); }, EINVAL},
      {"insert with a slash", [&] { file(docs.id, "a/b"); }, EINVAL},
      {"insert with a NUL", [&] { file(docs.id, std::string("a\0b", 3)); }, EINVAL},
      {"insert into a missing folder, bad name", [&] { file(missing, "a/b"); }, ENOENT},
      {"insert into a file", [&] { file(plain.id, "x"); }, ENOTDIR},
      {"insert a taken name", [&] { file(Catalog::rootID, "DOCS"); }, EEXIST},
      {"delete the root", [&] { catalog->remove(Catalog::rootID); }, EBUSY},
      {"delete a missing item", [&] { catalog->remove(missing); }, ENOENT},
      {"delete a folder with children", [&] { catalog->remove(full.id); }, ENOTEMPTY},
      {"rename to an empty name", [&] { catalog->rename(plain.id, docs.id, ""); }, EINVAL},
      {"rename to ..", [&] { catalog->rename(plain.id, docs.id, ".."); }, EINVAL},
      {"rename to a name with a NUL",
       [&] { catalog->rename(plain.id, docs.id, std::string("other.txt\0", 10)); }, EINVAL},
      {"rename a missing item", [&] { catalog->rename(missing, docs.id, "x"); }, ENOENT},
      {"rename into a missing folder", [&] { catalog->rename(plain.id, missing, "x"); }, ENOENT},
      {"rename into a file", [&] { catalog->rename(plain.id, other.id, "x"); }, ENOTDIR},
      {"a file over a folder", [&] { catalog->rename(plain.id, docs.id, "Empty"); }, EISDIR},
      {"a folder over a file", [&] { catalog->rename(empty.id, docs.id, "other.txt"); }, ENOTDIR},
      {"a folder over a full folder", [&] { catalog->rename(empty.id, Catalog::rootID, "Full"); },
       ENOTEMPTY},
      {"move the root", [&] { catalog->rename(Catalog::rootID, docs.id, "root"); }, EINVAL},
      {"a folder into itself", [&] { catalog->rename(docs.id, docs.id, "Docs"); }, EINVAL},
      {"a folder below itself", [&] { catalog->rename(docs.id, empty.id, "Docs"); }, EINVAL},
  };
  for (const auto& c : cases) {
    // The count is read again for each case, so one case that wrongly counts a change does not
    // make the later ones fail too.
    auto before = catalog->changeState().count;
    EXPECT_EQ(errnoOf(c.operation), c.expected) << c.what;
    EXPECT_EQ(catalog->changeState().count, before) << c.what;
  }
  // Nothing moved.
  EXPECT_EQ(catalog->item(docs.id)->parent, Catalog::rootID);
  EXPECT_EQ(catalog->item(empty.id)->parent, docs.id);
  EXPECT_EQ(catalog->childCount(full.id), 1);
  EXPECT_EQ(catalog->path(empty.id), "Docs/Empty");
  // The two children are other.txt and Empty, so none of the refused inserts and renames left a
  // row in Docs.
  EXPECT_EQ(catalog->childCount(docs.id), 2);
  // A name is looked up whole, never up to a NUL.
  EXPECT_FALSE(catalog->lookup(docs.id, std::string("other.txt\0x", 11)).has_value());
}

TEST_F(CatalogTest, InsertSetsTimesSizesAndTouchesTheParent) {
  ItemRecord docs = folder(Catalog::rootID, "Docs");
  ItemRecord link = catalog->insert(docs.id, "link", ItemType::symlink, 0777,
                                    std::string("targets"), ItemState::clean);
  // A link's size is the length of its target in bytes: "targets" has 7. No size is passed to the
  // insert, so it has to be worked out there.
  EXPECT_EQ(link.size, 7u);
  EXPECT_EQ(link.linkTarget, "targets");
  EXPECT_EQ(link.birthTime, link.modifyTime);
  EXPECT_EQ(link.changeTime, link.accessTime);
  auto parent = catalog->item(docs.id);
  // The parent's times must equal the link's birth time exactly, not just be close. That holds
  // when one clock reading serves both rows; a second reading for the parent could differ.
  EXPECT_EQ(parent->modifyTime, link.birthTime);
  EXPECT_EQ(parent->changeTime, link.birthTime);

  // What an insert answers is the row as it is stored, whatever the kind.
  EXPECT_EQ(catalog->item(link.id), link);
  for (ItemState state : {ItemState::clean, ItemState::dirty, ItemState::localOnly}) {
    // The state's number keeps the three names apart, as a repeated name in one folder would be
    // refused with EEXIST.
    ItemRecord file = catalog->insert(docs.id, "f" + std::to_string(static_cast<int>(state)),
                                      ItemType::file, 0640, std::nullopt, state);
    EXPECT_EQ(catalog->item(file.id), file);
  }
  ItemRecord inner = folder(docs.id, "Inner");
  EXPECT_EQ(catalog->item(inner.id), inner);
}

TEST_F(CatalogTest, RenameThatOnlyChangesCaseReplacesNothing) {
  ItemRecord a = file(Catalog::rootID, "a.txt");
  // Both spellings have the key a.txt, so the row found under the new name is the item being
  // renamed. It must not be taken for something in the way, or the file would be replaced by
  // itself.
  auto result = catalog->rename(a.id, Catalog::rootID, "A.txt");
  EXPECT_EQ(result.replaced, std::nullopt);
  EXPECT_EQ(result.moved.name, "A.txt");
  // A rename changes the entry and not the content, so the modification time has to stay what it
  // was at creation.
  EXPECT_EQ(result.moved.modifyTime, a.modifyTime);
  EXPECT_EQ(catalog->lookup(Catalog::rootID, "a.TXT")->id, a.id);
}

TEST_F(CatalogTest, RenameOverAFileReplacesItAndItsAttributesAndTrashRow) {
  ItemRecord from = folder(Catalog::rootID, "From");
  ItemRecord to = folder(Catalog::rootID, "To");
  ItemRecord x = file(from.id, "x");
  ItemRecord y = storedFile(to.id, "y");
  // The attribute and the trash row hang on y's id. They are set here so that the checks below can
  // tell whether they go with the item or stay behind as orphans.
  catalog->setXattr(y.id, "color", bytesOf("red"));
  catalog->setTrashed(y.id, 42);

  auto result = catalog->rename(x.id, to.id, "y");
  ASSERT_TRUE(result.replaced);
  EXPECT_EQ(result.replaced->id, y.id);
  EXPECT_EQ(result.moved.parent, to.id);
  EXPECT_EQ(catalog->item(y.id), std::nullopt);
  EXPECT_EQ(catalog->xattr(y.id, "color"), std::nullopt);
  EXPECT_EQ(catalog->trashEntry(y.id), std::nullopt);
  auto fromAfter = catalog->item(from.id);
  auto toAfter = catalog->item(to.id);
  // Both folders changed in one step, one losing an entry and one gaining it, and the moved item
  // shares that moment. Separate clock readings for the rows could break these equalities.
  EXPECT_EQ(fromAfter->modifyTime, toAfter->modifyTime);
  EXPECT_EQ(fromAfter->changeTime, result.moved.changeTime);
  // Equality is allowed, because the creation of x and the rename may fall within one tick of the
  // clock.
  EXPECT_GE(fromAfter->modifyTime, x.birthTime);
}

TEST_F(CatalogTest, RenameFolderOverEmptyFolderReplacesIt) {
  ItemRecord a = folder(Catalog::rootID, "A");
  ItemRecord b = folder(Catalog::rootID, "B");
  // The folder in the way is stored as B, but the new name b has the same key, so B is replaced. A
  // lookup of B afterwards finds the folder that used to be A.
  auto result = catalog->rename(a.id, Catalog::rootID, "b");
  EXPECT_EQ(result.replaced->id, b.id);
  EXPECT_EQ(catalog->lookup(Catalog::rootID, "B")->id, a.id);
}

TEST_F(CatalogTest, PathsAndInsideWalks) {
  ItemRecord a = folder(Catalog::rootID, "a");
  ItemRecord b = file(a.id, "b");
  EXPECT_EQ(catalog->path(Catalog::rootID), "");
  EXPECT_EQ(catalog->path(b.id), "a/b");
  // An id without a row gives the same empty path as the root, so a caller cannot tell the two
  // apart by the path alone.
  EXPECT_EQ(catalog->path(12345), "");
  EXPECT_TRUE(catalog->isInside(b.id, b.id));
  EXPECT_TRUE(catalog->isInside(b.id, a.id));
  EXPECT_TRUE(catalog->isInside(b.id, Catalog::rootID));
  EXPECT_FALSE(catalog->isInside(a.id, b.id));
  EXPECT_FALSE(catalog->isInside(12345, Catalog::rootID));
  // Equal ids count as inside each other even when no such item exists. A caller that needs a real
  // item has to check for it separately.
  EXPECT_TRUE(catalog->isInside(12345, 12345));
}

TEST_F(CatalogTest, WalksEndOnADamagedTreeWithAParentCycle) {
  ItemRecord a = folder(Catalog::rootID, "a");
  ItemRecord b = folder(a.id, "b");
  ItemRecord c = file(b.id, "c");
  // Damage: a's parent becomes b, so a and b hang in a loop cut off from the root.
  raw()->run("UPDATE items SET parent = ? WHERE id = ?",
             {static_cast<std::int64_t>(b.id), static_cast<std::int64_t>(a.id)});
  // The way up from c runs b, a, b, a and so on and does not meet the root. The walk has to give
  // up by itself and answer no.
  EXPECT_FALSE(catalog->isInside(c.id, Catalog::rootID));
  std::string path = catalog->path(c.id);
  EXPECT_TRUE(path.ends_with("a/b/c"));
  // Each step up adds a one-letter name and a slash, two bytes, so the bound of 4096 * 2 + 1 =
  // 8193 bytes leaves room for about 4096 steps round the loop. The end of the path is still
  // right, because names nearest the item are the first ones met.
  EXPECT_LE(path.size(), 4096u * 2 + 1);
  // Subtree statements end too.
  catalog->setTrashed(a.id, 7);
  // Marking a has to go down through b to reach c, and then stop although b leads back to a.
  EXPECT_EQ(catalog->trashEntry(c.id)->deletedAt, 7);
  // The call has to return despite the loop, and c must survive it.
  catalog->pruneEmptyFolders(a.id);
  EXPECT_TRUE(catalog->item(c.id));
}

TEST_F(CatalogTest, ChildrenPageByIdAndCountsAndStates) {
  ItemRecord d = folder(Catalog::rootID, "d");
  ItemRecord x = file(d.id, "x");
  ItemRecord y = file(d.id, "y", ItemState::dirty);
  ItemRecord z = file(d.id, "z", ItemState::localOnly);
  // The second argument is the id to continue after, not a row offset. Zero lies below the ids in
  // use and so starts at the beginning; passing the last id of a page leaves that item out and
  // goes on with the next, here z.
  auto page1 = catalog->children(d.id, 0, 2);
  ASSERT_EQ(page1.size(), 2u);
  EXPECT_EQ(page1[0].id, x.id);
  EXPECT_EQ(page1[1].id, y.id);
  auto page2 = catalog->children(d.id, page1.back().id, 2);
  ASSERT_EQ(page2.size(), 1u);
  EXPECT_EQ(page2[0].id, z.id);
  // A negative limit means no limit, as in SQLite's LIMIT.
  EXPECT_EQ(catalog->children(d.id, 0, -1).size(), 3u);
  EXPECT_EQ(catalog->childCount(d.id), 3);
  EXPECT_EQ(catalog->items(ItemState::dirty), std::vector<ItemRecord>{y});
  EXPECT_EQ(catalog->items(ItemState::localOnly).at(0).id, z.id);
}

// The totals are kept by every change, not summed by the reader: after creates, writes,
// uploads, state changes, moves to the trash, removals, rows replaced by a second connection,
// a kill in the middle of a group and a file of a version that kept none, they are exactly
// what a fresh sum finds.
TEST_F(CatalogTest, KeptTotalsAreWhatAFreshSumFinds) {
  auto expectSummed = [&](const char* step) {
    // The kept numbers are set against a sum over the file at path(), so a step that updates a row
    // but not its totals shows up under the step's name.
    EXPECT_EQ(catalog->totals(), testing_catalog::summedTotals(path())) << step;
  };
  ItemRecord d = folder(Catalog::rootID, "d");
  ItemRecord a = storedFile(d.id, "a", 100);
  ItemRecord b = storedFile(Catalog::rootID, "b", 7);
  ItemRecord local = file(Catalog::rootID, "._local", ItemState::localOnly);
  catalog->insert(Catalog::rootID, "link", ItemType::symlink, 0755, std::string("a"),
                  ItemState::clean);
  expectSummed("creates");
  // a brings 100 bytes and b brings 7, which makes 107 in 2 files. The folder, the link and the
  // local-only file add neither bytes nor a count.
  EXPECT_EQ(catalog->totals(), (Catalog::Totals{107, 2}));

  a.size = 250;  // a write grows it
  a.state = ItemState::dirty;
  catalog->update(a);
  // Size and state change in one update, so the row's 9 bytes and its place in the file count have
  // to arrive together. b goes the other way and has to take its 7 bytes out again.
  local.size = 9;
  local.state = ItemState::dirty;  // a local-only file comes into the drive
  catalog->update(local);
  b.state = ItemState::localOnly;  // and one leaves it
  catalog->update(b);
  expectSummed("writes and state changes");

  ItemRecord uploaded = a;
  uploaded.state = ItemState::clean;
  uploaded.contentID = Bytes(16, 9);
  uploaded.wrappedKey = Bytes(60, 0xee);
  // The uploaded content has 240 bytes where the row had 250, so finishing the upload has to bring
  // the total down by 10 as well as change the state.
  uploaded.contentSize = uploaded.size = 240;
  catalog->finishUpload(uploaded, std::nullopt);
  catalog->setTrashed(d.id, 5);
  catalog->remove(local.id);
  expectSummed("upload, trash, removal");

  // Another connection on the same file, and a row pushed out by INSERT OR REPLACE.
  {
    auto db = raw();
    // SQLite fires delete triggers for rows pushed out by REPLACE only when recursive triggers are
    // on, and the setting belongs to the connection. Without it the old size of a would stay in
    // the totals while the new row's 5000 bytes were added on top.
    db->exec("PRAGMA recursive_triggers=ON");
    db->run(
        "INSERT OR REPLACE INTO items (id, parent, name, name_key, type, mode, size, btime, "
        "mtime, ctime, atime, state) SELECT id, parent, name, name_key, 1, mode, 5000, btime, "
        "mtime, ctime, atime, 0 FROM items WHERE id = ?",
        {static_cast<std::int64_t>(a.id)});
  }
  expectSummed("a second connection");

  // A child killed with a group open: neither its rows nor their totals reach the file.
  catalog.reset();
  // The catalog is closed before the fork because an open SQLite connection must not be used
  // across one. The child opens its own.
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    Catalog inChild(path());
    // A window of 30 seconds is far longer than the child should live, so the explicit commit()
    // below is what writes "kept", and no timer gets to write "lost".
    inChild.setGroupCommit(std::chrono::seconds(30));
    inChild.insert(Catalog::rootID, "kept", ItemType::file, 0644, std::nullopt, ItemState::dirty);
    inChild.commit();
    // This row is still waiting in an open group when the child sends itself SIGKILL. That signal
    // cannot be caught, so no destructor runs that could commit the row on the way out.
    inChild.insert(Catalog::rootID, "lost", ItemType::file, 0644, std::nullopt, ItemState::dirty);
    ::kill(::getpid(), SIGKILL);
    ::_exit(3);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  // A child that outlived the signal would leave through _exit(3) and be stopped here, before its
  // rows are judged.
  ASSERT_TRUE(WIFSIGNALED(status)) << status;
  reopen();
  EXPECT_TRUE(catalog->lookup(Catalog::rootID, "kept"));
  EXPECT_FALSE(catalog->lookup(Catalog::rootID, "lost"));
  expectSummed("after the kill");

  // A file whose writer kept no totals is summed once when it is opened.
  catalog.reset();
  // The triggers go first, since the UPDATE would otherwise fire them against a table that is
  // gone. Making each file one byte larger changes the right answer, so totals remembered from
  // before the reset would not match.
  raw()->exec(
      "DROP TRIGGER totals_insert; DROP TRIGGER totals_delete; DROP TRIGGER totals_update; "
      "DROP TABLE totals; UPDATE items SET size = size + 1 WHERE type = 1");
  {
    // The file still lacks the table and the triggers at this point. A read-only catalog cannot
    // add them, so it has to find the sum without writing; the reopen for writing must come after
    // this check.
    Catalog reader(path(), Catalog::Mode::readOnly);
    EXPECT_EQ(reader.totals(), testing_catalog::summedTotals(path())) << "read only";
  }
  reopen();
  expectSummed("an older file");
  // A sum taken once at opening would be out of date after this create if nothing kept it up, so
  // the step shows that the upkeep is working again too.
  file(Catalog::rootID, "after");
  expectSummed("an older file, then a create");
}

TEST_F(CatalogTest, TotalsAndRecentFilesLeaveOutWhatIsNotShared) {
  ItemRecord a = storedFile(Catalog::rootID, "a", 10);
  ItemRecord hidden = storedFile(Catalog::rootID, ".hidden", 5);
  ItemRecord local = file(Catalog::rootID, "local", ItemState::localOnly);
  ItemRecord trashed = storedFile(Catalog::rootID, "trashed", 3);
  catalog->setTrashed(trashed.id, 1);
  ItemRecord b = storedFile(Catalog::rootID, "b", 1);
  // Equal modification times: the higher id first.
  b.modifyTime = a.modifyTime;
  catalog->update(b);

  // 10 + 5 + 3 + 1 = 19 bytes in 4 files: hidden and trashed files count towards the totals, and
  // the local-only one does not. The recent list is stricter and drops hidden and trashed files as
  // well, which leaves a and b.
  EXPECT_EQ(catalog->totals(), (Catalog::Totals{19, 4}));
  auto recent = catalog->recentFiles(10);
  ASSERT_EQ(recent.size(), 2u);
  EXPECT_EQ(recent[0].id, b.id);
  EXPECT_EQ(recent[1].id, a.id);
  (void)hidden;
  (void)local;
}

TEST_F(CatalogTest, UpdateWritesEverythingButPlacement) {
  ItemRecord a = file(Catalog::rootID, "a");
  ItemRecord changed = a;
  // Name and parent are set to values that must not reach the row, as moving an item is the work
  // of rename(). A parent of 777 would cut the file off from the tree if it were written.
  changed.name = "ignored";
  changed.parent = 777;
  changed.mode = 0600;
  changed.flags = 0x20;
  changed.size = 99;
  changed.accessTime = 5;
  changed.contentID = Bytes{};
  changed.wrappedKey = Bytes{1, 2};
  changed.contentSize = 12;
  changed.state = ItemState::dirty;
  catalog->update(changed);
  auto read = *catalog->item(a.id);
  EXPECT_EQ(read.name, "a");
  EXPECT_EQ(read.parent, Catalog::rootID);
  // With the two ignored fields put back, one comparison of whole records covers each of the other
  // fields set above.
  changed.name = "a";
  changed.parent = Catalog::rootID;
  EXPECT_EQ(read, changed);
  // A missing row is no error.
  changed.id = 4242;
  catalog->update(changed);
}

TEST_F(CatalogTest, ExtendedAttributes) {
  ItemRecord a = file(Catalog::rootID, "a");
  catalog->setXattr(a.id, "b", bytesOf("2"));
  // An attribute with an empty value still exists: it is listed and reads back as empty bytes,
  // while one that was not set gives nullopt.
  catalog->setXattr(a.id, "a", Bytes{});
  catalog->setXattr(a.id, "b", bytesOf("3"));
  // The names come back sorted, though b was set first, and setting b twice leaves one entry with
  // the later value.
  EXPECT_EQ(catalog->xattrNames(a.id), (std::vector<std::string>{"a", "b"}));
  EXPECT_EQ(catalog->xattr(a.id, "a"), Bytes{});
  EXPECT_EQ(catalog->xattr(a.id, "b"), bytesOf("3"));
  EXPECT_EQ(catalog->xattr(a.id, "c"), std::nullopt);
  // Passing nullopt removes the attribute, unlike empty bytes, which store an empty value.
  catalog->setXattr(a.id, "b", std::nullopt);
  EXPECT_EQ(catalog->xattrNames(a.id), std::vector<std::string>{"a"});
  catalog->remove(a.id);
  // Removing the item takes its attributes along. Asking for the names of an id that is gone gives
  // an empty list and no error.
  EXPECT_EQ(catalog->xattrNames(a.id), std::vector<std::string>{});
}

}  // namespace
}  // namespace drive
