#include <gtest/gtest.h>
#include <sys/stat.h>

#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <map>
#include <mutex>
#include <optional>
#include <random>
#include <thread>

#include "DriveCore/cache/ChunkCache.h"
#include "DriveCore/cache/ChunkTable.h"
#include "support/RecordingFileSystem.h"
#include "support/TempDir.h"

namespace drive {
namespace {

namespace fs = std::filesystem;

const Bytes kA(16, 0xaa), kB(16, 0xbb), kC(16, 0xcc);

Bytes chunk(std::size_t size, std::uint8_t fill) { return Bytes(size, fill); }

class ChunkCacheTest : public ::testing::Test {
 protected:
  testing_support::TempDir tmp;
  fs::path dir = fs::path(tmp.path()) / "state" / "cache";

  fs::path fileOf(const Bytes& id, std::int64_t index) {
    return dir / ChunkCache::entryName(id, index);
  }
  // What the cache's chunks take on disk.
  std::uint64_t bytesOnDisk() {
    std::uint64_t total = 0;
    for (const auto& entry : fs::recursive_directory_iterator(dir)) {
      if (entry.is_regular_file() && entry.path().parent_path() != dir) total += entry.file_size();
    }
    return total;
  }
};

mode_t modeOf(const fs::path& path) {
  struct stat status {};
  EXPECT_EQ(stat(path.c_str(), &status), 0) << path;
  return status.st_mode & 07777;
}

// The compact table against a plain map: the cache's own names in slots, every other name
// (found on disk, or too large to fit a slot) beside them, each name in exactly one place.
TEST(ChunkTable, AnswersAsAMapForEveryNameThroughGrowthAndShrinking) {
  ChunkTable table;
  std::map<std::string, ChunkTable::Entry> expected;
  std::mt19937_64 random(11);
  std::vector<std::string> names = {
      ChunkCache::entryName(kA, 0),
      ChunkCache::entryName(kA, 4294967295),  // the largest index a slot holds
      ChunkCache::entryName(kA, 4294967296),  // one more: a plain entry
      ChunkCache::entryName(kA, -1),
      std::string(32, 'A') + "/1",         // upper case is not the cache's form
      ChunkCache::entryName(kB, 0) + "0",  // index 00
      ChunkCache::entryName(kB, 1).substr(0, 33) + "01",
      "notes.txt",
      "ab/1"};
  for (int i = 0; i < 3000; ++i) {
    Bytes id(16);
    for (auto& byte : id) byte = static_cast<std::uint8_t>(random());
    names.push_back(ChunkCache::entryName(id, static_cast<std::int64_t>(random() % 4)));
  }
  std::uint64_t generation = 0;
  auto check = [&] {
    ASSERT_EQ(table.size(), expected.size());
    for (const std::string& name : names) {
      const auto found = expected.find(name);
      const auto got = table.get(name);
      ASSERT_EQ(got.has_value(), found != expected.end()) << name;
      if (got) {
        EXPECT_EQ(got->size, found->second.size) << name;
        EXPECT_EQ(got->tick, found->second.tick) << name;
        EXPECT_EQ(got->generation, found->second.generation) << name;
      }
    }
    std::map<std::string, ChunkTable::Entry> visited;
    table.forEach([&](const std::string& name, const ChunkTable::Entry& entry) {
      EXPECT_TRUE(visited.emplace(name, entry).second) << name;
    });
    EXPECT_EQ(visited.size(), expected.size());
  };
  for (std::size_t i = 0; i < names.size(); ++i) {
    const std::uint64_t size = i % 97 == 0 ? 5'000'000'000ull : 4096 + i;  // some above 4 GiB
    const ChunkTable::Entry entry{size, i, ++generation};
    table.set(names[i], entry);
    expected[names[i]] = entry;
  }
  check();
  // Replacing moves a name between slot and map when its size crosses 4 GiB.
  for (std::size_t i = 0; i < names.size(); i += 3) {
    const ChunkTable::Entry entry{i % 2 ? 6'000'000'000ull : 10, i + 1, ++generation};
    table.set(names[i], entry);
    expected[names[i]] = entry;
  }
  EXPECT_EQ(table.touch(names[1], 99), expected[names[1]].generation);
  expected[names[1]].tick = 99;
  EXPECT_FALSE(table.touch("nothing/0", 1));
  check();
  // A folder goes whole, slots and plain entries alike; no other folder loses anything.
  const std::string folderA = ChunkCache::entryName(kA, 0).substr(0, 32);
  std::uint64_t bytesA = 0;
  for (auto it = expected.begin(); it != expected.end();) {
    if (it->first.starts_with(folderA + "/")) {
      bytesA += it->second.size;
      it = expected.erase(it);
    } else {
      ++it;
    }
  }
  EXPECT_EQ(table.eraseFolder(folderA), bytesA);
  check();
  for (std::size_t i = 0; i < names.size(); ++i) {
    if (i % 10 == 0) continue;
    const auto found = expected.find(names[i]);
    const auto erased = table.erase(names[i]);
    ASSERT_EQ(erased.has_value(), found != expected.end()) << names[i];
    if (erased) expected.erase(found);
  }
  check();
}

TEST(ChunkTable, TheOldestAreChosenByTickUntilTheirBytesSufficeAndNeverTheKeptOne) {
  ChunkTable table;
  const std::string a = ChunkCache::entryName(kA, 0), b = ChunkCache::entryName(kB, 0),
                    c = ChunkCache::entryName(kC, 0), odd = "stray";
  table.set(c, {100, 3, 1});
  table.set(a, {100, 1, 2});
  table.set(odd, {100, 2, 3});
  table.set(b, {100, 0, 4});
  EXPECT_EQ(table.oldest(150, std::nullopt), (std::vector<std::string>{b, a}));
  EXPECT_EQ(table.oldest(150, a), (std::vector<std::string>{b, odd}));
  EXPECT_EQ(table.oldest(1000, std::nullopt), (std::vector<std::string>{b, a, odd, c}));
  EXPECT_TRUE(table.oldest(0, std::nullopt).empty());
}

TEST_F(ChunkCacheTest, KeepsPlainChunksPrivate) {
  ChunkCache cache(dir, 1000);
  cache.put(kA, 0, chunk(10, 1));
  EXPECT_EQ(modeOf(dir.parent_path()), 0700u);
  EXPECT_EQ(modeOf(dir), 0700u);
  EXPECT_EQ(modeOf(fileOf(kA, 0).parent_path()), 0700u);
  EXPECT_EQ(modeOf(fileOf(kA, 0)), 0600u);
  EXPECT_EQ(ChunkCache::entryName(Bytes{0x01, 0xab}, -1), "01ab/-1");
}

TEST_F(ChunkCacheTest, StoresNothingLongerThanTheBudget) {
  ChunkCache cache(dir, 10);
  cache.put(kA, 0, chunk(11, 1));
  EXPECT_FALSE(cache.contains(kA, 0));
  EXPECT_FALSE(fs::exists(fileOf(kA, 0)));
  cache.put(kA, 0, chunk(10, 1));
  EXPECT_TRUE(cache.contains(kA, 0));
  EXPECT_EQ(cache.used(), 10u);
}

TEST_F(ChunkCacheTest, EvictsTheLeastRecentlyUsedDownToNinetyPercent) {
  ChunkCache cache(dir, 100);
  cache.waitForScan();  // until the start-up walk ends, evictions wait for it
  cache.put(kA, 0, chunk(40, 1));
  cache.put(kB, 0, chunk(40, 2));
  ASSERT_EQ(cache.get(kA, 0, 40), chunk(40, 1));  // A is now newer than B
  cache.put(kC, 0, chunk(40, 3));                 // 120 > 100: down to 90
  EXPECT_TRUE(cache.contains(kA, 0));
  EXPECT_FALSE(cache.contains(kB, 0));
  EXPECT_TRUE(cache.contains(kC, 0));
  EXPECT_FALSE(fs::exists(fileOf(kB, 0)));
  EXPECT_EQ(cache.used(), 80u);

  // The chunk just stored stays even when it alone is above the 90 % target.
  cache.put(kB, 1, chunk(95, 4));
  EXPECT_TRUE(cache.contains(kB, 1));
  EXPECT_EQ(cache.used(), 95u);
  EXPECT_EQ(bytesOnDisk(), 95u);
}

// An evicted chunk takes its content's emptied folder with it; a folder that still holds a
// chunk stays. A put whose folder an eviction removes between its opening of the folder and
// its rename into it makes the folder again: the chunk is never lost. Both durabilities.
TEST_F(ChunkCacheTest, AnEvictionTakesTheEmptiedFolderAndARacingPutIsNeverLost) {
  for (auto durability : {ChunkCache::Durability::none, ChunkCache::Durability::full}) {
    fs::remove_all(dir);
    testing_support::RecordingFileSystem files;
    ChunkCache cache(dir, 100, durability, files);
    cache.waitForScan();
    cache.put(kA, 0, chunk(40, 1));
    cache.put(kB, 0, chunk(30, 2));
    cache.put(kB, 1, chunk(20, 3));
    cache.put(kC, 0, chunk(40, 4));  // 130 > 100: A goes, down to 90
    EXPECT_FALSE(fs::exists(fileOf(kA, 0).parent_path()));
    EXPECT_TRUE(fs::exists(fileOf(kB, 0)));
    cache.remove(kB);
    EXPECT_FALSE(fs::exists(fileOf(kB, 0).parent_path()));

    // The race: C's folder is emptied and removed just before the rename of a new chunk of C.
    bool raced = false;
    files.beforeCall([&](const std::string& call) {
      if (raced || !call.starts_with("rename ") ||
          call.find(fileOf(kC, 1).string()) == std::string::npos) {
        return;
      }
      raced = true;
      fs::remove(fileOf(kC, 0));
      fs::remove(fileOf(kC, 0).parent_path());
    });
    cache.put(kC, 1, chunk(10, 5));
    files.beforeCall(nullptr);
    ASSERT_TRUE(raced);
    EXPECT_EQ(cache.get(kC, 1, 10), chunk(10, 5));
    EXPECT_TRUE(fs::exists(fileOf(kC, 1)));
  }
}

TEST_F(ChunkCacheTest, ARestartFindsWhatWasCachedAndEvictsItFirst) {
  {
    ChunkCache cache(dir, 100);
    cache.put(kA, 0, chunk(30, 1));
    cache.put(kA, 1, chunk(30, 2));
  }
  ChunkCache cache(dir, 100);
  cache.waitForScan();
  EXPECT_EQ(cache.used(), 60u);
  EXPECT_EQ(cache.contentIDs(), std::vector<Bytes>{kA});
  EXPECT_EQ(cache.get(kA, 1, 30), chunk(30, 2));  // found, and now used after the restart

  cache.put(kB, 0, chunk(30, 3));
  cache.put(kB, 1, chunk(30, 4));  // 120: one 30-byte chunk must go, and it is A's chunk 0
  EXPECT_FALSE(cache.contains(kA, 0));
  EXPECT_TRUE(cache.contains(kA, 1));
  EXPECT_TRUE(cache.contains(kB, 0));
  EXPECT_TRUE(cache.contains(kB, 1));

  // Nothing is evicted at start even over budget.
  ChunkCache small(dir, 10);
  small.waitForScan();
  EXPECT_EQ(small.used(), 90u);
}

TEST_F(ChunkCacheTest, StoringAChunkAgainReplacesIt) {
  ChunkCache cache(dir, 1000);
  cache.put(kA, 0, chunk(40, 1));
  cache.put(kA, 0, chunk(30, 2));
  EXPECT_EQ(cache.used(), 30u);
  EXPECT_EQ(cache.get(kA, 0, 30), chunk(30, 2));

  cache.put(kA, -1, {});  // the marker of a wholly kept content
  EXPECT_TRUE(cache.contains(kA, -1));
  EXPECT_EQ(cache.used(), 30u);
}

TEST_F(ChunkCacheTest, AMissingOrWrongLengthChunkIsAMissAndIsDropped) {
  ChunkCache cache(dir, 1000);
  cache.put(kA, 0, chunk(40, 1));
  cache.put(kA, 1, chunk(40, 2));
  fs::remove(fileOf(kA, 0));
  EXPECT_EQ(cache.get(kA, 0, 40), std::nullopt);
  EXPECT_FALSE(cache.contains(kA, 0));
  EXPECT_EQ(cache.used(), 40u);

  // Chunk 1 must be 41 bytes long at its place: what is cached is no data of that place.
  EXPECT_EQ(cache.get(kA, 1, 41), std::nullopt);
  EXPECT_FALSE(cache.contains(kA, 1));
  EXPECT_FALSE(fs::exists(fileOf(kA, 1)));
  EXPECT_EQ(cache.used(), 0u);
  EXPECT_EQ(cache.get(kB, 0, 0), std::nullopt);
  ChunkCache reopened(dir, 1000);
  reopened.waitForScan();
  EXPECT_EQ(reopened.used(), 0u);
}

TEST_F(ChunkCacheTest, BudgetChangesEvictAtOnceWhenLowered) {
  ChunkCache cache(dir, 1000);
  cache.waitForScan();
  for (int i = 0; i < 10; ++i) cache.put(kA, i, chunk(10, std::uint8_t(i)));
  cache.setBudget(2000);
  EXPECT_EQ(cache.used(), 100u);
  cache.setBudget(50);  // down to 45: the five oldest chunks go
  EXPECT_EQ(cache.used(), 40u);
  for (int i = 0; i < 10; ++i) EXPECT_EQ(cache.contains(kA, i), i >= 6) << i;
  EXPECT_EQ(bytesOnDisk(), 40u);
}

TEST_F(ChunkCacheTest, RemoveAndClearDeleteFilesWithEntriesOrWithout) {
  ChunkCache cache(dir, 1000);
  cache.put(kA, 0, chunk(10, 1));
  cache.put(kB, 0, chunk(20, 2));
  cache.put(kA, 1, chunk(5, 1));
  EXPECT_EQ(cache.contentIDs(), (std::vector<Bytes>{kA, kB}));
  fs::create_directories(dir / "cccccccccccccccccccccccccccccccc");  // a folder with no entries
  cache.remove(kC);
  EXPECT_FALSE(fs::exists(dir / "cccccccccccccccccccccccccccccccc"));

  cache.remove(kA);
  EXPECT_FALSE(cache.contains(kA, 0));
  EXPECT_FALSE(cache.contains(kA, 1));
  EXPECT_FALSE(fs::exists(fileOf(kA, 0).parent_path()));
  EXPECT_EQ(cache.used(), 20u);
  EXPECT_EQ(cache.contentIDs(), std::vector<Bytes>{kB});

  cache.remove(Bytes{});  // names no folder: the cache itself stays
  EXPECT_TRUE(cache.contains(kB, 0));
  cache.clear();
  EXPECT_EQ(cache.used(), 0u);
  EXPECT_TRUE(cache.contentIDs().empty());
  EXPECT_TRUE(fs::is_directory(dir));
  EXPECT_TRUE(fs::is_empty(dir));
}

// What a store did to the cache folder, without the opens and looks that do not change it.
std::vector<std::string> changes(const testing_support::RecordingFileSystem& files,
                                 const fs::path& dir) {
  std::vector<std::string> steps;
  for (const std::string& call : files.calls(dir.string())) {
    if (!call.starts_with("open ") && !call.starts_with("status ")) steps.push_back(call);
  }
  return steps;
}

TEST_F(ChunkCacheTest, AStoreIsSyncedBeforeAndAfterItsRenameAndANewFolderInItsParent) {
  testing_support::RecordingFileSystem files;
  ChunkCache cache(dir, 1000, ChunkCache::Durability::full, files);
  cache.waitForScan();
  files.clear();
  cache.put(kA, 0, chunk(10, 1));
  cache.put(kA, 1, chunk(10, 2));
  const std::vector<std::string> steps = changes(files, dir);
  const std::string folder = ChunkCache::entryName(kA, 0).substr(0, 32);
  EXPECT_EQ(steps, (std::vector<std::string>{
                       "mkdir " + folder, "sync .",  // the content's new folder, in its parent
                       "write .tmp-*", "sync .tmp-*", "rename .tmp-* -> " + folder + "/0",
                       "sync " + folder, "write .tmp-*", "sync .tmp-*",
                       "rename .tmp-* -> " + folder + "/1", "sync " + folder}));
}

TEST_F(ChunkCacheTest, ACacheOfCopiesRenamesCompleteFilesAndNeverSyncs) {
  testing_support::RecordingFileSystem files;
  ChunkCache cache(dir, 1000, ChunkCache::Durability::none, files);
  cache.waitForScan();
  files.clear();
  cache.put(kA, 0, chunk(10, 1));
  cache.put(kA, 1, chunk(10, 2));
  const std::vector<std::string> steps = changes(files, dir);
  const std::string folder = ChunkCache::entryName(kA, 0).substr(0, 32);
  // The whole file is written under a temporary name before the rename shows it.
  EXPECT_EQ(steps, (std::vector<std::string>{"mkdir " + folder, "write .tmp-*",
                                             "rename .tmp-* -> " + folder + "/0", "write .tmp-*",
                                             "rename .tmp-* -> " + folder + "/1"}));
  EXPECT_EQ(cache.get(kA, 1, 10), chunk(10, 2));

  // What a crash can leave of an unsynced store: a file cut short. It is dropped with its
  // file, also across a restart.
  fs::resize_file(fileOf(kA, 0), 3);
  EXPECT_EQ(cache.get(kA, 0, 10), std::nullopt);
  EXPECT_FALSE(cache.contains(kA, 0));
  EXPECT_FALSE(fs::exists(fileOf(kA, 0)));
  EXPECT_EQ(cache.used(), 10u);
}

TEST_F(ChunkCacheTest, AFailedReadKeepsTheEntryThatAConcurrentStoreJustMade) {
  testing_support::RecordingFileSystem files;
  ChunkCache cache(dir, 1000, ChunkCache::Durability::full, files);
  cache.waitForScan();
  cache.put(kA, 0, chunk(40, 1));

  // Between get's look-up and its read, another thread stores the chunk afresh, and the read
  // (of the file it looked up) fails.
  const std::string readOfChunk = "open " + fileOf(kA, 0).string();
  bool raced = false;
  files.beforeCall([&](const std::string& call) {
    if (call != readOfChunk || raced) return;
    raced = true;
    cache.put(kA, 0, chunk(30, 2));
    files.failNext(readOfChunk, EIO);
  });
  EXPECT_EQ(cache.get(kA, 0, 40), std::nullopt);
  ASSERT_TRUE(raced);
  files.beforeCall(nullptr);

  EXPECT_TRUE(cache.contains(kA, 0));
  EXPECT_EQ(cache.used(), 30u);
  EXPECT_EQ(cache.get(kA, 0, 30), chunk(30, 2));
}

TEST_F(ChunkCacheTest, OpeningSweepsTheTemporaryFilesOfStoresCutShort) {
  {
    ChunkCache cache(dir, 1000);
    cache.put(kA, 0, chunk(10, 1));
  }
  std::ofstream(dir / ".tmp-00112233445566778899aabb") << "a store cut short";
  std::ofstream(dir / "notes") << "not the cache's own";
  ChunkCache cache(dir, 1000);
  cache.waitForScan();
  EXPECT_FALSE(fs::exists(dir / ".tmp-00112233445566778899aabb"));
  EXPECT_TRUE(fs::exists(dir / "notes"));
  EXPECT_EQ(cache.get(kA, 0, 10), chunk(10, 1));
  EXPECT_EQ(cache.used(), 10u);
}

// Holds the cache's walk (any thread but the test's) at the first file-system call whose
// line starts with `prefix`, until release(); everything the test does meanwhile happens
// during the walk.
class WalkGate {
 public:
  WalkGate(testing_support::RecordingFileSystem& files, std::string prefix)
      : files_(files), prefix_(std::move(prefix)), tester_(std::this_thread::get_id()) {
    files_.beforeCall([this](const std::string& call) {
      if (std::this_thread::get_id() == tester_ || !call.starts_with(prefix_)) return;
      std::unique_lock<std::mutex> held(mutex_);
      if (reached_) return;
      reached_ = true;
      changed_.notify_all();
      changed_.wait(held, [this] { return released_; });
    });
  }
  ~WalkGate() {
    release();
    files_.beforeCall(nullptr);
  }
  // Whether the walk reached the gate on a thread of its own (not within the constructor).
  bool reached() {
    std::unique_lock<std::mutex> held(mutex_);
    return changed_.wait_for(held, std::chrono::seconds(10), [this] { return reached_; });
  }
  void release() {
    std::lock_guard<std::mutex> held(mutex_);
    released_ = true;
    changed_.notify_all();
  }

 private:
  testing_support::RecordingFileSystem& files_;
  const std::string prefix_;
  const std::thread::id tester_;
  std::mutex mutex_;
  std::condition_variable changed_;
  bool reached_ = false;
  bool released_ = false;
};

TEST_F(ChunkCacheTest, OpensAtOnceAndWhatChangesWhileItWalksIsNotUndone) {
  {
    ChunkCache before(dir, 1000);
    for (int i = 0; i < 4; ++i) before.put(kA, i, chunk(10 + 10 * i, std::uint8_t(i)));
  }
  testing_support::RecordingFileSystem files;
  // The walk has listed A's chunks and stops before it looks at their sizes.
  WalkGate gate(files, "status " + (dir / ChunkCache::entryName(kA, 0)).parent_path().string());
  ChunkCache cache(dir, 1000, ChunkCache::Durability::full, files);
  ASSERT_TRUE(gate.reached()) << "the walk ran before the cache was open";

  EXPECT_TRUE(cache.contains(kA, 3));  // on disk, not yet counted: found all the same
  EXPECT_FALSE(cache.contains(kB, 0));
  EXPECT_EQ(cache.get(kA, 2, 30), chunk(30, 2));
  EXPECT_EQ(cache.get(kA, 0, 11), std::nullopt);  // damaged: discarded with its file
  cache.put(kA, 1, chunk(25, 9));                 // replaced
  cache.put(kC, 0, chunk(40, 7));
  gate.release();
  cache.waitForScan();

  EXPECT_FALSE(cache.contains(kA, 0));
  EXPECT_EQ(cache.get(kA, 1, 25), chunk(25, 9));
  EXPECT_EQ(cache.used(), 25u + 30u + 40u + 40u);
  EXPECT_EQ(cache.used(), bytesOnDisk());
  EXPECT_EQ(cache.contentIDs(), (std::vector<Bytes>{kA, kC}));
}

TEST_F(ChunkCacheTest, AContentRemovedOrAClearWhileTheWalkRunsStaysGone) {
  for (const bool clearing : {false, true}) {
    SCOPED_TRACE(clearing ? "clear" : "remove");
    {
      ChunkCache before(dir, 1000);
      before.put(kA, 0, chunk(10, 1));
      before.put(kA, 1, chunk(20, 2));
    }
    testing_support::RecordingFileSystem files;
    WalkGate gate(files, "status " + (dir / ChunkCache::entryName(kA, 0)).parent_path().string());
    ChunkCache cache(dir, 1000, ChunkCache::Durability::full, files);
    ASSERT_TRUE(gate.reached());
    if (clearing) {
      cache.clear();
    } else {
      cache.remove(kA);
    }
    cache.put(kB, 0, chunk(5, 3));
    gate.release();
    cache.waitForScan();
    EXPECT_FALSE(cache.contains(kA, 0));
    EXPECT_FALSE(cache.contains(kA, 1));
    EXPECT_EQ(cache.used(), 5u);
    EXPECT_EQ(cache.contentIDs(), std::vector<Bytes>{kB});
    cache.clear();
  }
}

TEST_F(ChunkCacheTest, StoresDuringTheWalkEvictTheOldestOnceItHasCountedThem) {
  {
    ChunkCache before(dir, 100);
    before.put(kA, 0, chunk(30, 1));
    before.put(kB, 0, chunk(30, 2));
  }
  testing_support::RecordingFileSystem files;
  WalkGate gate(files, "list " + dir.string() + "/");  // before any content is counted
  ChunkCache cache(dir, 100, ChunkCache::Durability::full, files);
  ASSERT_TRUE(gate.reached());
  cache.put(kC, 0, chunk(40, 3));
  cache.put(kC, 1, chunk(40, 4));  // 140 on disk, only 80 of it known yet
  gate.release();
  cache.waitForScan();

  // The chunks found on disk are the oldest: they go, not the ones stored meanwhile.
  EXPECT_FALSE(cache.contains(kA, 0));
  EXPECT_FALSE(cache.contains(kB, 0));
  EXPECT_TRUE(cache.contains(kC, 0));
  EXPECT_TRUE(cache.contains(kC, 1));
  EXPECT_EQ(cache.used(), 80u);
  EXPECT_EQ(bytesOnDisk(), 80u);
}

TEST_F(ChunkCacheTest, ClosingDuringTheWalkStopsIt) {
  constexpr int kContents = 20;
  {
    ChunkCache before(dir, 100000);
    for (int i = 0; i < kContents; ++i) before.put(Bytes(16, std::uint8_t(i)), 0, chunk(10, 1));
  }
  testing_support::RecordingFileSystem files;
  std::optional<ChunkCache> cache;
  {
    WalkGate gate(files, "list " + dir.string() + "/");
    cache.emplace(dir, 100000, ChunkCache::Durability::full, files);
    ASSERT_TRUE(gate.reached());
    std::thread closing([&] { cache.reset(); });
    // Long enough for the close to have asked the walk to stop before it goes on.
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    gate.release();
    closing.join();
  }
  std::size_t listed = 0;
  for (const std::string& call : files.calls())
    listed += call.starts_with("list " + dir.string() + "/");
  EXPECT_LT(listed, std::size_t(kContents));

  ChunkCache reopened(dir, 100000);
  reopened.waitForScan();
  EXPECT_EQ(reopened.used(), 10u * kContents);
}

// Durability is not what the budget test is about: without fsync its thousands of puts stay
// quick.
class NoSyncFileSystem : public FileSystem {
 public:
  void sync(int) override {}
};

TEST_F(ChunkCacheTest, TheBudgetHoldsUnderRandomPutsAndGets) {
  constexpr std::uint64_t kBudget = 2000;
  NoSyncFileSystem files;
  ChunkCache cache(dir, kBudget, ChunkCache::Durability::full, files);
  cache.waitForScan();
  std::mt19937 random(11);
  const std::vector<Bytes> ids = {kA, kB, kC};
  auto sizeOf = [](std::size_t id, std::int64_t index) { return 20 + (id * 7 + index * 13) % 200; };

  for (int step = 0; step < 2000; ++step) {
    const std::size_t id = random() % ids.size();
    const std::int64_t index = random() % 12;
    const std::size_t size = sizeOf(id, index);
    if (random() % 2) {
      cache.put(ids[id], index, chunk(size, std::uint8_t(id * 16 + index)));
    } else if (auto got = cache.get(ids[id], index, size)) {
      ASSERT_EQ(*got, chunk(size, std::uint8_t(id * 16 + index)));
    }
    ASSERT_LE(cache.used(), kBudget);
  }
  EXPECT_EQ(cache.used(), bytesOnDisk());

  std::atomic<bool> overBudget{false};
  std::vector<std::thread> threads;
  for (unsigned t = 0; t < 6; ++t) {
    threads.emplace_back([&, t] {
      std::mt19937 mine(t);
      for (int step = 0; step < 400; ++step) {
        const std::size_t id = mine() % ids.size();
        const std::int64_t index = mine() % 12;
        const std::size_t size = sizeOf(id, index);
        if (mine() % 2) {
          cache.put(ids[id], index, chunk(size, std::uint8_t(id * 16 + index)));
        } else if (auto got = cache.get(ids[id], index, size)) {
          if (*got != chunk(size, std::uint8_t(id * 16 + index))) overBudget = true;
        }
        if (cache.used() > kBudget) overBudget = true;
      }
    });
  }
  for (auto& thread : threads) thread.join();
  EXPECT_FALSE(overBudget);
  EXPECT_LE(bytesOnDisk(), kBudget);
}

}  // namespace
}  // namespace drive
