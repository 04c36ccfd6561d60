// Uploads of changed files: quiet time and slots, pieces sealed and stored, the commit,
// resuming from stored progress, and processes killed at points of an upload.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <mutex>
#include <thread>
#include <utility>
#include <vector>

#include "DriveCore/common/Errors.h"
#include "DriveCore/engine/FileState.h"
#include "DriveCore/keys/ContentRef.h"
#include "DriveCore/stores/LocalFolderStore.h"
#include "engine/UploadTestKit.h"
#include "support/EngineFixture.h"

using drive::Bytes;
using drive::Catalog;
using drive::ItemID;
using drive::ItemState;
using drive::detail::DriveProbe;
using Op = testing_support::MemoryStore::Op;
using namespace testing_support;
using namespace std::chrono_literals;

namespace {

// Lets the quiet time pass, runs one worker pass and waits for the uploads it started.
void uploadNow(EngineFixture& f) {
  f.clock->advance(2s);
  f.drive().runWorkerPass();
  awaitUploads(f.drive());
}

TEST(DriveUpload, SizesRoundTripThroughTheStore) {
  EngineFixture f;
  auto& d = f.open(testOptions());
  const std::uint64_t sizes[] = {0, 1, kMiB - 1, kMiB, kMiB + 1, 10 * kMiB + 3};
  for (std::uint64_t size : sizes) {
    SCOPED_TRACE(size);
    auto data = patternBytes(size, static_cast<std::uint32_t>(size));
    f.store->resetCounts();
    ItemID id = writeFile(d, "file-" + std::to_string(size), data);
    uploadNow(f);
    auto record = d.item(id);
    EXPECT_EQ(record.state, ItemState::clean);
    EXPECT_EQ(record.contentSize, size);
    EXPECT_EQ(f.store->count(Op::put), drive::ChunkCipher::chunkCount(size));
    EXPECT_FALSE(fileExists(f.staging(std::to_string(id))));
    EXPECT_TRUE(DriveProbe::sessions(d).empty());
    EXPECT_FALSE(DriveProbe::dirty(d).count(id));
    EXPECT_TRUE(DriveProbe::progress(d).empty());
    if (size == 0) {
      EXPECT_FALSE(record.contentID);
      continue;
    }
    EXPECT_EQ(sha(storedBytes(f.store->snapshot(), f.masterKey, record)), sha(data));
    d.clearCache();
    EXPECT_EQ(sha(d.read(id, 0, static_cast<std::int64_t>(size))), sha(data));
  }
}

// A mount that makes a million files must not keep something for each: an uploaded file that
// nobody uses leaves no state behind, and the keys remembered for uploaded contents stay few.
TEST(DriveUpload, AnUploadedFileLeavesNoStateAndTheKeptKeysStayBounded) {
  EngineFixture f;
  auto& d = f.open(testOptions());
  ItemID done = writeFile(d, "done", patternBytes(100, 1));
  ItemID held = writeFile(d, "held", patternBytes(100, 2));
  auto holder = DriveProbe::fileState(d, held);  // as an operation under way holds it
  DriveProbe::fillRefCache(d, DriveProbe::kUploadedRefsKept + 1);
  uploadNow(f);
  EXPECT_EQ(d.item(done).state, ItemState::clean);
  EXPECT_EQ(d.item(held).state, ItemState::clean);
  // The upload's end lets the state go unless another step holds it at that moment; then the
  // worker's next pass does.
  d.runWorkerPass();
  EXPECT_EQ(DriveProbe::file(d, done), nullptr);
  EXPECT_EQ(DriveProbe::file(d, held), holder);
  EXPECT_LE(DriveProbe::refCacheSize(d), DriveProbe::kUploadedRefsKept + 1);
  holder.reset();

  // A later change starts from a fresh state and goes up like any other.
  auto next = patternBytes(100, 3);
  d.write(done, 0, next);
  EXPECT_EQ(d.item(done).state, ItemState::dirty);
  uploadNow(f);
  auto record = d.item(done);
  EXPECT_EQ(record.state, ItemState::clean);
  EXPECT_EQ(sha(storedBytes(f.store->snapshot(), f.masterKey, record)), sha(next));
  d.clearCache();
  EXPECT_EQ(sha(d.read(done, 0, 100)), sha(next));
}

// A folder copied in makes files far faster than they upload: those closed and quiet keep no
// state while they wait, and go up whole from fresh ones.
TEST(DriveUpload, QuietClosedFilesWaitingForTheirUploadsKeepNoState) {
  EngineFixture f;
  auto& d = f.open(testOptions());
  auto make = [&](const std::string& name, std::uint32_t seed) {
    auto record = d.create(Catalog::rootID, name, drive::ItemType::file, 0644, std::nullopt);
    d.opened(record.id, true);
    d.write(record.id, 0, patternBytes(700 + seed, seed));
    return record.id;
  };
  std::vector<ItemID> copied;
  for (std::uint32_t i = 0; i < 200; ++i) {
    copied.push_back(make("copied" + std::to_string(i), i));
    d.closed(copied.back(), true);
  }
  const ItemID open = make("open", 500);
  const ItemID again = make("again", 501);
  d.closed(again, true);
  EXPECT_NE(DriveProbe::file(d, copied.front()), nullptr);

  f.clock->advance(1500ms);
  d.opened(again, true);
  const auto second = patternBytes(900, 502);
  d.write(again, 0, second);
  d.closed(again, true);
  f.clock->advance(1s);
  DriveProbe::releaseSettledStates(d);
  for (ItemID id : copied) ASSERT_EQ(DriveProbe::file(d, id), nullptr) << id;
  EXPECT_NE(DriveProbe::file(d, open), nullptr);   // still open for writing
  EXPECT_NE(DriveProbe::file(d, again), nullptr);  // written a second ago
  EXPECT_EQ(DriveProbe::dirty(d).size(), copied.size() + 2);

  d.closed(open, true);
  f.clock->advance(2s);
  for (int pass = 0; pass < 100 && !DriveProbe::dirty(d).empty(); ++pass) {
    d.runWorkerPass();
    awaitUploads(d);
  }
  ASSERT_TRUE(DriveProbe::dirty(d).empty());
  const auto objects = f.store->snapshot();
  for (std::uint32_t i = 0; i < copied.size(); ++i) {
    auto record = d.item(copied[i]);
    ASSERT_EQ(record.state, ItemState::clean);
    ASSERT_EQ(sha(storedBytes(objects, f.masterKey, record)), sha(patternBytes(700 + i, i)));
  }
  auto both = patternBytes(1201, 501);
  std::copy(second.begin(), second.end(), both.begin());
  EXPECT_EQ(sha(storedBytes(objects, f.masterKey, d.item(again))), sha(both));
  EXPECT_EQ(sha(storedBytes(objects, f.masterKey, d.item(open))), sha(patternBytes(1200, 500)));
}

ino_t inodeOf(const std::string& path) {
  struct stat info {};
  return ::stat(path.c_str(), &info) == 0 ? info.st_ino : 0;
}

std::vector<std::string> namesIn(const std::string& folder) {
  std::vector<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator(folder)) {
    names.push_back(entry.path().filename().string());
  }
  return names;
}

