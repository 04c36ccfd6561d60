// The catalog's search and find beside the same statements on a bare SQLite connection, over
// catalogs of 20,000 and 200,000 items: a search of two words, a find by kind and a find by
// time window, each for the first page of results. The gap is what paths, filtering and
// scoring cost. Before the runs, the EXPLAIN QUERY PLAN of each statement is printed.
// CATALOG_BENCH_CACHE_MB=<n> gives both connections the same larger page cache, so that the
// comparison shows the catalog's own work rather than page reads.
#include <benchmark/benchmark.h>
#include <sqlite3.h>
#include <stdlib.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <map>
#include <memory>
#include <random>
#include <stdexcept>
#include <string>
#include <vector>

#include "DriveCore/catalog/CatalogCore.h"
#include "DriveCore/common/NameKey.h"
#include "DriveCore/query/SearchQuery.h"
#include "DriveCore/sqlite/SQLiteDB.h"
#include "Scratch.h"

namespace {

using drive::Catalog;
using Clock = std::chrono::system_clock;

constexpr std::int64_t kPage = 50;
// Times in the items table are nanoseconds since the epoch, so seconds are scaled by this.
constexpr std::int64_t kSecond = 1'000'000'000;
// The catalog's "now": 2026-04-15 12:00 UTC. Items spread over the three years before it.
constexpr std::int64_t kNow = 1'776'254'400 * kSecond;
// The leading 3LL makes the arithmetic 64-bit. The result, about 9.5e16, is well within range.
constexpr std::int64_t kSpan = 3LL * 365 * 24 * 3600 * kSecond;
// Must equal the name buildCatalog gives the trash folder, since the measured calls pass it to the
// catalog.
const std::optional<std::string> kTrash = "Recently Deleted";

// The list holds near matches by design of the patterns used: "%tax%" hits "tax", "taxes" and also
// "syntax", so the search gets rows of different quality to score.
const char* const kWords[] = {
    "invoice",  "report",  "tax",       "holiday",  "budget",  "meeting", "notes",   "draft",
    "contract", "summary", "plan",      "photo",    "family",  "school",  "project", "design",
    "garden",   "kitchen", "rome",      "paris",    "berlin",  "lisbon",  "client",  "review",
    "letter",   "receipt", "bank",      "salary",   "health",  "doctor",  "travel",  "ticket",
    "music",    "concert", "wedding",   "birthday", "archive", "backup",  "scan",    "lease",
    "house",    "car",     "insurance", "pension",  "quarter", "annual",  "sales",   "team",
    "recipe",   "diary",   "slides",    "proposal", "minutes", "agenda",  "budgets", "forecast",
    "syntax",   "taxes",   "export",    "import",   "memo",    "policy",  "manual",  "guide"};
const char* const kExtensions[] = {
    "pdf", "docx", "txt", "md",  "jpg",   "jpeg", "png",  "heic", "mov",   "mp4",     "mp3", "xlsx",
    "csv", "pptx", "zip", "key", "swift", "py",   "json", "html", "pages", "numbers", "rtf", "gif"};


// One folder for all catalogs of the process; it is static because the connections opened on its
// files are kept as long.
bench::Scratch& scratch() {
  static bench::Scratch folder;
  return folder;
}

// Fills a new catalog with `count` items: folders two to four deep, a trash folder with
// dated batches, files with names of two words, a number and an extension.
std::string buildCatalog(int count) {
  std::string path = scratch().path() + "/catalog-" + std::to_string(count) + ".sqlite";
  { Catalog create(path); }
  // Opened after the Catalog above has created the schema and closed. Rows are then written
  // directly, which skips the catalog's work per item.
  drive::SQLiteDB db(path);
  // One transaction for the whole fill; a commit for each of up to 200,000 rows would make the
  // setup very slow.
  db.exec("BEGIN");
  // A fixed seed gives the same sequence on each run, so results can be compared between runs.
  // Changing the order or number of random draws changes the whole catalog.
  std::mt19937_64 random(20260415);
  // Gives an index from 0 to n - 1, so n must not be zero.
  auto pick = [&](std::size_t n) { return static_cast<std::size_t>(random() % n); };
  std::int64_t nextID = (std::int64_t{1} << 40) + 1;
  const std::string insert =
      "INSERT INTO items (id, parent, name, name_key, type, mode, size, btime, mtime, ctime, "
      "atime, content_id, content_key, content_size, state) VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?, "
      "?, ?, ?, ?, ?)";
  // Writes one row and returns its id, which callers use as the parent of later items. The random
  // values are drawn here, so each call advances the shared generator.
  auto add = [&](std::int64_t parent, const std::string& name, bool folder) {
    std::int64_t id = nextID++;
    std::int64_t mtime = kNow - static_cast<std::int64_t>(random() % kSpan);
    // Up to 30 days before the modification time, so an item is never created after it was
    // changed.
    std::int64_t btime = mtime - static_cast<std::int64_t>(random() % (30 * 24 * 3600 * kSecond));
    std::int64_t size = folder ? 0 : static_cast<std::int64_t>(random() % 50'000'000);
    // Folders have state 0. About one file in a hundred gets state 2, about one in fifty of the
    // rest state 1, and the others state 0.
    int state = folder ? 0 : (pick(100) == 0 ? 2 : (pick(50) == 0 ? 1 : 0));
    drive::Bytes contentID(16), key(40);
    for (auto& byte : contentID) byte = static_cast<std::uint8_t>(random());
    for (auto& byte : key) byte = static_cast<std::uint8_t>(random());
    // Folders and files in state 2 have no content id or key, so both columns are NULL. The one
    // mtime value fills mtime, ctime and atime.
    db.run(insert,
           {id, parent, name, drive::nameKey(name), folder ? 2 : 1, folder ? 0755 : 0644, size,
            btime, mtime, mtime, mtime,
            folder || state == 2 ? drive::SQLValue(nullptr) : drive::SQLValue(contentID),
            folder || state == 2 ? drive::SQLValue(nullptr) : drive::SQLValue(key), size, state});
    return id;
  };
  auto word = [&] { return std::string(kWords[pick(std::size(kWords))]); };

  // The folders files may be put in. The trash folder itself is left out, but its batches are in,
  // so some files lie in the trash.
  std::vector<std::int64_t> folders;
  std::int64_t trash = add(Catalog::rootID, "Recently Deleted", true);
  for (int batch = 0; batch < 20; ++batch) {
    // Batch 13 becomes "2026-02-13 10.00.03": month 1 + 13 % 4, day 1 followed by 13 % 10. The two
    // cycles of 4 and 10 meet again only after 20 batches, so the names are unique.
    folders.push_back(add(trash,
                          "2026-0" + std::to_string(1 + batch % 4) + "-1" +
                              std::to_string(batch % 10) + " 10.00.0" + std::to_string(batch % 10),
                          true));
  }
  // Not added to folders, so it stays empty.
  add(Catalog::rootID, ".cache", true);
  // One folder for every 40 items, and at least 40: 500 for 20,000 items and 5,000 for 200,000.
  // The 20 trash batches count towards it.
  const int folderCount = std::max(40, count / 40);
  std::vector<std::int64_t> level{Catalog::rootID};
  while (static_cast<int>(folders.size()) < folderCount) {
    std::int64_t parent = level[pick(level.size())];
    // The running number keeps folder names unique even when the same word is drawn twice under
    // one parent.
    std::int64_t made = add(parent, word() + " " + std::to_string(folders.size()), true);
    folders.push_back(made);
    // The first 400 entries can all become parents; after that about one new folder in four can.
    // This limits how deep the tree grows while leaving many folders without subfolders.
    if (level.size() < 400 || pick(4) == 0) level.push_back(made);
  }
  // Starts after the folders plus two, for the trash and .cache, so the items added come to
  // exactly count: with 500 folders, 19,498 files follow.
  for (int i = static_cast<int>(folders.size()) + 2; i < count; ++i) {
    std::string name = word() + " " + word() + " " + std::to_string(pick(1000)) + "." +
                       kExtensions[pick(std::size(kExtensions))];
    add(folders[pick(folders.size())], name, false);
  }
  db.exec("COMMIT");
  return path;
}

struct Fixture {
  std::unique_ptr<Catalog> catalog;
  sqlite3* bare = nullptr;
};

// Builds the catalog of a size on first use and keeps it. References to map elements stay valid
// when another size is added, so callers can hold on to the result.
Fixture& fixture(int count) {
  static std::map<int, Fixture> fixtures;
  auto found = fixtures.find(count);
  if (found != fixtures.end()) return found->second;
  std::string path = buildCatalog(count);
  Fixture made;
  made.catalog = std::make_unique<Catalog>(path, Catalog::Mode::readOnly);
  if (sqlite3_open_v2(path.c_str(), &made.bare, SQLITE_OPEN_READONLY | SQLITE_OPEN_NOMUTEX,
                      nullptr) != SQLITE_OK) {
    throw std::runtime_error("cannot open the bare connection");
  }
  // With CATALOG_BENCH_CACHE_MB set, both connections get a page cache of that size (the
  // same for both), so that a run measures work rather than page reads.
  if (const char* megabytes = getenv("CATALOG_BENCH_CACHE_MB")) {
    // A negative cache_size is in KiB rather than pages, hence the factor 1024: a setting of 64
    // gives -65536.
    std::string pragma = "PRAGMA cache_size=-" + std::to_string(std::atoi(megabytes) * 1024);
    sqlite3_exec(made.bare, pragma.c_str(), nullptr, nullptr, nullptr);
    auto& core = drive::detail::coreOf(*made.catalog);
    auto held = core.hold();
    core.db(held).exec(pragma);
  }
  return fixtures.emplace(count, std::move(made)).first->second;
}

// The three calls measured.
std::vector<Catalog::Hit> runSearch(Catalog& catalog) {
  return catalog.search("tax report", kPage, kTrash);
}

// Filters are parsed once: the measured call is find().
const Catalog::Filter& kindFilter() {
  // The time is the fixed kNow, not the real clock, so a query gives the same filter on any day.
  static const Catalog::Filter filter =
      drive::SearchQuery::parse("documents", Clock::time_point(std::chrono::nanoseconds(kNow)),
                                drive::Calendar{})
          .filter();
  return filter;
}
std::vector<Catalog::Hit> runFindKind(Catalog& catalog) {
  return catalog.find(kindFilter(), kPage, kTrash);
}

// With a word the rows are scored, so every row the statement gives is read and walked.
const Catalog::Filter& kindWordFilter() {
  static const Catalog::Filter filter =
      drive::SearchQuery::parse("tax documents", Clock::time_point(std::chrono::nanoseconds(kNow)),
                                drive::Calendar{})
          .filter();
  return filter;
}
std::vector<Catalog::Hit> runFindKindWord(Catalog& catalog) {
  return catalog.find(kindWordFilter(), kPage, kTrash);
}

const Catalog::Filter& windowFilter() {
  // The phrase has to give both an after and a before bound, since windowValues reads both.
  static const Catalog::Filter filter =
      drive::SearchQuery::parse("last month", Clock::time_point(std::chrono::nanoseconds(kNow)),
                                drive::Calendar{})
          .filter();
  return filter;
}
std::vector<Catalog::Hit> runFindWindow(Catalog& catalog) {
  return catalog.find(windowFilter(), kPage, kTrash);
}

// The first statement a call prepares and steps, as text: the catalog's query, before any
// path lookups.
std::string firstStatement(Catalog& catalog, std::vector<Catalog::Hit> (*call)(Catalog&)) {
  std::string captured;
  sqlite3* handle = nullptr;
  {
    auto& core = drive::detail::coreOf(catalog);
    auto held = core.hold();
    // The hold ends with this block, before the catalog is called below; just the raw handle is
    // kept.
    handle = core.db(held).handle();
  }
  sqlite3_trace_v2(
      handle, SQLITE_TRACE_STMT,
      [](unsigned, void* context, void* statement, void*) {
        auto* text = static_cast<std::string*>(context);
        // Later statements find the string filled and are ignored. sqlite3_sql gives the text with
        // its question marks rather than bound values, so it can be prepared again on the bare
        // connection.
        if (text->empty()) *text = sqlite3_sql(static_cast<sqlite3_stmt*>(statement));
        return 0;
      },
      &captured);
  call(catalog);
  // Turned off before returning, since the trace holds the address of a local variable and later
  // statements would write through it.
  sqlite3_trace_v2(handle, 0, nullptr, nullptr);
  return captured;
}

// The optional must hold a value. The result has the unit and epoch of the time columns, so it can
// be bound directly.
std::int64_t nanos(std::optional<Clock::time_point> time) {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(time->time_since_epoch()).count();
}

// The values the catalog binds, in order, for each call.
std::vector<drive::SQLValue> searchValues() {
  // In order: a pattern for each word, a prefix pattern for the whole phrase, and a row limit of 3
  // * 50 = 150. If the catalog changes what it binds, this list must follow.
  return {"%tax%", "%report%", "tax report%", kPage * 3};
}
std::vector<drive::SQLValue> kindValues() {
  std::vector<drive::SQLValue> values;
  // One pattern per extension, such as "%.pdf", in the filter's own order, with the row limit
  // after them.
  for (const auto& extension : kindFilter().extensions) values.emplace_back("%." + extension);
  values.emplace_back(4000);
  return values;
}
std::vector<drive::SQLValue> windowValues() {
  const auto& filter = windowFilter();
  // The window is given twice because the statement takes two pairs of bounds before its limit.
  return {nanos(filter.after), nanos(filter.before), nanos(filter.after), nanos(filter.before),
          4000};
}

// Ties a catalog call to the values for its statement. The position in kMeasured is the number
// passed around as which, so the order must match the benchmarks' 0, 1 and 2.
struct Measured {
  const char* name;
  std::vector<Catalog::Hit> (*call)(Catalog&);
  std::vector<drive::SQLValue> (*values)();
};
const Measured kMeasured[] = {{"search of two words", runSearch, searchValues},
                              {"find by kind", runFindKind, kindValues},
                              {"find by time window", runFindWindow, windowValues}};

struct Prepared {
  sqlite3_stmt* statement = nullptr;
  std::vector<drive::SQLValue> values;
};

// Takes the SQL from the catalog as it runs, so the bare side follows changes in the statement
// without a copy of it here. One prepared statement is kept for each pair of size and call.
Prepared& prepared(int count, int which) {
  static std::map<std::pair<int, int>, Prepared> statements;
  auto key = std::make_pair(count, which);
  auto found = statements.find(key);
  if (found != statements.end()) return found->second;
  Fixture& f = fixture(count);
  std::string sql = firstStatement(*f.catalog, kMeasured[which].call);
  Prepared made;
  if (sqlite3_prepare_v2(f.bare, sql.c_str(), -1, &made.statement, nullptr) != SQLITE_OK) {
    throw std::runtime_error(sqlite3_errmsg(f.bare));
  }
  made.values = kMeasured[which].values();
  // Stops the run when the catalog's statement has gained or lost parameters. It compares the
  // number alone; a change in their order or meaning would pass unnoticed.
  if (sqlite3_bind_parameter_count(made.statement) != static_cast<int>(made.values.size())) {
    throw std::runtime_error("the bare statement's parameters do not match");
  }
  return statements.emplace(key, std::move(made)).first->second;
}

// SQLite numbers parameters from 1. Integers and text are bound and other kinds skipped, while the
// index still moves on. Text is copied, so the values need not outlive the call.
void bind(sqlite3_stmt* statement, const std::vector<drive::SQLValue>& values) {
  int index = 1;
  for (const auto& value : values) {
    if (auto* number = std::get_if<std::int64_t>(&value.storage())) {
      sqlite3_bind_int64(statement, index, *number);
    } else if (auto* text = std::get_if<std::string>(&value.storage())) {
      sqlite3_bind_text(statement, index, text->c_str(), -1, SQLITE_TRANSIENT);
    }
    ++index;
  }
}

void MeasureCatalog(benchmark::State& state, int which) {
  // Fetched before the loop, so building a catalog is never part of the time.
  Fixture& f = fixture(static_cast<int>(state.range(0)));
  std::size_t hits = 0;
  for (auto _ : state) {
    auto result = kMeasured[which].call(*f.catalog);
    hits = result.size();
    benchmark::DoNotOptimize(result);
  }
  state.counters["hits"] = static_cast<double>(hits);
}

void MeasureBare(benchmark::State& state, int which) {
  Prepared& p = prepared(static_cast<int>(state.range(0)), which);
  std::int64_t rows = 0;
  for (auto _ : state) {
    // Binding is timed with the rest. It works because the statement was reset at the end of the
    // previous iteration; SQLite refuses to bind one that is still running.
    bind(p.statement, p.values);
    rows = 0;
    while (sqlite3_step(p.statement) == SQLITE_ROW) {
      // Reads just the first column, so the time is mostly SQLite's own work to produce the rows.
      benchmark::DoNotOptimize(sqlite3_column_int64(p.statement, 0));
      ++rows;
    }
    sqlite3_reset(p.statement);
  }
  // The rows the statement gave, to set beside the catalog's hits: a call may read many more rows
  // than it returns.
  state.counters["rows"] = static_cast<double>(rows);
}

void BM_Search(benchmark::State& state) { MeasureCatalog(state, 0); }
void BM_SearchBare(benchmark::State& state) { MeasureBare(state, 0); }
void BM_FindKind(benchmark::State& state) { MeasureCatalog(state, 1); }
void BM_FindKindBare(benchmark::State& state) { MeasureBare(state, 1); }
void BM_FindWindow(benchmark::State& state) { MeasureCatalog(state, 2); }
// Its statement is the one of the find by kind: a word does not change the statement when
// the filter has a kind, only the scoring of its rows.
void BM_FindKindWord(benchmark::State& state) {
  // Has no bare partner of its own; its time is to be read against the bare find by kind.
  Fixture& f = fixture(static_cast<int>(state.range(0)));
  std::size_t hits = 0;
  for (auto _ : state) {
    auto result = runFindKindWord(*f.catalog);
    hits = result.size();
    benchmark::DoNotOptimize(result);
  }
  state.counters["hits"] = static_cast<double>(hits);
}
void BM_FindWindowBare(benchmark::State& state) { MeasureBare(state, 2); }

// Written to follow an arrow, so it continues the registration. Each benchmark runs at both sizes,
// and state.range(0) selects the fixture.
#define SIZES Arg(20'000)->Arg(200'000)->Unit(benchmark::kMillisecond)
BENCHMARK(BM_Search)->SIZES;
BENCHMARK(BM_SearchBare)->SIZES;
BENCHMARK(BM_FindKind)->SIZES;
BENCHMARK(BM_FindKindBare)->SIZES;
BENCHMARK(BM_FindKindWord)->SIZES;
BENCHMARK(BM_FindWindow)->SIZES;
BENCHMARK(BM_FindWindowBare)->SIZES;

// Runs ahead of the benchmarks and, as a side effect, builds both catalogs, so the first benchmark
// does not have to.
void printPlans() {
  for (int count : {20'000, 200'000}) {
    for (int which = 0; which < 3; ++which) {
      Fixture& f = fixture(count);
      std::string sql = firstStatement(*f.catalog, kMeasured[which].call);
      std::printf("== %s, %d items\n%s\n-- EXPLAIN QUERY PLAN\n", kMeasured[which].name, count,
                  sql.c_str());
      sqlite3_stmt* plan = nullptr;
      std::string explain = "EXPLAIN QUERY PLAN " + sql;
      // If the plan cannot be prepared, the statement printed above is left without one and the
      // loop moves on.
      if (sqlite3_prepare_v2(f.bare, explain.c_str(), -1, &plan, nullptr) != SQLITE_OK) continue;
      bind(plan, kMeasured[which].values());
      while (sqlite3_step(plan) == SQLITE_ROW) {
        // Column 3 holds the readable description of a plan step; the columns before it are
        // numbers.
        std::printf("   %s\n", reinterpret_cast<const char*>(sqlite3_column_text(plan, 3)));
      }
      sqlite3_finalize(plan);
    }
  }
  Fixture& f = fixture(20'000);
  // Checks the assumption that lets the two kinds of find share one bare benchmark. A "NO" means
  // that comparison no longer holds.
  std::printf("find by kind with a word runs the find by kind's statement: %s\n",
              firstStatement(*f.catalog, runFindKindWord) == firstStatement(*f.catalog, runFindKind)
                  ? "yes"
                  : "NO");
  std::fflush(stdout);
}

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  // Initialize has taken out the flags it knows, so what is left is a mistake. Stopping here comes
  // before the costly building of catalogs.
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  printPlans();
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
