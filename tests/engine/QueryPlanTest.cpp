// What the engine asks of its catalog at a mount, in its worker's passes and in a status round,
// checked against SQLite's plan over a catalog of 100,000 items: no statement walks the items
// where an index leads to the rows it returns.
#include <gtest/gtest.h>
#include <sqlite3.h>

#include <filesystem>
#include <mutex>
#include <map>
#include <set>
#include <vector>
#include <string>

#include "DriveCore/catalog/Catalog.h"
#include "DriveCore/sqlite/SQLiteDB.h"
#include "support/EngineFixture.h"

using drive::ItemID;
using namespace testing_support;

namespace {

constexpr int kFolders = 100;
constexpr int kFilesPerFolder = 1000;

// Every statement stepped on a connection to the traced catalog, with SQLite's plan for it,
// asked on that connection the first time the statement runs (its temporary tables and the
// databases attached to it are there then).
struct Trace {
  std::mutex mutex;
  std::string catalog;
  std::map<std::string, std::vector<std::string>> plans;
};
Trace trace;

bool isQuery(const std::string& sql) {
  const std::string head = sql.substr(0, sql.find_first_of(" \n"));
  return head == "SELECT" || head == "INSERT" || head == "UPDATE" || head == "DELETE" ||
         head == "WITH" || head == "REPLACE";
}

std::vector<std::string> planOf(sqlite3* db, const std::string& sql) {
  std::vector<std::string> steps;
  sqlite3_stmt* explain = nullptr;
  if (sqlite3_prepare_v2(db, ("EXPLAIN QUERY PLAN " + sql).c_str(), -1, &explain, nullptr) !=
      SQLITE_OK) {
    steps.push_back(std::string("(not explained: ") + sqlite3_errmsg(db) + ")");
    return steps;
  }
  while (sqlite3_step(explain) == SQLITE_ROW) {
    steps.emplace_back(reinterpret_cast<const char*>(sqlite3_column_text(explain, 3)));
  }
  sqlite3_finalize(explain);
  return steps;
}

int onStatement(unsigned kind, void*, void* statement, void* text) {
  if (kind != SQLITE_TRACE_STMT) return 0;
  const char* expanded = static_cast<const char*>(text);
  if (expanded == nullptr || std::string_view(expanded).rfind("--", 0) == 0) return 0;  // trigger
  auto* stmt = static_cast<sqlite3_stmt*>(statement);
  const char* own = sqlite3_sql(stmt);
  const std::string sql = own != nullptr ? own : expanded;
  if (!isQuery(sql)) return 0;  // transactions, pragmas, the schema
  {
    std::lock_guard<std::mutex> guard(trace.mutex);
    if (trace.plans.count(sql)) return 0;
  }
  auto plan = planOf(sqlite3_db_handle(stmt), sql);
  std::lock_guard<std::mutex> guard(trace.mutex);
  trace.plans.emplace(sql, std::move(plan));
  return 0;
}

// Called by SQLite for every connection opened while it is registered.
int traceCatalogConnections(sqlite3* db, const char**, const struct sqlite3_api_routines*) {
  const char* file = sqlite3_db_filename(db, "main");
  std::lock_guard<std::mutex> guard(trace.mutex);
  if (file != nullptr && !trace.catalog.empty() &&
      std::filesystem::path(file) == std::filesystem::path(trace.catalog)) {
    sqlite3_trace_v2(db, SQLITE_TRACE_STMT, onStatement, nullptr);
  }
  return SQLITE_OK;
}

// A drive grown as a person grows one, its rows written in one transaction: folders of files
// with stored content, a few files waiting for their upload (with their working copies), a
// few kept on this computer only, some in the trash, some with attributes.
void growCatalog(const std::string& stateDir, std::uint64_t device) {
  drive::SQLiteDB db(stateDir + "/catalog.sqlite");
  const auto first = static_cast<std::int64_t>((device << 40) + 1000);
  db.transaction([&] {
    db.run(
        "WITH RECURSIVE n(i) AS (SELECT 0 UNION ALL SELECT i + 1 FROM n WHERE i < ? - 1) "
        "INSERT INTO items (id, parent, name, name_key, type, mode, btime, mtime, ctime, atime) "
        "SELECT ? + i, 2, 'd' || i, 'd' || i, 2, 493, 1, 1, 1, 1 FROM n",
        {kFolders, first});
    db.run(
        "WITH RECURSIVE n(i) AS (SELECT 0 UNION ALL SELECT i + 1 FROM n WHERE i < ? - 1) "
        "INSERT INTO items (id, parent, name, name_key, type, mode, size, btime, mtime, ctime, "
        "atime, content_id, content_key, content_size, state) "
        "SELECT ? + ? + i, ? + i / ?, 'f' || i, 'f' || i, 1, 420, 4096, i, i, i, i, "
        "randomblob(16), randomblob(60), 4096, CASE WHEN i % 5000 = 7 THEN 1 "
        "WHEN i % 20000 = 11 THEN 2 ELSE 0 END FROM n",
        {kFolders * kFilesPerFolder, first, kFolders, first, kFilesPerFolder});
    db.run("INSERT INTO trash (item, deleted_at, origin) SELECT id, 5, 'd0' FROM items "
           "WHERE type = 1 AND id % 10007 = 3");
    db.run("INSERT INTO xattrs (item, name, value) SELECT id, 'user.note', x'01' FROM items "
           "WHERE type = 1 AND id % 997 = 1");
    db.run("INSERT INTO garbage (content_id, size, deleted_at) SELECT randomblob(16), 4096, id "
           "FROM items WHERE type = 1 AND id % 10 = 0");
  });
  for (const auto& row : db.query("SELECT id FROM items WHERE state != 0", {},
                                  [](sqlite3_stmt* s) { return drive::SQLiteDB::columnInt(s, 0); })) {
    writeText(stateDir + "/staging/" + std::to_string(row), std::string(4096, 'x'));
  }
}

TEST(QueryPlans, NoStatementOfAMountAPassOrAStatusRoundScansTheItems) {
  EngineFixture f;
  auto& first = f.open();
  const std::uint64_t device = first.catalog().deviceID();
  f.close();
  growCatalog(f.stateDir(), device);

  {
    std::lock_guard<std::mutex> guard(trace.mutex);
    trace.catalog = f.stateDir() + "/catalog.sqlite";
    trace.plans.clear();
  }
  ASSERT_EQ(sqlite3_auto_extension(reinterpret_cast<void (*)()>(traceCatalogConnections)),
            SQLITE_OK);
  auto& d = f.open();
  for (int pass = 0; pass < 3; ++pass) {
    d.runWorkerPass();
    d.status();
    f.clock->advance(std::chrono::seconds(30));
  }
  d.runMaintenance(true);
  d.runWorkerPass();
  d.status();
  f.close();
  sqlite3_cancel_auto_extension(reinterpret_cast<void (*)()>(traceCatalogConnections));

  std::map<std::string, std::vector<std::string>> plans;
  {
    std::lock_guard<std::mutex> guard(trace.mutex);
    plans = trace.plans;
    trace.catalog.clear();
  }
  ASSERT_GT(plans.size(), 10u) << "the trace caught nothing";
  for (const auto& [sql, plan] : plans) {
    for (const std::string& step : plan) {
      EXPECT_EQ(step.find("(not explained"), std::string::npos) << step << "\n  in: " << sql;
      // A walk of the items in an index's order that stops at its limit reads what it returns.
      const bool limitedWalk = step.find("USING INDEX") != std::string::npos &&
                               sql.find("LIMIT") != std::string::npos;
      // The items, and the garbage and the trash that rounds purge a few at a time. (The
      // trash's sum, "SCAN t", is taken again only after the trash changed.)
      for (const char* table : {"SCAN items", "SCAN garbage", "SCAN trash"}) {
        EXPECT_FALSE(step.rfind(table, 0) == 0 && !limitedWalk) << step << "\n  in: " << sql;
      }
    }
  }
}

}  // namespace
