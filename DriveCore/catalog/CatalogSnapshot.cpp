// Snapshots of the live catalog, copies cleaned for comparing, the catalog fingerprint and
// change files: how a catalog travels between the machines of one drive.
#include <openssl/evp.h>
#include <sqlite3.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <stdexcept>
#include <unordered_map>
#include <unordered_set>

#include "DriveCore/catalog/CatalogCore.h"
#include "DriveCore/catalog/CatalogInternal.h"
#include "DriveCore/catalog/CatalogSyncInternal.h"
#include "DriveCore/common/Sha256.h"
#include "DriveCore/sqlite/SQLiteDB.h"

namespace drive::detail {

namespace {

// Bounds the orphan removal, so a chain deeper than this is only removed down to this depth.
constexpr int kMaxOrphanPasses = 4096;

// The tables that travel between machines. Change files are applied and fingerprints hashed
// table by table in this order; meta, uploads and garbage never leave their machine.
struct SyncedTable {
  const char* name;
  const char* columns;   // every column, in change files and fingerprints
  const char* key;       // the primary key: what a removal records
  const char* compared;  // what makes two machines' copies differ
};

constexpr SyncedTable kSyncedTables[] = {
    {"items",
     "id, parent, name, name_key, type, mode, flags, size, btime, mtime, ctime, atime, "
     "link_target, content_id, content_key, content_size, state",
     "id",
     // A folder's mtime, ctime, atime, name keys, wrapped keys and states are this machine's own.
     "id, parent, name, type, mode, flags, size, btime, CASE WHEN type = 2 THEN 0 ELSE mtime END, "
     "link_target, content_id, content_size"},
    {"xattrs", "item, name, value", "item, name", "item, name, value"},
    {"trash", "item, deleted_at, origin", "item", "item, deleted_at, origin"},
    {"streams", "content_id, chunks", "content_id", "content_id, chunks"},
    {"patches", "content_id, chunk, patch_id, wrapped_key, size", "content_id, chunk",
     "content_id, chunk, patch_id, wrapped_key, size"},
};

// Removes a file that is about to be written anew; a missing file is what we want anyway.
void unlinkQuietly(const std::string& path) { ::unlink(path.c_str()); }

// The file and the companions SQLite keeps beside it. A stale journal or log left beside a
// freshly written file would be rolled into it on its next opening.
void removeDatabaseFiles(const std::string& path) {
  for (const char* suffix : {"", "-wal", "-shm", "-journal"}) unlinkQuietly(path + suffix);
}

// Rows that only make sense on the machine that wrote them: never-uploaded items, dirty files
// that never had content, and local changes not yet uploaded (they fall back to the stored
// content). What hung below a removed row goes too.
void cleanForOtherMachines(SQLiteDB& db) {
  db.run("DELETE FROM items WHERE state = 2");
  db.run("DELETE FROM items WHERE state = 1 AND type = 1 AND content_id IS NULL");
  db.run("UPDATE items SET size = content_size, state = 0 WHERE state = 1");
  CatalogCore::removeOrphans(db, "main");
}

// Schema names are composed into SQL, so only plain identifiers pass.
void requireSchemaName(const std::string& schema) {
  bool plain = !schema.empty() && !(schema.front() >= '0' && schema.front() <= '9');
  for (char c : schema) {
    plain = plain && ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                      c == '_');
  }
  if (!plain) throw SQLiteError(SQLITE_MISUSE, "not a schema name");
}

std::int64_t singleInt(SQLiteDB& db, const std::string& sql) {
  auto rows = db.query(sql, {}, [](sqlite3_stmt* s) { return SQLiteDB::columnInt(s, 0); });
  return rows.empty() ? 0 : rows.front();
}

// One integer of a statement run directly, not cached: it names a file attached for one call.
std::int64_t directInt(SQLiteDB& db, const char* sql) {
  sqlite3_stmt* raw = nullptr;
  int result = sqlite3_prepare_v2(db.handle(), sql, -1, &raw, nullptr);
  std::unique_ptr<sqlite3_stmt, int (*)(sqlite3_stmt*)> statement(raw, sqlite3_finalize);
  if (result != SQLITE_OK) throw db.error(result);
  result = sqlite3_step(raw);
  if (result == SQLITE_ROW) return sqlite3_column_int64(raw, 0);
  if (result == SQLITE_DONE) return 0;
  throw db.error(result);
}

// SQLite reads a file cut short inside its last page as if the missing bytes were zeros, so
// such a change file would apply garbage or lose rows without an error. A file SQLite wrote is
// always a whole number of pages.
void requireWholeChangeFile(SQLiteDB& db) {
  const char* file = sqlite3_db_filename(db.handle(), "changes");
  if (file == nullptr || *file == '\0') return;  // in memory: nothing can be cut short
  struct stat info {};
  if (::stat(file, &info) != 0) {
    throw SQLiteError(SQLITE_CANTOPEN, "the change file cannot be read");
  }
  std::int64_t pageSize = directInt(db, "PRAGMA changes.page_size");
  std::int64_t pageCount = directInt(db, "PRAGMA changes.page_count");
  if (pageSize <= 0 || static_cast<std::int64_t>(info.st_size) != pageSize * pageCount) {
    throw SQLiteError(SQLITE_CORRUPT, "the change file is cut short");
  }
}

// The notes of changed rows: temporary tables and triggers of the live connection. Each note
// carries the clock's value when it was taken; taking a mark moves the clock on, so notes
// taken after a mark come after it. A row is deleted before it is noted again, so that no
// conflict clause of the statement that fired the trigger can keep an older note.
const char* const kNoting = R"SQL(
CREATE TEMP TABLE noted_clock (n INTEGER NOT NULL);
INSERT INTO temp.noted_clock VALUES (1);
CREATE TEMP TABLE noted_items (id INTEGER PRIMARY KEY, seq INTEGER NOT NULL);
CREATE TEMP TABLE noted_contents (content_id BLOB PRIMARY KEY, seq INTEGER NOT NULL);
)SQL";

