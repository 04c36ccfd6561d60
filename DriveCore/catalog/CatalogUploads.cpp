// Uploads in progress and the content ids the catalog refers to.
#include <sqlite3.h>

#include "DriveCore/catalog/CatalogCore.h"
#include "DriveCore/catalog/CatalogInternal.h"
#include "DriveCore/common/Clock.h"
#include "DriveCore/sqlite/SQLiteDB.h"

namespace drive::detail {

namespace {

// Adds the values of a one-column query to the set, skipping NULLs.
void collect(SQLiteDB& db, const std::string& sql, std::set<Bytes>& into) {
  db.forEach(sql, {}, [&](sqlite3_stmt* s) {
    if (auto value = SQLiteDB::columnData(s, 0)) into.insert(std::move(*value));
  });
}

}  // namespace

std::vector<UploadSession> CatalogCore::uploadSessions() {
  Held held = hold();
  return db_->query(
      "SELECT item, content_id, content_key, size, mtime, done FROM uploads ORDER BY item", {},
      [](sqlite3_stmt* s) {
        return UploadSession{static_cast<ItemID>(sqlite3_column_int64(s, 0)),
                             blobOrEmpty(s, 1),
                             blobOrEmpty(s, 2),
                             static_cast<std::uint64_t>(sqlite3_column_int64(s, 3)),
                             sqlite3_column_int64(s, 4),
                             sqlite3_column_int64(s, 5)};
      });
}

void CatalogCore::saveUploadSession(const UploadSession& session) {
  // Durable before the first piece goes up, as a finish is: the open group commits with it.
  Held held = holdInGroup();
  requireWritable();
  grouped(held, [&] {
    db_->run(
        "INSERT OR REPLACE INTO uploads (item, content_id, content_key, size, mtime, done) "
        "VALUES (?, ?, ?, ?, ?, ?)",
        {sqlID(session.item), session.contentID, session.wrappedKey, session.size, session.mtime,
         session.done});
  });
  commitGroupOrThrow(held);
}

void CatalogCore::setUploadProgress(ItemID item, const Bytes& contentID, std::int64_t done) {
  Held held = hold();
  requireWritable();
  db_->run("UPDATE uploads SET done = ? WHERE item = ? AND content_id = ? AND done < ?",
           {done, sqlID(item), contentID, done});
}

void CatalogCore::discardUploadSession(ItemID item) {
  Held held = hold();
  requireWritable();
  transaction(held, [&] {
    std::int64_t now = currentNanoseconds();
    db_->run(
        "INSERT OR IGNORE INTO garbage (content_id, size, deleted_at) "
        "SELECT content_id, size, ? FROM uploads WHERE item = ?",
        {now, sqlID(item)});
    db_->run("DELETE FROM uploads WHERE item = ?", {sqlID(item)});
  });
}

void CatalogCore::finishUploads(const std::vector<Catalog::FinishedUpload>& finished) {
  // Joins the open group and commits it with these finishes: the caller deletes the working
  // copies next, so the commit cannot wait, but the creates before it need no commit of their
  // own. Nor may it stay in the page cache only: a power cut would keep the removals and lose
  // the commit, and with it the files' only record of their stored content.
  if (finished.empty()) return;
  Held held = holdInGroup();
  requireWritable();
  grouped(held, [&] {
    for (const auto& [record, replacing] : finished) {
      db_->run(
          "UPDATE items SET state = ?, size = ?, content_id = ?, content_key = ?, "
          "content_size = ?\nWHERE id = ?",
          {static_cast<int>(record.state), record.size, record.contentID, record.wrappedKey,
           record.contentSize, sqlID(record.id)});
      if (replacing) {
        db_->run("INSERT OR IGNORE INTO garbage (content_id, size, deleted_at) VALUES (?, ?, ?)",
                 {replacing->contentID, replacing->size, currentNanoseconds()});
      }
      db_->run("DELETE FROM uploads WHERE item = ?", {sqlID(record.id)});
    }
  });
  commitGroupOrThrow(held);
  syncLog(held);
  countChange(held);
}

void CatalogCore::syncLog(const Held&) {
  // The log is written at every commit but synced only at checkpoints (synchronous NORMAL).
  sqlite3_file* log = nullptr;
  int code = sqlite3_file_control(db_->handle(), "main", SQLITE_FCNTL_JOURNAL_POINTER, &log);
  if (code == SQLITE_OK && (log == nullptr || log->pMethods == nullptr)) return;  // none open
  if (code == SQLITE_OK) code = log->pMethods->xSync(log, SQLITE_SYNC_NORMAL);
  if (code != SQLITE_OK) throw SQLiteError(code, "cannot write the catalog's log to the disk");
}

std::set<Bytes> CatalogCore::fileContentIDs() {
  Held held = hold();
  std::set<Bytes> ids;
  collect(*db_, "SELECT content_id FROM items WHERE content_id IS NOT NULL", ids);
  collect(*db_, "SELECT content_id FROM streams", ids);
  collect(*db_, "SELECT patch_id FROM patches", ids);
  return ids;
}

std::set<Bytes> CatalogCore::referencedContentIDs() {
  Held held = hold();
  std::set<Bytes> ids;
  collect(*db_, "SELECT content_id FROM items WHERE content_id IS NOT NULL", ids);
  collect(*db_, "SELECT content_id FROM uploads", ids);
  collect(*db_, "SELECT content_id FROM streams", ids);
  collect(*db_, "SELECT patch_id FROM patches", ids);
  collect(*db_, "SELECT content_id FROM garbage", ids);
  return ids;
}

}  // namespace drive::detail
