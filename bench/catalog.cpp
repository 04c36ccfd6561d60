// Catalog operations beside the same statements on a bare SQLite connection.
//   insert: 100,000 files into one folder, one transaction each
//   lookup: each of them by name
//   list:   a 10,000-item folder, page by page (100 a page)
//   rename: 10,000 items, one transaction each
// The bare runs use the same schema, pragmas, statements and transactions, with name keys
// folded in plain ASCII, so the difference is what the catalog layer adds.
#include <benchmark/benchmark.h>
#include <sqlite3.h>
#include <stdlib.h>

#include <chrono>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "DriveCore/catalog/Catalog.h"
#include "DriveCore/common/Clock.h"
#include "Scratch.h"

namespace {

using drive::Catalog;
using drive::ItemID;


// Names are unique for each i, which the folder needs, and carry the capital F that separates a
// name from its folded key.
std::string nameOf(int i) { return "File " + std::to_string(i) + ".txt"; }
// Must stay the folded form of nameOf: for i = 7 that gives "File 7.txt" and this "file 7.txt".
// The bare lookup binds this value against keys the catalog wrote, so a mismatch would find no
// rows and time misses instead of hits.
std::string keyOf(int i) { return "file " + std::to_string(i) + ".txt"; }


// A bare connection on a catalog file; statements prepared once.
class Bare {
 public:
  // The open flags leave out SQLITE_OPEN_CREATE, so the file and its schema must exist already;
  // the benchmarks have a Catalog make them first. NOMUTEX means one thread at a time may use the
  // connection.
  explicit Bare(const std::string& path) {
    sqlite3_open_v2(path.c_str(), &db_, SQLITE_OPEN_READWRITE | SQLITE_OPEN_NOMUTEX, nullptr);
    // Waits up to five seconds for a lock, which matters where the shared Catalog still holds its
    // own connection to the same file.
    sqlite3_busy_timeout(db_, 5000);
    exec("PRAGMA journal_mode=WAL");
    // Unlike the journal mode, which is kept in the file, this setting belongs to the connection
    // and has to be given on every open. In WAL mode it leaves out the sync at each commit.
    exec("PRAGMA synchronous=NORMAL");
  }
  ~Bare() {
    // Statements go before the connection: sqlite3_close refuses with SQLITE_BUSY while one is
    // left, and the connection would stay open.
    for (auto* s : statements_) sqlite3_finalize(s);
    sqlite3_close(db_);
  }
  void exec(const char* sql) { sqlite3_exec(db_, sql, nullptr, nullptr, nullptr); }
  // The returned statement belongs to this object and is finalized in the destructor, so callers
  // keep the pointer but must not finalize it or use it after the Bare is gone.
  sqlite3_stmt* prepare(const char* sql) {
    sqlite3_stmt* s = nullptr;
    sqlite3_prepare_v2(db_, sql, -1, &s, nullptr);
    statements_.push_back(s);
    return s;
  }
  // Runs a statement to its end and discards any rows. The reset makes it ready to run again, and
  // clearing sets all parameters back to NULL, so callers bind the full set before each run.
  static void done(sqlite3_stmt* s) {
    while (sqlite3_step(s) == SQLITE_ROW) {
    }
    sqlite3_reset(s);
    sqlite3_clear_bindings(s);
  }