// The function the triggers call to count a change; registered on the live connection only.
constexpr const char* kCountChange = "drive_count_change";

// An update of an item that another machine can see: a folder's times, any item's ctime and
// atime are this machine's own (as in what a comparison compares), and local-only items never
// travel. A parent touched by a local-only file's creation is no change for the others.
const char* const kVisibleUpdate =
    " WHEN (OLD.state != 2 OR NEW.state != 2) AND (OLD.state IS NOT NEW.state OR "
    "OLD.parent IS NOT NEW.parent OR OLD.name IS NOT NEW.name OR OLD.type IS NOT NEW.type OR "
    "OLD.mode IS NOT NEW.mode OR OLD.flags IS NOT NEW.flags OR OLD.size IS NOT NEW.size OR "
    "OLD.btime IS NOT NEW.btime OR (NEW.type != 2 AND OLD.mtime IS NOT NEW.mtime) OR "
    "OLD.link_target IS NOT NEW.link_target OR OLD.content_id IS NOT NEW.content_id OR "
    "OLD.content_key IS NOT NEW.content_key OR OLD.content_size IS NOT NEW.content_size)";

// " WHEN" a row of the table differs in a column another machine compares.
std::string differs(const char* table) {
  for (const SyncedTable& synced : kSyncedTables) {
    if (std::strcmp(synced.name, table) != 0) continue;
    std::string when;
    std::string_view columns = synced.compared;
    while (!columns.empty()) {
      const std::size_t comma = columns.find(',');
      std::string_view column = columns.substr(0, comma);
      while (!column.empty() && column.front() == ' ') column.remove_prefix(1);
      when += std::string(when.empty() ? " WHEN " : " OR ") + "OLD." + std::string(column) +
              " IS NOT NEW." + std::string(column);
      columns = comma == std::string_view::npos ? std::string_view() : columns.substr(comma + 1);
    }
    return when;
  }
  return "";
}

std::string notingTriggers() {
  struct Watched {
    const char* table;
    const char* key;
    const char* notes;
  };
  const Watched watched[] = {{"items", "id", "noted_items"},
                             {"xattrs", "item", "noted_items"},
                             {"trash", "item", "noted_items"},
                             {"streams", "content_id", "noted_contents"},
                             {"patches", "content_id", "noted_contents"}};
  std::string sql;
  for (const Watched& w : watched) {
    std::string keyColumn = std::strcmp(w.notes, "noted_items") == 0 ? "id" : "content_id";
    auto note = [&](const std::string& row) {
      // Unqualified: a trigger may not name the schema of the table it writes; only the
      // temporary schema has these names.
      return "DELETE FROM " + std::string(w.notes) + " WHERE " + keyColumn + " = " + row + "." +
             w.key + "; INSERT INTO " + w.notes + " VALUES (" + row + "." + w.key +
             ", (SELECT n FROM noted_clock)); ";
    };
    std::string prefix = "CREATE TEMP TRIGGER noted_" + std::string(w.table);
    sql += prefix + "_insert AFTER INSERT ON main." + w.table + " BEGIN " + note("NEW") + "END;\n";
    sql += prefix + "_delete AFTER DELETE ON main." + w.table + " BEGIN " + note("OLD") + "END;\n";
    // An update nearly always keeps the row's key: noted once, and under its new key too only
    // when that moved.
    sql += prefix + "_update AFTER UPDATE ON main." + w.table + " BEGIN " + note("OLD") + "END;\n";
    sql += prefix + "_rekey AFTER UPDATE ON main." + w.table + " WHEN OLD." + w.key +
           " IS NOT NEW." + w.key + " BEGIN " + note("NEW") + "END;\n";
    // A change marks the catalog unpublished in its own transaction: a run killed before it
    // publishes leaves the mark dirty, so the next run knows without comparing with the base.
    // And it is noted, so that a row no counting operation accounted for is counted all the
    // same: a publication marks the catalog clean only while the count is the one it captured.
    // Local-only items never travel. Unqualified, this is the main schema's meta.
    const bool items = std::strcmp(w.table, "items") == 0;
    const std::string dirty =
        " BEGIN UPDATE meta SET value = X'01' WHERE key = 'snapshot_dirty' AND value = X'00'; "
        "SELECT " +
        std::string(kCountChange) + "(); END;\n";
    prefix = "CREATE TEMP TRIGGER unpublished_" + std::string(w.table);
    sql += prefix + "_insert AFTER INSERT ON main." + w.table +
           (items ? " WHEN NEW.state != 2" : "") + dirty;
    sql += prefix + "_delete AFTER DELETE ON main." + w.table +
           (items ? " WHEN OLD.state != 2" : "") + dirty;
    sql += prefix + "_update AFTER UPDATE ON main." + w.table +
           (items ? std::string(kVisibleUpdate) : differs(w.table)) + dirty;
  }
  return sql;
}

