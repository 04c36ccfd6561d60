// Several engines of one drive on one store: publishing, following, conflicts, the publish
// race, the chain of change files, refusals and interrupted passes.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <functional>
#include <thread>
#include <nlohmann/json.hpp>

#include "DriveCore/common/Errors.h"
#include "DriveCore/common/Hex.h"
#include "DriveCore/engine/SnapshotHead.h"
#include "engine/UploadTestKit.h"
#include "support/DriveProbe.h"
#include "support/EngineFixture.h"
#include "support/MemoryStore.h"
#include "sync/SyncPeers.h"

namespace {

using drive::Bytes;
using drive::bytesOf;
using drive::Catalog;
using drive::SnapshotHead;
using drive::stringOf;
using drive::detail::DriveProbe;
using sync_test::converged;
using sync_test::Peer;
using testing_support::MemoryStore;
using Op = MemoryStore::Op;

SnapshotHead storedHead(drive::BlobStore& store, const drive::MasterKey& key) {
  drive::KeyHierarchy keys(key);
  return SnapshotHead::decode(keys.openHead(store.getTagged("catalog/head").data));
}

std::string syncMetaText(Peer& peer, const std::string& key) {
  auto value = peer.catalog().meta(key);
  return value ? stringOf(*value) : std::string();
}

class Sync : public testing::Test {
 protected:
  std::shared_ptr<MemoryStore> store = std::make_shared<MemoryStore>();
  drive::MasterKey key = drive::MasterKey::generate();
  Peer a{store, key, "Mac A"};
  Peer b{store, key, "Mac B"};
};

TEST(SnapshotHeadFormat, EncodesInFieldOrderAndReadsWhatOlderWritersLeftOut) {
  SnapshotHead head;
  head.contentID = std::string(32, 'a');
  head.wrappedKey = Bytes{1, 2, 3, 4};
  head.size = 7;
  head.written = 1.5;
  head.takenAt = 978307201500000000;
  head.serial = 3;
  std::string json = stringOf(head.encode());
  EXPECT_EQ(
      json,
      R"({"v":2,"contentID":")" + std::string(32, 'a') +
          R"(","wrappedKey":"AQIDBA==","size":7,"written":1.5,"takenAt":978307201500000000,"serial":3})");
  // Both epochs describe one instant: 1.5 s after 2001 is takenAt in ns since 1970.
  EXPECT_EQ(drive::headNanoseconds(head.written), *head.takenAt);
  EXPECT_EQ(SnapshotHead::decode(head.encode()).encode(), head.encode());

  // No "changes" and an empty list name the snapshot alike.
  auto empty = SnapshotHead::decode(bytesOf(
      R"({"changes":[],"size":1,"written":0,"wrappedKey":"","contentID":"ab","v":1,"x":9})"));
  EXPECT_EQ(empty.latestContentID(), "ab");
  EXPECT_EQ(empty.latestDigest(), std::nullopt);
  EXPECT_THROW(
      SnapshotHead::decode(bytesOf(R"({"v":2,"contentID":"ab","wrappedKey":"","size":1})")),
      drive::DriveError);

  head.changes.emplace();
  for (int i = 0; i < 40; ++i) head.changes->push_back({std::to_string(i), {}, 1, "d"});
  auto contents = head.contents();
  ASSERT_EQ(contents.size(), 41u);
  EXPECT_EQ(contents.front().first, head.contentID);
  EXPECT_EQ(head.latestContentID(), "39");
}