// A removed working copy frees an inode that the file system then passes over in every
// allocation for a while: an uploaded file's copy is emptied and becomes the next file's,
// also after a restart, and never carries bytes into it.
TEST(DriveUpload, AnUploadedFilesWorkingCopyIsEmptiedAndMadeTheNext) {
  EngineFixture f;
  auto& d = f.open(testOptions());
  ItemID first = writeFile(d, "first", patternBytes(3000, 1));
  const ino_t inode = inodeOf(f.staging(std::to_string(first)));
  uploadNow(f);
  EXPECT_FALSE(fileExists(f.staging(std::to_string(first))));
  auto spares = namesIn(f.staging("spare"));
  ASSERT_EQ(spares.size(), 1u);
  EXPECT_EQ(std::filesystem::file_size(f.staging("spare/" + spares[0])), 0u);

  auto shorter = patternBytes(100, 2);
  ItemID second = writeFile(d, "second", shorter);
  EXPECT_EQ(inodeOf(f.staging(std::to_string(second))), inode);
  EXPECT_TRUE(namesIn(f.staging("spare")).empty());
  EXPECT_EQ(d.read(second, 0, 4096), shorter);
  uploadNow(f);
  EXPECT_EQ(sha(storedBytes(f.store->snapshot(), f.masterKey, d.item(second))), sha(shorter));

  // A restart takes up the spares it finds; what is not one of them goes.
  writeText(f.staging("spare/stray"), "x");
  auto& reopened = f.open(testOptions());
  EXPECT_EQ(namesIn(f.staging("spare")).size(), 1u);
  auto third = patternBytes(10, 3);
  ItemID id = writeFile(reopened, "third", third);
  EXPECT_EQ(inodeOf(f.staging(std::to_string(id))), inode);
  EXPECT_EQ(reopened.read(id, 0, 4096), third);
  EXPECT_EQ(reopened.read(first, 0, 4096), patternBytes(3000, 1));
}

// A new file's working copy is named at its create, before the first write needs it. One that
// nothing writes or cuts goes back among the spares at the last writer's close; one that is
// written or cut keeps what was done to it.
TEST(DriveUpload, AReadiedWorkingCopyServesTheWritesOrGoesBackAmongTheSpares) {
  EngineFixture f;
  auto& d = f.open(testOptions());
  writeFile(d, "first", patternBytes(3000, 1));
  uploadNow(f);
  ASSERT_EQ(namesIn(f.staging("spare")).size(), 1u);
  const ino_t spare = inodeOf(f.staging("spare/" + namesIn(f.staging("spare"))[0]));

  auto made = [&](const std::string& name) {
    ItemID id = d.create(Catalog::rootID, name, drive::ItemType::file, 0644, std::nullopt).id;
    d.opened(id, true);
    d.readyWorkingCopy(id);
    return id;
  };
  ItemID untouched = made("untouched");
  EXPECT_EQ(inodeOf(f.staging(std::to_string(untouched))), spare);
  EXPECT_TRUE(namesIn(f.staging("spare")).empty());
  d.readyWorkingCopy(untouched);  // asked twice: the copy it has stays
  d.closed(untouched, true);
  EXPECT_FALSE(fileExists(f.staging(std::to_string(untouched))));
  ASSERT_EQ(namesIn(f.staging("spare")).size(), 1u);
  EXPECT_EQ(inodeOf(f.staging("spare/" + namesIn(f.staging("spare"))[0])), spare);
  EXPECT_EQ(d.item(untouched).size, 0u);
  d.readyWorkingCopy(untouched);  // closed before its create's answer was out: nothing readied
  EXPECT_FALSE(fileExists(f.staging(std::to_string(untouched))));

  const auto bytes = patternBytes(5000, 2);
  ItemID written = made("written");
  d.write(written, 0, bytes);
  ItemID cut = made("cut");
  d.resize(cut, 700);
  d.closed(written, true);
  d.closed(cut, true);
  EXPECT_EQ(inodeOf(f.staging(std::to_string(written))), spare);
  EXPECT_EQ(d.read(written, 0, 8192), bytes);
  EXPECT_EQ(d.read(cut, 0, 8192), Bytes(700, 0));
  uploadNow(f);
  auto objects = f.store->snapshot();
  EXPECT_EQ(sha(storedBytes(objects, f.masterKey, d.item(written))), sha(bytes));
  EXPECT_EQ(sha(storedBytes(objects, f.masterKey, d.item(cut))), sha(Bytes(700, 0)));
}

