// Files kept on this machine: pins and "pins.json", the keeper filling the kept cache, the
// keep attributes, keepNow and flush with their time limits, the free-space guard, and the
// searches that leave out "Recently Deleted".
#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <thread>

#include "DriveCore/common/Hex.h"
#include "DriveCore/engine/Drive.h"
#include "engine/StoredContentKit.h"
#include "engine/UploadTestKit.h"
#include "support/DriveProbe.h"
#include "support/EngineFixture.h"
#include "support/PathDrive.h"

namespace {

using drive::Bytes;
using drive::bytesOf;
using drive::Drive;
using drive::ItemID;
using drive::ItemRecord;
using drive::ItemState;
using drive::ItemType;
using drive::detail::DriveProbe;
using testing_support::EngineFixture;
using testing_support::errorOf;
using testing_support::fileExists;
using testing_support::Gate;
using testing_support::MiB;
using testing_support::PathDrive;
using testing_support::pattern;
using testing_support::readText;
using testing_support::withStoredContent;
using Op = testing_support::MemoryStore::Op;

// Runs `call` on its own thread and moves the engine's clock 20 ms whenever the call sleeps
// on it, until the call ends; returns its DriveError (code 0 when it returned).
template <class Call>
drive::DriveError driveClock(EngineFixture& f, Call call) {
  // The lambda holds `call` by reference, and get() below waits for the thread, so the reference
  // stays valid until the call has ended.
  auto result = std::async(std::launch::async, [&] { return errorOf(call); });
  // This limit runs on real time because the loop itself moves the engine's clock. Passing it
  // records one failure and the loop goes on, since the future of std::async would block in its
  // destructor anyway if the function returned early.
  auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  bool late = false;
  while (result.wait_for(std::chrono::milliseconds(1)) != std::future_status::ready) {
    if (!late && std::chrono::steady_clock::now() > limit) {
      ADD_FAILURE() << "the call does not end";
      late = true;
    }
    // The clock moves only while somebody sleeps on it, so work between two sleeps does not use up
    // the call's time limit. A limit of 0.1 s is gone after five such steps.
    if (f.clock->waiting() > 0) f.clock->advance(std::chrono::milliseconds(20));
  }
  return result.get();
}

// GoogleTest builds a new fixture object for each test, so no pins, files or store contents pass
// from one test to the next.
class Keep : public ::testing::Test {
 protected:
  // A second call within one test starts a new engine over the same state directory and store,
  // which is how the tests check what survives a restart.
  Drive& open(drive::DriveOptions options = testing_support::testOptions()) {
    return f.open(std::move(options));
  }
  // Asks the fixture each time instead of keeping a reference, which would dangle once open() has
  // replaced the engine.
  Drive& d() { return f.drive(); }

  ItemRecord folder(ItemID parent, const std::string& name) {
    return d().create(parent, name, ItemType::directory, 0755, std::nullopt);
  }
  // A clean file whose content of `size` bytes lies sealed in the store.
  ItemRecord stored(ItemID parent, const std::string& name, std::uint64_t size,
                    std::uint8_t seed = 1) {
    // The record goes straight into the catalog as clean, so no upload is due for it. The content
    // is added afterwards, and the returned record is the one that carries the content ID the
    // tests dereference.
    auto record =
        d().catalog().insert(parent, name, ItemType::file, 0644, std::nullopt, ItemState::clean);
    return withStoredContent(f, record, pattern(size, seed));
  }
  ItemRecord fresh(ItemID id) { return d().record(id); }
  std::string pinsFile() { return readText(f.stateDir() + "/pins.json"); }
  // Sealed pieces lie under the hex content ID, named by their index from 0. Index -1 names the
  // mark that isComplete() looks for, so pieces can be present while the file does not yet count
  // as complete.
  std::string keptFile(const Bytes& contentID, std::int64_t index) {
    return f.stateDir() + "/kept/" + drive::hexString(contentID) + "/" + std::to_string(index);
  }
  bool isComplete(const ItemRecord& file) { return fileExists(keptFile(*file.contentID, -1)); }
  // Turns a refusal into text, so that one comparison covers both a value such as "kept" and an
  // error such as ENODATA after the pin is gone.
  std::string keptAttr(ItemID id) {
    try {
      return drive::stringOf(d().xattr(id, Drive::keptAttribute));
    } catch (const drive::DriveError& error) {
      return "error " + std::to_string(error.code());
    }
  }

