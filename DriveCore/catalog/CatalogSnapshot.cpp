// Snapshots of the live catalog, copies cleaned for comparing, the catalog fingerprint and
// change files: how a catalog travels between the machines of one drive.
#include <sqlite3.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <memory>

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

}  // namespace

// ---- Live catalog -------------------------------------------------------------------------

void CatalogCore::snapshot(const std::string& path) {
  Held held = hold();
  snapshotBody(held, path);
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

std::string CatalogCore::fingerprint(const std::string& path) {
  SQLiteDB db(databasePath(path), SQLiteDB::Access::readOnly);
  Sha256 hash;
  for (const SyncedTable& table : kSyncedTables) {
    hash.update(table.name, std::strlen(table.name) + 1);  // the name and its zero byte
    db.forEach(
        std::string("SELECT ") + table.columns + " FROM " + table.name + " ORDER BY " + table.key,
        {}, [&](sqlite3_stmt* row) { SQLiteDB::hashRow(row, hash); });
  }
  return hexString(hash.finish());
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