TEST_F(Sync, EveryKindOfChangeReachesTheOtherMachineAndBack) {
  a.open();
  auto docs = a.d().create(Catalog::rootID, "Docs", drive::ItemType::directory, 0755, {});
  auto report = a.storedFile(docs.id, "report.txt");
  auto notes = a.storedFile(Catalog::rootID, "notes.txt");
  auto old = a.storedFile(Catalog::rootID, "old.txt");
  auto data = a.storedFile(Catalog::rootID, "data.bin");
  a.d().snapshotNow();

  b.restoreAndOpen();
  ASSERT_TRUE(b.find("Docs/report.txt"));
  EXPECT_NE(b.catalog().deviceID(), a.catalog().deviceID());
  std::vector<drive::ItemID> changedOnB;
  b.d().setOnRemoteChange(
      [&](const std::vector<drive::ItemID>& changed, const std::vector<drive::ItemID>&) {
        changedOnB.insert(changedOnB.end(), changed.begin(), changed.end());
      });
  b.d().syncNow();  // B's first pass lists it in the head

  auto archive = a.d().create(Catalog::rootID, "Archive", drive::ItemType::directory, 0755, {});
  a.d().rename(report.id, archive.id, "final.txt", false);
  a.d().rename(notes.id, Catalog::rootID, "notes-2.txt", false);
  // The engine stamps attribute changes with its own clock, the catalog its inserts with the
  // system's: keep A's change the newer one.
  a.clock->advance(std::chrono::seconds(5));
  drive::Drive::AttributeChanges mode;
  mode.mode = 0600;
  a.d().setAttributes(notes.id, mode);
  a.d().remove(old.id, false);
  a.withNewContent(*a.catalog().item(data.id), 99);
  a.d().syncNow();
  a.d().snapshotNow();

  b.d().syncNow();
  auto moved = b.find("Archive/final.txt");
  ASSERT_TRUE(moved);
  EXPECT_FALSE(b.find("Docs/report.txt"));
  auto renamed = b.find("notes-2.txt");
  ASSERT_TRUE(renamed);
  EXPECT_EQ(renamed->mode & 07777, 0600u);
  EXPECT_EQ(b.find("data.bin")->contentSize, 99u);
  EXPECT_FALSE(b.find("old.txt"));
  EXPECT_TRUE(b.catalog().lookup(Catalog::rootID, drive::Drive::trashFolderName));
  EXPECT_TRUE(converged(a, b));
  EXPECT_FALSE(changedOnB.empty());
  auto folders = b.d().status().folderChanges.value_or(std::vector<drive::FolderChange>{});
  EXPECT_TRUE(std::any_of(folders.begin(), folders.end(), [](const drive::FolderChange& change) {
    return change.path == "Archive";
  }));
  for (const auto& change : folders) EXPECT_NE(change.path.rfind("Recently Deleted", 0), 0u);

  // And back: B's change reaches A.
  b.d().create(archive.id, "from-b", drive::ItemType::directory, 0755, {});
  b.d().snapshotNow();
  a.d().syncNow();
  EXPECT_TRUE(a.find("Archive/from-b"));
  EXPECT_TRUE(converged(a, b));
  auto devices = storedHead(*store, key).devices.value();
  ASSERT_EQ(devices.size(), 2u);
}

TEST_F(Sync, AFileEditedOnBothKeepsBothVersionsWithTheOtherMachinesName) {
  a.open();
  auto file = a.storedFile(Catalog::rootID, "plan.txt");
  a.d().snapshotNow();
  b.restoreAndOpen();
  b.d().syncNow();

  auto onA = a.withNewContent(*a.catalog().item(file.id), 11);
  auto onB = b.withNewContent(*b.find("plan.txt"), 22);
  a.d().syncNow();
  a.d().snapshotNow();
  b.d().syncNow();

  std::string copyName = Catalog::conflictCopyName("plan.txt", std::string("Mac A"));
  auto copy = b.find(copyName);
  ASSERT_TRUE(copy) << copyName;
  std::set<Bytes> versions = {*b.find("plan.txt")->contentID, *copy->contentID};
  EXPECT_EQ(versions, (std::set<Bytes>{*onA.contentID, *onB.contentID}));
  EXPECT_EQ(b.d().status().conflictCopies.value_or(std::vector<std::string>{}),
            std::vector<std::string>{copyName});

  a.d().syncNow();
  EXPECT_TRUE(a.find(copyName));
  EXPECT_TRUE(converged(a, b));
}