// Spares are made ahead on a thread of their own, so that a create renames one.
TEST(DriveUpload, EmptySparesAreMadeAheadWhileTheWorkerRuns) {
  TempDir temp;
  const std::string stateDir = temp.file("drive");
  drive::DriveEnvironment environment;
  environment.startWorker = true;
  auto d = drive::Drive::open(stateDir, std::make_shared<MemoryStore>(),
                              drive::MasterKey::generate(), testOptions(), environment);
  auto data = patternBytes(10, 1);
  ItemID id = writeFile(*d, "a", data);
  const std::string spares = stateDir + "/staging/spare";
  const auto deadline = std::chrono::steady_clock::now() + 20s;
  while (namesIn(spares).size() < DriveProbe::kSpareReady &&
         std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(5ms);
  }
  auto names = namesIn(spares);
  ASSERT_EQ(names.size(), DriveProbe::kSpareReady);
  for (const std::string& name : names) {
    struct stat info {};
    ASSERT_EQ(::stat((spares + "/" + name).c_str(), &info), 0);
    ASSERT_EQ(info.st_size, 0) << name;
    ASSERT_EQ(info.st_mode & 0777, 0600u) << name;
  }
  ItemID next = writeFile(*d, "b", data);
  EXPECT_EQ(namesIn(spares).size(), DriveProbe::kSpareReady - 1);
  EXPECT_EQ(d->read(next, 0, 100), data);
  EXPECT_EQ(d->read(id, 0, 100), data);
  d->shutdown();
}

// A folder copied in goes first: a quiet file's upload waits while files are still being
// created, until they pause or for a bounded time.
TEST(DriveUpload, UploadsWaitWhileFilesAreCreated) {
  EngineFixture f;
  auto& d = f.open(testOptions());
  ItemID quiet = writeFile(d, "quiet", patternBytes(100, 1));
  f.clock->advance(2s);
  d.create(Catalog::rootID, "next", drive::ItemType::file, 0644, std::nullopt);
  d.runWorkerPass();
  ASSERT_TRUE(f.clock->awaitWaiting(1));
  EXPECT_EQ(d.item(quiet).state, ItemState::dirty);
  f.clock->advance(DriveProbe::kCreatePause);
  awaitUploads(d);
  EXPECT_EQ(d.item(quiet).state, ItemState::clean);

  // Creates that never pause hold an upload back for a bounded time only.
  ItemID second = writeFile(d, "second", patternBytes(100, 2));
  f.clock->advance(2s);
  d.create(Catalog::rootID, "c", drive::ItemType::file, 0644, std::nullopt);
  d.runWorkerPass();
  const auto step = DriveProbe::kCreatePause / 2;
  drive::Clock::Duration waited{0};
  for (int i = 0; waited < DriveProbe::kCreateYieldMost; ++i) {
    ASSERT_TRUE(f.clock->awaitWaiting(1));
    EXPECT_EQ(d.item(second).state, ItemState::dirty);
    d.create(Catalog::rootID, "c" + std::to_string(i), drive::ItemType::file, 0644, std::nullopt);
    f.clock->advance(step);
    waited += step;
  }
  awaitUploads(d);
  EXPECT_EQ(d.item(second).state, ItemState::clean);
}

// Notes the scheduling priority (nice value) of every thread that puts a chunk.
class PriorityNotingStore : public MemoryStore {
 public:
  void put(const std::string& key, const drive::Bytes& data) override {
    if (key.starts_with("c/")) {
      const int nice = ::getpriority(PRIO_PROCESS, static_cast<id_t>(::gettid()));
      std::lock_guard<std::mutex> locked(lock_);
      seen_.push_back(nice);
    }
    MemoryStore::put(key, data);
  }
  std::vector<int> seen() const {
    std::lock_guard<std::mutex> locked(lock_);
    return seen_;
  }

 private:
  mutable std::mutex lock_;
  std::vector<int> seen_;
};

// A writer copying a big file in must not share the processor evenly with the sealing of its
// own pieces: pieces (on threads of their own, or on the upload's thread for a one-piece
// file) go up at a lower priority than the writer's.
TEST(DriveUpload, PiecesGoUpBelowTheWritersPriority) {
  EngineFixture f;
  auto store = std::make_shared<PriorityNotingStore>();
  f.store = store;
  auto& d = f.open(testOptions());
  const int writer = ::getpriority(PRIO_PROCESS, static_cast<id_t>(::gettid()));
  // Uploads take one fixed low priority; a test run that is itself below it shows nothing.
  if (writer >= 10) GTEST_SKIP() << "the tests already run at nice " << writer;
  ItemID big = writeFile(d, "big", patternBytes(3 * kMiB + 5, 1));
  ItemID small = writeFile(d, "small", patternBytes(10, 2));
  uploadNow(f);
  EXPECT_EQ(d.item(big).state, ItemState::clean);
  EXPECT_EQ(d.item(small).state, ItemState::clean);
  const std::vector<int> seen = store->seen();
  ASSERT_EQ(seen.size(), 5u);
  for (int nice : seen) EXPECT_GT(nice, writer);
  EXPECT_EQ(::getpriority(PRIO_PROCESS, static_cast<id_t>(::gettid())), writer);
}

