// Large files streamed while they are written: pieces behind the writer go up early and
// become holes, the finish sends what changed and the last piece as patches, and processes
// killed at each write-ahead point lose nothing.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <condition_variable>
#include <future>
#include <mutex>
#include <thread>

#include "DriveCore/common/Errors.h"
#include "DriveCore/engine/StreamMap.h"
#include "DriveCore/keys/ContentRef.h"
#include "DriveCore/stores/LocalFolderStore.h"
#include "engine/UploadTestKit.h"
#include "support/EngineFixture.h"
#include "support/RecordingFileSystem.h"

using drive::Bytes;
using drive::Catalog;
using drive::ItemID;
using drive::ItemState;
using drive::StreamMap;
using drive::detail::DriveProbe;
using namespace testing_support;
using namespace std::chrono_literals;

namespace {

// Small holds so that a 20 MiB file shows every rule: it streams from 8 MiB on, keeps pieces
// 0 and 1 and the last whole piece before the written end, and commits in pairs.
drive::DriveOptions smallOptions() {
  auto options = testOptions();
  options.streamThreshold = 8 * kMiB;
  options.streamHeadHold = 2;
  options.streamTailHold = 1;
  options.streamBatch = 2;
  return options;
}

// The engine over `files`, with no worker: the test runs its passes.
std::shared_ptr<drive::Drive> openOver(EngineFixture& f, drive::FileSystem& files) {
  drive::DriveEnvironment environment;
  environment.clock = f.clock;
  environment.startWorker = false;
  environment.fileSystem = &files;
  return drive::Drive::open(f.stateDir(), f.store, f.masterKey, smallOptions(), environment);
}

std::uint64_t allocatedBytes(const std::string& path) {
  struct stat info {};
  if (::stat(path.c_str(), &info) != 0) return 0;
  return static_cast<std::uint64_t>(info.st_blocks) * 512;
}

void runPass(drive::Drive& d) {
  d.runWorkerPass();
  awaitUploads(d);
}

// Creates the file, opens it for writing and writes `data` in 1 MiB writes.
ItemID writeOpenFile(drive::Drive& d, const Bytes& data) {
  auto id = d.create(Catalog::rootID, "big", drive::ItemType::file, 0644, std::nullopt).id;
  d.opened(id, true);
  for (std::uint64_t offset = 0; offset < data.size(); offset += kMiB) {
    auto end = std::min<std::uint64_t>(offset + kMiB, data.size());
    d.write(id, offset, Bytes(data.begin() + offset, data.begin() + end));
  }
  return id;
}

// Closes the file, lets its quiet time pass and runs the pass that finishes it.
void closeAndFinish(EngineFixture& f, ItemID id) {
  f.drive().closed(id, true);
  f.clock->advance(3s);
  runPass(f.drive());
}

Bytes readAll(drive::Drive& d, ItemID id) {
  Bytes all;
  auto size = d.item(id).size;
  for (std::uint64_t offset = 0; offset < size; offset += 8 * kMiB) {
    Bytes part = d.read(id, offset, static_cast<std::int64_t>(8 * kMiB));
    all.insert(all.end(), part.begin(), part.end());
  }
  return all;
}

std::shared_ptr<drive::StreamSession> streamOf(drive::Drive& d, ItemID id) {
  auto state = DriveProbe::file(d, id);
  return state ? state->stream : nullptr;
}

std::vector<std::int64_t> patchedChunks(drive::Drive& d, const Bytes& contentID) {
  std::vector<std::int64_t> chunks;
  for (const auto& patch : d.catalog().patches(contentID)) chunks.push_back(patch.chunk);
  std::sort(chunks.begin(), chunks.end());
  return chunks;
}

TEST(DriveStream, ALargeFileWrittenSlowlyStreamsBeforeItIsClosedAndReadsBackWhole) {
  EngineFixture f;
  auto options = testOptions();
  auto& d = f.open(options);
  const Bytes data = patternBytes(200 * kMiB + 12345, 3);
  const std::uint64_t pieces = (data.size() + kMiB - 1) / kMiB;  // 201, the last partial
  auto id = d.create(Catalog::rootID, "big", drive::ItemType::file, 0644, std::nullopt).id;
  d.opened(id, true);

  // The writer pauses after every 16 MiB until the test has run a worker pass.
  std::mutex mutex;
  std::condition_variable changed;
  std::uint64_t allowed = 0;  // pieces the writer may write
  std::uint64_t written = 0;
  std::thread writer([&] {
    for (std::uint64_t piece = 0; piece < pieces; ++piece) {
      {
        std::unique_lock<std::mutex> locked(mutex);
        changed.wait(locked, [&] { return piece < allowed; });
      }
      auto begin = piece * kMiB;
      auto end = std::min<std::uint64_t>(begin + kMiB, data.size());
      d.write(id, begin, Bytes(data.begin() + begin, data.begin() + end));
      std::lock_guard<std::mutex> locked(mutex);
      written = piece + 1;
      changed.notify_all();
    }
  });

  const std::string copy = f.staging(std::to_string(id));
  std::uint64_t peak = 0;
  for (std::uint64_t target = 16; target < pieces + 16; target += 16) {
    std::uint64_t upTo = std::min(target, pieces);
    {
      std::unique_lock<std::mutex> locked(mutex);
      allowed = upTo;
      changed.notify_all();
      changed.wait(locked, [&] { return written == upTo; });
    }
    runPass(d);
    auto stream = streamOf(d, id);
    std::uint64_t whole = std::min<std::uint64_t>(upTo, data.size() / kMiB);
    if (whole < 64) {
      EXPECT_FALSE(stream) << "streaming before 64 MiB, at " << whole;
      continue;
    }
    ASSERT_TRUE(stream) << "no stream at " << whole << " MiB";
    const auto& states = stream->map->states();
    for (std::uint64_t p = 0; p < pieces; ++p) {
      bool sent = p >= 8 && p + 4 < whole;
      std::uint8_t state = p < states.size() ? states[p] : std::uint8_t{StreamMap::notSent};
      ASSERT_EQ(state, sent ? StreamMap::stored : StreamMap::notSent) << "piece " << p;
      ASSERT_EQ(f.store->contains(drive::chunkKey(stream->contentID, p)), sent) << "piece " << p;
    }
    std::uint64_t allocated = allocatedBytes(copy);
    peak = std::max(peak, allocated);
    EXPECT_LT(allocated, 20 * kMiB) << "at " << whole << " MiB";
  }
  writer.join();
  EXPECT_GT(peak, 0u);

  auto stream = streamOf(d, id);
  ASSERT_TRUE(stream);
  closeAndFinish(f, id);
  auto record = d.item(id);
  ASSERT_EQ(record.state, ItemState::clean);
  EXPECT_EQ(*record.contentID, stream->contentID);
  EXPECT_EQ(record.contentSize, data.size());
  // The held-back head and tail went up at the finish under the content's own keys; only the
  // last piece is a patch.
  EXPECT_EQ(patchedChunks(d, stream->contentID), std::vector<std::int64_t>{200});
  for (std::uint64_t p = 0; p < 200; ++p) {
    ASSERT_TRUE(f.store->contains(drive::chunkKey(stream->contentID, p))) << p;
  }
  EXPECT_FALSE(fileExists(copy));
  EXPECT_FALSE(fileExists(copy + ".map"));
  EXPECT_FALSE(DriveProbe::dirty(d).count(id));

  f.open(options);  // a second engine, its chunk caches emptied: every byte from the store
  f.drive().clearCache();
  EXPECT_EQ(sha(readAll(f.drive(), id)), sha(data));
}

TEST(DriveStream, AFileAlreadyQuietWhenFirstSeenGoesUpWhole) {
  EngineFixture f;
  auto& d = f.open(smallOptions());
  const Bytes data = patternBytes(20 * kMiB, 4);
  auto id = writeOpenFile(d, data);
  closeAndFinish(f, id);
  auto record = d.item(id);
  ASSERT_EQ(record.state, ItemState::clean);
  EXPECT_FALSE(d.catalog().streamExtent(*record.contentID));
  EXPECT_EQ(sha(storedBytes(f.store->snapshot(), f.masterKey, record)), sha(data));
}

// A write over a stored piece, whole or in part, makes it go up once more as a patch; the
// content's own chunk key of that piece is never written again (the store's guard).
struct Rewrite {
  const char* name;
  std::uint64_t offset;
  std::uint64_t length;
};

void PrintTo(const Rewrite& rewrite, std::ostream* out) { *out << rewrite.name; }

class DriveStreamRewrite : public ::testing::TestWithParam<Rewrite> {};

TEST_P(DriveStreamRewrite, ARewrittenStoredPieceBecomesExactlyOnePatch) {
  EngineFixture f;
  auto& d = f.open(smallOptions());
  Bytes data = patternBytes(20 * kMiB + 100, 5);
  auto id = writeOpenFile(d, data);
  runPass(d);
  auto stream = streamOf(d, id);
  ASSERT_TRUE(stream);
  ASSERT_TRUE(stream->map->isStored(10));

  Bytes change = patternBytes(GetParam().length, 6);
  d.write(id, GetParam().offset, change);
  std::copy(change.begin(), change.end(), data.begin() + GetParam().offset);
  auto putsBefore = f.store->count(MemoryStore::Op::put);
  closeAndFinish(f, id);

  ASSERT_EQ(d.item(id).state, ItemState::clean);
  EXPECT_EQ(patchedChunks(d, stream->contentID), (std::vector<std::int64_t>{10, 20}));
  // Head pieces 0, 1 and tail piece 19 under the content's keys, then the two patches.
  EXPECT_EQ(f.store->count(MemoryStore::Op::put) - putsBefore, 5u);
  d.clearCache();
  EXPECT_EQ(sha(readAll(d, id)), sha(data));
}

INSTANTIATE_TEST_SUITE_P(Writes, DriveStreamRewrite,
                         ::testing::Values(Rewrite{"whole", 10 * kMiB, kMiB},
                                           Rewrite{"part", 10 * kMiB + 500, 100}),
                         [](const auto& info) { return std::string(info.param.name); });

// A worker pass on a thread of its own, held at one failpoint until the test lets it go: the
// test looks at the file and writes into it while the pass waits there. Going, it lets the
// pass go, waits for it and clears the failpoint.
class HeldPass {
 public:
  HeldPass(drive::Drive& d, std::string_view point) : drive_(d) {
    DriveProbe::setFailpoint(d, [this, point](std::string_view reached) {
      if (reached != point) return;
      std::unique_lock<std::mutex> held(lock_);
      reached_ += 1;
      changed_.notify_all();
      changed_.wait(held, [&] { return released_; });
    });
    pass_ = std::thread([this] { runPass(drive_); });
  }
  ~HeldPass() { finish(); }
  HeldPass(const HeldPass&) = delete;
  HeldPass& operator=(const HeldPass&) = delete;