// A program that writes all the time (a new file every second here) never lets the catalog
// rest for snapshotDelay: its changes still reach the other machine, each within
// snapshotMaxDelay of being made (and the quiet time of its upload), at one publication a
// bound and not one a second.
TEST_F(Sync, AWriterThatNeverPausesIsSeenByTheOtherMachineWithinTheBound) {
  a.open();
  a.storedFile(Catalog::rootID, "start.txt");
  a.d().snapshotNow();
  b.restoreAndOpen();
  b.d().syncNow();

  auto options = a.options();
  options.snapshotDelay = drive::DriveOptions().snapshotDelay;
  options.diskReserve = 0;
  options.syncInterval = 600;  // the head is read only for what waits to be published
  a.close();
  drive::DriveEnvironment environment;
  environment.clock = a.clock;
  environment.startWorker = false;
  a.drive = drive::Drive::open(a.dir, store, key, options, environment);
  const int bound = static_cast<int>(options.snapshotMaxDelay);
  const int upload = static_cast<int>(options.quietInterval) + 1;

  store->resetCounts();
  std::map<std::string, int> writtenAt, seenAt;
  const int seconds = 130;
  for (int second = 0; second < seconds; ++second) {
    const std::string name = "log-" + std::to_string(second);
    auto file = a.d().create(Catalog::rootID, name, drive::ItemType::file, 0644, std::nullopt);
    a.d().write(file.id, 0, bytesOf(name));
    writtenAt[name] = second;
    a.clock->advance(std::chrono::seconds(1));
    a.d().runWorkerPass();
    testing_support::awaitUploads(a.d());
    for (int i = 0; i < 10000 && DriveProbe::maintenanceRunning(a.d()); ++i) ::usleep(1000);
    ASSERT_FALSE(DriveProbe::maintenanceRunning(a.d()));
    b.d().syncNow();
    for (const auto& [written, at] : writtenAt) {
      if (seenAt.count(written)) continue;
      auto found = b.find(written);
      if (found && found->state == drive::ItemState::clean && found->contentID)
        seenAt[written] = second + 1;
    }
  }
  for (const auto& [name, at] : writtenAt) {
    SCOPED_TRACE(name);
    if (at + bound + upload > seconds) break;
    ASSERT_TRUE(seenAt.count(name)) << "never seen by the other machine";
    EXPECT_LE(seenAt[name] - at, bound + upload);
  }
  auto last = b.find("log-60");
  ASSERT_TRUE(last);
  EXPECT_EQ(stringOf(b.d().read(last->id, 0, 100)), "log-60");
  EXPECT_LE(store->count(Op::putIfUnchanged), static_cast<std::size_t>(seconds / bound + 1));
}

// Forwards to a store and lets a test act just before a head write, or lie about it.
class HookStore : public drive::BlobStore {
 public:
  explicit HookStore(std::shared_ptr<drive::BlobStore> inner) : inner_(std::move(inner)) {}
  void put(const std::string& k, const Bytes& data) override { inner_->put(k, data); }
  Bytes get(const std::string& k) override { return inner_->get(k); }
  void remove(const std::string& k) override { inner_->remove(k); }
  std::vector<drive::BlobInfo> list(const std::string& prefix) override {
    return inner_->list(prefix);
  }
  drive::TaggedBlob getTagged(const std::string& k) override { return inner_->getTagged(k); }
  std::optional<std::string> putIfUnchanged(const std::string& k, const Bytes& data,
                                            const std::optional<std::string>& tag) override {
    if (beforeHeadWrite) std::exchange(beforeHeadWrite, nullptr)();
    auto written = inner_->putIfUnchanged(k, data, tag);
    if (written && failAfterStoring) {
      failAfterStoring = false;
      throw drive::BlobError::http(500, "cut off");  // as a kill right after the write
    }
    if (written && reportNotStored) {
      reportNotStored = false;
      return std::nullopt;  // stored, but the answer was lost
    }
    return written;
  }
  std::function<void()> beforeHeadWrite;
  bool reportNotStored = false;
  bool failAfterStoring = false;