TEST(DriveUpload, StoredObjectsNeverHoldThePlaintext) {
  TempDir temp;
  const std::string marker = "plain-marker-7f3a9c-visible-only-before-sealing";
  Bytes data = patternBytes(3 * kMiB + 100);
  for (std::uint64_t at : {std::uint64_t{0}, kMiB - 10, 2 * kMiB + 5, 3 * kMiB + 40}) {
    std::copy(marker.begin(), marker.end(), data.begin() + static_cast<std::ptrdiff_t>(at));
  }
  auto clock = std::make_shared<drive::ManualClock>();
  auto masterKey = drive::MasterKey::generate();
  drive::DriveEnvironment environment;
  environment.clock = clock;
  environment.startWorker = false;
  auto store = std::make_shared<drive::LocalFolderStore>(temp.file("store"));
  auto d = drive::Drive::open(temp.file("drive"), store, masterKey, testOptions(), environment);
  ItemID id = writeFile(*d, "secret.txt", data);
  clock->advance(2s);
  d->runWorkerPass();
  awaitUploads(*d);
  ASSERT_EQ(d->item(id).state, ItemState::clean);
  d->shutdown();

  int scanned = 0;
  for (const auto& entry : std::filesystem::recursive_directory_iterator(temp.file("store"))) {
    if (!entry.is_regular_file()) continue;
    std::ifstream in(entry.path(), std::ios::binary);
    std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    EXPECT_EQ(bytes.find(marker), std::string::npos) << entry.path();
    ++scanned;
  }
  EXPECT_EQ(scanned, 4);
}

TEST(DriveUpload, QuietTimeAndFilesStillOpenForWriting) {
  EngineFixture f;
  auto& d = f.open(testOptions());
  ItemID closed = writeFile(d, "closed", patternBytes(10));
  f.clock->advance(1s);
  d.runWorkerPass();
  awaitUploads(d);
  EXPECT_EQ(d.item(closed).state, ItemState::dirty);
  f.clock->advance(1s);
  d.runWorkerPass();
  awaitUploads(d);
  EXPECT_EQ(d.item(closed).state, ItemState::clean);

  auto open = d.create(Catalog::rootID, "open", drive::ItemType::file, 0644, std::nullopt);
  d.opened(open.id, true);
  d.write(open.id, 0, patternBytes(10));
  f.clock->advance(20s);
  d.runWorkerPass();
  awaitUploads(d);
  EXPECT_EQ(d.item(open.id).state, ItemState::dirty);
  f.clock->advance(10s);
  d.runWorkerPass();
  awaitUploads(d);
  EXPECT_EQ(d.item(open.id).state, ItemState::clean);
}

TEST(DriveUpload, AtMostTwoFilesAtOnceLowestIdsFirst) {
  EngineFixture f;
  auto& d = f.open(testOptions());
  std::vector<ItemID> ids;
  for (int i = 0; i < 3; ++i)
    ids.push_back(writeFile(d, "f" + std::to_string(i), patternBytes(5, i)));
  auto gate = f.store->holdKeys(Op::put, "c/");
  f.clock->advance(2s);
  d.runWorkerPass();
  ASSERT_TRUE(gate->awaitWaiting(2));
  EXPECT_EQ(DriveProbe::activeUploads(d), (std::set<ItemID>{ids[0], ids[1]}));
  d.runWorkerPass();  // no free slot: the third still waits
  EXPECT_EQ(DriveProbe::activeUploads(d).size(), 2u);
  gate->open();
  // The first slot to free takes the third at once, without waiting for the worker's next
  // pass; waiting for no uploads never sees the gap between the two.
  awaitUploads(d);
  for (ItemID id : ids) EXPECT_EQ(d.item(id).state, ItemState::clean);
}

// A copied folder leaves thousands of files waiting, most of them not quiet yet or waiting after
// a failure: a step that looks for the next upload looks at each of them once, when it can be
// ready, not at every step (each upload's end is one).
TEST(DriveUpload, WaitingFilesAreLookedAtWhenTheyCanBeReadyNotAtEveryStep) {
  EngineFixture f;
  auto& d = f.open(testOptions());
  constexpr int kFiles = 400;
  constexpr int kSteps = 30;
  std::vector<ItemID> ids;
  for (int i = 0; i < kFiles; ++i) ids.push_back(writeFile(d, "f" + std::to_string(i), {1}));
  const auto tests = [&] { return DriveProbe::readinessTests(d); };
  for (int step = 0; step < kSteps; ++step) d.runWorkerPass();
  EXPECT_LE(tests(), static_cast<std::uint64_t>(kFiles));
  EXPECT_TRUE(DriveProbe::activeUploads(d).empty());

  // Quiet now, but every put fails: each file fails once and then waits for its retry.
  f.store->failKeys(Op::put, "c/", std::make_exception_ptr(drive::BlobError::http(500, "")));
  f.clock->advance(2s);
  d.runWorkerPass();
  awaitUploads(d);
  ASSERT_EQ(DriveProbe::failures(d).size(), static_cast<std::size_t>(kFiles));
  const std::uint64_t afterFailures = tests();
  for (int step = 0; step < kSteps; ++step) DriveProbe::schedule(d, false);
  EXPECT_LE(tests() - afterFailures, 8u);

  // Their waits over, every file is uploaded.
  f.store->clearFailures();
  f.clock->advance(3s);
  d.runWorkerPass();
  awaitUploads(d);
  for (ItemID id : ids) ASSERT_EQ(d.item(id).state, ItemState::clean) << id;
  EXPECT_TRUE(DriveProbe::dirty(d).empty());
}

