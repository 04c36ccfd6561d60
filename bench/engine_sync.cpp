// Publishing and following on catalogs of 10,000 and 100,000 items: machine A makes 100
// changes, publishes, and machine B follows and merges them. Measured: publish + follow, and
// the bytes that crossed the store ("moved" counter, put and get together). Both should grow
// with the number of changes, not with the size of the catalog. The setup (filling A's
// catalog, restoring B) is outside the measurement.
#include <benchmark/benchmark.h>

#include <atomic>
#include <map>
#include <memory>
#include <mutex>
#include <string>

#include "DriveCore/catalog/Catalog.h"
#include "DriveCore/common/Errors.h"
#include "DriveCore/engine/Drive.h"
#include "DriveCore/keys/MasterKey.h"
#include "DriveCore/sqlite/SQLiteDB.h"
#include "DriveCore/stores/BlobStore.h"
#include "Scratch.h"

namespace {

using drive::Catalog;

constexpr int kChanges = 100;

// An in-memory store that counts the bytes it is given and hands out.
class CountingStore : public drive::BlobStore {
 public:
  void put(const std::string& key, const drive::Bytes& data) override {
    moved += data.size();
    std::lock_guard<std::mutex> guard(lock_);
    objects_[key] = data;
  }
  drive::Bytes get(const std::string& key) override {
    std::lock_guard<std::mutex> guard(lock_);
    auto found = objects_.find(key);
    if (found == objects_.end()) throw drive::BlobError::notFound(key);
    moved += found->second.size();
    return found->second;
  }
  void remove(const std::string& key) override {
    std::lock_guard<std::mutex> guard(lock_);
    objects_.erase(key);
  }
  std::vector<drive::BlobInfo> list(const std::string& prefix) override {
    std::lock_guard<std::mutex> guard(lock_);
    std::vector<drive::BlobInfo> found;
    for (auto it = objects_.lower_bound(prefix);
         it != objects_.end() && it->first.compare(0, prefix.size(), prefix) == 0; ++it) {
      found.push_back({it->first, it->second.size()});
    }
    return found;
  }
  std::atomic<std::uint64_t> moved{0};