 private:
  std::shared_ptr<drive::BlobStore> inner_;
};

TEST_F(Sync, ThePublishRaceIsLostMergedAndRetriedAndBothConverge) {
  a.open();
  a.storedFile(Catalog::rootID, "first.txt");
  a.d().snapshotNow();
  auto hooked = std::make_shared<HookStore>(store);
  Peer racer(hooked, key, "Mac B");
  racer.restoreAndOpen();
  racer.d().syncNow();

  a.storedFile(Catalog::rootID, "from-a.txt");
  racer.storedFile(Catalog::rootID, "from-b.txt");
  // A's head lands between B's read and B's conditional write.
  hooked->beforeHeadWrite = [&] { a.d().snapshotNow(); };
  racer.d().snapshotNow();
  EXPECT_TRUE(racer.find("from-a.txt"));
  EXPECT_EQ(storedHead(*store, key).deviceName, "Mac B");
  a.d().syncNow();
  EXPECT_TRUE(a.find("from-b.txt"));
  EXPECT_TRUE(converged(a, racer));
  // The content of B's lost attempt is not forgotten: garbage once B published again.
  EXPECT_EQ(syncMetaText(racer, "snapshots_started"), "[]");

  // "Not stored", although it was: the head read back names this publication.
  racer.storedFile(Catalog::rootID, "landed.txt");
  hooked->reportNotStored = true;
  racer.d().snapshotNow();
  auto current = store->getTagged("catalog/head");
  EXPECT_EQ(syncMetaText(racer, "sync_tag"), current.tag);
  EXPECT_EQ(storedHead(*store, key).deviceName, "Mac B");
  a.d().syncNow();
  EXPECT_TRUE(a.find("landed.txt"));

  // Cut off right after its head landed: the next pass follows its own head, changing
  // nothing, and the published content is never taken for garbage.
  racer.storedFile(Catalog::rootID, "cut.txt");
  hooked->failAfterStoring = true;
  EXPECT_THROW(racer.d().snapshotNow(), drive::BlobError);
  auto landed = storedHead(*store, key).latestContentID();
  auto count = racer.catalog().changeState().count;
  racer.d().syncNow();
  EXPECT_EQ(racer.catalog().changeState().count, count);
  racer.storedFile(Catalog::rootID, "next.txt");
  racer.d().snapshotNow();
  for (const auto& row : racer.catalog().garbage(INT64_MAX, 1000)) {
    EXPECT_NE(drive::hexString(row.contentID), landed);
  }
  a.d().syncNow();
  EXPECT_TRUE(a.find("cut.txt") && a.find("next.txt"));
  EXPECT_TRUE(converged(a, racer));
}

TEST_F(Sync, FortyChangeFilesThenASnapshotAndFollowingFetchesOnlyTheNewerOnes) {
  a.open();
  a.storedFile(Catalog::rootID, "start.txt");
  a.d().snapshotNow();
  b.restoreAndOpen();
  b.d().syncNow();  // B publishes once: a change file on A's snapshot
  a.d().syncNow();
  auto before = storedHead(*store, key);
  std::size_t chain = before.changeCount();

  for (std::size_t i = chain; i < SnapshotHead::maxChanges; ++i) {
    a.storedFile(Catalog::rootID, "f" + std::to_string(i));
    a.d().snapshotNow();
    if (i == 36) b.d().syncNow();
  }
  auto full = storedHead(*store, key);
  ASSERT_EQ(full.changeCount(), SnapshotHead::maxChanges);
  EXPECT_EQ(full.contentID, before.contentID);

  // B's base is the state after change file 37: only the three newer ones are fetched.
  store->resetCounts();
  b.d().syncNow();
  EXPECT_EQ(store->count(Op::get), 1u + 3u);  // the head, then three one-chunk change files
  EXPECT_TRUE(converged(a, b));

  a.storedFile(Catalog::rootID, "after-forty");
  a.d().snapshotNow();
  auto fresh = storedHead(*store, key);
  EXPECT_EQ(fresh.changeCount(), 0u);
  EXPECT_NE(fresh.contentID, full.contentID);
  // The old chain is garbage on A now, all 41 contents.
  EXPECT_EQ(a.catalog().garbage(1, 100).size(), 41u);
  b.d().syncNow();
  EXPECT_TRUE(b.find("after-forty"));
}