// Notes a changed row of a table that travels, called by the triggers.
void countedByTrigger(sqlite3_context* context, int, sqlite3_value**) {
  static_cast<CatalogCore*>(sqlite3_user_data(context))->noteRowChanged();
}

// Rows noted in a transaction count once it commits; a rolled-back one changed nothing.
int onNotedCommit(void* core) {
  static_cast<CatalogCore*>(core)->rowsCommitted();
  return 0;
}

void onNotedRollback(void* core) { static_cast<CatalogCore*>(core)->rowsRolledBack(); }

// Temporary tables of one writeNotedChanges call.
const char* const kDeltaTables[] = {"delta_keys", "delta_members", "delta_items", "delta_contents"};

void dropDeltaTables(SQLiteDB& db) {
  for (const char* table : kDeltaTables) {
    try {
      db.exec(std::string("DROP TABLE IF EXISTS temp.") + table);
    } catch (const SQLiteError&) {
      // Dropped with the connection at the latest.
    }
  }
}

}  // namespace

// ---- Noted changes --------------------------------------------------------------------------

void CatalogCore::startNoting(const Held&) {
  if (sqlite3_create_function_v2(db_->handle(), kCountChange, 0, SQLITE_UTF8, this,
                                 countedByTrigger, nullptr, nullptr,
                                 nullptr) != SQLITE_OK) {
    throw db_->error(sqlite3_errcode(db_->handle()));
  }
  sqlite3_commit_hook(db_->handle(), onNotedCommit, this);
  sqlite3_rollback_hook(db_->handle(), onNotedRollback, this);
  db_->exec(kNoting);
  db_->exec(notingTriggers());
}

void CatalogCore::noteRowChanged() {
  // Only statements of this connection fire the triggers, and every one of them runs under
  // the catalog's lock; so do its commits and rollbacks, which the hooks below follow.
  rowsPending_ = true;
  lastChange_ = std::chrono::system_clock::now();
}

void CatalogCore::forgetPendingRows(const Held&) { rowsPending_ = false; }

std::uint64_t CatalogCore::takeMark(const Held&) {
  auto mark = static_cast<std::uint64_t>(singleInt(*db_, "SELECT n FROM temp.noted_clock"));
  db_->run("UPDATE temp.noted_clock SET n = n + 1");
  return mark;
}

void CatalogCore::forgetNotedChanges(std::uint64_t mark) {
  Held held = hold();
  requireWritable();
  auto bound = static_cast<std::int64_t>(mark);
  db_->run("DELETE FROM temp.noted_items WHERE seq <= ?", {bound});
  db_->run("DELETE FROM temp.noted_contents WHERE seq <= ?", {bound});
}

void CatalogCore::noteChanged(const Catalog::ChangedKeys& keys) {
  Held held = hold();
  requireWritable();
  transaction(held, [&] {
    for (ItemID id : keys.items) {
      db_->run("DELETE FROM temp.noted_items WHERE id = ?", {sqlID(id)});
      db_->run("INSERT INTO temp.noted_items VALUES (?, (SELECT n FROM temp.noted_clock))",
               {sqlID(id)});
    }
    for (const Bytes& content : keys.contents) {
      db_->run("DELETE FROM temp.noted_contents WHERE content_id = ?", {content});
      db_->run("INSERT INTO temp.noted_contents VALUES (?, (SELECT n FROM temp.noted_clock))",
               {content});
    }
  });
}

Catalog::ChangedKeys CatalogCore::changedKeys(const std::string& changeFile) {
  SQLiteDB db(databasePath(changeFile), SQLiteDB::Access::readOnly);
  Catalog::ChangedKeys keys;
  db.forEach(
      "SELECT id FROM items UNION SELECT id FROM items_gone UNION SELECT item FROM xattrs "
      "UNION SELECT item FROM xattrs_gone UNION SELECT item FROM trash "
      "UNION SELECT item FROM trash_gone",
      {}, [&](sqlite3_stmt* row) {
        keys.items.push_back(static_cast<ItemID>(SQLiteDB::columnInt(row, 0)));
      });
  db.forEach(
      "SELECT content_id FROM streams UNION SELECT content_id FROM streams_gone "
      "UNION SELECT content_id FROM patches UNION SELECT content_id FROM patches_gone",
      {}, [&](sqlite3_stmt* row) {
        keys.contents.push_back(SQLiteDB::columnData(row, 0).value_or(Bytes{}));
      });
  return keys;
}