  EngineFixture f;
};

// Each file's download is stopped at its own gate, which makes the counts between two files
// observable without a race.
TEST_F(Keep, AFolderOfThreeFilesComesDownOneFileAtATime) {
  open();
  auto photos = folder(2, "Photos");
  std::vector<ItemRecord> files = {stored(photos.id, "a.jpg", 1000, 1),
                                   stored(photos.id, "b.jpg", 2000, 2),
                                   stored(photos.id, "c.jpg", 3000, 3)};
  std::vector<std::shared_ptr<Gate>> gates;
  for (const auto& file : files) {
    // The prefix ends with the content ID, so a gate holds back one file's chunks and lets the
    // others through.
    gates.push_back(f.store->holdKeys(Op::get, "c/" + drive::hexString(*file.contentID)));
  }

  d().setXattr(photos.id, Drive::keepAttribute, Bytes{});  // even an empty value keeps
  EXPECT_EQ(drive::stringOf(d().xattr(photos.id, Drive::keepAttribute)), "1");
  // The count is still 0 because no scan has run yet. The attribute below must say "keeping" all
  // the same, or a pin just set would look finished.
  EXPECT_EQ(pinsFile(),
            "[{\"id\":" + std::to_string(photos.id) + ",\"path\":\"Photos\",\"remaining\":0}]");
  EXPECT_EQ(keptAttr(photos.id), "keeping") << "a scan is due";

  // keepNow blocks while a gate is closed, so it needs its own thread and this one can look at the
  // state and open the gates.
  auto keeping = std::async(std::launch::async, [&] { return errorOf([&] { d().keepNow(60); }); });
  std::set<std::size_t> opened;
  for (std::size_t kept = 0; kept < files.size(); ++kept) {
    // The next file's download waits at its gate: everything before it is finished.
    std::optional<std::size_t> held;
    auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (!held && std::chrono::steady_clock::now() < limit) {
      for (std::size_t i = 0; i < gates.size(); ++i) {
        // The test looks for whichever gate is waited at instead of assuming that files come down
        // in the order they were created. Gates already opened are skipped so that a finished file
        // is not taken for the next one.
        if (!opened.count(i) && gates[i]->waiting() > 0) held = i;
      }
      std::this_thread::yield();
    }
    ASSERT_TRUE(held) << "no download started";
    // The file held at its gate still counts as remaining, so the three rounds expect 3, 2 and 1.
    auto remaining = static_cast<std::int64_t>(files.size() - kept);
    EXPECT_EQ(d().keptItems(), (std::vector<Drive::KeptItem>{{photos.id, "Photos", remaining}}));
    EXPECT_EQ(d().status().keepingFiles, remaining);
    EXPECT_EQ(keptAttr(files[*held].id), "keeping");
    EXPECT_EQ(keptAttr(photos.id), "keeping");
    if (kept == 0) {
      // Only the first round compares the file on disk. The later rounds follow the count through
      // keptItems() and status().
      EXPECT_EQ(pinsFile(),
                "[{\"id\":" + std::to_string(photos.id) + ",\"path\":\"Photos\",\"remaining\":3}]")
          << "written at the end of the scan";
    }
    gates[*held]->open();
    opened.insert(*held);
  }
  EXPECT_EQ(keeping.get().code(), 0);

  EXPECT_EQ(pinsFile(),
            "[{\"id\":" + std::to_string(photos.id) + ",\"path\":\"Photos\",\"remaining\":0}]");
  EXPECT_EQ(keptAttr(photos.id), "kept");
  auto report = d().status();
  EXPECT_FALSE(report.keepingFiles);
  EXPECT_FALSE(report.keepWaitingForSpace);
  ASSERT_TRUE(report.keptBytes);
  // The contents add up to 1000 + 2000 + 3000 = 6000 bytes, and sealing makes each chunk longer,
  // so the sum on disk must lie above that.
  EXPECT_GT(*report.keptBytes, 6000u) << "sealed chunks, tags included";
  for (const auto& file : files) {
    EXPECT_EQ(keptAttr(file.id), "kept");
    EXPECT_TRUE(isComplete(file));
    EXPECT_EQ(d().localBytes(fresh(file.id)), file.size);
    auto object = f.store->snapshot().at(drive::chunkKey(*file.contentID, 0));
    EXPECT_EQ(bytesOf(readText(keptFile(*file.contentID, 0))), object) << "stored sealed";
    // Only the pin itself answers the keep attribute.
    EXPECT_EQ(errorOf([&] { d().xattr(file.id, Drive::keepAttribute); }).code(), ENODATA);
  }
  // The keep attributes answer when asked by name but are left out of the listing, even on the
  // folder that holds the pin.
  EXPECT_EQ(d().xattrNames(photos.id), std::vector<std::string>{});

  // The pins come back with the engine.
  open();
  EXPECT_EQ(d().keptItems(), (std::vector<Drive::KeptItem>{{photos.id, "Photos", 0}}));
}

// 2 MiB + 5 bytes make two full chunks of 1 MiB, 0 and 1, and a chunk 2 of five bytes.
TEST_F(Keep, AKeptFileOfThreeChunksReadsWithoutTheStore) {
  open();
  auto big = stored(2, "big.bin", 2 * MiB + 5);
  d().setKept(big.id, true);
  d().keepNow(0);
  for (int i = 0; i < 3; ++i) EXPECT_TRUE(fileExists(keptFile(*big.contentID, i))) << i;
  // Emptying the ordinary cache must leave the kept one alone. With each get under "c/" failing as
  // well, the read below can succeed only from the kept pieces.
  d().clearCache();
  f.store->failKeys(Op::get, "c/",
                    std::make_exception_ptr(drive::BlobError::http(503, "unavailable")));
  // The read asks for 3 MiB and gets 2 MiB + 5 bytes: it is cut at the end of the file and is no
  // error.
  EXPECT_EQ(d().read(big.id, 0, 3 * MiB), pattern(2 * MiB + 5, 1));
}

// No engine is opened here, since the list of pieces follows from the content reference alone. A
// size of 2 MiB + 1 gives three pieces.
TEST_F(Keep, PiecesCarryTheBindingOfTheirUpload) {
  const Bytes id = drive::ContentRef::newID();
  const Bytes patchID = drive::ContentRef::newID();
  auto key = drive::SymmetricKey::random();
  using Patches = std::map<std::int64_t, drive::ContentRef::Patch>;
  using Pieces = std::vector<DriveProbe::KeptPiece>;
  struct Case {
    const char* what;
    // No map and an empty map mean different things. Without a map piece 2 is marked as last; with
    // an empty one no piece is.
    std::optional<Patches> patches;
    Pieces expected;
  };
  // Each expected piece gives the content ID it is stored under, its index within that content and
  // whether it is marked last. In the patch case, piece 1 of the file becomes piece 0 of the
  // patch's own content and is last there, while pieces 0 and 2 keep their places.
  const Case cases[] = {
      {"whole upload: only the last is last",
       std::nullopt,
       {{id, 0, false}, {id, 1, false}, {id, 2, true}}},
      {"streamed, no patches: none is last",
       Patches{},
       {{id, 0, false}, {id, 1, false}, {id, 2, false}}},
      {"a patch replaces its piece",
       Patches{{1, {patchID, key, 100}}},
       {{id, 0, false}, {patchID, 0, true}, {id, 2, false}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(DriveProbe::keptPieces(drive::ContentRef(id, key, 2 * MiB + 1, c.patches)),
              c.expected);
  }
}

// y lies below both pins but counts for `inner` only, so each pin shows one remaining file.
// Counting it for both would give `outer` two.
TEST_F(Keep, NestedPinsCountForTheNearestPinAndFetchEachFileOnce) {
  open();
  auto outer = folder(2, "outer");
  auto inner = folder(outer.id, "inner");
  auto x = stored(outer.id, "x", 100);
  auto y = stored(inner.id, "y", 100);
  auto empty = stored(outer.id, "empty", 0);
  auto dirty = stored(outer.id, "dirty", 100);
  dirty.state = ItemState::dirty;
  d().update(dirty);
  d().setKept(outer.id, true);
  d().setKept(inner.id, true);

  // With the downloads failing, the keeper's scan still runs but its files stay pending, so the
  // result of the scan can be examined.
  f.store->failKeys(Op::get, "c/", std::make_exception_ptr(drive::BlobError::http(503, "")));
  DriveProbe::runKeeper(d());
  EXPECT_EQ(d().keptItems(),
            (std::vector<Drive::KeptItem>{{outer.id, "outer", 1}, {inner.id, "outer/inner", 1}}));
  auto pending = DriveProbe::keepPending(d());
  // The order of the pending list is not part of the check, so it is sorted before it is compared.
  std::sort(pending.begin(), pending.end());
  EXPECT_EQ(pending, (std::vector<ItemID>{x.id, y.id}))
      << "neither an empty nor a dirty file is pending";
  // A content belongs to the kept objects as soon as it is pinned, before any of its pieces has
  // arrived.
  EXPECT_EQ(DriveProbe::keptObjects(d()), (std::set<Bytes>{*x.contentID, *y.contentID}));
  EXPECT_EQ(d().localBytes(fresh(x.id)), 0u) << "still coming down";

  f.store->clearFailures();
  // Counting starts anew after the failed attempts. Two files of one chunk each must then cost
  // exactly two gets, although y is reached through two pins.
  f.store->resetCounts();
  d().keepNow(0);
  EXPECT_EQ(f.store->count(Op::get), 2u);
  EXPECT_TRUE(isComplete(x));
  EXPECT_TRUE(isComplete(y));
  // An empty file has nothing to download, so it reports "kept" without a get of its own.
  EXPECT_EQ(keptAttr(empty.id), "kept");
}

TEST_F(Keep, RecentlyDeletedIsKeptOnlyWhenPinnedItself) {
  open();
  auto home = stored(2, "home.txt", 100);
  auto gone = stored(2, "gone.txt", 100, 7);
  // Removing a stored file gives back the record of its copy in the trash. The checks below must
  // use that copy, because the original ID is no longer in the catalog.
  auto trashed = d().removeItem(gone.id, false).trashed;
  ASSERT_TRUE(trashed);
  auto trash = DriveProbe::trashRoot(d());
  ASSERT_TRUE(trash);

  // Item 2 is the top folder, so this pin lies above everything, the trash included.
  d().setKept(2, true);
  d().keepNow(0);
  EXPECT_TRUE(isComplete(home));
  EXPECT_FALSE(isComplete(*trashed)) << "a pin above the trash leaves it out";
  // Leaving the trash out must hold for the set of kept objects too, not just for the downloads.
  EXPECT_FALSE(DriveProbe::keptObjects(d()).count(*trashed->contentID));

  d().setKept(*trash, true);
  d().keepNow(0);
  EXPECT_TRUE(isComplete(*trashed)) << "a pin on the trash itself keeps what is inside";
}

TEST_F(Keep, GonePinsAreDroppedAndUnkeepingEmptiesTheKeptCacheOnceUploadsAreDone) {
  open();
  auto file = stored(2, "f.txt", 100);
  auto doomed = folder(2, "doomed");
  d().setKept(file.id, true);
  d().setKept(doomed.id, true);
  d().keepNow(0);
  EXPECT_TRUE(isComplete(file));

  d().remove(doomed.id, false);  // an empty folder is deleted for good
  // A pin whose item has vanished is dropped during the keeper's run, both from memory and from
  // pins.json.
  d().keepNow(0);
  EXPECT_EQ(DriveProbe::pins(d()), std::set<ItemID>{file.id});
  EXPECT_EQ(pinsFile(),
            "[{\"id\":" + std::to_string(file.id) + ",\"path\":\"f.txt\",\"remaining\":0}]");

  // Setting the attribute to no value removes the pin, and pins.json is rewritten at once without
  // waiting for a keeper run.
  d().setXattr(file.id, Drive::keepAttribute, std::nullopt);
  EXPECT_EQ(keptAttr(file.id), "error " + std::to_string(ENODATA));
  EXPECT_EQ(pinsFile(), "[]");
  // The unpinned content is now due for pruning, and the dirty mark alone holds that back. Once
  // the mark is cleared, the next run removes the pieces and the completion mark.
  DriveProbe::markDirty(d(), file.id);
  d().keepNow(0);
  EXPECT_TRUE(isComplete(file)) << "nothing is pruned while an upload is pending";

  DriveProbe::clearDirty(d());
  d().keepNow(0);
  EXPECT_FALSE(fileExists(keptFile(*file.contentID, 0)));
  EXPECT_FALSE(isComplete(file));
  EXPECT_FALSE(d().status().keptBytes) << "no pins and an empty kept cache";
}

TEST_F(Keep, LowDiskSpacePausesKeepingUntilThereIsRoom) {
  auto options = testing_support::testOptions();
  options.diskReserve = 1024 * MiB;
  options.readAhead = 0;  // the read below brings down exactly the chunk it asks for
  // The keeper wants 8 MiB free above the reserve of 1024 MiB, and this start value is one byte
  // short of that.
  auto free = std::make_shared<std::atomic<std::uint64_t>>(1024 * MiB + 8 * MiB - 1);
  // The lambda owns a share of the counter, so the engine can go on asking for the free space for
  // as long as it lives.
  options.freeDiskSpace = [free](const std::string&) { return free->load(); };
  options.freeSpaceLookAge = 0;  // the disk's room changes under the writes
  open(options);
  auto file = stored(2, "movie.mov", 2 * MiB);
  d().setKept(file.id, true);
  f.store->resetCounts();

  // keepNow returns normally while space is short, so a caller learns of the pause from status(),
  // not from an error.
  EXPECT_EQ(errorOf([&] { d().keepNow(0); }).code(), 0) << "waiting for room is no failure";
  EXPECT_EQ(f.store->count(Op::get), 0u);
  auto report = d().status();
  EXPECT_EQ(report.keepWaitingForSpace, true);
  EXPECT_EQ(report.keepingFiles, 1);

  // Room for a read's cache but not for the keeper: what a read brings down of a kept file
  // goes to the kept cache all the same.
  free->store(1024 * MiB + 4 * MiB);
  // Ten bytes are asked for, but the whole of chunk 0 is fetched and stored. It must land under
  // kept/ and leave no folder for this content under cache/.
  EXPECT_EQ(d().read(file.id, 0, 10), pattern(10, 1));
  EXPECT_TRUE(fileExists(keptFile(*file.contentID, 0)));
  EXPECT_FALSE(fileExists(f.stateDir() + "/cache/" + drive::hexString(*file.contentID)));

  // Once there is room, the worker's next pass resumes on its own.
  free->store(1024 * MiB + 8 * MiB);
  d().runWorkerPass();
  // The pass can return while the keeper is still at work, so the test polls for its end, bounded
  // by real time.
  auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  while (DriveProbe::keeperRunning(d()) && std::chrono::steady_clock::now() < limit) {
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  EXPECT_TRUE(isComplete(file));
  report = d().status();
  EXPECT_FALSE(report.keepWaitingForSpace);
  EXPECT_FALSE(report.keepingFiles);
  // The read above brought chunk 0 only, so chunk 1 shows that the keeper itself went on.
  EXPECT_TRUE(fileExists(keptFile(*file.contentID, 1)));
}

TEST_F(Keep, AChunkOfTheOrdinaryCacheThatFailsItsCheckIsFetchedAgain) {
  open();
  auto file = stored(2, "doc.txt", 500);
  d().read(file.id, 0, 500);  // now in the ordinary cache
  // A new engine has nothing of the earlier read in memory and must take the chunk from the file
  // on disk, which is altered next.
  open();
  const std::string cached = f.stateDir() + "/cache/" + drive::hexString(*file.contentID) + "/0";
  ASSERT_TRUE(fileExists(cached));
  // 500 bytes of content and a 16-byte tag make 516, so the length alone cannot give the damage
  // away; the chunk has to fail its authentication.
  testing_support::writeText(cached, std::string(516, 'x'));  // same length, other bytes

  d().setKept(file.id, true);
  f.store->resetCounts();
  EXPECT_EQ(errorOf([&] { d().keepNow(0); }).code(), 0);
  EXPECT_TRUE(isComplete(file));
  // One get shows that the damaged chunk was turned down and replaced, not copied into the kept
  // cache.
  EXPECT_EQ(f.store->count(Op::get), 1u);
  EXPECT_EQ(bytesOf(readText(keptFile(*file.contentID, 0))),
            f.store->snapshot().at(drive::chunkKey(*file.contentID, 0)));
}

TEST_F(Keep, StoppingBetweenBatchesLosesNothingAndTheNextEngineCarriesOn) {
  open();
  auto movie = stored(2, "movie.mov", 4 * MiB + 1);  // five pieces: two batches
  d().setKept(movie.id, true);
  // Pieces 0 to 3 form the first batch and piece 4 the second. Holding piece 3 stops the keeper
  // inside the first batch.
  auto gate = f.store->holdKeys(Op::get, drive::chunkKey(*movie.contentID, 3));
  auto keeping = std::async(std::launch::async, [&] { return errorOf([&] { d().keepNow(60); }); });
  ASSERT_TRUE(gate->awaitWaiting(1));
  // The engine is stopped before the gate opens; the other way round, the keeper could already
  // have begun the second batch. The batch under way still finishes, so pieces 0 to 3 are on disk
  // and only piece 4 and the completion mark are absent.
  d().shutdown();
  gate->open();
  EXPECT_EQ(keeping.get().code(), ETIMEDOUT) << "a stopped engine keeps nothing more";
  for (int i = 0; i < 4; ++i) EXPECT_TRUE(fileExists(keptFile(*movie.contentID, i))) << i;
  EXPECT_FALSE(fileExists(keptFile(*movie.contentID, 4)));
  EXPECT_FALSE(isComplete(movie));

  // The new engine learns of the pin from pins.json and of the pieces from the kept folder, so it
  // has a single piece left to fetch.
  open();
  f.store->resetCounts();
  d().keepNow(0);
  EXPECT_TRUE(isComplete(movie));
  EXPECT_EQ(f.store->count(Op::get), 1u) << "only the piece that was missing";
}

TEST_F(Keep, KeepNowWaitsWithinItsTimeLimit) {
  open();
  // A limit of 0 still allows one full run, so a call with nothing to do succeeds and does not
  // time out.
  EXPECT_EQ(errorOf([&] { d().keepNow(0); }).code(), 0) << "nothing pinned: one run";

  auto file = stored(2, "far.txt", 100);
  d().setKept(file.id, true);
  // With the network marked as down from the present moment, the file cannot come down and keepNow
  // has to wait until its limit runs out.
  DriveProbe::setNetworkDown(d(), f.clock->now());
  auto error = driveClock(f, [&] { d().keepNow(0.1); });
  EXPECT_EQ(error.code(), ETIMEDOUT);
  EXPECT_EQ(error.message(), "keeping files on this computer did not finish in time");
  EXPECT_FALSE(isComplete(file));
  // Running out of time must not leave a keeper at work behind the caller's back.
  EXPECT_FALSE(DriveProbe::keeperRunning(d()));
}

TEST_F(Keep, FlushWaitsForUploadsWithinItsTimeLimit) {
  open();
  EXPECT_EQ(errorOf([&] { d().flush(0); }).code(), 0) << "nothing dirty";

  // Content uploads stop at this gate, so the file written next stays dirty for as long as the
  // test needs.
  auto gate = f.store->holdKeys(Op::put, "c/");
  auto id = testing_support::writeFile(d(), "new.txt", pattern(1000, 3));
  auto error = driveClock(f, [&] { d().flush(0.1); });
  EXPECT_EQ(error.code(), ETIMEDOUT);
  EXPECT_EQ(error.message(), "uploads did not finish in time");
  EXPECT_TRUE(gate->awaitWaiting(1)) << "forced: the file was not quiet yet";

  // When a reason for the stuck uploads is known, flush reports that text in place of the general
  // one. The code stays ETIMEDOUT, so callers can still tell a timeout by its code.
  DriveProbe::setLastError(d(), Drive::storageFullMessage);
  error = driveClock(f, [&] { d().flush(0); });
  EXPECT_EQ(error.code(), ETIMEDOUT);
  EXPECT_EQ(error.message(), Drive::storageFullMessage);

  gate->open();
  // The upload can finish now, but flush may still sleep on the engine's clock while it waits, so
  // this call is driven as well.
  EXPECT_EQ(driveClock(f, [&] { d().flush(60); }).code(), 0);
  EXPECT_EQ(fresh(id).state, ItemState::clean);
}

TEST_F(Keep, LocalBytesCountWhatIsOnThisMachine) {
  open();
  auto dir = folder(2, "dir");
  auto changed = stored(2, "changed", 300);
  changed.state = ItemState::dirty;
  d().update(changed);
  auto plain = stored(2, "plain", 400);
  auto pinned = stored(2, "pinned", 500);
  d().setKept(pinned.id, true);
  // The pinned folder is empty and reports 0 even after the keeper has run.
  d().setKept(dir.id, true);
  EXPECT_EQ(d().localBytes(fresh(pinned.id)), 0u) << "still coming down";
  d().keepNow(0);
  struct Case {
    const char* what;
    ItemID id;
    std::uint64_t bytes;
  };
  // A dirty file counts with its full size, a clean one only once it is completely kept. The
  // pinned file therefore goes from 0 to 500 in one step.
  for (const auto& c : {Case{"folder", dir.id, 0}, Case{"dirty file", changed.id, 300},
                        Case{"clean, not kept", plain.id, 0}, Case{"kept", pinned.id, 500}}) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(d().localBytes(fresh(c.id)), c.bytes);
  }
}

TEST_F(Keep, SearchAndFindLeaveOutRecentlyDeleted) {
  open();
  auto kept = stored(2, "report 2026.txt", 10);
  auto old = stored(2, "report 2025.txt", 10);
  d().remove(old.id, false);
  drive::Catalog::Filter filter;
  filter.words = {"report"};
  // Both names match the word and the limit of 10 has room for both, so the single hit is due to
  // the trash being left out, not to the limit.
  for (const auto& hits : {d().search("report", 10), d().find(filter, 10)}) {
    ASSERT_EQ(hits.size(), 1u);
    EXPECT_EQ(hits[0].item.id, kept.id);
  }
}

TEST_F(Keep, AttributesTellKeepingStoredAndProgress) {
  open();
  PathDrive paths(d());
  // A link has no content that could be kept, so the attribute is refused with ENOTSUP, while an
  // unknown ID gives ENOENT.
  auto link = paths.symlink("link", "elsewhere");
  auto error = errorOf([&] { d().setXattr(link.id, Drive::keepAttribute, bytesOf("1")); });
  EXPECT_EQ(error.code(), ENOTSUP);
  EXPECT_EQ(error.message(), "cannot be kept");
  EXPECT_EQ(errorOf([&] { d().setKept(9999, true); }).code(), ENOENT);

  auto work = folder(2, "work");
  auto done = stored(work.id, "done", 100);
  std::vector<ItemRecord> running;
  // These two files are written to the catalog as dirty with just a size, so the progress figures
  // below come from the probe and not from real uploads.
  for (auto [name, size] : {std::pair{"one", 1000}, std::pair{"two", 2000}}) {
    auto record =
        d().catalog().insert(work.id, name, ItemType::file, 0644, std::nullopt, ItemState::dirty);
    record.size = size;
    d().catalog().update(record);
    running.push_back(record);
  }
  DriveProbe::setProgress(d(), running[0].id, 1000, 300);
  DriveProbe::setProgress(d(), running[1].id, 2000, 500);
  auto text = [&](ItemID id, const char* name) { return drive::stringOf(d().xattr(id, name)); };
  // The folder adds up what lies below it: 100 bytes of the stored file plus 300 and 500 uploaded
  // make 900, out of 100 + 1000 + 2000 = 3100.
  EXPECT_EQ(text(work.id, Drive::progressAttribute), "900/3100");
  EXPECT_EQ(text(running[0].id, Drive::progressAttribute), "300/1000");

  DriveProbe::setUncovered(d(), false, {});
  EXPECT_EQ(text(work.id, Drive::storedAttribute), "no") << "a dirty file below";
  EXPECT_EQ(text(done.id, Drive::storedAttribute), "yes");
  // The file is clean and its content is in the store, yet it must not count as stored while it is
  // listed as uncovered.
  DriveProbe::setUncovered(d(), false, {{done.id, 1}});
  EXPECT_EQ(text(done.id, Drive::storedAttribute), "no") << "no published snapshot covers it";
  // The flag alone is enough for "no", even with no file listed.
  DriveProbe::setUncovered(d(), true, {});
  EXPECT_EQ(text(done.id, Drive::storedAttribute), "no") << "unpublished changes at start";
}

}  // namespace