TEST_F(Sync, RefusedHeadsChangeNothing) {
  a.open();
  a.storedFile(Catalog::rootID, "one.txt");
  a.d().snapshotNow();
  b.restoreAndOpen();
  b.d().syncNow();
  auto oldHead = store->get("catalog/head");
  a.storedFile(Catalog::rootID, "two.txt");
  a.d().snapshotNow();
  b.d().syncNow();
  drive::KeyHierarchy keys(key);
  const SnapshotHead good = storedHead(*store, key);

  struct Case {
    const char* name;
    std::function<Bytes()> head;
    std::function<void(drive::Drive&)> expectThrow;
  };
  auto newer = [&] {
    auto head = good;
    head.v = 3;
    head.serial = *head.serial + 1;
    return keys.sealHead(head.encode());
  };
  auto badDigest = [&] {
    auto head = good;
    if (head.changes && !head.changes->empty()) {
      head.changes->back().digest = "not the digest";
    } else {
      head.digest = "not the digest";
    }
    head.serial = *head.serial + 1;
    return keys.sealHead(head.encode());
  };
  std::vector<Case> cases = {
      {"older head", [&] { return oldHead; },
       [](drive::Drive& d) { EXPECT_THROW(d.syncNow(), drive::OlderCatalogError); }},
      {"newer format", newer,
       [](drive::Drive& d) { EXPECT_THROW(d.syncNow(), drive::NewerCatalogError); }},
      {"digest fails", badDigest,
       [](drive::Drive& d) { EXPECT_THROW(d.syncNow(), drive::CatalogMismatchError); }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    store->put("catalog/head", c.head());
    auto count = b.catalog().changeState().count;
    auto headMeta = syncMetaText(b, "snapshot_head");
    auto tag = syncMetaText(b, "sync_tag");
    auto base = b.comparable("before.cmp");
    c.expectThrow(b.d());
    EXPECT_EQ(b.catalog().changeState().count, count);
    EXPECT_EQ(syncMetaText(b, "snapshot_head"), headMeta);
    EXPECT_EQ(syncMetaText(b, "sync_tag"), tag);
    EXPECT_TRUE(Catalog::sameForOtherMacs(base, b.dir + "/base.sqlite"));
    EXPECT_FALSE(testing_support::fileExists(b.dir + "/remote.tmp"));
    EXPECT_FALSE(testing_support::fileExists(b.dir + "/incoming.tmp"));
  }
}

TEST_F(Sync, InterruptedPublishingAndFollowingLoseNothing) {
  a.open();
  a.storedFile(Catalog::rootID, "one.txt");
  a.d().snapshotNow();
  b.restoreAndOpen();
  b.d().syncNow();

  // Publishing cut off after the upload, before the head: the content stays listed.
  a.storedFile(Catalog::rootID, "two.txt");
  store->failNth(Op::putIfUnchanged, 1, std::make_exception_ptr(drive::BlobError::http(503, "")));
  EXPECT_THROW(a.d().snapshotNow(), drive::BlobError);
  auto started = nlohmann::json::parse(syncMetaText(a, "snapshots_started"));
  ASSERT_EQ(started.size(), 1u);
  std::string lost = started[0].get<std::string>().substr(0, 32);
  for (const char* name : {"snapshot.tmp", "compare.tmp", "changes.tmp"}) {
    EXPECT_FALSE(testing_support::fileExists(a.dir + "/" + name)) << name;
  }
  a.d().snapshotNow();
  EXPECT_EQ(syncMetaText(a, "snapshots_started"), "[]");
  auto garbage = a.catalog().garbage(1, 100);
  EXPECT_TRUE(std::any_of(garbage.begin(), garbage.end(), [&](const drive::GarbageEntry& row) {
    return drive::hexString(row.contentID) == lost;
  }));

  // Following cut off while downloading: nothing changes; the next pass follows.
  auto count = b.catalog().changeState().count;
  store->failNth(Op::get, 2, std::make_exception_ptr(drive::BlobError::http(500, "")));
  EXPECT_THROW(b.d().syncNow(), drive::BlobError);
  EXPECT_EQ(b.catalog().changeState().count, count);
  EXPECT_FALSE(b.find("two.txt"));
  EXPECT_FALSE(testing_support::fileExists(b.dir + "/remote.tmp"));
  b.d().syncNow();
  EXPECT_TRUE(b.find("two.txt"));

  // Killed after following, before anything else: the reopened engine has nothing left to do.
  a.storedFile(Catalog::rootID, "three.txt");
  a.d().snapshotNow();
  b.d().syncNow();
  b.drive.reset();  // no shutdown
  b.open();
  store->resetCounts();
  b.d().syncNow();
  EXPECT_EQ(store->count(Op::get), 1u);  // the head only: its tag is already followed
  EXPECT_TRUE(b.find("three.txt"));
  EXPECT_TRUE(converged(a, b));
}

}  // namespace