  bool reached(std::chrono::seconds within) {
    std::unique_lock<std::mutex> held(lock_);
    return changed_.wait_for(held, within, [&] { return reached_ > 0; });
  }
  void finish() {
    {
      std::lock_guard<std::mutex> held(lock_);
      released_ = true;
      changed_.notify_all();
    }
    if (pass_.joinable()) pass_.join();
    DriveProbe::setFailpoint(drive_, nullptr);
  }

 private:
  drive::Drive& drive_;
  std::mutex lock_;
  std::condition_variable changed_;
  int reached_ = 0;
  bool released_ = false;
  std::thread pass_;
};

// A piece is read for the store without the file's lock: the writer is not held up while the
// disk reads, and a write into the piece meanwhile makes it stale, so its mixed bytes never
// go up under the content's chunk key and the finish sends it as a patch.
TEST(DriveStream, TheWriterGoesOnWhileAPieceIsReadAndItsChangeGoesUpAsAPatch) {
  EngineFixture f;
  auto& d = f.open(smallOptions());
  Bytes data = patternBytes(12 * kMiB, 3);
  auto id = writeOpenFile(d, data);
  HeldPass held(d, "stream.read");
  bool reached = held.reached(10s);
  auto stream = streamOf(d, id);
  if (!reached || !stream) FAIL() << "no piece was read for the store";
  // Neither the look at the record nor the write over every piece that may be on its way
  // may wait for the reads (bounded, so that a held lock fails the test instead of hanging).
  auto probe = std::async(std::launch::async, [&] {
    auto state = DriveProbe::file(d, id);
    auto guard = state->hold();
    return stream->map->piecesInState(0, 11, StreamMap::sending);
  });
  std::vector<std::int64_t> sending;
  Bytes change = patternBytes(9 * kMiB, 4);
  std::future<void> wrote;
  bool wroteWhileReading = false;
  if (probe.wait_for(10s) == std::future_status::ready) {
    sending = probe.get();
    wrote = std::async(std::launch::async, [&] { d.write(id, 2 * kMiB, change); });
    wroteWhileReading = wrote.wait_for(10s) == std::future_status::ready;
  }
  held.finish();
  if (probe.valid()) sending = probe.get();
  if (wrote.valid()) wrote.get();
  ASSERT_TRUE(wroteWhileReading) << "the file's lock was held while a piece was read";
  ASSERT_FALSE(sending.empty());
  std::copy(change.begin(), change.end(), data.begin() + 2 * kMiB);

  for (std::int64_t p : sending) {
    EXPECT_FALSE(f.store->contains(drive::chunkKey(stream->contentID, p))) << "piece " << p;
  }
  closeAndFinish(f, id);
  ASSERT_EQ(d.item(id).state, ItemState::clean);
  auto patched = patchedChunks(d, stream->contentID);
  for (std::int64_t p : sending) {
    EXPECT_TRUE(std::count(patched.begin(), patched.end(), p)) << "piece " << p;
  }
  d.clearCache();
  EXPECT_EQ(sha(readAll(d, id)), sha(data));
}

// The record of a stored batch is synced without the file's lock: a writer that rewrites a
// piece of that batch meanwhile goes on, and its bytes are not cut out of the working copy
// afterwards (the piece turned stale and goes up as a patch).
TEST(DriveStream, TheWriterGoesOnWhileAStoredBatchIsSyncedAndItsChangeIsKept) {
  EngineFixture f;
  auto& d = f.open(smallOptions());
  Bytes data = patternBytes(12 * kMiB, 5);
  auto id = writeOpenFile(d, data);
  HeldPass held(d, "stream.stored");
  bool reached = held.reached(10s);
  auto stream = streamOf(d, id);
  if (!reached || !stream) FAIL() << "no stored batch was committed";
  // Bounded, so that a held lock fails the test instead of hanging it.
  auto probe = std::async(std::launch::async, [&] {
    auto state = DriveProbe::file(d, id);
    auto guard = state->hold();
    return stream->map->piecesInState(0, 12, StreamMap::stored);
  });
  std::vector<std::int64_t> batch;
  std::future<void> wrote;
  bool wroteWhileSyncing = false;
  if (probe.wait_for(10s) == std::future_status::ready) {
    batch = probe.get();
    wrote = std::async(std::launch::async, [&] {
      for (std::int64_t p : batch) {
        Bytes change = patternBytes(kMiB, 100 + static_cast<std::uint32_t>(p));
        d.write(id, static_cast<std::uint64_t>(p) * kMiB, change);
        std::copy(change.begin(), change.end(), data.begin() + p * kMiB);
      }
    });
    wroteWhileSyncing = wrote.wait_for(10s) == std::future_status::ready;
  }
  held.finish();
  if (probe.valid()) batch = probe.get();
  if (wrote.valid()) wrote.get();
  ASSERT_TRUE(wroteWhileSyncing) << "the file's lock was held while the record was synced";
  ASSERT_FALSE(batch.empty());
  for (std::int64_t p : batch) {
    EXPECT_EQ(stream->map->states()[p], StreamMap::stale) << "piece " << p;
  }
  EXPECT_EQ(sha(readAll(d, id)), sha(data));
  closeAndFinish(f, id);
  ASSERT_EQ(d.item(id).state, ItemState::clean);
  auto patched = patchedChunks(d, stream->contentID);
  for (std::int64_t p : batch) {
    EXPECT_TRUE(std::count(patched.begin(), patched.end(), p)) << "piece " << p;
  }
  d.clearCache();
  EXPECT_EQ(sha(readAll(d, id)), sha(data));
}

// A truncate while streaming: to nothing commits an empty file (the stream's content goes to
// garbage); into a stored piece fetches that piece back and commits the shorter file.
TEST(DriveStream, TruncatingWhileStreamingCommitsTheShorterFile) {
  for (std::uint64_t size : {std::uint64_t{0}, 15 * kMiB + 7}) {
    SCOPED_TRACE(size);
    EngineFixture f;
    auto& d = f.open(smallOptions());
    Bytes data = patternBytes(20 * kMiB, 7);
    auto id = writeOpenFile(d, data);
    runPass(d);
    auto stream = streamOf(d, id);
    ASSERT_TRUE(stream);
    ASSERT_TRUE(stream->map->isStored(15));
    d.resize(id, size);
    data.resize(size);
    closeAndFinish(f, id);

    auto record = d.item(id);
    ASSERT_EQ(record.state, ItemState::clean);
    EXPECT_EQ(record.size, size);
    EXPECT_EQ(record.contentSize, size);
    EXPECT_FALSE(fileExists(f.staging(std::to_string(id))));
    EXPECT_FALSE(fileExists(f.staging(std::to_string(id) + ".map")));
    if (size == 0) {
      EXPECT_FALSE(record.contentID);
      auto garbage = d.catalog().garbage(INT64_MAX, 10);
      ASSERT_EQ(garbage.size(), 1u);
      EXPECT_EQ(garbage[0].contentID, stream->contentID);
    } else {
      EXPECT_EQ(*record.contentID, stream->contentID);
      d.clearCache();
      EXPECT_EQ(sha(readAll(d, id)), sha(data));
    }
  }
}

TEST(DriveStream, AWriteBetweenTheLastRoundAndTheFinishIsTriedAgainWithoutAFailure) {
  EngineFixture f;
  auto& d = f.open(smallOptions());
  Bytes data = patternBytes(20 * kMiB + 10, 8);
  auto id = writeOpenFile(d, data);
  runPass(d);
  const Bytes change = patternBytes(10, 9);
  std::atomic<bool> wrote{false};
  DriveProbe::setFailpoint(d, [&](std::string_view point) {
    if (point == "stream.finish" && !wrote.exchange(true)) d.write(id, 20 * kMiB, change);
  });
  closeAndFinish(f, id);
  ASSERT_TRUE(wrote);
  std::copy(change.begin(), change.end(), data.begin() + 20 * kMiB);

  EXPECT_EQ(d.item(id).state, ItemState::dirty);
  EXPECT_TRUE(streamOf(d, id));
  EXPECT_TRUE(DriveProbe::dirty(d).count(id));
  EXPECT_TRUE(DriveProbe::failures(d).empty());
  EXPECT_TRUE(DriveProbe::retryAfter(d).empty());
  EXPECT_FALSE(DriveProbe::lastError(d));

  f.clock->advance(3s);
  runPass(d);
  ASSERT_EQ(d.item(id).state, ItemState::clean);
  d.clearCache();
  EXPECT_EQ(sha(readAll(d, id)), sha(data));
}

// Holes are counted as freed space only when the file system really gave the blocks back; a
// file system that refuses keeps the bytes, and the file still goes up whole and right.
TEST(DriveStream, FreedSpaceCountsOnlyPunchedHoles) {
  for (bool refuse : {false, true}) {
    SCOPED_TRACE(refuse);
    EngineFixture f;
    RecordingFileSystem files;
    if (refuse) {
      files.beforeCall([](const std::string& line) {
        if (line.starts_with("punch ")) throw drive::DriveError(EOPNOTSUPP, "not supported");
      });
    }
    auto d = openOver(f, files);
    const Bytes data = patternBytes(20 * kMiB, 10);
    auto id = writeOpenFile(*d, data);
    runPass(*d);
    auto stream = streamOf(*d, id);
    ASSERT_TRUE(stream);
    ASSERT_EQ(stream->map->storedCount(), 17);  // pieces 2 to 18
    auto allocated = allocatedBytes(f.staging(std::to_string(id)));
    if (refuse) {
      EXPECT_EQ(DriveProbe::spaceFreed(*d), 0u);
      EXPECT_GE(allocated, 20 * kMiB);
    } else {
      EXPECT_EQ(DriveProbe::spaceFreed(*d), 17u);
      EXPECT_LE(allocated, 4 * kMiB);
    }
    d->closed(id, true);
    f.clock->advance(3s);
    runPass(*d);
    ASSERT_EQ(d->item(id).state, ItemState::clean);
    d->clearCache();
    EXPECT_EQ(sha(readAll(*d, id)), sha(data));
    d->shutdown();
  }
}

// A failed put ends the round with its pieces still marked sending; the next round sends
// them again under the same keys (the store's guard sees identical bytes). A failed patch
// clears the finish's patches and keeps the stream for the next try.
TEST(DriveStream, FailedPutsAreSentAgainLater) {
  EngineFixture f;
  auto& d = f.open(smallOptions());
  const Bytes data = patternBytes(20 * kMiB + 3, 14);
  auto id = writeOpenFile(d, data);
  f.store->failNth(MemoryStore::Op::put, 3,
                   std::make_exception_ptr(drive::BlobError::http(500, "")));
  runPass(d);
  auto stream = streamOf(d, id);
  ASSERT_TRUE(stream);
  EXPECT_GE(stream->map->sendingCount(), 1);
  EXPECT_EQ(DriveProbe::failures(d).at(id), 1);
  EXPECT_TRUE(DriveProbe::retryAfter(d).count(id));

  f.clock->advance(3s);
  runPass(d);
  EXPECT_EQ(stream->map->sendingCount(), 0);
  EXPECT_EQ(stream->map->storedCount(), 17);

  f.store->failNth(MemoryStore::Op::put, 4,
                   std::make_exception_ptr(drive::BlobError::http(500, "")));
  closeAndFinish(f, id);  // the round puts 0, 1 and 19; the patch of piece 20 fails
  EXPECT_EQ(d.item(id).state, ItemState::dirty);
  EXPECT_EQ(streamOf(d, id), stream);
  EXPECT_TRUE(d.catalog().patches(stream->contentID).empty());
  EXPECT_EQ(d.catalog().garbage(INT64_MAX, 10).size(), 1u);  // the failed patch's id

  f.clock->advance(60s);
  runPass(d);
  ASSERT_EQ(d.item(id).state, ItemState::clean);
  EXPECT_TRUE(DriveProbe::failures(d).empty());
  d.clearCache();
  EXPECT_EQ(sha(readAll(d, id)), sha(data));
}

// A writer short of disk space starts a stream below the threshold and without the tail
// hold; it waits while the stream has pieces to send and goes on once they are holes.
TEST(DriveStream, AWriterShortOfSpaceStreamsEveryWholePieceAndGoesOn) {
  EngineFixture f;
  auto options = testOptions();
  options.diskReserve = 1024 * kMiB;
  auto free = std::make_shared<std::atomic<std::uint64_t>>(10240 * kMiB);
  options.freeDiskSpace = [free](const std::string&) { return free->load(); };
  options.freeSpaceLookAge = 0;  // the disk's room changes under the writes
  auto& d = f.open(options);
  Bytes data = patternBytes(21 * kMiB, 13);
  auto id = writeOpenFile(d, Bytes(data.begin(), data.begin() + 20 * kMiB));
  runPass(d);
  ASSERT_FALSE(streamOf(d, id));  // 20 MiB: below the threshold

  // Room for the reserve but not for the stream's extra room: the write waits for the stream.
  free->store(options.diskReserve + 2 * kMiB);
  auto writing = std::async(std::launch::async, [&] {
    return d.write(id, 20 * kMiB, Bytes(data.begin() + 20 * kMiB, data.end()));
  });
  ASSERT_TRUE(f.clock->awaitWaiting(1));
  {
    auto state = DriveProbe::file(d, id);
    auto guard = state->hold();
    EXPECT_EQ(state->waitingForSpace, 1);
  }
  runPass(d);
  auto stream = streamOf(d, id);
  ASSERT_TRUE(stream);
  EXPECT_EQ(stream->map->storedCount(), 12);  // 8 to 19: the head held, no tail hold
  EXPECT_EQ(DriveProbe::spaceFreed(d), 12u);
  f.clock->advance(50ms);
  EXPECT_EQ(writing.get(), kMiB);
  EXPECT_LE(allocatedBytes(f.staging(std::to_string(id))), 10 * kMiB);

  free->store(10240 * kMiB);
  closeAndFinish(f, id);
  ASSERT_EQ(d.item(id).state, ItemState::clean);
  d.clearCache();
  EXPECT_EQ(sha(readAll(d, id)), sha(data));
}

// ---- Choosing pieces ----------------------------------------------------------------------

struct Choice {
  const char* name;
  std::vector<std::pair<std::int64_t, std::uint8_t>> states;  // piece, state; others 0
  std::uint64_t written;                                      // bytes written through
  std::uint64_t size;
  bool ready;
  int tailHold;
  std::vector<std::int64_t> expected;
  std::int64_t scanFrom;  // the cursor afterwards
};

std::vector<std::pair<std::int64_t, std::uint8_t>> run(std::int64_t from, std::int64_t to,
                                                       std::uint8_t state) {
  std::vector<std::pair<std::int64_t, std::uint8_t>> states;
  for (std::int64_t p = from; p < to; ++p) states.emplace_back(p, state);
  return states;
}

std::vector<std::pair<std::int64_t, std::uint8_t>> join(
    std::vector<std::pair<std::int64_t, std::uint8_t>> a,
    const std::vector<std::pair<std::int64_t, std::uint8_t>>& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

std::vector<std::int64_t> range(std::int64_t from, std::int64_t to) {
  std::vector<std::int64_t> pieces;
  for (std::int64_t p = from; p < to; ++p) pieces.push_back(p);
  return pieces;
}

// A stream whose ".map" is gone or damaged at a restart cannot be carried on, yet the pieces
// it stored were given back as holes. Writes (1 MiB each) leave pieces 2 to 18 of this file
// stored and punched, and its cache emptied so that they must come from the store.
ItemID streamAndLoseRecord(EngineFixture& f, const Bytes& data, const std::string& damage) {
  auto& d = f.open(smallOptions());
  auto id = writeOpenFile(d, data);
  runPass(d);
  auto stream = streamOf(d, id);
  EXPECT_TRUE(stream && stream->map->storedCount() == 17);
  EXPECT_LE(allocatedBytes(f.staging(std::to_string(id))), 5 * kMiB);
  d.clearCache();
  f.close();
  const std::string record = f.staging(std::to_string(id) + ".map");
  int fd = ::open(record.c_str(), O_RDWR);
  if (damage == "missing") {
    ::unlink(record.c_str());
  } else {
    // A byte of the magic, or of the content id it names, flipped: a fixed byte written there
    // left one random id in 256 as it was.
    const off_t at = damage == "magic" ? 0 : 20;
    unsigned char byte = 0;
    EXPECT_EQ(::pread(fd, &byte, 1, at), 1);
    byte ^= 0xFF;
    EXPECT_EQ(::pwrite(fd, &byte, 1, at), 1);
  }
  ::close(fd);
  return id;
}

// Waits for the filling that open started; true when the file may upload again.
bool awaitRefill(drive::Drive& d, ItemID id) {
  auto state = DriveProbe::file(d, id);
  if (!state) return true;
  std::optional<std::shared_future<void>> pending;
  {
    auto guard = state->hold();
    pending = state->materialize;
  }
  if (pending && pending->wait_for(60s) != std::future_status::ready) return false;
  auto guard = state->hold();
  return !state->materialize;
}

TEST(DriveStream, PiecesGivenBackAreFilledFromTheStoreBeforeALostStreamStartsAgain) {
  for (std::string damage : {"missing", "magic", "content"}) {
    SCOPED_TRACE(damage);
    EngineFixture f;
    const Bytes data = patternBytes(20 * kMiB + 7, 21);
    auto id = streamAndLoseRecord(f, data, damage);

    auto& d = f.open(smallOptions());
    ASSERT_TRUE(awaitRefill(d, id));
    EXPECT_EQ(DriveProbe::lastError(d), drive::Drive::unfinishedUploadMessage);
    EXPECT_TRUE(d.catalog().uploadSessions().empty()) << "the lost stream's session is gone";
    runPass(d);
    ASSERT_EQ(d.item(id).state, ItemState::clean);

    f.open(smallOptions());
    f.drive().clearCache();
    EXPECT_EQ(sha(readAll(f.drive(), id)), sha(data));
  }
}

TEST(DriveStream, AGivenBackPieceThatCannotBeBroughtBackHoldsTheFileUntilTheNextOpen) {
  for (std::string cause : {"store fails", "key does not open"}) {
    SCOPED_TRACE(cause);
    EngineFixture f;
    const Bytes data = patternBytes(20 * kMiB + 7, 22);
    auto id = streamAndLoseRecord(f, data, "missing");
    if (cause == "store fails") {
      f.store->failKeys(MemoryStore::Op::get, "c/",
                        std::make_exception_ptr(drive::BlobError::http(500, "")));
    } else {
      Catalog catalog(f.stateDir() + "/catalog.sqlite");
      auto session = catalog.uploadSessions().at(0);
      session.wrappedKey.back() ^= 1;
      catalog.saveUploadSession(session);
    }
    auto& d = f.open(smallOptions());
    EXPECT_FALSE(awaitRefill(d, id));
    auto message = DriveProbe::lastError(d).value_or("");
    EXPECT_NE(message.find("could not be brought back"), std::string::npos) << message;
    const auto puts = f.store->count(MemoryStore::Op::put);
    runPass(d);
    runPass(d);
    EXPECT_EQ(f.store->count(MemoryStore::Op::put), puts) << "nothing of the file went up";
    EXPECT_EQ(d.item(id).state, ItemState::dirty);
    ASSERT_EQ(d.catalog().uploadSessions().size(), 1u) << "its session stays for the next open";
    // Its given-back pieces are holes: a read there fails instead of answering zeros.
    EXPECT_ANY_THROW(d.read(id, 5 * kMiB, 4096));
    if (cause != "store fails") continue;

    f.store->clearFailures();
    auto& again = f.open(smallOptions());
    ASSERT_TRUE(awaitRefill(again, id));
    runPass(again);
    ASSERT_EQ(again.item(id).state, ItemState::clean);
    again.clearCache();
    EXPECT_EQ(sha(readAll(again, id)), sha(data));
  }
}

// fsync must not report success when the record of which pieces live only in the store did
// not reach the disk.
TEST(DriveStream, FsyncReportsAFailedSyncOfTheStreamRecord) {
  EngineFixture f;
  RecordingFileSystem files;
  auto d = openOver(f, files);
  files.clear();
  auto id = writeOpenFile(*d, patternBytes(12 * kMiB, 23));
  runPass(*d);
  ASSERT_TRUE(streamOf(*d, id));
  auto calls = files.calls(f.stateDir());
  EXPECT_NE(std::find(calls.begin(), calls.end(), "sync staging"), calls.end())
      << "the new record's name is made durable";

  EXPECT_NO_THROW(d->fsync(id));
  files.failNext(".map", EIO);
  try {
    d->fsync(id);
    ADD_FAILURE() << "a failed sync of the record was reported as success";
  } catch (const drive::DriveError& error) {
    EXPECT_EQ(error.code(), EIO);
  }
  d->shutdown();
}

// A new stream's record is made durable, its name in the staging folder too, before its first
// piece goes to the store, and outside the file's lock: the writer goes on meanwhile.
TEST(DriveStream, TheNewRecordIsDurableBeforeItsFirstPieceAndTheWriterGoesOnMeanwhile) {
  EngineFixture f;
  RecordingFileSystem files;
  auto d = openOver(f, files);
  Bytes data = patternBytes(12 * kMiB, 31);
  const Bytes tail = patternBytes(kMiB, 32);
  auto id = writeOpenFile(*d, data);
  std::size_t piecesBefore = 0;
  std::future<void> writer;
  bool writerWentOn = false;
  files.beforeCall([&](const std::string& line) {
    if (!line.starts_with("sync ") || !line.ends_with("/staging") || writer.valid()) return;
    piecesBefore = f.store->count(MemoryStore::Op::put, "c/");
    writer = std::async(std::launch::async, [&] { d->write(id, data.size(), tail); });
    writerWentOn = writer.wait_for(5s) == std::future_status::ready;
  });
  runPass(*d);
  ASSERT_TRUE(writer.valid()) << "the new record's name is made durable";
  writer.get();
  EXPECT_TRUE(writerWentOn) << "the writer waited for the sync of the new record";
  EXPECT_EQ(piecesBefore, 0u) << "a piece went up before its record was durable";
  auto stream = streamOf(*d, id);
  ASSERT_TRUE(stream);
  EXPECT_GT(stream->map->storedCount(), 0);

  files.beforeCall({});
  data.insert(data.end(), tail.begin(), tail.end());
  d->closed(id, true);
  f.clock->advance(3s);
  runPass(*d);
  ASSERT_EQ(d->item(id).state, ItemState::clean);
  d->clearCache();
  EXPECT_EQ(sha(readAll(*d, id)), sha(data));
  d->shutdown();
}

TEST(DriveStream, ChoosingPieces) {
  constexpr auto S = StreamMap::stored;
  constexpr auto T = StreamMap::stale;
  constexpr auto G = StreamMap::sending;
  const std::uint64_t M = kMiB;
  // Defaults: head 8, tail 4, batch 8.
  const std::vector<Choice> cases = {
      {"first batch after the head", {}, 64 * M, 64 * M, false, 4, range(8, 16), 8},
      {"never the tail pieces", {}, 14 * M + 5, 14 * M + 5, false, 4, range(8, 10), 8},
      {"tail hold off while waiting for space", {}, 14 * M, 14 * M, false, 0, range(8, 14), 8},
      {"only written-through bytes count", {}, 12 * M, 64 * M, false, 4, {}, 0},
      {"sending pieces are not chosen again", run(8, 12, G), 20 * M, 20 * M, false, 4,
       range(12, 16), 8},
      {"the cursor passes stored, stale and back",
       join(run(8, 12, S), join(run(12, 13, T), run(13, 14, StreamMap::storedAndBack))), 20 * M,
       20 * M, false, 4, range(14, 16), 14},
      {"all done up to the tail", run(8, 16, S), 20 * M, 20 * M, false, 4, {}, 16},
      {"32 stale of 100 stored go on", join(run(8, 108, S), run(108, 140, T)), 200 * M, 200 * M,
       false, 4, range(140, 148), 140},
      {"33 stale of 100 stored stop",
       join(run(8, 108, S), run(108, 141, T)),
       200 * M,
       200 * M,
       false,
       4,
       {},
       0},
      {"50 stale of 400 stored go on", join(run(8, 408, S), run(408, 458, T)), 600 * M, 600 * M,
       false, 4, range(458, 466), 458},
      {"51 stale of 400 stored stop",
       join(run(8, 408, S), run(408, 459, T)),
       600 * M,
       600 * M,
       false,
       4,
       {},
       0},
      {"ready: the head first", run(8, 10, S), 0, 10 * M + 1, true, 4, range(0, 8), 10},
      {"ready: the last piece never", join(run(0, 8, S), run(8, 9, S)), 0, 10 * M + 1, true, 4,
       range(9, 10), 9},
      {"ready: exactly 10 MiB ends before piece 9", run(0, 9, S), 0, 10 * M, true, 4, {}, 9},
      {"ready: stale pieces wait for the finish",
       join(run(0, 3, S), run(3, 10, T)),
       0,
       10 * M + 1,
       true,
       4,
       {},
       10},
      {"ready: empty file", {}, 0, 0, true, 4, {}, 0},
  };
  TempDir temp;
  auto contentID = drive::ContentRef::newID();
  drive::DriveOptions options;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto map = StreamMap::create(temp.file("map"), contentID);
    for (auto [piece, state] : c.states) map->set(piece, state);
    auto chosen =
        DriveProbe::choosePiecesToStream(c.written, c.size, c.ready, c.tailHold, options, *map);
    EXPECT_EQ(chosen, c.expected);
    EXPECT_EQ(map->scanFrom, c.scanFrom);
  }
}

// ---- Processes killed at write-ahead points ------------------------------------------------

class DriveStreamKilled : public ::testing::TestWithParam<const char*> {};

TEST_P(DriveStreamKilled, NothingIsLostAndNoChunkKeyIsRewritten) {
  const std::string point = GetParam();
  TempDir temp;
  const std::string stateDir = temp.file("drive");
  const std::string storeDir = temp.file("store");
  auto masterKey = drive::MasterKey::generate();
  Bytes data = patternBytes(20 * kMiB + 5, 11);
  const Bytes change = patternBytes(kMiB, 12);
  const bool inFinish = point == "stream.patched" || point == "stream.committed";

  pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    // The helper process streams the file, rewrites piece 10 once it is stored, finishes,
    // and is killed at the point.
    auto clock = std::make_shared<drive::ManualClock>();
    drive::DriveEnvironment environment;
    environment.clock = clock;
    environment.startWorker = false;
    auto d = drive::Drive::open(stateDir, std::make_shared<drive::LocalFolderStore>(storeDir),
                                masterKey, smallOptions(), environment);
    killAt(*d, point);
    auto id = writeOpenFile(*d, data);
    d->runWorkerPass();
    drainUploads(*d);
    d->write(id, 10 * kMiB, change);
    d->closed(id, true);
    clock->advance(3s);
    d->runWorkerPass();
    drainUploads(*d);
    ::_exit(3);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL) << status;
  if (inFinish) std::copy(change.begin(), change.end(), data.begin() + 10 * kMiB);

