// Garbage collection on one engine and across machines, the listing of unreferenced
// contents, restores, maintenance jobs, a third machine, and file bytes read on another one.
#include <gtest/gtest.h>

#include <algorithm>
#include <thread>

#include "DriveCore/common/Errors.h"
#include "DriveCore/common/Hex.h"
#include "DriveCore/engine/SnapshotHead.h"
#include "DriveCore/stores/BlobStore.h"
#include "DriveCore/stores/s3/S3Store.h"
#include "support/DriveProbe.h"
#include "support/EngineFixture.h"
#include "support/FakeS3Server.h"
#include "support/MemoryStore.h"
#include "support/PagedStore.h"
#include "support/RecordingFileSystem.h"
#include "sync/SyncPeers.h"

namespace {

using drive::Bytes;
using drive::Catalog;
using drive::chunkKey;
using drive::detail::DriveProbe;
using sync_test::converged;
using sync_test::Peer;
using testing_support::MemoryStore;
using Op = MemoryStore::Op;
using namespace std::chrono_literals;

// Checks which chunk keys survive when an engine collects garbage, restores a catalog or lists
// what nothing references. Two peers share one in-memory store and one key, so what one publishes
// the other can merge or restore from. Most tests open a peer, add content or garbage rows,
// publish, collect, and then compare the store's keys with the rows left in the catalog. Clocks
// move by hand, because a row's time against the last publication decides whether it may go. The
// store can count, fail or hold calls, which shows how the engine reached its result.
constexpr std::uint64_t kMiB = 1048576;

// Neither peer is opened here, so a test can first set one up, restore it from the store, or leave
// it unused.
class Garbage : public testing::Test {
 protected:
  // Publishes with A's clock moved on, so that rows added before are older than the copy.
  void publish(Peer& peer) {
    peer.clock->advance(60s);
    peer.d().snapshotNow();
  }
  // Each chunk is three bytes whatever size a garbage row claims, so a test's expected byte total
  // is three times its chunk count.
  void putChunks(const Bytes& id, std::uint64_t count) {
    for (std::uint64_t i = 0; i < count; ++i) store->put(chunkKey(id, i), Bytes{1, 2, 3});
  }