namespace {

// The clean mark is written with the publication and undone by the change itself, in its own
// transaction: a remount of an unchanged drive publishes and compares nothing, a change right
// after the mount is published as a change file on the chain, and a change whose run was
// killed before it published is published by the next run.
TEST(Publishing, TheFirstPassAfterAMountKnowsFromTheMarkWhetherAnythingChanged) {
  auto store = std::make_shared<MemoryStore>();
  Peer a(store, drive::MasterKey::generate(), "Mac A");
  a.open();
  auto shared = a.storedFile(Catalog::rootID, "shared.txt");
  a.d().snapshotNow();
  ASSERT_EQ(*a.catalog().meta("snapshot_dirty"), Bytes{0x00});

  a.drive.reset();  // no shutdown
  a.open();
  EXPECT_TRUE(a.d().isStored(shared.id)) << "clean: every content is in the published state";
  store->resetCounts();
  a.d().syncNow();
  EXPECT_EQ(store->count(Op::put), 0u);
  EXPECT_EQ(store->count(Op::putIfUnchanged), 0u);
  EXPECT_EQ(*a.catalog().meta("snapshot_dirty"), Bytes{0x00});

  // A change right after the mount: on the chain, from the notes.
  auto before = storedHead(*store, a.key);
  a.storedFile(Catalog::rootID, "right-after.txt");
  EXPECT_EQ(*a.catalog().meta("snapshot_dirty"), Bytes{0x01});
  a.d().snapshotNow();
  auto after = storedHead(*store, a.key);
  EXPECT_EQ(after.changeCount(), before.changeCount() + 1);

  // A change, then a kill before any pass: the mark is dirty on disk, and the next run
  // publishes it.
  a.storedFile(Catalog::rootID, "before-the-kill.txt");
  a.drive.reset();
  a.open();
  EXPECT_EQ(*a.catalog().meta("snapshot_dirty"), Bytes{0x01});
  a.d().syncNow();
  EXPECT_EQ(*a.catalog().meta("snapshot_dirty"), Bytes{0x00});
  Peer b(store, a.key, "Mac B");
  b.restoreAndOpen();
  EXPECT_TRUE(b.find("right-after.txt"));
  EXPECT_TRUE(b.find("before-the-kill.txt"));
}

TEST(Publishing, AChangeOtherMachinesCannotSeeUploadsNothingAndMarksTheCatalogClean) {
  auto store = std::make_shared<MemoryStore>();
  Peer a(store, drive::MasterKey::generate(), "Mac A");
  a.open();
  a.storedFile(Catalog::rootID, "shared.txt");
  a.d().snapshotNow();
  a.catalog().insert(Catalog::rootID, "scratch-2", drive::ItemType::file, 0644, std::nullopt,
                     drive::ItemState::localOnly);
  store->resetCounts();
  a.d().syncNow();
  EXPECT_EQ(store->count(Op::getTagged), 1u);
  EXPECT_EQ(store->count(Op::put), 0u);
  EXPECT_EQ(store->count(Op::putIfUnchanged), 0u);
  EXPECT_EQ(*a.catalog().meta("snapshot_dirty"), Bytes{0x00});

  // Forced, the same catalog is published anyway: as a change file on the chain.
  auto before = storedHead(*store, a.key);
  a.d().snapshotNow();
  auto after = storedHead(*store, a.key);
  EXPECT_EQ(after.changeCount(), before.changeCount() + 1);
  EXPECT_EQ(*after.serial, *before.serial + 1);
}


// Whatever table a change touches, the other machines get it: a change made while a
// publication is under way (after its capture, before the clean mark) keeps the catalog
// unpublished, through a kill and a new run, until a later publication carries it.
TEST(Publishing, EveryKindOfChangeMadeDuringAPublicationReachesTheOtherMachineAfterARestart) {
  struct Items {
    drive::ItemRecord file, stream;
  };
  struct Kind {
    const char* name;
    std::function<void(Peer&, const Items&)> change;
    std::function<bool(Peer&, const Items&)> seen;
  };
  const Bytes red = bytesOf("red");
  const Kind kinds[] = {
      {"a new file", [](Peer& a, const Items&) { a.storedFile(Catalog::rootID, "new.txt"); },
       [](Peer& b, const Items&) { return b.find("new.txt").has_value(); }},
      {"a new folder",
       [](Peer& a, const Items&) {
         a.d().create(Catalog::rootID, "New", drive::ItemType::directory, 0755, {});
       },
       [](Peer& b, const Items&) { return b.find("New").has_value(); }},
      {"a link",
       [](Peer& a, const Items&) {
         a.d().create(Catalog::rootID, "link", drive::ItemType::symlink, 0777, "file.txt");
       },
       [](Peer& b, const Items&) {
         auto link = b.find("link");
         return link && link->linkTarget == "file.txt";
       }},
      {"a rename",
       [](Peer& a, const Items& items) {
         a.d().rename(items.file.id, Catalog::rootID, "renamed.txt", false);
       },
       [](Peer& b, const Items&) { return b.find("renamed.txt") && !b.find("file.txt"); }},
      {"a removal", [](Peer& a, const Items& items) { a.d().remove(items.file.id, false); },
       [](Peer& b, const Items&) { return !b.find("file.txt"); }},
      {"a mode",
       [](Peer& a, const Items& items) {
         drive::Drive::AttributeChanges mode;
         mode.mode = 0600;
         a.d().setAttributes(items.file.id, mode);
       },
       [](Peer& b, const Items&) {
         auto file = b.find("file.txt");
         return file && file->mode == 0600;
       }},
      {"an extended attribute",
       [&](Peer& a, const Items& items) { a.d().setXattr(items.file.id, "color", red); },
       [&](Peer& b, const Items& items) { return b.catalog().xattr(items.file.id, "color") == red; }},
      {"new content",
       [](Peer& a, const Items& items) { a.withNewContent(*a.catalog().item(items.file.id), 99); },
       [](Peer& b, const Items&) {
         auto file = b.find("file.txt");
         return file && file->contentSize == 99;
       }},
      {"a stream's extent",
       [](Peer& a, const Items& items) { a.catalog().setStreamExtent(*items.stream.contentID, 3); },
       [](Peer& b, const Items& items) {
         return b.catalog().streamExtent(*items.stream.contentID) == 3;
       }},
      {"a chunk's patch",
       [](Peer& a, const Items& items) {
         a.catalog().addPatch({*items.file.contentID, 0, drive::ContentRef::newID(), Bytes{1}, 3});
       },
       [](Peer& b, const Items& items) {
         return b.catalog().patches(*items.file.contentID).size() == 1;
       }},
  };
  for (const Kind& kind : kinds) {
    SCOPED_TRACE(kind.name);
    auto store = std::make_shared<MemoryStore>();
    Peer a(store, drive::MasterKey::generate(), "Mac A");
    a.open();
    Items items{a.storedFile(Catalog::rootID, "file.txt"),
                a.storedFile(Catalog::rootID, "stream.bin", 3 << 20)};
    a.catalog().beginStream({items.stream.id, *items.stream.contentID, *items.stream.wrappedKey,
                             0, 0, 0});
    a.d().snapshotNow();

    // The next publication waits at its head while the change is made.
    a.storedFile(Catalog::rootID, "before.txt");
    auto head = store->holdKeys(Op::putIfUnchanged, "catalog/head");
    std::thread publishing([&] { a.d().snapshotNow(); });
    ASSERT_TRUE(head->awaitWaiting(1));
    kind.change(a, items);
    head->open();
    publishing.join();
    EXPECT_EQ(*a.catalog().meta("snapshot_dirty"), Bytes{0x01});

    a.drive.reset();  // killed: no shutdown
    a.open();
    a.d().syncNow();
    Peer b(store, a.key, "Mac B");
    b.restoreAndOpen();
    EXPECT_TRUE(b.find("before.txt"));
    EXPECT_TRUE(kind.seen(b, items)) << "the change came after the capture";
  }
}

// An eject publishes at once what waited its quiet time; when the store fails, the engine's
// last status says the other machines lack it.
TEST(Publishing, PendingChangesGoOutAtOnceOrTheLastStatusSaysTheyDidNot) {
  auto store = std::make_shared<MemoryStore>();
  Peer a(store, drive::MasterKey::generate(), "Mac A");
  auto lastStatus = [&] {
    a.close();
    auto text = testing_support::readText(a.dir + "/status.json");
    auto status = drive::DriveStatus::decode(text);
    EXPECT_TRUE(status) << text;
    return status.value_or(drive::DriveStatus{});
  };
  a.open();
  a.storedFile(Catalog::rootID, "first.txt");
  a.d().snapshotNow();
  EXPECT_TRUE(a.d().publishPending(5)) << "nothing to publish";
  EXPECT_FALSE(lastStatus().unpublished);

  a.open();
  a.storedFile(Catalog::rootID, "offline.txt");
  EXPECT_FALSE(a.d().status().unpublished) << "a running drive publishes in its own time";
  store->failKeys(Op::putIfUnchanged, "catalog/",
                  std::make_exception_ptr(drive::DriveError(ENETDOWN, "network is down")));
  EXPECT_FALSE(a.d().publishPending(5));
  EXPECT_EQ(lastStatus().unpublished, true);
  store->clearFailures();

  // Not held back by the failure's back-off, nor by the quiet time.
  a.open();
  EXPECT_TRUE(a.d().publishPending(5));
  EXPECT_FALSE(lastStatus().unpublished);
  Peer b(store, a.key, "Mac B");
  b.restoreAndOpen();
  EXPECT_TRUE(b.find("offline.txt"));
}

}  // namespace
