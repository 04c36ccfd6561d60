// Uploads, streams, patches, garbage and the content-id sets.
#include <sqlite3.h>

#include "CatalogTestUtil.h"

namespace drive {
namespace {

using testing_catalog::CatalogTest;

// Checks how the catalog tracks stored contents as they pass from an upload or stream session to
// an item and, once replaced or discarded, into garbage. The tests write through the catalog's
// calls and read the rows back, dropping to the raw database where a call alone cannot set up the
// case. Contents are named by 16-byte ids filled with one repeated byte, so equal numbers mean the
// same content. Several tests also compare the change count, which shows which writes are counted
// as changes.
Bytes id(std::uint8_t byte) { return Bytes(16, byte); }

TEST_F(CatalogTest, UploadProgressOnlyRisesAndOnlyForTheSameContent) {
  ItemRecord a = file(Catalog::rootID, "a");
  catalog->saveUploadSession({a.id, id(1), Bytes{9}, 100, 5, 0});
  // Progress is kept as a maximum per item and content: 8 is stored, 5 is lower, id(2) is not the
  // session's content and 777 has no session, so 8 remains.
  catalog->setUploadProgress(a.id, id(1), 8);
  catalog->setUploadProgress(a.id, id(1), 5);
  catalog->setUploadProgress(a.id, id(2), 9);
  catalog->setUploadProgress(777, id(1), 9);
  auto sessions = catalog->uploadSessions();
  ASSERT_EQ(sessions.size(), 1u);
  EXPECT_EQ(sessions[0], (UploadSession{a.id, id(1), Bytes{9}, 100, 5, 8}));
  EXPECT_EQ(catalog->changeState().count, 1u);  // the insert only
}

TEST_F(CatalogTest, DiscardMovesTheNewContentIntoGarbageKeepingAnOlderRow) {
  ItemRecord a = file(Catalog::rootID, "a");
  ItemRecord b = file(Catalog::rootID, "b");
  // id(2) is garbage before its session is discarded. The discard must leave size 1 and time 100
  // alone instead of writing the session's size 40.
  catalog->addGarbage(id(2), 1, 100);
  catalog->saveUploadSession({a.id, id(1), Bytes{9}, 30, 5, 0});
  catalog->saveUploadSession({b.id, id(2), Bytes{9}, 40, 5, 0});
  catalog->discardUploadSession(a.id);
  catalog->discardUploadSession(b.id);
  catalog->discardUploadSession(999);
  EXPECT_TRUE(catalog->uploadSessions().empty());
  auto garbage = catalog->garbage(INT64_MAX, -1);
  ASSERT_EQ(garbage.size(), 2u);
  // Garbage is listed oldest first, so the row timed 100 precedes the one the discard has just
  // stamped.
  EXPECT_EQ(garbage[0], (GarbageEntry{id(2), 1, 100}));
  EXPECT_EQ(garbage[1].contentID, id(1));
  EXPECT_EQ(garbage[1].size, 30u);
}

TEST_F(CatalogTest, FinishUploadPointsTheItemAtTheNewContentAndCountsOnce) {
  ItemRecord a = storedFile(Catalog::rootID, "a", 10, 1);
  catalog->saveUploadSession({a.id, id(2), Bytes{7}, 20, 5, 3});
  auto before = catalog->changeState().count;
  ItemRecord finished = a;
  finished.contentID = id(2);
  finished.wrappedKey = Bytes{7};
  finished.contentSize = 20;
  finished.size = 20;
  catalog->finishUpload(finished, Catalog::ReplacedContent{id(1), 10});
  // Updating the item, dropping the session and adding the garbage row together raise the count by
  // one, not once per write.
  EXPECT_EQ(catalog->changeState().count, before + 1);
  EXPECT_EQ(*catalog->item(a.id), finished);
  EXPECT_TRUE(catalog->uploadSessions().empty());
  auto garbage = catalog->garbage(INT64_MAX, -1);
  ASSERT_EQ(garbage.size(), 1u);
  EXPECT_EQ(garbage[0].contentID, id(1));

  // Without a replaced content nothing goes into garbage.
  catalog->finishUpload(finished, std::nullopt);
  EXPECT_EQ(catalog->garbage(INT64_MAX, -1).size(), 1u);
}

TEST_F(CatalogTest, FailedFinishChangesNothing) {
  ItemRecord a = storedFile(Catalog::rootID, "a", 10, 1);
  catalog->saveUploadSession({a.id, id(2), Bytes{7}, 20, 5, 3});
  // The database refuses the last write, after the item row was already written.
  raw()->exec(
      "CREATE TRIGGER refuse BEFORE DELETE ON uploads BEGIN SELECT RAISE(ABORT, 'refused'); END");
  auto before = catalog->changeState().count;
  ItemRecord finished = a;
  finished.contentID = id(2);
  EXPECT_THROW(catalog->finishUpload(finished, Catalog::ReplacedContent{id(1), 10}), SQLiteError);
  EXPECT_EQ(catalog->changeState().count, before);
  EXPECT_EQ(*catalog->item(a.id), a);
  EXPECT_EQ(catalog->uploadSessions().size(), 1u);
  EXPECT_TRUE(catalog->garbage(INT64_MAX, -1).empty());
}

TEST_F(CatalogTest, ContentIdSets) {
  ItemRecord a = storedFile(Catalog::rootID, "a", 10, 1);
  storedFile(Catalog::rootID, "b", 10, 1);  // the same content twice
  catalog->saveUploadSession({a.id, id(2), Bytes{7}, 20, 5, 0});
  catalog->addGarbage(id(3), 5);
  catalog->beginStream({a.id, id(4), Bytes{7}, 0, 0, 0});  // replaces the upload of id(2)
  catalog->addPatch({id(4), 0, id(5), Bytes{1}, 3});
  // id(2) is in neither set: beginning the stream replaced the item's session without making the
  // old content garbage. Patch id(5) counts here, while garbage id(3) appears only in the wider
  // set below.
  EXPECT_EQ(catalog->fileContentIDs(), (std::set<Bytes>{id(1), id(4), id(5)}));
  EXPECT_EQ(catalog->referencedContentIDs(), (std::set<Bytes>{id(1), id(3), id(4), id(5)}));
  // This check is narrower than the set above, which also holds patch and garbage ids. A true
  // answer needs an item or a session.
  EXPECT_TRUE(catalog->contentIsReferenced(id(1)));
  EXPECT_TRUE(catalog->contentIsReferenced(id(4)));   // the upload session alone
  EXPECT_FALSE(catalog->contentIsReferenced(id(5)));  // only a patch id
  EXPECT_FALSE(catalog->contentIsReferenced(id(3)));  // only garbage
}

TEST_F(CatalogTest, StreamExtentsOnlyGrow) {
  ItemRecord a = file(Catalog::rootID, "a");
  EXPECT_EQ(catalog->changeState().count, 1u);  // the insert
  // No value means there is no such stream, while 0 means a stream that has begun but has no
  // extent yet.
  EXPECT_EQ(catalog->streamExtent(id(1)), std::nullopt);
  catalog->beginStream({a.id, id(1), Bytes{7}, 0, 0, 0});
  // A stream's rows travel to the other machines: the catalog counts them as changed.
  EXPECT_EQ(catalog->changeState().count, 2u);
  EXPECT_EQ(catalog->streamExtent(id(1)), 0);
  catalog->setStreamExtent(id(1), 5);
  catalog->setStreamExtent(id(1), 3);
  EXPECT_EQ(catalog->streamExtent(id(1)), 5);
  catalog->beginStream({a.id, id(1), Bytes{7}, 0, 0, 0});  // same content: extent kept
  EXPECT_EQ(catalog->streamExtent(id(1)), 5);
  // An item has one session at a time, so a stream of other content takes the place of the first.
  catalog->beginStream({a.id, id(2), Bytes{7}, 0, 0, 0});
  EXPECT_EQ(catalog->uploadSessions().size(), 1u);
  EXPECT_EQ(catalog->uploadSessions()[0].contentID, id(2));
  const auto before = catalog->changeState().count;
  catalog->setStreamExtent(id(9), 4);
  EXPECT_EQ(catalog->streamExtent(id(9)), std::nullopt);
  EXPECT_EQ(catalog->changeState().count, before) << "no stream of that content: nothing changed";
}

TEST_F(CatalogTest, PatchesReplaceClearIntoGarbageAndGoWithTheirStream) {
  catalog->addPatch({id(1), 7, id(17), Bytes{1}, 70});
  catalog->addPatch({id(1), 2, id(12), Bytes{1}, 20});
  catalog->addPatch({id(1), 4, id(14), Bytes{1}, 40});
  // Stream content and chunk together identify a patch, so this one replaces id(14) at chunk 4 and
  // three patches remain, listed by chunk.
  catalog->addPatch({id(1), 4, id(15), Bytes{2}, 45});
  auto patches = catalog->patches(id(1));
  ASSERT_EQ(patches.size(), 3u);
  EXPECT_EQ(patches[0].chunk, 2);
  EXPECT_EQ(patches[1], (PatchRecord{id(1), 4, id(15), Bytes{2}, 45}));
  EXPECT_EQ(patches[2].chunk, 7);
  EXPECT_TRUE(catalog->patches(id(2)).empty());

  catalog->addGarbage(id(12), 1, 5);  // already garbage: keeps its row
  catalog->clearPatches(id(1));
  EXPECT_TRUE(catalog->patches(id(1)).empty());
  auto garbage = catalog->garbage(INT64_MAX, -1);
  // The three rows match the patches present at the clear: 12, 15 and 17. The replaced id(14) adds
  // none.
  ASSERT_EQ(garbage.size(), 3u);
  EXPECT_EQ(garbage[0], (GarbageEntry{id(12), 1, 5}));
  // One clear stamps its new rows with a single time.
  EXPECT_EQ(garbage[1].deletedAt, garbage[2].deletedAt);

  catalog->addPatch({id(3), 0, id(30), Bytes{1}, 1});
  catalog->removeStream(id(3));
  EXPECT_TRUE(catalog->patches(id(3)).empty());
  // Removing a stream drops its patches without adding them to garbage, unlike clearing them.
  EXPECT_EQ(catalog->garbage(INT64_MAX, -1).size(), 3u);
}

TEST_F(CatalogTest, GarbageKeepsTheFirstRowAndListsStrictlyOlderOldestFirst) {
  const std::int64_t t = 1000;
  catalog->addGarbage(id(4), 4, t + 1);
  catalog->addGarbage(id(2), 2, t - 1);
  catalog->addGarbage(id(3), 3, t);
  catalog->addGarbage(id(1), 1, t - 3);
  catalog->addGarbage(id(1), 99, t + 50);
  // Of the times 997, 999, 1000 and 1001, the cutoff 1000 admits the first two, as a row at the
  // cutoff itself is excluded. The second add of id(1) changed neither its size nor its time.
  auto two = catalog->garbage(t, 2);
  ASSERT_EQ(two.size(), 2u);
  EXPECT_EQ(two[0], (GarbageEntry{id(1), 1, t - 3}));
  EXPECT_EQ(two[1], (GarbageEntry{id(2), 2, t - 1}));
  EXPECT_EQ(catalog->garbage(t, 1).size(), 1u);
  catalog->removeGarbage(id(1));
  // A limit of -1 means no limit, so the single row is id(2), the last one older than the cutoff.
  EXPECT_EQ(catalog->garbage(t, -1).size(), 1u);

  // Sampled before the add, so the default deletion time, in nanoseconds since the epoch, cannot
  // be lower unless the clock is set back.
  auto now = std::chrono::duration_cast<std::chrono::nanoseconds>(
                 std::chrono::system_clock::now().time_since_epoch()).count();
  catalog->addGarbage(id(5), 5);
  auto recent = catalog->garbage(INT64_MAX, -1).back();
  EXPECT_EQ(recent.contentID, id(5));
  EXPECT_GE(recent.deletedAt, now);
}

TEST_F(CatalogTest, NullAndEmptyBlobsReadBackAsEmpty) {
  auto db = raw();
  // These inserts name no columns, so they depend on the tables' column order and count. SQLite
  // hands back a null pointer for a zero-length blob as well as for NULL, and both must read as
  // empty Bytes.
  db->run("INSERT INTO patches VALUES (?, 0, ?, ?, 1)", {id(1), Bytes{}, Bytes{}});
  db->run("INSERT INTO garbage VALUES (?, 1, 1)", {Bytes{}});
  EXPECT_EQ(catalog->patches(id(1)).at(0), (PatchRecord{id(1), 0, Bytes{}, Bytes{}, 1}));
  EXPECT_EQ(catalog->garbage(INT64_MAX, -1).at(0).contentID, Bytes{});
}

}  // namespace
}  // namespace drive