 private:
  sqlite3* db_ = nullptr;
  std::vector<sqlite3_stmt*> statements_;
};

// The column order is a contract with readRow, which picks the type to read by index. Adding or
// moving a column here means changing readRow and the other select lists with it.
const char* kSelectByID =
    "SELECT id, parent, name, type, mode, flags, size, btime, mtime, ctime, atime, link_target, "
    "content_id, content_key, content_size, state FROM items WHERE id = ?";
const char* kSelectByName =
    "SELECT id, parent, name, type, mode, flags, size, btime, mtime, ctime, atime, link_target, "
    "content_id, content_key, content_size, state FROM items WHERE parent = ? AND name_key = ?";

// Reads every column as the catalog's row reader does.
void readRow(sqlite3_stmt* s) {
  // Sixteen is the number of columns in the select lists. An index past the last column would give
  // an undefined result.
  for (int c = 0; c < 16; ++c) {
    // Counting from zero, 2 is name and 11 is link_target; 12 and 13 below are content_id and
    // content_key.
    if (c == 2 || c == 11) {
      benchmark::DoNotOptimize(sqlite3_column_text(s, c));
      // Asked for after the text, so the length is that of the UTF-8 form just fetched.
      benchmark::DoNotOptimize(sqlite3_column_bytes(s, c));
    } else if (c == 12 || c == 13) {
      benchmark::DoNotOptimize(sqlite3_column_blob(s, c));
    } else {
      benchmark::DoNotOptimize(sqlite3_column_int64(s, c));
    }
  }
}

// The reading counterpart of Bare::done: same reset and clearing, but the columns of each row are
// fetched, so the cost of decoding them is in the measurement.
void stepRows(sqlite3_stmt* s) {
  while (sqlite3_step(s) == SQLITE_ROW) readRow(s);
  sqlite3_reset(s);
  sqlite3_clear_bindings(s);
}

// Members are destroyed in reverse order, so the catalog closes its file before the folder that
// holds it goes away. Keep folder declared ahead of catalog.
struct Filled {
  bench::Scratch folder;
  std::unique_ptr<Catalog> catalog;
  ItemID parent = 0;
  std::vector<ItemID> ids;
};

// Builds the data for the lookup, list and rename runs through the catalog itself, so both sides
// of a comparison read rows written the same way.
std::unique_ptr<Filled> fill(int count) {
  auto filled = std::make_unique<Filled>();
  filled->catalog = std::make_unique<Catalog>(filled->folder.file("catalog.sqlite"));
  filled->parent = filled->catalog
                       ->insert(Catalog::rootID, "Folder", drive::ItemType::directory, 0755,
                                std::nullopt, drive::ItemState::clean)
                       .id;
  for (int i = 0; i < count; ++i) {
    // Ids are added in loop order, so ids[i] is the item first named nameOf(i).
    filled->ids.push_back(filled->catalog
                              ->insert(filled->parent, nameOf(i), drive::ItemType::file, 0644,
                                       std::nullopt, drive::ItemState::clean)
                              .id);
  }
  return filled;
}

// ---- insert -------------------------------------------------------------------------------

void BM_CatalogInsert(benchmark::State& state) {
  const int count = static_cast<int>(state.range(0));
  for (auto _ : state) {
    // Creating the file, schema and parent folder stays out of the time; the clock runs again just
    // before the first file insert.
    state.PauseTiming();
    bench::Scratch folder;
    Catalog catalog(folder.file("catalog.sqlite"));
    ItemID parent = catalog.insert(Catalog::rootID, "Folder", drive::ItemType::directory, 0755,
                                   std::nullopt, drive::ItemState::clean).id;
    state.ResumeTiming();
    for (int i = 0; i < count; ++i) {
      catalog.insert(parent, nameOf(i), drive::ItemType::file, 0644, std::nullopt,
                     drive::ItemState::clean);
    }
  }
  // The total over all iterations, from which the library derives items per second.
  state.SetItemsProcessed(state.iterations() * count);
}

// What a copy of small files asks of the catalog, with the engine's group commit: a create and
// one write's size and time per file, 1,000 files to a folder.
void BM_CatalogCreateAndWrite(benchmark::State& state) {
  const int count = static_cast<int>(state.range(0));
  for (auto _ : state) {
    state.PauseTiming();
    bench::Scratch folder;
    Catalog catalog(folder.file("catalog.sqlite"));
    // Set before the first insert, so the whole timed loop runs with it.
    catalog.setGroupCommit(std::chrono::milliseconds(10));
    state.ResumeTiming();
    ItemID parent = 0;
    for (int i = 0; i < count; ++i) {
      // True at i = 0, so parent is set before the first file needs it. With 20,000 files this
      // makes folders 0 to 19, and their inserts are part of the timed work.
      if (i % 1000 == 0) {
        parent = catalog.insert(Catalog::rootID, "Folder " + std::to_string(i / 1000),
                                drive::ItemType::directory, 0755, std::nullopt,
                                drive::ItemState::dirty).id;
      }
      drive::ItemRecord made = catalog.insert(parent, nameOf(i), drive::ItemType::file, 0644,
                                              std::nullopt, drive::ItemState::dirty);
      // changeContent takes the record before and after the write, so the new values go into a
      // copy and made stays as it was.
      drive::ItemRecord written = made;
      written.size = 4096;
      written.modifyTime = written.changeTime = made.modifyTime + 1000;
      catalog.changeContent(made, written);
    }
    // Inside the timed region on purpose: with group commit, writes may still be pending after the
    // loop, and their cost belongs to the run.
    catalog.commit();
  }
  state.SetItemsProcessed(state.iterations() * count);
}

void BM_BareInsert(benchmark::State& state) {
  const int count = static_cast<int>(state.range(0));
  for (auto _ : state) {
    state.PauseTiming();
    bench::Scratch folder;
    ItemID parent;
    std::uint64_t next;
    {
      // The catalog creates the schema and the parent folder, then closes at the end of this
      // block, before the bare connection opens the file.
      Catalog catalog(folder.file("catalog.sqlite"));
      parent = catalog.insert(Catalog::rootID, "Folder", drive::ItemType::directory, 0755,
                              std::nullopt, drive::ItemState::clean).id;
      // Ids continue after the parent's. If the parent got id p, the files get p + 1, p + 2 and so
      // on, which cannot clash with the rows already there.
      next = parent + 1;
    }
    Bare bare(folder.file("catalog.sqlite"));
    // IMMEDIATE takes the write lock at the start, so the transaction never has to upgrade from a
    // read lock halfway.
    auto* begin = bare.prepare("BEGIN IMMEDIATE");
    auto* commit = bare.prepare("COMMIT");
    auto* upsert = bare.prepare(
        "INSERT INTO meta (key, value) VALUES ('next_id', ?) ON CONFLICT (key) DO UPDATE SET "
        "value = excluded.value");
    auto* insert = bare.prepare(
        "INSERT INTO items (id, parent, name, name_key, type, mode, size, btime, mtime, ctime, "
        "atime, link_target, state)\nVALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?)");
    auto* touch = bare.prepare("UPDATE items SET mtime = ?, ctime = ? WHERE id = ?");
    auto* select = bare.prepare(kSelectByID);
    auto* selectParent = bare.prepare(kSelectByID);
    state.ResumeTiming();
    for (int i = 0; i < count; ++i) {
      // The parent is read before the transaction begins; the new row is read back inside it, near
      // the end of the loop body.
      sqlite3_bind_int64(selectParent, 1, static_cast<sqlite3_int64>(parent));
      stepRows(selectParent);
      std::int64_t now = drive::currentNanoseconds();
      Bare::done(begin);
      std::uint64_t id = next++;
      // What is stored is the next free id, not the one just used: for id 42 the text is "43". It
      // is bound as a blob of decimal digits.
      std::string nextText = std::to_string(id + 1);
      sqlite3_bind_blob(upsert, 1, nextText.data(), static_cast<int>(nextText.size()), SQLITE_TRANSIENT);
      Bare::done(upsert);
      std::string name = nameOf(i), key = keyOf(i);
      sqlite3_bind_int64(insert, 1, static_cast<sqlite3_int64>(id));
      sqlite3_bind_int64(insert, 2, static_cast<sqlite3_int64>(parent));
      sqlite3_bind_text(insert, 3, name.c_str(), -1, SQLITE_TRANSIENT);
      sqlite3_bind_text(insert, 4, key.c_str(), -1, SQLITE_TRANSIENT);
      // Type 1 with mode 0644 is a plain file, and its size starts at zero.
      sqlite3_bind_int64(insert, 5, 1);
      sqlite3_bind_int64(insert, 6, 0644);
      sqlite3_bind_int64(insert, 7, 0);
      // Parameters 8 to 11 are btime, mtime, ctime and atime, all given the same moment.
      for (int p = 8; p <= 11; ++p) sqlite3_bind_int64(insert, p, now);
      sqlite3_bind_null(insert, 12);
      sqlite3_bind_int64(insert, 13, 0);
      Bare::done(insert);
      // A new entry changes its folder, so the parent's mtime and ctime move in the same
      // transaction as the insert.
      sqlite3_bind_int64(touch, 1, now);
      sqlite3_bind_int64(touch, 2, now);
      sqlite3_bind_int64(touch, 3, static_cast<sqlite3_int64>(parent));
      Bare::done(touch);
      sqlite3_bind_int64(select, 1, static_cast<sqlite3_int64>(id));
      stepRows(select);
      // Commits once per file, after the other statements have been reset. Moving it out of the
      // loop would turn the run into one large transaction and end the comparison with the
      // catalog.
      Bare::done(commit);
    }
  }
  state.SetItemsProcessed(state.iterations() * count);
}

// ---- lookup -------------------------------------------------------------------------------

std::unique_ptr<Filled>& shared100k() {
  // Filled on the first call and kept until the program ends. Both lookup benchmarks call this
  // before their timing loop, so the 100,000 inserts are not measured.
  static std::unique_ptr<Filled> filled = fill(100000);
  return filled;
}

void BM_CatalogLookup(benchmark::State& state) {
  auto& filled = shared100k();
  const int count = static_cast<int>(filled->ids.size());
  for (auto _ : state) {
    for (int i = 0; i < count; ++i) {
      benchmark::DoNotOptimize(filled->catalog->lookup(filled->parent, nameOf(i)));
    }
  }
  state.SetItemsProcessed(state.iterations() * count);
}

void BM_BareLookup(benchmark::State& state) {
  auto& filled = shared100k();
  const int count = static_cast<int>(filled->ids.size());
  // A second connection to a file the catalog still has open. The lookups only read, so the shared
  // data stays the same for whichever run comes next.
  Bare bare(filled->folder.file("catalog.sqlite"));
  auto* lookup = bare.prepare(kSelectByName);
  for (auto _ : state) {
    for (int i = 0; i < count; ++i) {
      std::string key = keyOf(i);
      sqlite3_bind_int64(lookup, 1, static_cast<sqlite3_int64>(filled->parent));
      sqlite3_bind_text(lookup, 2, key.c_str(), -1, SQLITE_TRANSIENT);
      stepRows(lookup);
    }
  }
  state.SetItemsProcessed(state.iterations() * count);
}

// ---- list ---------------------------------------------------------------------------------

std::unique_ptr<Filled>& shared10k() {
  // The list and rename runs share this folder. Renames change names but neither ids, parent nor
  // the number of items, so a listing gives the same count before and after them.
  static std::unique_ptr<Filled> filled = fill(10000);
  return filled;
}

constexpr int kPage = 100;

void BM_CatalogList(benchmark::State& state) {
  auto& filled = shared10k();
  std::int64_t listed = 0;
  for (auto _ : state) {
    // Starts below the first id. The last id of one page is the cursor for the next, so no offset
    // is counted through again.
    ItemID after = 0;
    while (true) {
      auto page = filled->catalog->children(filled->parent, after, kPage);
      listed += static_cast<std::int64_t>(page.size());
      // A short page ends the listing. With 10,000 items and 100 a page there are 100 full pages
      // and then an empty one, so 101 calls; the bare loop stops by the same rule.
      if (page.size() < kPage) break;
      after = page.back().id;
    }
  }
  state.SetItemsProcessed(listed);
}

void BM_BareList(benchmark::State& state) {
  auto& filled = shared10k();
  Bare bare(filled->folder.file("catalog.sqlite"));
  auto* children = bare.prepare(
      "SELECT id, parent, name, type, mode, flags, size, btime, mtime, ctime, atime, link_target, "
      "content_id, content_key, content_size, state FROM items WHERE parent = ? AND id > ? ORDER "
      "BY id LIMIT ?");
  std::int64_t listed = 0;
  for (auto _ : state) {
    std::int64_t after = 0;
    while (true) {
      sqlite3_bind_int64(children, 1, static_cast<sqlite3_int64>(filled->parent));
      sqlite3_bind_int64(children, 2, after);
      sqlite3_bind_int64(children, 3, kPage);
      int rows = 0;
      while (sqlite3_step(children) == SQLITE_ROW) {
        readRow(children);
        // Rows come ordered by id, so the last value left here is the largest on the page and
        // becomes the next lower bound.
        after = sqlite3_column_int64(children, 0);
        ++rows;
      }
      sqlite3_reset(children);
      sqlite3_clear_bindings(children);
      listed += rows;
      if (rows < kPage) break;
    }
  }
  state.SetItemsProcessed(listed);
}

// ---- rename -------------------------------------------------------------------------------

void BM_CatalogRename(benchmark::State& state) {
  auto& filled = shared10k();
  int round = 0;
  for (auto _ : state) {
    // Puts the round into the name, so the second iteration goes from "R1 0" to "R2 0" and is a
    // real change rather than a rename to the same name.
    ++round;
    for (std::size_t i = 0; i < filled->ids.size(); ++i) {
      filled->catalog->rename(filled->ids[i], filled->parent,
                              "R" + std::to_string(round) + " " + std::to_string(i));
    }
  }
  state.SetItemsProcessed(state.iterations() * static_cast<std::int64_t>(filled->ids.size()));
}

void BM_BareRename(benchmark::State& state) {
  auto& filled = shared10k();
  Bare bare(filled->folder.file("catalog.sqlite"));
  auto* begin = bare.prepare("BEGIN IMMEDIATE");
  auto* commit = bare.prepare("COMMIT");
  auto* item = bare.prepare(kSelectByID);
  auto* target = bare.prepare(kSelectByID);
  auto* lookup = bare.prepare(kSelectByName);
  auto* move = bare.prepare(
      "UPDATE items SET parent = ?, name = ?, name_key = ?, ctime = ? WHERE id = ?");
  // Two ids, for the folder an item leaves and the one it enters. Here they are the same folder,
  // so one row is updated.
  auto* touch = bare.prepare("UPDATE items SET mtime = ?, ctime = ? WHERE id IN (?, ?)");
  auto* reread = bare.prepare(kSelectByID);
  const auto parent = static_cast<sqlite3_int64>(filled->parent);
  int round = 0;
  for (auto _ : state) {
    ++round;
    for (std::size_t i = 0; i < filled->ids.size(); ++i) {
      const auto id = static_cast<sqlite3_int64>(filled->ids[i]);
      // The letter B keeps these names apart from the "R" names the catalog's run leaves in the
      // same folder.
      std::string name = "B" + std::to_string(round) + " " + std::to_string(i);
      std::string key = "b" + std::to_string(round) + " " + std::to_string(i);
      // The reads below run inside the transaction too, so nothing can take the new name between
      // the check and the update.
      Bare::done(begin);
      sqlite3_bind_int64(item, 1, id);
      stepRows(item);
      sqlite3_bind_int64(target, 1, parent);
      stepRows(target);
      // Asks whether the new name is taken. It normally finds no row, so the cost is that of the
      // index search.
      sqlite3_bind_int64(lookup, 1, parent);
      sqlite3_bind_text(lookup, 2, key.c_str(), -1, SQLITE_TRANSIENT);
      stepRows(lookup);
      std::int64_t now = drive::currentNanoseconds();
      sqlite3_bind_int64(move, 1, parent);
      sqlite3_bind_text(move, 2, name.c_str(), -1, SQLITE_TRANSIENT);
      sqlite3_bind_text(move, 3, key.c_str(), -1, SQLITE_TRANSIENT);
      sqlite3_bind_int64(move, 4, now);
      sqlite3_bind_int64(move, 5, id);
      Bare::done(move);
      sqlite3_bind_int64(touch, 1, now);
      sqlite3_bind_int64(touch, 2, now);
      sqlite3_bind_int64(touch, 3, parent);
      sqlite3_bind_int64(touch, 4, parent);
      Bare::done(touch);
      sqlite3_bind_int64(reread, 1, id);
      stepRows(reread);
      Bare::done(commit);
    }
  }
  state.SetItemsProcessed(state.iterations() * static_cast<std::int64_t>(filled->ids.size()));
}

// Iteration counts are fixed, so the catalog and bare runs of a pair do the same number of rounds.
// One pass is already 100,000 transactions.
BENCHMARK(BM_CatalogInsert)->Arg(100000)->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_CatalogCreateAndWrite)->Arg(20000)->Iterations(5)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_BareInsert)->Arg(100000)->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_CatalogLookup)->Iterations(3)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_BareLookup)->Iterations(3)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_CatalogList)->Iterations(20)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_BareList)->Iterations(20)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_CatalogRename)->Iterations(2)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_BareRename)->Iterations(2)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