// A store whose unsynced puts last only at syncPuts(), which can be held until enough of them
// came in, or made to fail once.
class SyncedPutsStore : public MemoryStore {
 public:
  void putUnsynced(const std::string& key, const Bytes& data) override {
    MemoryStore::put(key, data);
    std::lock_guard<std::mutex> guard(mutex_);
    ++unsynced_;
    changed_.notify_all();
  }
  void syncPuts(const std::vector<std::string>& keys) override {
    std::unique_lock<std::mutex> guard(mutex_);
    if (keys.empty()) return;
    if (syncs_ == 0) {
      changed_.wait_for(guard, 10s, [&] { return unsynced_ >= holdFirstUntil_ && !holding_; });
    }
    if (std::exchange(failNext_, false)) throw drive::DriveError(EIO, "injected sync failure");
    ++syncs_;
    synced_ += static_cast<int>(keys.size());
  }
  void holdFirstSyncUntil(int puts) {
    std::lock_guard<std::mutex> guard(mutex_);
    holdFirstUntil_ = puts;
  }
  // The first sync waits until released (or 10 s).
  void holdFirstSync() {
    std::lock_guard<std::mutex> guard(mutex_);
    holding_ = true;
  }
  void releaseFirstSync() {
    std::lock_guard<std::mutex> guard(mutex_);
    holding_ = false;
    changed_.notify_all();
  }
  bool awaitUnsynced(int puts) {
    std::unique_lock<std::mutex> guard(mutex_);
    return changed_.wait_for(guard, 10s, [&] { return unsynced_ >= puts; });
  }
  void failNextSync() {
    std::lock_guard<std::mutex> guard(mutex_);
    failNext_ = true;
  }
  int syncs() const {
    std::lock_guard<std::mutex> guard(mutex_);
    return syncs_;
  }
  int synced() const {
    std::lock_guard<std::mutex> guard(mutex_);
    return synced_;
  }

 private:
  mutable std::mutex mutex_;
  std::condition_variable changed_;
  int unsynced_ = 0;
  int synced_ = 0;
  int syncs_ = 0;
  int holdFirstUntil_ = 0;
  bool holding_ = false;
  bool failNext_ = false;
};

TEST(DriveUpload, ABurstOfSmallFilesSharesItsSyncsAndNoWorkingCopyGoesBeforeThem) {
  EngineFixture f;
  auto store = std::make_shared<SyncedPutsStore>();
  f.store = store;
  auto& d = f.open(testOptions());
  constexpr int kFiles = 6;
  std::vector<ItemID> ids;
  for (int i = 0; i < kFiles; ++i) {
    ids.push_back(writeFile(d, "f" + std::to_string(i), patternBytes(100 + i, i)));
  }
  // The first finish waits in its sync until every file's piece is put; the others are
  // handed over meanwhile and finish together.
  store->holdFirstSyncUntil(kFiles);
  std::mutex mutex;
  int emptied = 0;
  int emptiedBeforeTheirSync = 0;
  DriveProbe::setFailpoint(d, [&](std::string_view point) {
    if (point != "upload.emptied") return;
    std::lock_guard<std::mutex> guard(mutex);
    if (store->synced() < ++emptied) ++emptiedBeforeTheirSync;
  });
  uploadNow(f);
  DriveProbe::setFailpoint(d, nullptr);
  for (int i = 0; i < kFiles; ++i) {
    const auto record = d.item(ids[i]);
    ASSERT_EQ(record.state, ItemState::clean) << i;
    EXPECT_EQ(storedBytes(store->snapshot(), f.masterKey, record), patternBytes(100 + i, i));
    EXPECT_FALSE(fileExists(f.staging(std::to_string(ids[i])))) << i;
  }
  EXPECT_EQ(emptied, kFiles);
  EXPECT_EQ(emptiedBeforeTheirSync, 0);
  EXPECT_LT(store->syncs(), kFiles);
  // A file of more than one piece keeps its puts durable one by one.
  store->resetCounts();
  const ItemID big = writeFile(d, "big", patternBytes(2 * kMiB + 1, 7));
  const int syncsBefore = store->syncs();
  uploadNow(f);
  ASSERT_EQ(d.item(big).state, ItemState::clean);
  EXPECT_EQ(store->count(Op::put, "c/"), 3u);
  EXPECT_EQ(store->syncs(), syncsBefore);
}

