// Reading file contents: working copies, chunks in memory, the chunk caches and the store.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <functional>
#include <future>
#include <map>
#include <random>
#include <thread>

#include "DriveCore/catalog/Catalog.h"
#include "DriveCore/common/Errors.h"
#include "DriveCore/common/Hex.h"
#include "DriveCore/engine/FileState.h"
#include "DriveCore/engine/StreamMap.h"
#include "DriveCore/platform/HttpError.h"
#include "DriveCore/stores/BlobStore.h"
#include "engine/StoredContentKit.h"
#include "support/DriveProbe.h"
#include "support/EngineFixture.h"
#include "support/PathDrive.h"

using drive::Bytes;
using drive::Catalog;
using drive::Drive;
using drive::DriveError;
using drive::ItemRecord;
using drive::ItemState;
using drive::detail::DriveProbe;
using namespace testing_support;
using Op = MemoryStore::Op;

namespace {

Bytes slice(const Bytes& data, std::uint64_t from, std::uint64_t count) {
  from = std::min<std::uint64_t>(from, data.size());
  count = std::min<std::uint64_t>(count, data.size() - from);
  return Bytes(data.begin() + from, data.begin() + from + count);
}

// Waits in real time, bounded, for background fetches to reach the store.
bool awaitGets(MemoryStore& store, std::size_t count) {
  auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (store.count(Op::get) < count) {
    if (std::chrono::steady_clock::now() > until) return false;
    std::this_thread::yield();
  }
  return true;
}

// Waits in real time, bounded, until `count` downloads read ahead wait for their turn.
bool awaitLoadsWaitingTurn(Drive& drive, int count) {
  auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (DriveProbe::loadsWaitingTurn(drive) < count) {
    if (std::chrono::steady_clock::now() > until) return false;
    std::this_thread::yield();
  }
  return true;
}

std::string chunkName(const ItemRecord& record, std::int64_t index) {
  return drive::hexString(*record.contentID) + "/" + std::to_string(index);
}

TEST(Reading, ReadsGiveTheBytesInRange) {
  EngineFixture f;
  drive::DriveOptions options;
  options.readAhead = 0;  // only the chunks a read needs reach the store
  auto& drive = f.open(options);
  PathDrive paths(drive);
  const Bytes stored = pattern(2 * MiB, 3);
  auto clean = storedContent(f, "clean.bin", stored);
  auto changed = paths.create("changed.bin");
  drive.write(changed.id, 0, pattern(100, 9));
  // A record that says more than its content holds reads only what the content has.
  auto longer = storedContent(f, "longer.bin", pattern(10, 1));
  longer.size = 50;
  drive.catalog().update(longer);

  struct Case {
    const char* name;
    ItemRecord item;
    std::uint64_t offset;
    std::int64_t length;
    Bytes expected;
    std::size_t gets;  // store requests the read makes
  };
  const Case cases[] = {
      {"length 0", clean, 0, 0, {}, 0},
      {"across two chunks", clean, MiB - 6, 10, slice(stored, MiB - 6, 10), 2},
      {"again, from memory", clean, MiB - 6, 10, slice(stored, MiB - 6, 10), 0},
      {"the stored content past its end", clean, 2 * MiB - 4, 100, slice(stored, 2 * MiB - 4, 4),
       0},
      {"the stored content at its end", clean, 2 * MiB, 100, {}, 0},
      {"a changed file", changed, 10, 20, slice(pattern(100, 9), 10, 20), 0},
      {"a changed file past its end", changed, 90, 100, slice(pattern(100, 9), 90, 10), 0},
      {"a changed file at its end", changed, 100, 1, {}, 0},
      {"a content shorter than its record", longer, 0, 50, pattern(10, 1), 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    f.store->resetCounts();
    EXPECT_EQ(drive.read(c.item.id, c.offset, c.length), c.expected);
    EXPECT_EQ(f.store->count(Op::get), c.gets);
  }

  auto folder = paths.mkdir("folder");
  auto link = paths.symlink("link", "clean.bin");
  auto empty = paths.create("empty.bin");
  EXPECT_EQ(drive.read(empty.id, 0, 10), Bytes{});
  const std::pair<drive::ItemID, int> refusals[] = {
      {folder.id, EISDIR}, {link.id, EISDIR}, {9999, ENOENT}};
  for (auto [id, code] : refusals) {
    try {
      drive.read(id, 0, 10);
      ADD_FAILURE() << "read of " << id << " succeeded";
    } catch (const DriveError& error) {
      EXPECT_EQ(error.code(), code);
    }
  }
}

TEST(Reading, StoredChunksThatAreMissingOrDamagedFailTheRead) {
  struct Case {
    const char* name;
    std::function<void(std::map<std::string, Bytes>&, const std::string&)> damage;
    std::function<bool(std::exception_ptr)> expected;
  };
  auto is = [](auto check) {
    return [check](std::exception_ptr error) {
      try {
        std::rethrow_exception(error);
      } catch (const std::exception& e) {
        return check(e);
      }
    };
  };
  const Case cases[] = {
      {"missing", [](std::map<std::string, Bytes>& s, const std::string& key) { s.erase(key); },
       is([](const std::exception& e) {
         auto* blob = dynamic_cast<const drive::BlobError*>(&e);
         return blob && blob->kind() == drive::BlobError::Kind::notFound;
       })},
      {"shorter than a tag",
       [](std::map<std::string, Bytes>& s, const std::string& key) {
         s[key] = {1, 2};
       },
       is([](const std::exception& e) {
         auto* crypto = dynamic_cast<const drive::CryptoError*>(&e);
         return crypto && crypto->kind() == drive::CryptoError::Kind::malformed;
       })},
      {"one byte changed",
       [](std::map<std::string, Bytes>& s, const std::string& key) { s[key][3] ^= 1; },
       is([](const std::exception& e) {
         auto* crypto = dynamic_cast<const drive::CryptoError*>(&e);
         return crypto && crypto->kind() == drive::CryptoError::Kind::authenticationFailed;
       })},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EngineFixture f;
    f.open();
    auto file = storedContent(f, "a.bin", pattern(100, 1));
    auto objects = f.store->snapshot();
    c.damage(objects, drive::chunkKey(*file.contentID, 0));
    auto fresh = std::make_shared<MemoryStore>();
    for (auto& [key, value] : objects) fresh->put(key, value);
    // The engine reopens on the damaged copy of its store.
    f.close();
    f.store = fresh;
    auto& reopened = f.open();
    std::exception_ptr error;
    try {
      reopened.read(file.id, 0, 10);
    } catch (...) {
      error = std::current_exception();
    }
    ASSERT_TRUE(error);
    EXPECT_TRUE(c.expected(error));
  }
}

TEST(Reading, CachesHoldOnlySealedBytesAndADamagedEntryFallsBackToTheStore) {
  EngineFixture f;
  drive::DriveOptions options;
  options.freeDiskSpace = [](const std::string&) { return 100ull << 30; };
  auto& drive = f.open(options);
  Bytes content = pattern(1000, 0);
  const std::string marker = "plain-marker-5a1e";
  std::copy(marker.begin(), marker.end(), content.begin() + 100);
  auto file = storedContent(f, "a.bin", content);
  EXPECT_EQ(drive.read(file.id, 0, 1000), content);

  const auto entry = std::filesystem::path(f.stateDir()) / "cache" / chunkName(file, 0);
  ASSERT_TRUE(std::filesystem::exists(entry));
  for (const auto& item : std::filesystem::recursive_directory_iterator(f.stateDir() + "/cache")) {
    if (!item.is_regular_file()) continue;
    EXPECT_EQ(readText(item.path()).find(marker), std::string::npos) << item.path();
  }

  // From the disk cache, after the chunks in memory are gone: no store request.
  f.open(options);
  f.store->resetCounts();
  EXPECT_EQ(f.drive().read(file.id, 100, 17), slice(content, 100, 17));
  EXPECT_EQ(f.store->count(Op::get), 0u);

  // A damaged entry is passed over for the store.
  f.open(options);
  writeText(entry.string(), "damaged");
  f.store->resetCounts();
  EXPECT_EQ(f.drive().read(file.id, 0, 1000), content);
  EXPECT_EQ(f.store->count(Op::get), 1u);
}

TEST(Reading, ACachedChunkThatFailsItsCheckIsDiscardedAndReadFromTheStore) {
  // What a crash can leave in the ordinary cache, which does not sync its stores, and what
  // a damaged disk gives back.
  struct Case {
    const char* what;
    std::function<void(const std::filesystem::path&)> damage;
  };
  const std::vector<Case> cases = {
      {"empty", [](const auto& file) { std::filesystem::resize_file(file, 0); }},
      {"cut short", [](const auto& file) { std::filesystem::resize_file(file, 500); }},
      {"a byte changed",
       [](const auto& file) {
         std::string bytes = readText(file.string());
         bytes[7] ^= 1;
         writeText(file.string(), bytes);
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EngineFixture f;
    std::atomic<std::uint64_t> free{100ull << 30};
    drive::DriveOptions options;
    options.freeDiskSpace = [&](const std::string&) { return free.load(); };
    options.freeSpaceLookAge = 0;  // the disk's room changes under the writes
    f.open(options);
    const Bytes content = pattern(1000, 3);
    auto file = storedContent(f, "a.bin", content);
    EXPECT_EQ(f.drive().read(file.id, 0, 1000), content);
    const auto entry = std::filesystem::path(f.stateDir()) / "cache" / chunkName(file, 0);
    ASSERT_TRUE(std::filesystem::exists(entry));

    f.open(options);  // nothing in memory
    c.damage(entry);
    free = 1ull << 30;  // at the reserve: the chunk read from the store is not cached again
    f.store->resetCounts();
    EXPECT_EQ(f.drive().read(file.id, 0, 1000), content);
    EXPECT_EQ(f.store->count(Op::get), 1u);
    EXPECT_FALSE(std::filesystem::exists(entry));
  }
}

TEST(Reading, ConcurrentReadersOfOneMissingChunkMakeOneStoreRequest) {
  EngineFixture f;
  drive::DriveOptions options;
  options.readAhead = 0;
  auto& drive = f.open(options);
  const Bytes content = pattern(MiB, 5);
  auto file = storedContent(f, "a.bin", content);
  f.store->resetCounts();
  auto gate = f.store->holdKeys(Op::get, "c/");

  auto first = std::async(std::launch::async, [&] { return drive.read(file.id, 0, 100); });
  ASSERT_TRUE(gate->awaitWaiting(1));
  auto second = std::async(std::launch::async, [&] { return drive.read(file.id, 50, 100); });
  auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (DriveProbe::chunkWaiters(drive, chunkName(file, 0)) < 1 &&
         std::chrono::steady_clock::now() < until) {
    std::this_thread::yield();
  }
  ASSERT_EQ(DriveProbe::chunkWaiters(drive, chunkName(file, 0)), 1);
  gate->open();
  EXPECT_EQ(first.get(), slice(content, 0, 100));
  EXPECT_EQ(second.get(), slice(content, 50, 100));
  EXPECT_EQ(f.store->count(Op::get), 1u);
}

TEST(Reading, ReadAheadGrowsWithSequentialReadsAndFallsBackAfterASeek) {
  EngineFixture f;
  auto& drive = f.open();
  auto file = storedContent(f, "a.bin", pattern(20 * MiB, 2));
  f.store->resetCounts();
  // Each chunk reaches the store once, so the requests count the chunks asked for so far.
  struct Step {
    std::uint64_t offset;
    std::size_t chunksAsked;  // the read's own chunk and those read ahead
  };
  const Step steps[] = {
      {0, 3},          // chunk 0, then 2 ahead
      {4096, 5},       // sequential: 4 ahead
      {8192, 9},       // 8 ahead
      {10 * MiB, 11},  // a seek: chunk 10 and 1 ahead
      {0, 11},         // from the start again: 2 ahead, both in memory
      {4096, 11},      // 4 ahead, all in memory
      {8192, 11},      //
      {12288, 13},     // the fourth of the run: 12 ahead; chunks 9 and 12 are new
  };
  for (const Step& step : steps) {
    SCOPED_TRACE(step.offset);
    EXPECT_EQ(drive.read(file.id, step.offset, 4096).size(), 4096u);
    ASSERT_TRUE(awaitGets(*f.store, step.chunksAsked));
  }
  EXPECT_EQ(f.store->count(Op::get), 13u);
  EXPECT_LE(DriveProbe::chunksInMemory(drive), 32u);
}

TEST(Reading, ALargeReadIsNeverHeldUpByHintsThePoolCannotTake) {
  EngineFixture f;
  drive::DriveOptions options;
  options.readAhead = 0;
  options.memoryChunks = 64;
  auto& drive = f.open(options);
  const Bytes content = pattern(40 * MiB, 1);
  auto file = storedContent(f, "large.bin", content);
  f.store->resetCounts();
  auto gate = f.store->holdKeys(Op::get, "c/");

  // 39 hints for a pool of 4 threads and 32 places: the rest are dropped, and the reader
  // goes on to its own first chunk instead of waiting for room.
  auto reading = std::async(std::launch::async, [&] { return drive.read(file.id, 0, 40 * MiB); });
  ASSERT_TRUE(gate->awaitWaiting(5)) << "four pool threads and the reader";
  gate->open();
  EXPECT_EQ(reading.get(), content);
  EXPECT_EQ(f.store->count(Op::get), 40u) << "each chunk once, whoever fetched it";
}

// A store behind a network, as S3 is: the engine keeps more gets in flight for it. Counts the
// gets running at once, those waiting at a gate included.
class RemoteStore : public MemoryStore {
 public:
  bool usesNetwork() const override { return true; }
  Bytes get(const std::string& key) override {
    const int now = ++running_;
    int seen = mostAtOnce.load();
    while (now > seen && !mostAtOnce.compare_exchange_weak(seen, now)) {
    }
    struct Leave {
      std::atomic<int>& running;
      ~Leave() { --running; }
    } leave{running_};
    return MemoryStore::get(key);
  }
  std::atomic<int> mostAtOnce{0};

 private:
  std::atomic<int> running_{0};
};

std::string chunkKeyOf(const ItemRecord& record, std::uint64_t index) {
  return drive::chunkKey(*record.contentID, index);
}

TEST(Reading, ReadAheadOverARemoteStoreGivesExactlyTheBytesWithinItsBounds) {
  EngineFixture f;
  auto store = std::make_shared<RemoteStore>();
  f.store = store;
  drive::DriveOptions options;
  options.memoryChunks = 6;  // fewer than a run reads ahead: chunks leave memory and come back
  auto& drive = f.open(options);
  const Bytes content = pattern(22 * MiB + 1234, 9);
  auto file = storedContent(f, "big.bin", content);

  // A large read's own chunks that left memory are asked at once, all held; the twelve asked
  // ahead wait for them without a buffer.
  store->resetCounts();
  drive.read(file.id, 0, 4096);
  drive.read(file.id, 4096, 4096);
  drive.read(file.id, 8192, 4096);
  ASSERT_TRUE(awaitGets(*store, 9));  // chunks 0 to 8
  auto gate = store->holdKeys(Op::get, "c/");
  auto reading =
      std::async(std::launch::async, [&] { return drive.read(file.id, 12288, 9 * MiB); });
  const bool held = gate->awaitWaiting(1);
  gate->open();
  ASSERT_TRUE(held);
  EXPECT_EQ(reading.get(), slice(content, 12288, 9 * MiB));

  // Runs and seeks at random, each compared with the plain bytes.
  std::mt19937 random(61);
  std::uint64_t offset = 0;
  for (int step = 0; step < 150; ++step) {
    SCOPED_TRACE(step);
    // Now and then a seek, maybe past the end.
    if (random() % 8 == 0) offset = random() % (content.size() + MiB);
    const std::int64_t length = random() % 4 == 0 ? 1 + random() % (3 * MiB) : 128 * 1024;
    ASSERT_EQ(drive.read(file.id, offset, length), slice(content, offset, length));
    offset += static_cast<std::uint64_t>(length);
    if (offset >= content.size()) offset = 0;
  }
  f.close();  // the last read-ahead has ended
  EXPECT_LE(store->mostAtOnce.load(), 8 + 1) << "eight fetch threads and the one reader";
}

TEST(Reading, AFailingGetAheadFailsOnlyTheReadThatNeedsTheChunk) {
  EngineFixture f;
  auto& drive = f.open();
  const Bytes content = pattern(6 * MiB, 4);
  auto file = storedContent(f, "a.bin", content);
  f.store->failKeys(Op::get, chunkKeyOf(file, 2),
                    std::make_exception_ptr(drive::BlobError::http(503, "busy")));
  EXPECT_EQ(drive.read(file.id, 0, MiB), slice(content, 0, MiB));  // chunk 2 is asked ahead
  ASSERT_TRUE(awaitGets(*f.store, 3));
  EXPECT_EQ(drive.read(file.id, MiB, MiB), slice(content, MiB, MiB));
  EXPECT_EQ(drive.read(file.id, 3 * MiB, MiB), slice(content, 3 * MiB, MiB));
  EXPECT_THROW(drive.read(file.id, 2 * MiB, MiB), drive::BlobError);
  EXPECT_THROW(drive.read(file.id, 2 * MiB - 10, 20), drive::BlobError);
  f.store->clearFailures();
  EXPECT_EQ(drive.read(file.id, 2 * MiB - 10, 20), slice(content, 2 * MiB - 10, 20));
}

TEST(Reading, ReadAheadLeftBehindBySeekIsDropped) {
  EngineFixture f;
  drive::DriveOptions options;
  options.readAhead = 8;
  options.readAheadMax = 8;
  options.readAheadAfterSeek = 1;
  auto& drive = f.open(options);
  const Bytes content = pattern(20 * MiB, 3);
  auto file = storedContent(f, "a.bin", content);
  f.store->resetCounts();
  auto gate = f.store->holdKeys(Op::get, "c/");
  std::future<Bytes> first, second;
  // A failed check lets the held reads end, so that the test ends.
  struct OpenAtEnd {
    std::shared_ptr<Gate> gate;
    ~OpenAtEnd() { gate->open(); }
  } opened{gate};

  // The reader waits for chunk 0; the four fetch threads hold chunks 1 to 4 until it has come
  // and 5 to 8 are queued, when the reader goes to chunk 15.
  first = std::async(std::launch::async, [&] { return drive.read(file.id, 0, 4096); });
  ASSERT_TRUE(gate->awaitWaiting(1));
  ASSERT_TRUE(awaitLoadsWaitingTurn(drive, 4));
  EXPECT_EQ(gate->waiting(), 1u) << "only the chunk the reader waits for is asked of the store";
  second = std::async(std::launch::async, [&] { return drive.read(file.id, 15 * MiB, 10); });
  ASSERT_TRUE(gate->awaitWaiting(2));
  gate->open();
  EXPECT_EQ(first.get(), slice(content, 0, 4096));
  EXPECT_EQ(second.get(), slice(content, 15 * MiB, 10));
  ASSERT_TRUE(awaitGets(*f.store, 3));  // 0, 15 and the one after it
  f.close();
  // (The key of chunk 1 begins those of 15 and 16.)
  for (std::uint64_t i = 2; i <= 8; ++i) {
    EXPECT_EQ(f.store->count(Op::get, chunkKeyOf(file, i)), 0u) << "chunk " << i;
  }
  EXPECT_EQ(f.store->count(Op::get, chunkKeyOf(file, 16)), 1u);
  EXPECT_EQ(f.store->count(Op::get), 3u);
}

// Over a link that the chunks share, the one a reader waits for comes first: the chunks read
// ahead go to the store once it has come, over a remote store as over a local one.
TEST(Reading, TheChunkAReaderWaitsForGoesBeforeThoseReadAhead) {
  for (const bool remote : {false, true}) {
    SCOPED_TRACE(remote ? "remote" : "local");
    EngineFixture f;
    if (remote) f.store = std::make_shared<RemoteStore>();
    auto& drive = f.open();
    const Bytes content = pattern(10 * MiB, 7);
    auto file = storedContent(f, "a.bin", content);
    f.store->resetCounts();
    auto gate = f.store->holdKeys(Op::get, chunkKeyOf(file, 0));
    auto reading = std::async(std::launch::async, [&] { return drive.read(file.id, 0, 4096); });
    ASSERT_TRUE(gate->awaitWaiting(1));
    ASSERT_TRUE(awaitLoadsWaitingTurn(drive, 2)) << "chunks 1 and 2, read ahead";
    EXPECT_EQ(f.store->count(Op::get), 1u);
    // A reader that comes to wait for a chunk read ahead takes it out of its wait.
    EXPECT_EQ(drive.read(file.id, MiB, 10), slice(content, MiB, 10));
    EXPECT_EQ(gate->waiting(), 1u);
    gate->open();
    EXPECT_EQ(reading.get(), slice(content, 0, 4096));
    ASSERT_TRUE(awaitGets(*f.store, 3));
    f.close();
  }
}

TEST(Reading, MemoryKeepsTheMostRecentChunks) {
  EngineFixture f;
  drive::DriveOptions options;
  options.readAhead = 0;
  options.memoryChunks = 3;
  // At the reserve nothing is cached on disk, so every miss in memory asks the store.
  options.freeDiskSpace = [](const std::string&) { return 1ull << 30; };
  auto& drive = f.open(options);
  auto file = storedContent(f, "a.bin", pattern(4 * MiB, 2));
  for (std::uint64_t i = 0; i < 4; ++i) drive.read(file.id, i * MiB, 1);
  EXPECT_EQ(DriveProbe::chunksInMemory(drive), 3u);
  f.store->resetCounts();
  drive.read(file.id, MiB, 1);  // chunk 1 is among the three most recent
  EXPECT_EQ(f.store->count(Op::get), 0u);
  drive.read(file.id, 0, 1);  // chunk 0 was the oldest and went
  EXPECT_EQ(f.store->count(Op::get), 1u);
  EXPECT_FALSE(
      std::filesystem::exists(std::filesystem::path(f.stateDir()) / "cache" / chunkName(file, 0)));

  drive.clearCache();
  EXPECT_EQ(DriveProbe::chunksInMemory(drive), 0u);
}

TEST(Reading, OfflineReadsFailFastUnlessTheChunkIsOnThisMachine) {
  EngineFixture f;
  drive::DriveOptions options;
  options.readAhead = 0;
  options.freeDiskSpace = [](const std::string&) { return 100ull << 30; };
  auto& drive = f.open(options);
  auto file = storedContent(f, "a.bin", pattern(2 * MiB, 2));
  drive.read(file.id, 0, 10);  // chunk 0 now in the cache
  f.open(options);             // and no longer in memory
  auto& d = f.drive();

  DriveProbe::setNetworkDown(d, f.clock->now() - std::chrono::seconds(2));
  f.store->resetCounts();
  EXPECT_EQ(d.read(file.id, 0, 10), slice(pattern(2 * MiB, 2), 0, 10));
  try {
    d.read(file.id, MiB, 10);
    ADD_FAILURE() << "an offline read of a missing chunk succeeded";
  } catch (const DriveError& error) {
    EXPECT_EQ(error.code(), ENETDOWN);
    EXPECT_EQ(error.message(), "No connection, and this part of the file is not on this computer");
  }
  EXPECT_EQ(f.store->count(Op::get), 0u);

  // Past the probe interval the store is asked again, and its answer clears the mark.
  f.clock->advance(std::chrono::seconds(4));
  DriveProbe::setRetryAfter(d, 77, f.clock->now() + std::chrono::hours(1));
  EXPECT_EQ(d.read(file.id, MiB, 10), slice(pattern(2 * MiB, 2), MiB, 10));
  EXPECT_EQ(f.store->count(Op::get), 1u);
  EXPECT_FALSE(DriveProbe::networkDownAt(d));
  EXPECT_TRUE(DriveProbe::retryAfter(d).empty());
}

TEST(Reading, AStoreUnreachableMarksTheNetworkDown) {
  EngineFixture f;
  drive::DriveOptions options;
  options.readAhead = 0;
  auto& drive = f.open(options);
  auto file = storedContent(f, "a.bin", pattern(10, 2));
  f.store->failKeys(Op::get, "c/",
                    std::make_exception_ptr(
                        drive::HttpError(drive::HttpError::Kind::cannotConnect, 7, "refused")));
  try {
    drive.read(file.id, 0, 10);
    ADD_FAILURE() << "the read succeeded";
  } catch (const DriveError& error) {
    EXPECT_EQ(error.code(), ENETDOWN);
  }
  EXPECT_EQ(DriveProbe::networkDownAt(drive), f.clock->now());

  // Another failure of the store passes unchanged and marks nothing.
  DriveProbe::setNetworkDown(drive, std::nullopt);
  f.store->clearFailures();
  f.store->failKeys(Op::get, "c/", std::make_exception_ptr(drive::BlobError::http(503, "busy")));
  EXPECT_THROW(drive.read(file.id, 0, 10), drive::BlobError);
  EXPECT_FALSE(DriveProbe::networkDownAt(drive));
}

TEST(Materializing, ASecondWriterJoinsTheRunningDownload) {
  EngineFixture f;
  auto& drive = f.open();
  const Bytes content = pattern(3 * MiB, 6);
  auto file = storedContent(f, "a.bin", content);
  f.store->resetCounts();
  auto gate = f.store->holdKeys(Op::get, drive::chunkKey(*file.contentID, 0));

  auto first = std::async(std::launch::async, [&] { drive.write(file.id, 0, {0xAA}); });
  ASSERT_TRUE(gate->awaitWaiting(1));
  auto second = std::async(std::launch::async, [&] { drive.write(file.id, 2 * MiB, {0xBB}); });
  auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  // The second writer waits for the first one's download, not the store.
  while (std::chrono::steady_clock::now() < until && f.store->count(Op::get) < 3) {
    std::this_thread::yield();
  }
  gate->open();
  first.get();
  second.get();
  Bytes expected = content;
  expected[0] = 0xAA;
  expected[2 * MiB] = 0xBB;
  EXPECT_EQ(drive.read(file.id, 0, 3 * MiB), expected);
  EXPECT_EQ(f.store->count(Op::get), 3u) << "one download of each chunk";
  EXPECT_EQ(DriveProbe::file(drive, file.id)->generation, 3u);
}

TEST(Materializing, AContentReplacedDuringTheDownloadIsDownloadedAgain) {
  EngineFixture f;
  auto& drive = f.open();
  auto file = storedContent(f, "a.bin", pattern(2 * MiB, 6));
  auto gate = f.store->holdKeys(Op::get, drive::chunkKey(*file.contentID, 1));

  auto writing = std::async(std::launch::async, [&] { drive.write(file.id, 1, {0xCC}); });
  ASSERT_TRUE(gate->awaitWaiting(1));
  // Another machine's version arrives while the old one is still coming down.
  const Bytes replacement = pattern(MiB + 10, 40);
  withStoredContent(f, drive.record(file.id), replacement);
  gate->open();
  writing.get();

  Bytes expected = replacement;
  expected[1] = 0xCC;
  EXPECT_EQ(drive.read(file.id, 0, 3 * MiB), expected);
  EXPECT_FALSE(fileExists(f.staging(std::to_string(file.id) + ".part")));
  EXPECT_EQ(drive.record(file.id).state, ItemState::dirty);
}

}  // namespace

namespace {

// A working copy whose first two pieces a streamed upload already stored and gave back.
struct StreamedFile {
  ItemRecord item;
  Bytes content;
  std::shared_ptr<drive::StreamSession> stream;
};

StreamedFile streamedFile(EngineFixture& f) {
  auto& drive = f.drive();
  StreamedFile s{PathDrive(drive).create("streamed.bin"), pattern(2 * MiB + 10, 8), nullptr};
  drive.write(s.item.id, 0, s.content);
  auto id = drive::ContentRef::newID();
  auto key = drive::SymmetricKey::random();
  auto map = drive::StreamMap::create(f.staging(std::to_string(s.item.id) + ".map"), id);
  for (std::uint64_t piece = 0; piece < 2; ++piece) {
    f.store->put(
        drive::chunkKey(id, piece),
        drive::ChunkCipher::seal(slice(s.content, piece * MiB, MiB), key, id, piece, false));
    map->set(static_cast<std::int64_t>(piece), drive::StreamMap::stored);
  }
  auto wrapped = drive::KeyHierarchy(f.masterKey).wrap(key, id);
  s.stream = std::make_shared<drive::StreamSession>(id, key, wrapped, std::move(map));
  auto state = DriveProbe::file(drive, s.item.id);
  auto guard = state->hold();
  state->stream = s.stream;
  // The stored pieces' disk space went back: their range now reads as zeros.
  drive::writeBytes(state->fd, 0, Bytes(2 * MiB, 0));
  return s;
}

TEST(Streamed, StoredPiecesAreReadFromTheStoreAndTheRestFromTheWorkingCopy) {
  EngineFixture f;
  drive::DriveOptions options;
  options.readAhead = 0;
  auto& drive = f.open(options);
  auto s = streamedFile(f);
  f.store->resetCounts();
  EXPECT_EQ(drive.read(s.item.id, MiB - 50, 100), slice(s.content, MiB - 50, 100));
  EXPECT_EQ(drive.read(s.item.id, 2 * MiB - 5, 100), slice(s.content, 2 * MiB - 5, 15));
  EXPECT_EQ(f.store->count(Op::get), 2u);
}

TEST(Streamed, AWriteOverStoredPiecesFetchesThemBackAndMarksThemStale) {
  EngineFixture f;
  auto& drive = f.open();
  auto s = streamedFile(f);
  f.store->resetCounts();
  drive.write(s.item.id, 1048526, pattern(100, 99));

  Bytes expected = s.content;
  auto written = pattern(100, 99);
  std::copy(written.begin(), written.end(), expected.begin() + 1048526);
  EXPECT_EQ(readText(f.staging(std::to_string(s.item.id))),
            std::string(expected.begin(), expected.end()));
  EXPECT_EQ(s.stream->map->states()[0], drive::StreamMap::stale);
  EXPECT_EQ(s.stream->map->states()[1], drive::StreamMap::stale);
  EXPECT_EQ(f.store->count(Op::get), 2u);
  EXPECT_EQ(drive.read(s.item.id, 0, 3 * MiB), expected);

  // Cutting the file to nothing ends the streamed upload with its record.
  Drive::AttributeChanges toZero;
  toZero.size = 0;
  drive.setAttributes(s.item.id, toZero);
  EXPECT_FALSE(fileExists(f.staging(std::to_string(s.item.id) + ".map")));
  EXPECT_EQ(DriveProbe::file(drive, s.item.id)->stream, nullptr);
  EXPECT_EQ(drive.read(s.item.id, 0, 10), Bytes{});
}

}  // namespace
