// Change files and the three-way merge for catalogs of 10,000 and 100,000 items with the same
// number of changes on each side. Each configuration runs in a child process of its own, so its
// peak resident size (ru_maxrss) is its own; inside, the heap peak of the merge alone is counted
// (C++ allocations through operator new, SQLite's through sqlite3_memory_highwater).
//
//   bench_catalog_sync [google benchmark flags]
#include <benchmark/benchmark.h>
#include <malloc.h>
#include <sqlite3.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <new>
#include <random>
#include <string>
#include <unordered_set>
#include <vector>

#include "DriveCore/catalog/Catalog.h"
#include "DriveCore/sqlite/SQLiteDB.h"

// ---- Counting the C++ heap
// ------------------------------------------------------------------------

namespace {
// Bytes now held through operator new. Both counters are initialized as constants, so allocations
// made before main are counted correctly.
std::atomic<std::int64_t> heapNow{0};
// The highest value of heapNow since it was last set back, which the merge benchmark does before
// each measured call.
std::atomic<std::int64_t> heapPeak{0};

void* counted(std::size_t size) {
  // operator new must return a valid pointer even for zero bytes, while malloc(0) may return null,
  // so one byte is asked for.
  void* p = std::malloc(size == 0 ? 1 : size);
  if (p == nullptr) throw std::bad_alloc();
  // Adds the size the allocator really gave rather than the one asked for. A plain delete is told
  // no size, and the same query there gives the same number, so the two cancel out.
  std::int64_t now = heapNow += static_cast<std::int64_t>(malloc_usable_size(p));
  std::int64_t peak = heapPeak.load();
  // Raises the peak without a lock. A failed exchange loads the current peak, and the loop ends
  // once that is at least now, so a higher value from another thread is not overwritten.
  while (now > peak && !heapPeak.compare_exchange_weak(peak, now)) {
  }
  return p;
}
void uncounted(void* p) noexcept {
  if (p == nullptr) return;
  // The size must be read before free, after which the pointer may not be used.
  heapNow -= static_cast<std::int64_t>(malloc_usable_size(p));
  std::free(p);
}
}  // namespace

// These replacements belong together: an allocation counted by one form has to be released through
// uncounted, or heapNow would drift.
void* operator new(std::size_t size) { return counted(size); }
void* operator new[](std::size_t size) { return counted(size); }
void operator delete(void* p) noexcept { uncounted(p); }
void operator delete[](void* p) noexcept { uncounted(p); }
void operator delete(void* p, std::size_t) noexcept { uncounted(p); }
void operator delete[](void* p, std::size_t) noexcept { uncounted(p); }