Catalog::NotedChanges CatalogCore::writeNotedChanges(const std::string& base,
                                                     const std::string& into) {
  Held held = hold();
  requireWritable();
  Catalog::NotedChanges result;
  result.mark = takeMark(held);
  const auto mark = static_cast<std::int64_t>(result.mark);
  removeDatabaseFiles(into);
  db_->run("ATTACH DATABASE ? AS base", {readOnlyURI(base)});
  try {
    db_->run("ATTACH DATABASE ? AS out", {databasePath(into)});
  } catch (...) {
    detachQuietly(*db_, "base");
    throw;
  }
  auto cleanUp = [&] {
    dropDeltaTables(*db_);
    detachQuietly(*db_, "out");
    detachQuietly(*db_, "base");
  };
  try {
    // As writeChanges makes its files; the live connection's own log mode is not for them.
    db_->exec("PRAGMA out.page_size = 1024");
    db_->exec("PRAGMA out.journal_mode=DELETE");
    // A temporary file, removed when a cut-off publication is found at the next opening.
    db_->exec("PRAGMA out.synchronous=OFF");

    // Which noted rows the prepared copy holds. A row stays when it is kept for other machines
    // and its parent stays (the root always does); the parent of a row nobody noted stays
    // exactly when the base holds it. Where a noted row's standing changed, everything below
    // it is looked at too, for its standing changed with it.
    struct Row {
      ItemID parent = 0;
      bool kept = false;
    };
    std::unordered_map<ItemID, std::optional<Row>> rows;  // none: not in the live catalog
    std::unordered_map<ItemID, bool> inBase;
    auto baseHas = [&](ItemID id) {
      auto found = inBase.find(id);
      if (found != inBase.end()) return found->second;
      bool has = !db_->query("SELECT 1 FROM base.items WHERE id = ?", {sqlID(id)},
                             [](sqlite3_stmt*) { return 1; })
                      .empty();
      inBase.emplace(id, has);
      return has;
    };
    auto load = [&](ItemID id) {
      if (rows.count(id)) return;
      auto found = db_->query(
          "SELECT parent, state != 2 AND NOT (state = 1 AND type = 1 AND content_id IS NULL) "
          "FROM main.items WHERE id = ?",
          {sqlID(id)}, [](sqlite3_stmt* s) {
            return Row{static_cast<ItemID>(SQLiteDB::columnInt(s, 0)),
                       SQLiteDB::columnInt(s, 1) != 0};
          });
      rows.emplace(id, found.empty() ? std::nullopt : std::optional<Row>(found.front()));
    };
    db_->forEach("SELECT id FROM temp.noted_items WHERE seq <= ?", {mark}, [&](sqlite3_stmt* s) {
      rows.emplace(static_cast<ItemID>(SQLiteDB::columnInt(s, 0)), std::nullopt);
    });
    {
      std::vector<ItemID> noted;
      for (const auto& [id, row] : rows) noted.push_back(id);
      rows.clear();
      for (ItemID id : noted) load(id);
    }
    std::unordered_map<ItemID, bool> stays;
    auto standing = [&](ItemID id) {
      std::vector<ItemID> walked;
      bool result = false;
      ItemID at = id;
      for (int depth = 0;; ++depth) {
        if (auto known = stays.find(at); known != stays.end()) {
          result = known->second;
          break;
        }
        auto row = rows.find(at);
        if (row == rows.end()) {
          result = baseHas(at);
          break;
        }
        if (!row->second || !row->second->kept || depth >= kMaxOrphanPasses) break;
        walked.push_back(at);
        if (at == rootID) {
          result = true;
          break;
        }
        at = row->second->parent;
      }
      for (ItemID each : walked) stays[each] = result;
      return result;
    };
    std::unordered_set<ItemID> expanded;
    for (;;) {
      stays.clear();
      std::vector<ItemID> changedStanding;
      for (const auto& [id, row] : rows) {
        if (!expanded.count(id) && standing(id) != baseHas(id)) changedStanding.push_back(id);
      }
      if (changedStanding.empty()) break;
      for (ItemID top : changedStanding) {
        expanded.insert(top);
        std::vector<ItemID> below;
        db_->forEach(
            "WITH RECURSIVE below(id) AS (SELECT id FROM main.items WHERE parent = ?1 "
            "UNION SELECT i.id FROM main.items i JOIN below ON i.parent = below.id) "
            "SELECT id FROM below",
            {sqlID(top)}, [&](sqlite3_stmt* s) {
              below.push_back(static_cast<ItemID>(SQLiteDB::columnInt(s, 0)));
            });
        for (ItemID id : below) {
          load(id);
          expanded.insert(id);  // its own subtree is part of this one
        }
      }
    }
    stays.clear();

    transaction(held, [&] {
      db_->exec(
          "CREATE TEMP TABLE delta_keys (id INTEGER PRIMARY KEY);"
          "CREATE TEMP TABLE delta_members (id INTEGER PRIMARY KEY);"
          "CREATE TEMP TABLE delta_contents (content_id BLOB PRIMARY KEY);");
      for (const auto& [id, row] : rows) {
        db_->run("INSERT INTO temp.delta_keys VALUES (?)", {sqlID(id)});
        if (row && standing(id)) db_->run("INSERT INTO temp.delta_members VALUES (?)", {sqlID(id)});
      }
      db_->run(
          "INSERT INTO temp.delta_contents SELECT content_id FROM temp.noted_contents "
          "WHERE seq <= ?",
          {mark});
      // Made from the catalog's own table, so that the change file's columns are declared as
      // writeChanges declares them; then cleaned as prepareForComparing cleans.
      const std::string itemColumns = kSyncedTables[0].columns;
      db_->exec("CREATE TEMP TABLE delta_items AS SELECT " + itemColumns +
                " FROM main.items WHERE 0");
      db_->exec("INSERT INTO temp.delta_items SELECT " + itemColumns +
                " FROM main.items WHERE id IN (SELECT id FROM temp.delta_members)");
      db_->exec("UPDATE temp.delta_items SET size = content_size, state = 0 WHERE state = 1");

      for (const SyncedTable& table : kSyncedTables) {
        const std::string name = table.name;
        const std::string columns = table.columns;
        const std::string key = table.key;
        std::string fresh;  // the rows of the prepared copy that may differ
        std::string old;    // the base's rows they are compared with
        std::string freshKeys;
        std::string oldKeys;
        if (name == "items") {
          fresh = "SELECT " + columns + " FROM temp.delta_items";
          freshKeys = "SELECT id FROM temp.delta_items";
          old = " FROM base.items WHERE id IN (SELECT id FROM temp.delta_keys)";
        } else if (name == "xattrs" || name == "trash") {
          std::string where = " WHERE item IN (SELECT id FROM temp.delta_members)";
          fresh = "SELECT " + columns + " FROM main." + name + where;
          freshKeys = "SELECT " + key + " FROM main." + name + where;
          old = " FROM base." + name + " WHERE item IN (SELECT id FROM temp.delta_keys)";
        } else {
          std::string where = " WHERE content_id IN (SELECT content_id FROM temp.delta_contents)";
          fresh = "SELECT " + columns + " FROM main." + name + where;
          freshKeys = "SELECT " + key + " FROM main." + name + where;
          old = " FROM base." + name + where;
        }
        db_->exec("CREATE TABLE out." + name + " AS " + fresh + " EXCEPT SELECT " + columns + old);
        db_->exec("CREATE TABLE out." + name + "_gone AS SELECT " + key + old + " EXCEPT " +
                  freshKeys);
        result.rows += directInt(*db_, ("SELECT COUNT(*) FROM out." + name).c_str());
        result.rows += directInt(*db_, ("SELECT COUNT(*) FROM out." + name + "_gone").c_str());
      }
      // Other machines compare fewer columns of items than a change file carries.
      std::int64_t otherRows = result.rows - directInt(*db_, "SELECT COUNT(*) FROM out.items");
      const std::string compared = kSyncedTables[0].compared;
      bool itemsDiffer =
          directInt(*db_,
                    ("SELECT COUNT(*) FROM (SELECT " + compared + " FROM out.items EXCEPT SELECT " +
                     compared + " FROM base.items WHERE id IN (SELECT id FROM out.items))")
                        .c_str()) != 0;
      result.sameForOtherMacs = otherRows == 0 && !itemsDiffer;
    });
  } catch (...) {
    cleanUp();
    removeDatabaseFiles(into);
    throw;
  }
  cleanUp();
  return result;
}