// Finishes handed over wait for their sync and commit with their bytes stored: the status
// names only the uploads under way, a few at most, however many finishes wait.
TEST(DriveUpload, TheStatusNamesOnlyUploadsUnderWayNotHandedOverFinishes) {
  EngineFixture f;
  auto store = std::make_shared<SyncedPutsStore>();
  f.store = store;
  auto& d = f.open(testOptions());
  constexpr int kFiles = 40;
  for (int i = 0; i < kFiles; ++i) writeFile(d, "f" + std::to_string(i), patternBytes(50, i));
  store->holdFirstSync();
  f.clock->advance(2s);
  d.runWorkerPass();
  ASSERT_TRUE(store->awaitUnsynced(kFiles));
  const auto status = d.status();
  EXPECT_EQ(status.pending, kFiles);
  EXPECT_LE(status.uploading.size(), 2u);
  EXPECT_LE(DriveProbe::progress(d).size(), 2u);
  EXPECT_LT(status.encode().size(), 1024u);
  store->releaseFirstSync();
  awaitUploads(d);
  EXPECT_TRUE(DriveProbe::dirty(d).empty());
  EXPECT_TRUE(d.status().uploading.empty());
}

// The list of uploads under way is bounded whatever fills it.
TEST(DriveUpload, TheStatusListsAtMostAFewUploads) {
  EngineFixture f;
  auto& d = f.open(testOptions());
  for (drive::ItemID id = 100; id < 150; ++id) DriveProbe::setProgress(d, id, 10, 1);
  const auto status = d.status();
  ASSERT_EQ(status.uploading.size(), 8u);
  EXPECT_EQ(status.uploading.front().id, 100u);
  EXPECT_EQ(status.uploading.back().id, 107u);
}

TEST(DriveUpload, AFailedSyncOfTheStoreFailsItsFinishesAndTheFilesUploadLater) {
  EngineFixture f;
  auto store = std::make_shared<SyncedPutsStore>();
  f.store = store;
  auto& d = f.open(testOptions());
  const ItemID id = writeFile(d, "doc", patternBytes(300, 3));
  store->failNextSync();
  uploadNow(f);
  EXPECT_EQ(d.item(id).state, ItemState::dirty);
  EXPECT_TRUE(fileExists(f.staging(std::to_string(id))));
  EXPECT_NE(d.status().lastError, std::nullopt);
  f.clock->advance(10min);
  uploadNow(f);
  const auto record = d.item(id);
  ASSERT_EQ(record.state, ItemState::clean);
  EXPECT_EQ(storedBytes(store->snapshot(), f.masterKey, record), patternBytes(300, 3));
  EXPECT_FALSE(fileExists(f.staging(std::to_string(id))));
}

TEST(DriveUpload, FailedUploadResumesFromStoredProgressWithTheSameContent) {
  EngineFixture f;
  auto options = testOptions();
  options.uploadParallelism = 1;  // pieces in order, so the failing put is a known piece
  auto& d = f.open(options);
  auto data = patternBytes(20 * kMiB + 7);
  ItemID id = writeFile(d, "big", data);
  f.store->failNth(Op::put, 13, std::make_exception_ptr(drive::BlobError::http(500, "oops")));
  uploadNow(f);
  auto sessions = DriveProbe::sessions(d);
  ASSERT_EQ(sessions.size(), 1u);
  auto session = sessions.at(id);
  EXPECT_EQ(session.done, 12);
  EXPECT_EQ(f.store->count(Op::put), 13u);
  EXPECT_EQ(d.catalog().uploadSessions().at(0).done, 12);

  // A restart carries the upload on from piece 12 with the same content and key.
  f.close();
  auto& again = f.open(options);
  f.store->resetCounts();
  f.clock->advance(10s);
  again.runWorkerPass();
  awaitUploads(again);
  auto record = again.item(id);
  ASSERT_EQ(record.state, ItemState::clean);
  EXPECT_EQ(*record.contentID, session.contentID);
  EXPECT_EQ(f.store->count(Op::put), 21u - 12u);
  EXPECT_EQ(sha(storedBytes(f.store->snapshot(), f.masterKey, record)), sha(data));
}

// A write after a failed upload keeps size and, within one tick of the file system's clock,
// the modification time: only discarding the session before the write keeps the next upload
// from sealing other bytes under the stored pieces' keys (the store's guard would fail).
TEST(DriveUpload, AWriteAfterAFailedUploadNeverReusesItsContent) {
  EngineFixture f;
  auto options = testOptions();
  options.uploadParallelism = 1;
  auto& d = f.open(options);
  ItemID id = writeFile(d, "doc", patternBytes(3 * kMiB, 1));
  f.store->failNth(Op::put, 2, std::make_exception_ptr(drive::BlobError::http(500, "oops")));
  uploadNow(f);
  auto before = DriveProbe::sessions(d).at(id);
  ASSERT_EQ(before.done, 1);

  auto changed = patternBytes(3 * kMiB, 2);
  d.write(id, 0, Bytes(changed.begin(), changed.begin() + kMiB));
  auto path = f.staging(std::to_string(id));
  timespec times[2] = {{0, UTIME_OMIT}, {before.mtime / 1000000000, before.mtime % 1000000000}};
  ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), times, 0), 0);

  f.clock->advance(300s);
  d.runWorkerPass();
  awaitUploads(d);
  auto record = d.item(id);
  ASSERT_EQ(record.state, ItemState::clean);
  EXPECT_NE(*record.contentID, before.contentID);
  auto expected = patternBytes(3 * kMiB, 1);
  std::copy(changed.begin(), changed.begin() + kMiB, expected.begin());
  EXPECT_EQ(sha(storedBytes(f.store->snapshot(), f.masterKey, record)), sha(expected));
}