namespace {

using drive::Catalog;
using drive::SQLiteDB;
namespace fs = std::filesystem;

constexpr std::int64_t kFilesPerFolder = 100;
// Each machine gets its own block of 2^40 ids, so new items from the two sides cannot have the
// same id.
constexpr std::int64_t kRange = std::int64_t{1} << 40;
constexpr std::int64_t kMachineA = 1 * kRange;  // ids of the drive as first built
constexpr std::int64_t kRemote = 2 * kRange;    // ids the other machine hands out
constexpr std::int64_t kLocal = 3 * kRange;     // ids this machine hands out

// The first eight bytes are the id, lowest byte first, and the ninth is the version: id 258 gives
// 2, 1, 0 and so on. The versions 1 and 2 of the two sides thus give the same file different
// content ids.
drive::Bytes contentID(std::int64_t id, int version) {
  drive::Bytes bytes(16);
  for (int i = 0; i < 8; ++i) bytes[i] = static_cast<std::uint8_t>(id >> (8 * i));
  bytes[8] = static_cast<std::uint8_t>(version);
  return bytes;
}
const drive::Bytes kWrappedKey(60, 0xAB);

struct Drive {
  std::int64_t folders = 0;
  std::int64_t files = 0;
  // Folders take the ids right after kMachineA and files follow. For 10,000 items there are 100
  // folders, so the first file is kMachineA + 101.
  std::int64_t firstFile() const { return kMachineA + 1 + folders; }
};

// The four times are fixed at 1. Later changes set 5 or 7, so a changed row differs from the base
// in its times as well.
const std::string kInsert =
    "INSERT INTO items (id, parent, name, name_key, type, mode, size, btime, mtime, ctime, atime, "
    "content_id, content_key, content_size) VALUES (?, ?, ?, ?, ?, ?, ?, 1, 1, 1, 1, ?, ?, ?)";

void insertFile(SQLiteDB& db, std::int64_t id, std::int64_t parent, const std::string& name,
                int version) {
  // The name serves as its own key because the names used here are already lower-case ASCII.
  db.run(kInsert,
         {id, parent, name, name, 1, 0644, 4096, contentID(id, version), kWrappedKey, 4096});
}

// A drive of `items` items: folders of kFilesPerFolder files under the root, an extended
// attribute on every 20th file.
Drive build(const std::string& path, std::int64_t items) {
  { Catalog made(path); }
  Drive drive;
  // Folders count as items: 10,000 gives 100 folders and 9,900 files, so 99 files each. There must
  // be at least 100 items, since the number of folders is a divisor below.
  drive.folders = items / kFilesPerFolder;
  drive.files = items - drive.folders;
  SQLiteDB db(path);
  db.exec("BEGIN");
  for (std::int64_t f = 0; f < drive.folders; ++f) {
    std::string name = "folder-" + std::to_string(f);
    db.run(kInsert, {kMachineA + 1 + f, 2, name, name, 2, 0755, 0, nullptr, nullptr, 0});
  }
  for (std::int64_t i = 0; i < drive.files; ++i) {
    std::int64_t id = drive.firstFile() + i;
    // Deals the files out to the folders in turn, so the folders end up equally full to within one
    // file.
    insertFile(db, id, kMachineA + 1 + i % drive.folders, "file-" + std::to_string(i) + ".dat", 0);
    if (i % 20 == 0) {
      db.run("INSERT INTO xattrs VALUES (?, 'com.orvane.tag', x'0102030405060708')", {id});
    }
  }
  db.exec("COMMIT");
  return drive;
}

// `changes` changes made by one machine on distinct files: six in ten content edits, two
// renames, one removal and one new file. The `shared` files are edited first; the other side
// edits them too, so they become conflicts.
void change(const std::string& path, const Drive& drive, std::int64_t changes, unsigned seed,
            std::int64_t newIDs, const std::vector<std::int64_t>& shared, int version) {
  std::mt19937_64 random(seed);
  std::vector<std::int64_t> picked = shared;
  std::unordered_set<std::int64_t> seen(shared.begin(), shared.end());
  // Draws until there are enough distinct files; the set rejects repeats. The number of changes
  // must not exceed the number of files, or this would never end.
  while (static_cast<std::int64_t>(picked.size()) < changes) {
    std::int64_t id = drive.firstFile() +
                      static_cast<std::int64_t>(random() % static_cast<std::uint64_t>(drive.files));
    if (seen.insert(id).second) picked.push_back(id);
  }
  SQLiteDB db(path);
  db.exec("BEGIN");
  for (std::int64_t n = 0; n < changes; ++n) {
    std::int64_t id = picked[n];
    // Shared files are forced to case 0, a content edit, and the rest go by the last digit of n.
    // With 1,000 changes and 50 shared: 620 edits, 190 renames, 95 removals and 95 new files.
    switch (n < static_cast<std::int64_t>(shared.size()) ? 0 : n % 10) {
      case 6:
      case 7:
        // The id makes the name unique within a side, and the seed makes it differ between sides
        // when both rename the same file.
        db.run("UPDATE items SET name = ?, name_key = ?, ctime = 5 WHERE id = ?",
               {"renamed-" + std::to_string(id) + "-" + std::to_string(seed),
                "renamed-" + std::to_string(id) + "-" + std::to_string(seed), id});
        break;
      case 8:
        db.run("DELETE FROM items WHERE id = ?", {id});
        // Attributes are removed with their item, so none are left pointing at a missing id.
        db.run("DELETE FROM xattrs WHERE item = ?", {id});
        break;
      case 9:
        // The file picked for this n is left alone; n just numbers the new item within the
        // machine's own id block.
        insertFile(db, newIDs + n, kMachineA + 1 + n % drive.folders,
                   "new-" + std::to_string(n) + "-" + std::to_string(seed) + ".dat", version);
        break;
      default:
        db.run("UPDATE items SET content_id = ?, mtime = 7, ctime = 7 WHERE id = ?",
               {contentID(id, version), id});
    }
  }
  db.exec("COMMIT");
}

void copyCatalog(const std::string& from, const std::string& to) {
  // The target's side files must go as well, or SQLite could apply an old -wal or -journal to the
  // new copy. Files that do not exist are no error. Only the main file is copied, so the source
  // must have nothing waiting in a WAL.
  for (const char* suffix : {"", "-wal", "-shm", "-journal"}) fs::remove(to + suffix);
  fs::copy_file(from, to);
}

struct Files {
  std::string dir;
  std::string base, local, remote, changes, work;
};

Files prepare(std::int64_t items, std::int64_t changes) {
  char pattern[] = "/tmp/bench-catalog-sync-XXXXXX";
  Files f;
  // mkdtemp writes the final name into the buffer, which is why pattern is an array and not a
  // pointer to a literal.
  f.dir = mkdtemp(pattern);
  f.base = f.dir + "/base.sqlite";
  f.local = f.dir + "/catalog.sqlite";
  f.remote = f.dir + "/remote.tmp";
  f.changes = f.dir + "/changes.tmp";
  f.work = f.dir + "/work.sqlite";
  Drive drive = build(f.base, items);
  // Both sides edit the same 5 % of their edited files: those become conflict copies.
  std::vector<std::int64_t> shared;
  // Every seventh file from the first, so the ids are distinct. For 1,000 changes that is 50
  // files, at offsets 0 to 343.
  for (std::int64_t i = 0; i < changes / 20; ++i) shared.push_back(drive.firstFile() + 7 * i);
  copyCatalog(f.base, f.remote);
  // Both sides start from the same base and differ in seed, id block and version, so just the
  // shared edits are sure to meet.
  change(f.remote, drive, changes, 11, kRemote, shared, 1);
  copyCatalog(f.base, f.local);
  change(f.local, drive, changes, 23, kLocal, shared, 2);
  return f;
}

// The benchmarks run later, from RunSpecifiedBenchmarks, so each lambda keeps its own copy of the
// paths.
void registerFor(std::int64_t items, std::int64_t changes, const Files& f) {
  const std::string suffix =
      "/items:" + std::to_string(items) + "/changes:" + std::to_string(changes);
  benchmark::RegisterBenchmark(("WriteChanges" + suffix).c_str(),
                               [f](benchmark::State& state) {
                                 std::int64_t rows = 0;
                                 for (auto _ : state)
                                   rows = Catalog::writeChanges(f.base, f.remote, f.changes);
                                 state.counters["rows"] = static_cast<double>(rows);
                                 state.counters["file_KiB"] =
                                     static_cast<double>(fs::file_size(f.changes)) / 1024;
                               })
      ->Unit(benchmark::kMillisecond)
      ->Iterations(5);

  benchmark::RegisterBenchmark(("ApplyChanges" + suffix).c_str(),
                               [f](benchmark::State& state) {
                                 // Writes the change file itself, outside the timing, so this
                                 // benchmark also works when a filter leaves out WriteChanges.
                                 Catalog::writeChanges(f.base, f.remote, f.changes);
                                 for (auto _ : state) {
                                   state.PauseTiming();
                                   // Applying alters the target, so each iteration starts from a
                                   // fresh copy of the base.
                                   copyCatalog(f.base, f.work);
                                   state.ResumeTiming();
                                   Catalog::applyChanges(f.changes, f.work);
                                 }
                               })
      ->Unit(benchmark::kMillisecond)
      ->Iterations(5);

  benchmark::RegisterBenchmark(
      ("Merge" + suffix).c_str(),
      [f](benchmark::State& state) {
        drive::MergeResult result;
        std::int64_t heap = 0;
        std::int64_t sqlite = 0;
        for (auto _ : state) {
          state.PauseTiming();
          copyCatalog(f.local, f.work);
          auto catalog = std::make_unique<Catalog>(f.work);
          // Done after the catalog is open, so what it already holds is not counted and the peak
          // shows the growth during the merge.
          heapPeak = heapNow.load();
          std::int64_t heapBefore = heapNow.load();
          sqlite3_int64 sqliteBefore = sqlite3_memory_used();
          // Sets SQLite's high-water mark back to the current use; the call with 0 after the merge
          // reads it without resetting.
          sqlite3_memory_highwater(1);
          state.ResumeTiming();

          result = catalog->merge(f.remote, f.base, std::string("Attic"));

          state.PauseTiming();
          // Keeps the largest growth of the five iterations. The counts of items further down come
          // from the last one.
          heap = std::max(heap, heapPeak.load() - heapBefore);
          sqlite = std::max<std::int64_t>(sqlite, sqlite3_memory_highwater(0) - sqliteBefore);
          // Closes the catalog while the clock is stopped and before the next iteration replaces
          // its file.
          catalog.reset();
          state.ResumeTiming();
        }
        state.counters["added"] = static_cast<double>(result.added);
        state.counters["changed"] = static_cast<double>(result.changed);
        state.counters["removed"] = static_cast<double>(result.removed);
        state.counters["copies"] = static_cast<double>(result.conflictCopies.size());
        state.counters["heap_peak_KiB"] = static_cast<double>(heap) / 1024;
        state.counters["sqlite_peak_KiB"] = static_cast<double>(sqlite) / 1024;
      })
      ->Unit(benchmark::kMillisecond)
      ->Iterations(5);
}

}  // namespace