// ---- Live catalog -------------------------------------------------------------------------

std::uint64_t CatalogCore::snapshot(const std::string& path) {
  Held held = hold();
  std::uint64_t mark = mode_ == Mode::readWrite ? takeMark(held) : 0;
  snapshotBody(held, path);
  return mark;
}

void CatalogCore::snapshotBody(const Held&, const std::string& path) {
  removeDatabaseFiles(path);
  // One pass, compact, consistent, while the catalog stays open.
  db_->run("VACUUM INTO ?", {databasePath(path)});
}

void CatalogCore::repairAfterRestore() {
  Held held = hold();
  requireWritable();
  DeviceRange range = transaction(held, [&] {
    cleanForOtherMachines(*db_);
    db_->run("DELETE FROM meta WHERE key IN ('device_id', 'next_id', 'sync_tag', 'own_taken_at')");
    // Without a stored device number a new one is drawn: this machine must never hand out ids
    // in the range of the machine whose catalog it restored.
    DeviceRange drawn = setUpDeviceRange(held);
    db_->run("DELETE FROM uploads");
    return drawn;
  });
  // Only now does the file hold the new range; a rolled-back repair keeps the old one in both.
  deviceID_ = range.device;
  nextID_ = range.next;
  countChange(held);
}

// ---- Copies ---------------------------------------------------------------------------------

void CatalogCore::removeOrphans(SQLiteDB& db, const std::string& schema) {
  requireSchemaName(schema);
  // Each pass removes one level of items whose parent is missing; the root's parent is no item.
  const std::string pass = "DELETE FROM " + schema + ".items WHERE id != ? AND parent NOT IN " +
                           "(SELECT id FROM " + schema + ".items)";
  for (int done = 0; done < kMaxOrphanPasses; ++done) {
    if (db.run(pass, {sqlID(rootID)}) == 0) break;
  }
  db.run("DELETE FROM " + schema + ".xattrs WHERE item NOT IN (SELECT id FROM " + schema +
         ".items)");
  db.run("DELETE FROM " + schema + ".trash WHERE item NOT IN (SELECT id FROM " + schema +
         ".items)");
}

void CatalogCore::prepareForComparing(const std::string& copyPath) {
  SQLiteDB db(databasePath(copyPath));
  db.exec("PRAGMA journal_mode=DELETE");
  db.transaction([&] { cleanForOtherMachines(db); });
}

