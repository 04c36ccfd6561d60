// The engine's namespace operations beside the catalog operations each one wraps, on 10,000
// files in one folder:
//   create: each file;  lookup: each by name;  list: the folder, 100 a page (the volume's
//   paging);  rename: each file within the folder;  remove: each file (never uploaded, so
//   deleted at once, as the trash takes only stored files).
// The engine runs without its worker thread, so only the calls themselves are measured.
#include <benchmark/benchmark.h>

#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "DriveCore/catalog/Catalog.h"
#include "DriveCore/common/Errors.h"
#include "DriveCore/engine/Drive.h"
#include "DriveCore/keys/MasterKey.h"
#include "DriveCore/stores/BlobStore.h"
#include "Scratch.h"

namespace {

using drive::Catalog;
using drive::ItemID;
using drive::ItemRecord;
using drive::ItemType;

constexpr int kFiles = 10000;
constexpr std::int64_t kPage = 100;

std::string nameOf(int i) { return "File " + std::to_string(i) + ".txt"; }
std::string renamedOf(int i) { return "Renamed " + std::to_string(i) + ".txt"; }

// The namespace operations never reach the store; it only has to exist.
class NullStore : public drive::BlobStore {
 public:
  void put(const std::string&, const drive::Bytes&) override {}
  drive::Bytes get(const std::string& key) override { throw drive::BlobError::notFound(key); }
  void remove(const std::string&) override {}
  std::vector<drive::BlobInfo> list(const std::string&) override { return {}; }
};

// The catalog on its own.
struct CatalogSide {
  explicit CatalogSide(const bench::Scratch& scratch)
      : catalog(scratch.file("catalog.sqlite")),
        folder(catalog
                   .insert(Catalog::rootID, "bench", ItemType::directory, 0755, std::nullopt,
                           drive::ItemState::clean)
                   .id) {}
  ItemID create(const std::string& name) {
    return catalog.insert(folder, name, ItemType::file, 0644, std::nullopt, drive::ItemState::clean)
        .id;
  }
  bool lookup(const std::string& name) { return catalog.lookup(folder, name).has_value(); }
  std::vector<ItemRecord> children(ItemID after) { return catalog.children(folder, after, kPage); }
  void rename(ItemID id, const std::string& name) { catalog.rename(id, folder, name); }
  void remove(ItemID id) { catalog.remove(id); }

  Catalog catalog;
  ItemID folder;
};

// The engine over the same kind of catalog.
struct EngineSide {
  explicit EngineSide(const bench::Scratch& scratch)
      : drive(open(scratch)),
        folder(
            drive->create(Catalog::rootID, "bench", ItemType::directory, 0755, std::nullopt).id) {}
  ~EngineSide() { drive->shutdown(); }
  static std::shared_ptr<drive::Drive> open(const bench::Scratch& scratch) {
    drive::DriveEnvironment environment;
    environment.startWorker = false;
    return drive::Drive::open(scratch.file("drive"), std::make_shared<NullStore>(),
                              drive::MasterKey::generate(), drive::DriveOptions(), environment);
  }
  ItemID create(const std::string& name) {
    return drive->create(folder, name, ItemType::file, 0644, std::nullopt).id;
  }
  bool lookup(const std::string& name) { return drive->lookup(folder, name).has_value(); }
  std::vector<ItemRecord> children(ItemID after) { return drive->children(folder, after, kPage); }
  void rename(ItemID id, const std::string& name) { drive->rename(id, folder, name, false); }
  void remove(ItemID id) { drive->remove(id, false); }

  std::shared_ptr<drive::Drive> drive;
  ItemID folder;
};

enum class Op { create, lookup, list, rename, remove };

template <class Side>
void run(benchmark::State& state, Op op) {
  std::int64_t done = 0;
  for (auto _ : state) {
    state.PauseTiming();
    bench::Scratch scratch("brevanto-bench-engine");
    auto side = std::make_unique<Side>(scratch);
    std::vector<ItemID> ids;
    if (op != Op::create) {
      for (int i = 0; i < kFiles; ++i) ids.push_back(side->create(nameOf(i)));
    }
    state.ResumeTiming();
    switch (op) {
      case Op::create:
        for (int i = 0; i < kFiles; ++i) benchmark::DoNotOptimize(side->create(nameOf(i)));
        break;
      case Op::lookup:
        for (int i = 0; i < kFiles; ++i) {
          if (!side->lookup(nameOf(i))) state.SkipWithError("a file was not found");
        }
        break;
      case Op::list: {
        std::size_t listed = 0;
        ItemID after = 0;
        for (;;) {
          auto page = side->children(after);
          if (page.empty()) break;
          listed += page.size();
          after = page.back().id;
        }
        if (listed != static_cast<std::size_t>(kFiles)) state.SkipWithError("listing incomplete");
        break;
      }
      case Op::rename:
        for (int i = 0; i < kFiles; ++i) side->rename(ids[i], renamedOf(i));
        break;
      case Op::remove:
        for (ItemID id : ids) side->remove(id);
        break;
    }
    done += kFiles;
    state.PauseTiming();
    side.reset();
    state.ResumeTiming();
  }
  state.SetItemsProcessed(done);
}

void Catalog_(benchmark::State& state, Op op) { run<CatalogSide>(state, op); }
void Engine_(benchmark::State& state, Op op) { run<EngineSide>(state, op); }

// Each operation's catalog run right before its engine run; the median of three runs.
#define SIDE_BY_SIDE(op)                  \
  BENCHMARK_CAPTURE(Catalog_, op, Op::op) \
      ->Iterations(1)                     \
      ->Repetitions(3)                    \
      ->DisplayAggregatesOnly(true)       \
      ->Unit(benchmark::kMillisecond);    \
  BENCHMARK_CAPTURE(Engine_, op, Op::op)  \
      ->Iterations(1)                     \
      ->Repetitions(3)                    \
      ->DisplayAggregatesOnly(true)       \
      ->Unit(benchmark::kMillisecond)

SIDE_BY_SIDE(create);
SIDE_BY_SIDE(lookup);
SIDE_BY_SIDE(list);
SIDE_BY_SIDE(rename);
SIDE_BY_SIDE(remove);

}  // namespace

BENCHMARK_MAIN();