  // The store and key stay above the peers: members are initialised in declaration order, and both
  // peers take them as arguments.
  std::shared_ptr<MemoryStore> store = std::make_shared<MemoryStore>();
  drive::MasterKey key = drive::MasterKey::generate();
  Peer a{store, key, "Mac A"};
  Peer b{store, key, "Mac B"};
};

TEST_F(Garbage, OnlyRowsOlderThanThePublishedCopyGoAndOnlyWhatNothingUses) {
  a.open();
  // This content is both used by an item and listed as garbage below. Its row goes with the
  // collection, but its chunk must stay.
  auto reused = a.storedFile(Catalog::rootID, "reused.txt");
  Bytes big = drive::ContentRef::newID(), small = drive::ContentRef::newID(),
        empty = drive::ContentRef::newID(), late = drive::ContentRef::newID();
  // No chunks are put for this content: the keys to delete follow from the recorded size, 2500 of
  // them at one per MiB.
  a.catalog().addGarbage(big, 2500 * kMiB);
  // One byte over a MiB needs a second chunk, so the keys are 0 and 1. The later check of chunk 1
  // would catch a count that rounds down.
  a.catalog().addGarbage(small, kMiB + 1);
  a.catalog().addGarbage(empty, 0);
  a.catalog().addGarbage(*reused.contentID, 10);
  putChunks(small, 2);
  putChunks(*reused.contentID, 1);

  a.d().collectGarbage();  // nothing published yet: nothing goes
  EXPECT_EQ(a.catalog().garbage(INT64_MAX, 100).size(), 4u);

  publish(a);
  // Puts the next row's time after the publication, so the published copy cannot contain it.
  a.clock->advance(1s);
  a.catalog().addGarbage(late, 5, a.clock->wallNanoseconds());
  putChunks(late, 1);
  store->resetCounts();
  a.d().collectGarbage();
  // The empty content and the reused one add no delete call, so three batches for the big content
  // and one for the small make four.
  EXPECT_EQ(store->count(Op::deleteMany), 3u + 1u);  // 1000 + 1000 + 500 keys, then two
  EXPECT_FALSE(store->contains(chunkKey(small, 1)));
  EXPECT_TRUE(store->contains(chunkKey(*reused.contentID, 0)));  // an item still uses it
  auto left = a.catalog().garbage(INT64_MAX, 100);
  ASSERT_EQ(left.size(), 1u);
  EXPECT_EQ(left[0].contentID, late);  // added after the last publication
}

TEST_F(Garbage, AFailedDeleteStopsTheRunAndKeepsItsRows) {
  a.open();
  Bytes first = drive::ContentRef::newID(), second = drive::ContentRef::newID();
  // Times 1 and 2 are far older than the copy published below, so age does not hold these rows
  // back, and they fix which content is older.
  a.catalog().addGarbage(first, 10, 1);
  a.catalog().addGarbage(second, 10, 2);
  publish(a);
  // Fails the first delete call alone. Both rows must remain: the first because its delete failed,
  // the second because the run stopped there.
  store->failNth(Op::deleteMany, 1, std::make_exception_ptr(drive::BlobError::http(500, "")));
  a.d().collectGarbage();
  EXPECT_EQ(a.catalog().garbage(INT64_MAX, 100).size(), 2u);
  // A failed collection is not shown as the drive's error; the rows it kept are enough for the
  // next run to try again.
  EXPECT_EQ(DriveProbe::lastError(a.d()), std::nullopt);
  a.d().collectGarbage();
  EXPECT_TRUE(a.catalog().garbage(INT64_MAX, 100).empty());
}

// The catalog's newest commits may sit unsynced in its log: nothing is deleted on the strength
// of rows that a power cut could roll back.
TEST_F(Garbage, NothingIsDeletedBeforeTheCatalogIsDurable) {
  testing_support::RecordingFileSystem files;
  // Set before opening, so that the engine's work on its catalog files goes through the recorder.
  a.fileSystem = &files;
  a.open();
  Bytes gone = drive::ContentRef::newID();
  a.catalog().addGarbage(gone, 10, 1);
  putChunks(gone, 1);
  publish(a);

  store->resetCounts();
  // Makes the catalog's sync fail with EIO. The collection must then end before its first delete
  // call and keep the row for a later run.
  files.failNext("catalog.sqlite", EIO);
  a.d().collectGarbage();
  EXPECT_EQ(store->count(Op::deleteMany), 0u);
  EXPECT_TRUE(store->contains(chunkKey(gone, 0)));
  EXPECT_EQ(a.catalog().garbage(INT64_MAX, 100).size(), 1u);

  files.clear();
  a.d().collectGarbage();
  EXPECT_FALSE(store->contains(chunkKey(gone, 0)));
  // The delete alone would not prove durability, so the recorded calls must also show that the log
  // file was synced.
  auto calls = files.calls(a.dir);
  EXPECT_NE(std::find(calls.begin(), calls.end(), "sync catalog.sqlite-wal"), calls.end())
      << testing::PrintToString(calls);
  // The recorder is a local and ends before the fixture's peers do, so the engine that points to
  // it has to close first.
  a.close();
}

TEST_F(Garbage, ContentAnotherMachineMayStillUseWaitsUntilItFollowed) {
  a.open();
  auto file = a.storedFile(Catalog::rootID, "file.txt");
  Bytes old = *file.contentID;
  putChunks(old, 1);
  publish(a);
  b.restoreAndOpen();
  b.d().syncNow();  // B publishes once and is listed
  // A learns here that B exists. Without this pass A would have no other machine to wait for.
  a.d().syncNow();

  // A rewrites the file: the old content becomes garbage and A publishes.
  a.withNewContent(*a.catalog().item(file.id), 20);
  // Publishing moves the clock another 60 s, so the row is older than A's copy and B alone holds
  // the content back.
  a.clock->advance(1s);
  a.catalog().addGarbage(old, 10, a.clock->wallNanoseconds());
  publish(a);
  a.d().collectGarbage();
  // B has not followed yet: its catalog still names the old content.
  EXPECT_EQ(*b.find("file.txt")->contentID, old);
  EXPECT_TRUE(store->contains(chunkKey(old, 0)));

  b.d().syncNow();
  b.d().snapshotNow();  // B's head shows that it merged A's
  // A has to read B's new head before collecting, since that is where it sees that B has caught
  // up.
  a.d().syncNow();
  a.d().collectGarbage();
  EXPECT_FALSE(store->contains(chunkKey(old, 0)));
  EXPECT_TRUE(converged(a, b));
}

TEST_F(Garbage, AThirdMachineRestoredFromTheStoreSharesEverything) {
  a.open();
  a.storedFile(Catalog::rootID, "a.txt");
  a.d().snapshotNow();
  b.restoreAndOpen();
  b.storedFile(Catalog::rootID, "b.txt");
  b.d().snapshotNow();
  // B started from A's copy and published last, so one restore gives C the files of both.
  Peer c(store, key, "Mac C");
  c.restoreAndOpen();
  EXPECT_TRUE(c.find("a.txt") && c.find("b.txt"));
  c.storedFile(Catalog::rootID, "c.txt");
  c.d().snapshotNow();
  a.d().syncNow();
  b.d().syncNow();
  EXPECT_TRUE(converged(a, c));
  EXPECT_TRUE(converged(b, c));
  // Three distinct ids mean that a restored catalog does not go on under the id of the machine it
  // came from.
  std::set<std::uint64_t> ids;
  auto head = drive::SnapshotHead::decode(*c.catalog().meta("snapshot_head"));
  for (const auto& device : *head.devices) ids.insert(device.id);
  EXPECT_EQ(ids.size(), 3u);
}

TEST_F(Garbage, RestoreRefusesAStoreWithoutHeadAndLeavesADirtyCatalogWithItsBase) {
  try {
    drive::Drive::restoreCatalog(a.dir, *store, key);
    FAIL() << "restored from an empty store";
  } catch (const drive::DriveError& error) {
    EXPECT_EQ(error.code(), ENOENT);
    EXPECT_NE(std::string(error.what()).find("This storage has no catalog backup yet"),
              std::string::npos);
  }
  // A refused restore must not leave even an empty folder behind.
  EXPECT_FALSE(testing_support::fileExists(a.dir));

  b.open();
  b.storedFile(Catalog::rootID, "x");
  b.d().snapshotNow();
  b.storedFile(Catalog::rootID, "y");
  b.d().snapshotNow();
  a.restoreAndOpen();
  // The restored catalog is marked as having something to publish, and its sync tag equals that of
  // the head now in the store, so later syncs start from that head.
  EXPECT_EQ(*a.catalog().meta("snapshot_dirty"), Bytes{0x01});
  EXPECT_EQ(drive::stringOf(*a.catalog().meta("sync_tag")), store->getTagged("catalog/head").tag);
  EXPECT_FALSE(testing_support::fileExists(a.dir + "/incoming.tmp"));
  EXPECT_TRUE(converged(a, b));
}

TEST_F(Garbage, TheListingNamesOnlyWhatNoCatalogStateKnowsAndListsTheStoreFirst) {
  a.open();
  auto file = a.storedFile(Catalog::rootID, "kept.txt");
  putChunks(*file.contentID, 1);
  a.d().snapshotNow();
  Bytes lost = drive::ContentRef::newID();
  putChunks(lost, 2);
  // Nothing but the list of started snapshots names this content, which must be enough to keep it
  // out of the listing.
  Bytes started = drive::ContentRef::newID();
  putChunks(started, 1);
  a.catalog().setMeta("snapshots_started",
                      drive::bytesOf("[\"" + drive::hexString(started) + ":5\"]"));
  // Both keys carry the lost id but have the wrong number of parts for a chunk key, so they must
  // appear neither among its keys nor in its bytes.
  store->put("c/" + drive::hexString(lost), Bytes{1});           // two parts
  store->put("c/" + drive::hexString(lost) + "/0/x", Bytes{1});  // four parts

  // A file whose upload begins while the listing runs is not reported.
  auto gate = store->holdKeys(Op::list, "c/");
  std::vector<drive::Drive::UnreferencedContent> listed;
  std::thread listing([&] { listed = drive::Drive::unreferencedContents(a.dir, *store); });
  ASSERT_TRUE(gate->awaitWaiting(1));
  auto racing = a.storedFile(Catalog::rootID, "racing.txt");
  putChunks(*racing.contentID, 1);
  gate->open();
  listing.join();

  ASSERT_EQ(listed.size(), 1u);
  EXPECT_EQ(listed[0].id, drive::hexString(lost));
  EXPECT_EQ(listed[0].keys, (std::vector<std::string>{chunkKey(lost, 0), chunkKey(lost, 1)}));
  // Two chunks of three bytes; the two one-byte objects with odd keys are not counted.
  EXPECT_EQ(listed[0].bytes, 6u);
}

TEST_F(Garbage, TheListingOfUnreferencedContentsWalksTheStoreAPageAtATime) {
  a.open();
  auto file = a.storedFile(Catalog::rootID, "kept.txt");
  putChunks(*file.contentID, 3);
  a.d().snapshotNow();
  Bytes lost = drive::ContentRef::newID();
  putChunks(lost, 3);
  // Pages of two keys cannot hold the three lost chunks together, so one content has to be
  // gathered across a page boundary.
  testing_support::PagedStore paged(*store, 2);
  const auto listed = drive::Drive::unreferencedContents(a.dir, paged);
  ASSERT_EQ(listed.size(), 1u);
  EXPECT_EQ(listed[0].keys,
            (std::vector<std::string>{chunkKey(lost, 0), chunkKey(lost, 1), chunkKey(lost, 2)}));
}

TEST_F(Garbage, TheListingOfUnreferencedContentsEndsOnABucketThatListsForEver) {
  a.open();
  a.d().snapshotNow();
  testing_support::FakeS3Server server;
  server.setPageSize(100);
  server.setTokens(testing_support::FakeS3Server::Tokens::endless);
  drive::S3Store bucket({server.address(), "us-east-1", server.bucket(), "drive", true},
                        {testing_support::FakeS3Server::accessKey,
                         drive::SecretString(testing_support::FakeS3Server::secretKey)});
  // Lowers the page bound to 20 while this object lives, so it must outlast the listing call
  // below.
  const drive::detail::LoweredListingBounds lowered({20, drive::kMaxListingBytes});
  try {
    drive::Drive::unreferencedContents(a.dir, bucket);
    ADD_FAILURE() << "a listing that never ends ended";
  } catch (const drive::BlobError& error) {
    EXPECT_EQ(error,
              drive::BlobError::invalidResponse("the bucket listing did not end after 20 pages"));
  }
  // Twenty pages are accepted, and the request after them is the last one sent before the listing
  // gives up.
  EXPECT_EQ(server.requests().size(), 21u);
}

TEST_F(Garbage, ABusyDriveStillGetsAFullJobNowAndThen) {
  a.open();
  // A dirty item makes the drive count as busy for the plans below.
  DriveProbe::markDirty(a.d(), Catalog::rootID);
  EXPECT_EQ(DriveProbe::planMaintenance(a.d()), 0);
  a.clock->advance(25s);
  EXPECT_EQ(DriveProbe::planMaintenance(a.d()), 2);  // head check only while busy
  a.clock->advance(600s);
  EXPECT_EQ(DriveProbe::planMaintenance(a.d()), 1);  // full: purge and garbage too
  // Planning the full job used up its turn, so asking again at the same clock time gives the head
  // check instead.
  EXPECT_EQ(DriveProbe::planMaintenance(a.d()), 2);
}

}  // namespace