bool CatalogCore::sameForOtherMacs(const std::string& a, const std::string& b) {
  SQLiteDB db(databasePath(a), SQLiteDB::Access::readOnly);
  // Bound, not quoted into the text: any path is only a path.
  db.run("ATTACH DATABASE ? AS other", {readOnlyURI(b)});
  bool same = true;
  try {
    for (const SyncedTable& table : kSyncedTables) {
      const std::string columns = table.compared;
      for (auto [x, y] : {std::pair{"main", "other"}, std::pair{"other", "main"}}) {
        auto rows = db.query("SELECT 1 FROM (SELECT " + columns + " FROM " + x + "." + table.name +
                                 " EXCEPT SELECT " + columns + " FROM " + y + "." + table.name +
                                 ") LIMIT 1",
                             {}, [](sqlite3_stmt*) { return true; });
        if (!rows.empty()) {
          same = false;
          break;
        }
      }
      if (!same) break;
    }
  } catch (...) {
    detachQuietly(db, "other");
    throw;
  }
  detachQuietly(db, "other");
  return same;
}

// ---- Fingerprints -----------------------------------------------------------------------------

// A hash state met along a fingerprint: in table `table`, after the row whose key is `key`
// (none: after the table's name, before its first row).
struct FingerprintMark {
  std::size_t table = 0;
  std::vector<SQLValue> key;
  std::shared_ptr<const EVP_MD_CTX> state;
};
struct FingerprintMarks {
  std::vector<FingerprintMark> marks;  // in the order the rows are hashed
};

namespace {

// Rows hashed between two marks: what a change at the end of a table costs at most.
constexpr std::int64_t kRowsPerFingerprintMark = 1024;

struct HashStateFree {
  void operator()(EVP_MD_CTX* state) const { EVP_MD_CTX_free(state); }
};
using HashState = std::unique_ptr<EVP_MD_CTX, HashStateFree>;

HashState copyHashState(const EVP_MD_CTX* from) {
  HashState state(EVP_MD_CTX_new());
  bool made = state != nullptr;
  if (made && from != nullptr) {
    made = EVP_MD_CTX_copy_ex(state.get(), from) == 1;
  } else if (made) {
    made = EVP_DigestInit_ex(state.get(), EVP_sha256(), nullptr) == 1;
  }
  if (!made) throw std::runtime_error("SHA-256 is not available");
  return state;
}

std::size_t keyColumnCount(const SyncedTable& table) {
  return static_cast<std::size_t>(std::count(table.key, table.key + std::strlen(table.key), ',')) +
         1;
}

// "(?, ?)" for a key of `count` columns.
std::string keyPlaceholders(std::size_t count) {
  std::string text = "(";
  for (std::size_t i = 0; i < count; ++i) text += i == 0 ? "?" : ", ?";
  return text + ")";
}

SQLValue columnValue(sqlite3_stmt* row, int column) {
  switch (sqlite3_column_type(row, column)) {
    case SQLITE_INTEGER:
      return SQLValue(static_cast<std::int64_t>(sqlite3_column_int64(row, column)));
    case SQLITE_TEXT:
      return SQLValue(SQLiteDB::columnText(row, column));
    case SQLITE_BLOB:
      return SQLValue(SQLiteDB::columnData(row, column).value_or(Bytes{}));
    default:
      return SQLValue(nullptr);
  }
}

// Feeds the synced tables' rows into a SHA-256 state, in the fingerprint's byte format:
// per table its name and a zero byte, then per row and column a type byte and the value.
class FingerprintHasher {
 public:
  explicit FingerprintHasher(HashState state) : state_(std::move(state)) {}

  // Hashes from table `first` on: when `resume` is set, the rows of `first` after that mark's
  // key (its name already hashed), else `first` whole. Appends marks to `marks` as it goes.
  void hash(SQLiteDB& db, std::size_t first, const FingerprintMark* resume,
            std::vector<FingerprintMark>& marks) {
    for (std::size_t t = first; t < std::size(kSyncedTables); ++t) {
      const SyncedTable& table = kSyncedTables[t];
      const std::size_t keys = keyColumnCount(table);
      std::string sql =
          std::string("SELECT ") + table.columns + ", " + table.key + " FROM main." + table.name;
      SQLValues after;
      if (resume != nullptr && t == first) {
        if (!resume->key.empty()) {
          sql += std::string(" WHERE (") + table.key + ") > " + keyPlaceholders(keys);
          after = SQLValues(resume->key);
        }
      } else {
        pending_.append(table.name, std::strlen(table.name) + 1);  // the name and its zero byte
        marks.push_back(mark(t, {}));
      }
      sql += std::string(" ORDER BY ") + table.key;
      std::int64_t sinceMark = 0;
      db.forEach(sql, after, [&](sqlite3_stmt* row) {
        const int hashed = sqlite3_column_count(row) - static_cast<int>(keys);
        for (int column = 0; column < hashed; ++column) putColumn(row, column);
        if (++sinceMark >= kRowsPerFingerprintMark) {
          std::vector<SQLValue> key;
          for (std::size_t k = 0; k < keys; ++k) {
            key.push_back(columnValue(row, hashed + static_cast<int>(k)));
          }
          marks.push_back(mark(t, std::move(key)));
          sinceMark = 0;
        } else if (pending_.size() >= (1 << 16)) {
          flush();
        }
      });
    }
  }

  std::string finish() {
    flush();
    Sha256Digest digest{};
    unsigned int length = 0;
    EVP_DigestFinal_ex(state_.get(), digest.data(), &length);
    return hexString(digest);
  }