  // What the killed process stored moves into a store whose guard sees every later write.
  auto memory = std::make_shared<MemoryStore>();
  {
    drive::LocalFolderStore stored(storeDir);
    for (const auto& info : stored.list("")) memory->put(info.key, stored.get(info.key));
  }
  drive::DriveEnvironment environment;
  environment.clock = std::make_shared<drive::ManualClock>();
  environment.startWorker = false;
  auto d = drive::Drive::open(stateDir, memory, masterKey, smallOptions(), environment);
  auto found = d->lookup(Catalog::rootID, "big");
  ASSERT_TRUE(found);
  const ItemID id = found->id;
  EXPECT_EQ(found->state, point == "stream.committed" ? ItemState::clean : ItemState::dirty);
  runPass(*d);
  ASSERT_EQ(d->item(id).state, ItemState::clean);
  EXPECT_TRUE(DriveProbe::dirty(*d).empty());
  d->clearCache();
  EXPECT_EQ(sha(readAll(*d, id)), sha(data));
  d->shutdown();
}

INSTANTIATE_TEST_SUITE_P(Points, DriveStreamKilled,
                         ::testing::Values("stream.chosen", "stream.put", "stream.stored",
                                           "stream.patched", "stream.committed"),
                         [](const auto& info) {
                           std::string name = info.param;
                           return name.substr(name.find('.') + 1);
                         });

}  // namespace