namespace {

// Runs both failures through the same drive, then checks that a successful job removes a message
// starting with \"Catalog backup:\" and leaves another one alone.
TEST(Maintenance, AFailedSyncShowsItsSentenceRetriesSoonAndSuccessClearsOnlyItsOwn) {
  auto store = std::make_shared<MemoryStore>();
  Peer a(store, drive::MasterKey::generate(), "Mac A");
  a.open();
  a.d().snapshotNow();
  struct Case {
    const char* name;
    std::exception_ptr error;
    std::string shown;
  };
  std::vector<Case> cases = {
      {"server error", std::make_exception_ptr(drive::BlobError::http(500, "oops")),
       "Catalog backup: The storage replied 500. oops"},
      {"signed out", std::make_exception_ptr(drive::BlobError::http(401, "")),
       drive::Drive::signedOutMessage},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    DriveProbe::setLastError(a.d(), "something else");
    a.clock->advance(25s);  // the head check is due
    store->failKeys(Op::getTagged, "catalog/head", c.error);
    a.d().runMaintenance(false);
    EXPECT_EQ(DriveProbe::lastError(a.d()), c.shown);
    store->clearFailures();
    // The 401 leaves the drive signed out, which has to be lifted before the retry can be planned.
    DriveProbe::setSignedOut(a.d(), std::nullopt);
    a.clock->advance(5s);  // retried within 5 s, even while busy
    DriveProbe::markDirty(a.d(), Catalog::rootID);
    EXPECT_EQ(DriveProbe::planMaintenance(a.d()), 2);
  }
  DriveProbe::setLastError(a.d(), "Catalog backup: old");
  a.d().runMaintenance(true);
  EXPECT_EQ(DriveProbe::lastError(a.d()), std::nullopt);
  DriveProbe::setLastError(a.d(), "something else");
  a.clock->advance(25s);
  a.d().runMaintenance(true);
  EXPECT_EQ(DriveProbe::lastError(a.d()), "something else");
}

}  // namespace