 private:
  // One hash call per value would cost more than reading the rows: bytes are gathered first.
  void flush() {
    if (!pending_.empty()) EVP_DigestUpdate(state_.get(), pending_.data(), pending_.size());
    pending_.clear();
  }
  void put(std::uint64_t value) {
    for (int i = 0; i < 8; ++i) pending_.push_back(static_cast<char>(value >> (8 * i)));
  }
  FingerprintMark mark(std::size_t table, std::vector<SQLValue> key) {
    flush();
    return FingerprintMark{table, std::move(key), copyHashState(state_.get())};
  }
  void putColumn(sqlite3_stmt* row, int column) {
    switch (sqlite3_column_type(row, column)) {
      case SQLITE_INTEGER:
        pending_.push_back('\x01');
        put(static_cast<std::uint64_t>(sqlite3_column_int64(row, column)));
        break;
      case SQLITE_FLOAT: {
        double value = sqlite3_column_double(row, column);
        std::uint64_t bits;
        std::memcpy(&bits, &value, sizeof bits);
        pending_.push_back('\x02');
        put(bits);
        break;
      }
      case SQLITE_TEXT: {
        // The pointer first, then the length, as SQLite requires.
        auto text = reinterpret_cast<const char*>(sqlite3_column_text(row, column));
        int size = sqlite3_column_bytes(row, column);
        pending_.push_back('\x03');
        put(static_cast<std::uint64_t>(size));
        if (size > 0) pending_.append(text, static_cast<std::size_t>(size));
        break;
      }
      case SQLITE_BLOB: {
        auto blob = static_cast<const char*>(sqlite3_column_blob(row, column));
        int size = sqlite3_column_bytes(row, column);
        pending_.push_back('\x04');
        put(static_cast<std::uint64_t>(size));
        if (size > 0) pending_.append(blob, static_cast<std::size_t>(size));
        break;
      }
      default:
        pending_.push_back('\x00');
        break;
    }
  }

  HashState state_;
  std::string pending_;
};

// Where the change file attached as "changes" first touches the tables, in hashing order:
// the table and the smallest key it names there. None for a change file without rows.
std::optional<std::pair<std::size_t, std::vector<SQLValue>>> firstChange(SQLiteDB& db) {
  for (std::size_t t = 0; t < std::size(kSyncedTables); ++t) {
    const SyncedTable& table = kSyncedTables[t];
    const std::size_t keys = keyColumnCount(table);
    const std::string name = table.name;
    std::optional<std::vector<SQLValue>> first;
    db.forEach(std::string("SELECT ") + table.key + " FROM (SELECT " + table.key +
                   " FROM changes." + name + " UNION ALL SELECT " + table.key + " FROM changes." +
                   name + "_gone) ORDER BY " + table.key + " LIMIT 1",
               {}, [&](sqlite3_stmt* row) {
                 first.emplace();
                 for (std::size_t k = 0; k < keys; ++k) {
                   first->push_back(columnValue(row, static_cast<int>(k)));
                 }
               });
    if (first) return std::pair{t, std::move(*first)};
  }
  return std::nullopt;
}

// Whether key `a` sorts before key `b`, as SQLite orders them.
bool keyBefore(SQLiteDB& db, const std::vector<SQLValue>& a, const std::vector<SQLValue>& b) {
  std::vector<SQLValue> both = a;
  both.insert(both.end(), b.begin(), b.end());
  const std::string sql = "SELECT " + keyPlaceholders(a.size()) + " < " + keyPlaceholders(b.size());
  auto rows = db.query(sql, SQLValues(std::move(both)),
                       [](sqlite3_stmt* s) { return SQLiteDB::columnInt(s, 0); });
  return !rows.empty() && rows.front() != 0;
}

}  // namespace

std::string CatalogCore::fingerprint(const std::string& path) {
  Catalog::FingerprintTrail trail;
  return fingerprint(path, trail);
}

std::string CatalogCore::fingerprint(const std::string& path, Catalog::FingerprintTrail& trail) {
  // Read page by page, not through a mapping: a mapped page read stays in the process's
  // resident memory until the file closes, so a drive's whole catalog would count there at
  // every full publish. The reads cost about as much as the mapping's page faults.
  SQLiteDB db(databasePath(path), SQLiteDB::Access::readOnly);
  auto marks = std::make_shared<FingerprintMarks>();
  FingerprintHasher hasher(copyHashState(nullptr));
  hasher.hash(db, 0, nullptr, marks->marks);
  trail.digest_ = hasher.finish();
  trail.marks_ = std::move(marks);
  return trail.digest_;
}