TEST(DriveUpload, AWriteDuringTheUploadStopsItQuietlyAndTheNextUsesNewContent) {
  EngineFixture f;
  auto& d = f.open(testOptions());
  ItemID id = writeFile(d, "doc", patternBytes(2 * kMiB, 1));
  auto gate = f.store->holdKeys(Op::put, "c/");
  f.clock->advance(2s);
  d.runWorkerPass();
  ASSERT_TRUE(gate->awaitWaiting(2));
  auto first = DriveProbe::sessions(d).at(id).contentID;
  auto changed = patternBytes(2 * kMiB, 3);
  d.write(id, 0, changed);
  gate->open();
  awaitUploads(d);
  EXPECT_EQ(d.item(id).state, ItemState::dirty);
  EXPECT_TRUE(DriveProbe::retryAfter(d).empty());
  EXPECT_FALSE(DriveProbe::lastError(d));
  EXPECT_TRUE(DriveProbe::progress(d).empty());

  uploadNow(f);
  auto record = d.item(id);
  ASSERT_EQ(record.state, ItemState::clean);
  EXPECT_NE(*record.contentID, first);
  EXPECT_EQ(sha(storedBytes(f.store->snapshot(), f.masterKey, record)), sha(changed));
}

TEST(DriveUpload, ACommitReplacesTheOldContentWhichBecomesGarbage) {
  EngineFixture f;
  auto& d = f.open(testOptions());
  ItemID id = writeFile(d, "doc", patternBytes(100, 1));
  uploadNow(f);
  auto old = d.item(id);
  d.write(id, 0, patternBytes(50, 2));
  uploadNow(f);
  auto now = d.item(id);
  ASSERT_EQ(now.state, ItemState::clean);
  EXPECT_NE(*now.contentID, *old.contentID);
  auto garbage = d.catalog().garbage(INT64_MAX, 10);
  ASSERT_EQ(garbage.size(), 1u);
  EXPECT_EQ(garbage[0].contentID, *old.contentID);
}

TEST(DriveUpload, SealedPiecesGoIntoTheCacheOnlyWhileTheDiskKeepsItsReserve) {
  EngineFixture f;
  auto free = std::make_shared<std::atomic<std::uint64_t>>(100ull << 30);
  drive::DriveOptions options;
  options.freeDiskSpace = [free](const std::string&) { return free->load(); };
  options.freeSpaceLookAge = 0;  // the disk's room changes under the writes
  auto& d = f.open(options);
  ItemID roomy = writeFile(d, "roomy", patternBytes(2 * kMiB, 1));
  uploadNow(f);
  ItemID tight = writeFile(d, "tight", patternBytes(2 * kMiB, 2));
  free->store(options.diskReserve);
  uploadNow(f);
  ASSERT_EQ(d.item(tight).state, ItemState::clean);

  f.store->resetCounts();
  EXPECT_EQ(sha(d.read(roomy, 0, 2 * kMiB)), sha(patternBytes(2 * kMiB, 1)));
  EXPECT_EQ(f.store->count(Op::get), 0u);
  EXPECT_EQ(sha(d.read(tight, 0, 2 * kMiB)), sha(patternBytes(2 * kMiB, 2)));
  EXPECT_EQ(f.store->count(Op::get), 2u);
}

// A store in a folder on the cache's own disk already is a copy on this disk: its chunks are
// neither copied into the ordinary cache when stored nor when read back.
TEST(DriveUpload, AStoreOnTheCachesDiskIsNotCopiedIntoTheCache) {
  TempDir temp;
  auto clock = std::make_shared<drive::ManualClock>();
  drive::DriveEnvironment environment;
  environment.clock = clock;
  environment.startWorker = false;
  auto store = std::make_shared<drive::LocalFolderStore>(temp.file("store"));
  ASSERT_TRUE(store->localDevice());
  auto d = drive::Drive::open(temp.file("drive"), store, drive::MasterKey::generate(),
                              testOptions(), environment);
  const Bytes data = patternBytes(2 * kMiB + 7, 3);
  ItemID id = writeFile(*d, "photo.raw", data);
  clock->advance(2s);
  d->runWorkerPass();
  awaitUploads(*d);
  ASSERT_EQ(d->item(id).state, ItemState::clean);
  EXPECT_EQ(sha(d->read(id, 0, data.size())), sha(data));
  d->shutdown();

  const auto filesUnder = [](const std::filesystem::path& folder) {
    int files = 0;
    if (std::filesystem::exists(folder))
      for (const auto& entry : std::filesystem::recursive_directory_iterator(folder))
        files += entry.is_regular_file() ? 1 : 0;
    return files;
  };
  EXPECT_EQ(filesUnder(temp.file("drive") + "/cache"), 0);
  EXPECT_EQ(filesUnder(temp.file("store")), 3);
}