 private:
  std::mutex lock_;
  std::map<std::string, drive::Bytes> objects_;
};

std::shared_ptr<drive::Drive> openEngine(const std::string& dir,
                                         std::shared_ptr<drive::BlobStore> store,
                                         const drive::MasterKey& key, const std::string& name) {
  drive::DriveOptions options;
  options.deviceName = name;
  options.snapshotDelay = 0;
  options.watchNetwork = false;
  drive::DriveEnvironment environment;
  environment.startWorker = false;
  return drive::Drive::open(dir, std::move(store), key, options, environment);
}

void PublishAndFollow(benchmark::State& state) {
  const auto items = static_cast<int>(state.range(0));
  bench::Scratch scratch("brevanto-sync");
  auto store = std::make_shared<CountingStore>();
  auto key = drive::MasterKey::generate();
  auto a = openEngine(scratch.file("a"), store, key, "Mac A");
  auto folder = a->catalog()
                    .insert(Catalog::rootID, "bench", drive::ItemType::directory, 0755,
                            std::nullopt, drive::ItemState::clean)
                    .id;
  for (int i = 0; i < items; ++i) {
    a->catalog().insert(folder, "File " + std::to_string(i) + ".txt", drive::ItemType::file, 0644,
                        std::nullopt, drive::ItemState::clean);
  }
  a->snapshotNow();
  drive::Drive::restoreCatalog(scratch.file("b"), *store, key);
  auto b = openEngine(scratch.file("b"), store, key, "Mac B");
  b->syncNow();
  a->syncNow();

  int round = 0;
  std::uint64_t moved = 0;
  for (auto _ : state) {
    state.PauseTiming();
    for (int i = 0; i < kChanges; ++i) {
      a->catalog().insert(folder, "New " + std::to_string(round) + "-" + std::to_string(i),
                          drive::ItemType::file, 0644, std::nullopt, drive::ItemState::clean);
    }
    ++round;
    std::uint64_t before = store->moved;
    state.ResumeTiming();
    a->snapshotNow();
    b->syncNow();
    moved += store->moved - before;
  }
  state.counters["moved"] =
      benchmark::Counter(static_cast<double>(moved) / static_cast<double>(state.iterations()));
  b->shutdown();
  a->shutdown();
}

// A few rounds only: each adds a change file to the chain.
BENCHMARK(PublishAndFollow)->Arg(10000)->Arg(100000)->Iterations(5)->Unit(benchmark::kMillisecond);

// Fills the catalog of a closed drive with `count` files in one folder, in one transaction
// (through the engine, a million inserts would take longer than everything measured here).
void fillCatalog(const std::string& stateDir, drive::ItemID folder, int count) {
  drive::SQLiteDB db(stateDir + "/catalog.sqlite");
  db.transaction([&] {
    db.run(
        "WITH RECURSIVE n(i) AS (SELECT 0 UNION ALL SELECT i + 1 FROM n WHERE i < ? - 1) "
        "INSERT INTO items (id, parent, name, name_key, type, mode, flags, size, btime, mtime, "
        "ctime, atime, content_id, content_key, content_size, state) "
        "SELECT ? + i, ?, 'File ' || i || '.txt', 'file ' || i || '.txt', 1, 420, 0, 10, "
        "1700000000000000000 + i, 1700000000000000000 + i, 1700000000000000000 + i, "
        "1700000000000000000 + i, randomblob(16), randomblob(60), 10, 0 FROM n",
        {static_cast<std::int64_t>(count), static_cast<std::int64_t>(1) << 50,
         static_cast<std::int64_t>(folder)});
  });
}

// One machine publishes after one change: what each small edit costs the publisher, however
// large the catalog. The change is a new file (its id after every other) or, with "early" 1,
// a rename of the catalog's first file, which the fingerprint meets first. The first, full
// snapshot is outside the measurement.
void PublishOneChange(benchmark::State& state) {
  const auto items = static_cast<int>(state.range(0));
  const bool early = state.range(1) != 0;
  bench::Scratch scratch("brevanto-publish");
  auto store = std::make_shared<CountingStore>();
  auto key = drive::MasterKey::generate();
  const std::string dir = scratch.file("a");
  drive::ItemID folder = 0;
  {
    auto a = openEngine(dir, store, key, "Mac A");
    folder = a->catalog()
                 .insert(Catalog::rootID, "bench", drive::ItemType::directory, 0755, std::nullopt,
                         drive::ItemState::clean)
                 .id;
    a->shutdown();
  }
  fillCatalog(dir, folder, items);
  auto a = openEngine(dir, store, key, "Mac A");
  a->snapshotNow();
  int round = 0;
  const drive::ItemID first = static_cast<drive::ItemID>(1) << 50;  // as fillCatalog numbers
  for (auto _ : state) {
    state.PauseTiming();
    if (early) {
      a->catalog().rename(first, folder, "Renamed " + std::to_string(round++));
    } else {
      a->catalog().insert(folder, "New " + std::to_string(round++), drive::ItemType::file, 0644,
                          std::nullopt, drive::ItemState::clean);
    }
    state.ResumeTiming();
    a->snapshotNow();
  }
  a->shutdown();
}

BENCHMARK(PublishOneChange)
    ->ArgNames({"items", "early"})
    ->ArgsProduct({{10000, 100000, 1000000}, {0, 1}})
    ->Iterations(8)
    ->Unit(benchmark::kMillisecond);

// Another machine follows one change, however large the catalog: A publishes a new file (its
// id after every other) or, with "early" 1, a rename of the catalog's first file; B's sync
// pass that follows it is measured. Filling, the first publication and B's restore are outside.
void FollowOneChange(benchmark::State& state) {
  const auto items = static_cast<int>(state.range(0));
  const bool early = state.range(1) != 0;
  bench::Scratch scratch("brevanto-follow");
  auto store = std::make_shared<CountingStore>();
  auto key = drive::MasterKey::generate();
  const std::string dir = scratch.file("a");
  drive::ItemID folder = 0;
  {
    auto a = openEngine(dir, store, key, "Mac A");
    folder = a->catalog()
                 .insert(Catalog::rootID, "bench", drive::ItemType::directory, 0755, std::nullopt,
                         drive::ItemState::clean)
                 .id;
    a->shutdown();
  }
  fillCatalog(dir, folder, items);
  auto a = openEngine(dir, store, key, "Mac A");
  a->snapshotNow();
  drive::Drive::restoreCatalog(scratch.file("b"), *store, key);
  auto b = openEngine(scratch.file("b"), store, key, "Mac B");
  b->syncNow();
  int round = 0;
  const drive::ItemID first = static_cast<drive::ItemID>(1) << 50;  // as fillCatalog numbers
  for (auto _ : state) {
    state.PauseTiming();
    if (early) {
      a->catalog().rename(first, folder, "Renamed " + std::to_string(round++));
    } else {
      a->catalog().insert(folder, "New " + std::to_string(round++), drive::ItemType::file, 0644,
                          std::nullopt, drive::ItemState::clean);
    }
    a->snapshotNow();
    state.ResumeTiming();
    b->syncNow();
  }
  b->shutdown();
  a->shutdown();
}

BENCHMARK(FollowOneChange)
    ->ArgNames({"items", "early"})
    ->ArgsProduct({{10000, 100000, 500000}, {0, 1}})
    ->Iterations(6)
    ->Unit(benchmark::kMillisecond)
    ->MeasureProcessCPUTime();

}  // namespace

BENCHMARK_MAIN();