int main(int argc, char** argv) {
  struct Configuration {
    std::int64_t items;
    std::int64_t changes;
  };
  const Configuration configurations[] = {
      {10'000, 1'000}, {100'000, 1'000}, {10'000, 100}, {100'000, 100}, {100'000, 10'000}};
  std::vector<std::string> peaks;
  for (const Configuration& c : configurations) {
    // Text still in the buffer would be copied into the child by fork and printed twice.
    std::fflush(stdout);
    pid_t child = fork();
    if (child < 0) return 1;
    if (child == 0) {
      // Built in the child, so the parent stays small and one configuration's memory does not show
      // in the next one's peak.
      Files files = prepare(c.items, c.changes);
      registerFor(c.items, c.changes, files);
      benchmark::Initialize(&argc, argv);
      benchmark::RunSpecifiedBenchmarks();
      benchmark::Shutdown();
      fs::remove_all(files.dir);
      std::fflush(stdout);
      // Leaves without running the exit handlers inherited from the parent. _exit does not flush
      // stdio, hence the flush before it.
      _exit(0);
    }
    int status = 0;
    rusage usage{};
    // wait4 gives the usage of this one child, whereas the total for all children would report the
    // largest so far. A child that crashed or returned an error ends the whole run.
    if (wait4(child, &status, 0, &usage) < 0 || !WIFEXITED(status) || WEXITSTATUS(status) != 0) {
      std::fprintf(stderr, "the run for %lld items failed\n", static_cast<long long>(c.items));
      return 1;
    }
    peaks.push_back(std::to_string(c.items) + " items, " + std::to_string(c.changes) +
                    " changes a side: peak resident " + std::to_string(usage.ru_maxrss / 1024) +
                    " MiB (building the catalogs included)");
  }
  // Held back until all children are done, so the summary stands together below their reports.
  for (const std::string& line : peaks) std::printf("%s\n", line.c_str());
  return 0;
}