TEST(DriveUpload, ALocalFileBecomesANewContent) {
  EngineFixture f;
  auto& d = f.open(testOptions());
  const std::uint64_t size = 2 * kMiB + kMiB / 2;  // the last of three pieces is half full
  auto data = patternBytes(size, 4);
  const std::string path = f.temp.file("snapshot.tmp");
  writeText(path, std::string(data.begin(), data.end()));
  auto id = drive::ContentRef::newID();
  auto [contentID, wrapped] = DriveProbe::uploadFile(d, path, size, id);
  EXPECT_EQ(contentID, id);
  drive::ItemRecord record;
  record.contentID = contentID;
  record.wrappedKey = wrapped;
  record.contentSize = size;
  EXPECT_EQ(sha(storedBytes(f.store->snapshot(), f.masterKey, record)), sha(data));
  EXPECT_EQ(f.store->count(Op::put), 3u);

  try {
    DriveProbe::uploadFile(d, f.temp.file("missing.tmp"), 10, drive::ContentRef::newID());
    ADD_FAILURE() << "no error";
  } catch (const drive::DriveError& error) {
    EXPECT_EQ(error, drive::DriveError(ENOENT, "cannot read missing.tmp"));
  }

  f.store->failNth(Op::put, 2, std::make_exception_ptr(drive::BlobError::http(500, "oops")));
  auto failed = drive::ContentRef::newID();
  EXPECT_THROW(DriveProbe::uploadFile(d, path, size, failed), drive::BlobError);
  auto garbage = d.catalog().garbage(INT64_MAX, 10);
  ASSERT_EQ(garbage.size(), 1u);
  EXPECT_EQ(garbage[0].contentID, failed);
}

// ---- Processes killed at points of an upload ---------------------------------------------

struct KilledUpload {
  const char* point;
  // A file of many pieces saves its progress on the way; one of a single piece is finished
  // in a batch with others, its store and catalog synced together.
  bool small = false;
};

// Named by its point, not by its bytes: a test's name stays the same from build to build.
void PrintTo(const KilledUpload& killed, std::ostream* out) {
  *out << killed.point << (killed.small ? " (small)" : "");
}

class DriveUploadKilled : public ::testing::TestWithParam<KilledUpload> {};

drive::DriveEnvironment manualEnvironment() {
  drive::DriveEnvironment environment;
  environment.clock = std::make_shared<drive::ManualClock>();
  environment.startWorker = false;
  return environment;
}

TEST_P(DriveUploadKilled, NothingIsLostAndNoChunkKeyIsRewritten) {
  const std::string point = GetParam().point;
  const bool small = GetParam().small;
  TempDir temp;
  const std::string stateDir = temp.file("drive");
  const std::string storeDir = temp.file("store");
  auto masterKey = drive::MasterKey::generate();
  auto data = patternBytes(small ? 4096 : 20 * kMiB + 5, 9);
  const std::int64_t pieces = small ? 1 : 21;
  auto options = testOptions();
  ItemID id;
  {
    auto d = drive::Drive::open(stateDir, std::make_shared<drive::LocalFolderStore>(storeDir),
                                masterKey, options, manualEnvironment());
    id = writeFile(*d, small ? "small" : "big", data);
    d->shutdown();
  }

  pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    // The helper process: uploads until it is killed at the point.
    auto d = drive::Drive::open(stateDir, std::make_shared<drive::LocalFolderStore>(storeDir),
                                masterKey, options, manualEnvironment());
    killAt(*d, point);
    d->runWorkerPass();
    drainUploads(*d);
    ::_exit(3);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL) << status;

  // What the killed process stored moves into a store whose guard sees every later write.
  auto memory = std::make_shared<MemoryStore>();
  {
    drive::LocalFolderStore stored(storeDir);
    for (const auto& info : stored.list("")) memory->put(info.key, stored.get(info.key));
  }
  memory->resetCounts();
  auto d = drive::Drive::open(stateDir, memory, masterKey, options, manualEnvironment());
  auto sessions = DriveProbe::sessions(*d);
  std::int64_t done = sessions.count(id) ? sessions.at(id).done : 0;
  const bool committed = point == "upload.committed" || point == "upload.emptied";
  if (committed) {
    EXPECT_EQ(d->item(id).state, ItemState::clean);
    EXPECT_TRUE(sessions.empty());
  } else {
    ASSERT_EQ(sessions.size(), 1u);
    if (point == "upload.progress") {
      EXPECT_GE(done, 8);
    } else {
      EXPECT_EQ(done, 0);
    }
  }
  d->runWorkerPass();
  awaitUploads(*d);
  auto record = d->item(id);
  ASSERT_EQ(record.state, ItemState::clean);
  if (!sessions.empty()) {
    EXPECT_EQ(*record.contentID, sessions.at(id).contentID);
  }
  // Pieces below the stored progress are not sent again. The file's own chunks only: the
  // maintenance pass may publish the catalog meanwhile, and a catalog is a content too.
  EXPECT_EQ(memory->count(Op::put, "c/" + drive::hexString(*record.contentID) + "/"),
            committed ? 0u : static_cast<std::size_t>(pieces - done));
  EXPECT_EQ(sha(storedBytes(memory->snapshot(), masterKey, record)), sha(data));
  // A copy emptied for the spares and left by the kill goes; spares only ever hold nothing.
  EXPECT_FALSE(fileExists(stateDir + "/staging/" + std::to_string(id)));
  for (const std::string& name : namesIn(stateDir + "/staging/spare")) {
    EXPECT_EQ(std::filesystem::file_size(stateDir + "/staging/spare/" + name), 0u) << name;
  }
  d->shutdown();
}

INSTANTIATE_TEST_SUITE_P(Points, DriveUploadKilled,
                         ::testing::Values(KilledUpload{"upload.planned"},
                                           KilledUpload{"upload.progress"},
                                           KilledUpload{"upload.emptied"},
                                           KilledUpload{"upload.committed"},
                                           KilledUpload{"upload.planned", true},
                                           KilledUpload{"upload.emptied", true},
                                           KilledUpload{"upload.committed", true}),
                         [](const auto& info) {
                           std::string name = info.param.point;
                           return name.substr(name.find('.') + 1) +
                                  (info.param.small ? "Small" : "");
                         });

}  // namespace