namespace {

// The fingerprint of `db`'s main database, whose rows before `change` (in hashing order) are
// those of the state `before` holds the trail of: hashed from the last mark before the change.
// No change: the state of `before` itself. Without marks in `before`, everything is hashed.
std::string fingerprintFrom(SQLiteDB& db,
                            const std::shared_ptr<const FingerprintMarks>& beforeMarks,
                            const std::string& beforeDigest,
                            const std::optional<std::pair<std::size_t, std::vector<SQLValue>>>& change,
                            std::shared_ptr<const FingerprintMarks>& afterMarks,
                            std::string& afterDigest) {
  auto marks = std::make_shared<FingerprintMarks>();
  const FingerprintMark* resume = nullptr;
  if (beforeMarks && !beforeMarks->marks.empty()) {
    if (!change) {
      afterMarks = beforeMarks;  // nothing changed
      afterDigest = beforeDigest;
      return afterDigest;
    }
    const auto& [table, key] = *change;
    // The last mark before the first changed row: every row hashed up to it is unchanged.
    for (const FingerprintMark& mark : beforeMarks->marks) {
      if (mark.table > table) break;
      if (mark.table == table && !mark.key.empty() && !keyBefore(db, mark.key, key)) break;
      resume = &mark;
    }
  }
  std::string digest;
  if (resume == nullptr) {
    FingerprintHasher hasher(copyHashState(nullptr));
    hasher.hash(db, 0, nullptr, marks->marks);
    digest = hasher.finish();
  } else {
    const auto& kept = beforeMarks->marks;
    marks->marks.assign(kept.begin(), kept.begin() + (resume - kept.data()) + 1);
    FingerprintHasher hasher(copyHashState(resume->state.get()));
    hasher.hash(db, resume->table, resume, marks->marks);
    digest = hasher.finish();
  }
  afterDigest = digest;
  afterMarks = std::move(marks);
  return digest;
}

}  // namespace

std::string CatalogCore::fingerprintAfterChanges(SQLiteDB& db,
                                                 const Catalog::FingerprintTrail& before,
                                                 Catalog::FingerprintTrail& after) {
  std::optional<std::pair<std::size_t, std::vector<SQLValue>>> change;
  if (before.marks_ && !before.marks_->marks.empty()) change = firstChange(db);
  return fingerprintFrom(db, before.marks_, before.digest_, change, after.marks_, after.digest_);
}

std::string CatalogCore::fingerprintAfter(const std::string& path,
                                          const Catalog::FingerprintTrail& before,
                                          const Catalog::ChangedKeys& named,
                                          Catalog::FingerprintTrail& after) {
  SQLiteDB db(databasePath(path), SQLiteDB::Access::readOnly);
  // The first table in hashing order that the names reach, and their smallest key there. Item
  // ids stand for the items (their attributes and trash rows come later in the order, so
  // hashing from the item on covers them); contents for the streams, before their patches.
  std::optional<std::pair<std::size_t, std::vector<SQLValue>>> change;
  if (!named.items.empty()) {
    const ItemID first = *std::min_element(named.items.begin(), named.items.end());
    change = std::pair{std::size_t{0}, std::vector<SQLValue>{sqlID(first)}};
  } else if (!named.contents.empty()) {
    const Bytes& first = *std::min_element(named.contents.begin(), named.contents.end());
    change = std::pair{std::size_t{3}, std::vector<SQLValue>{SQLValue(first)}};
  }
  return fingerprintFrom(db, before.marks_, before.digest_, change, after.marks_, after.digest_);
}

// ---- Change files ---------------------------------------------------------------------------

std::int64_t CatalogCore::writeChanges(const std::string& from, const std::string& to,
                                       const std::string& into) {
  removeDatabaseFiles(into);
  SQLiteDB db(databasePath(into));
  db.exec("PRAGMA page_size = 1024");
  db.exec("PRAGMA journal_mode=DELETE");
  db.run("ATTACH DATABASE ? AS new", {readOnlyURI(to)});
  db.run("ATTACH DATABASE ? AS old", {readOnlyURI(from)});
  std::int64_t total = 0;
  db.transaction([&] {
    for (const SyncedTable& table : kSyncedTables) {
      const std::string name = table.name;
      const std::string columns = table.columns;
      const std::string key = table.key;
      // Rows new or changed in the newer copy, whole; keys of rows it no longer has.
      db.exec("CREATE TABLE main." + name + " AS SELECT " + columns + " FROM new." + name +
              " EXCEPT SELECT " + columns + " FROM old." + name);
      db.exec("CREATE TABLE main." + name + "_gone AS SELECT " + key + " FROM old." + name +
              " EXCEPT SELECT " + key + " FROM new." + name);
      total += singleInt(db, "SELECT COUNT(*) FROM main." + name);
      total += singleInt(db, "SELECT COUNT(*) FROM main." + name + "_gone");
    }
  });
  db.exec("DETACH DATABASE new");
  db.exec("DETACH DATABASE old");
  return total;
}

void CatalogCore::applyChanges(const std::string& changes, const std::string& to) {
  SQLiteDB db(databasePath(to));
  db.run("ATTACH DATABASE ? AS changes", {readOnlyURI(changes)});
  try {
    db.transaction([&] { applyAttachedChanges(db); });
  } catch (...) {
    detachQuietly(db, "changes");
    throw;
  }
  detachQuietly(db, "changes");
}

void CatalogCore::applyAttachedChanges(SQLiteDB& db) {
  requireWholeChangeFile(db);
  // A replaced row leaves the kept totals through their delete trigger.
  db.exec("PRAGMA recursive_triggers=ON");
  // Run directly, not cached: the attached file is gone after this call.
  for (const SyncedTable& table : kSyncedTables) {
    const std::string name = table.name;
    const std::string columns = table.columns;
    const std::string key = table.key;
    // Removals before insertions, one table after the other; the primary keys make a changed
    // row replace the row with its key.
    db.exec("DELETE FROM main." + name + " WHERE (" + key + ") IN (SELECT " + key +
            " FROM changes." + name + "_gone)");
    db.exec("INSERT OR REPLACE INTO main." + name + " (" + columns + ") SELECT " + columns +
            " FROM changes." + name);
  }
}

}  // namespace drive::detail
