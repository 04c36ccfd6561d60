// Streams (contents uploaded while still written), chunk patches and garbage.
#include <sqlite3.h>

#include "DriveCore/catalog/CatalogCore.h"
#include "DriveCore/catalog/CatalogInternal.h"
#include "DriveCore/common/Clock.h"
#include "DriveCore/sqlite/SQLiteDB.h"

namespace drive::detail {

// Records in the catalog how far a content still being written has got, which of its chunks have
// patches, and which contents await deletion. A stream row starts at zero chunks beside its upload
// row, and restarting the same content leaves an extent already reached untouched. Clearing
// patches turns their ids into garbage rows, which are later listed by age and dropped one by one.
// Every method takes the catalog's lock first, and those that write then require a writable
// catalog; changes of several statements share one transaction.
void CatalogCore::beginStream(const UploadSession& session) {
  Held held = hold();
  requireWritable();
  transaction(held, [&] {
    db_->run(
        "INSERT OR REPLACE INTO uploads (item, content_id, content_key, size, mtime, done) "
        "VALUES (?, ?, ?, 0, 0, 0)",
        {sqlID(session.item), session.contentID, session.wrappedKey});
    db_->run("INSERT OR IGNORE INTO streams (content_id, chunks) VALUES (?, 0)",
             {session.contentID});
  });
}

// No value means there is no stream row, which differs from zero, a stream with no chunks recorded
// yet.
std::optional<std::int64_t> CatalogCore::streamExtent(const Bytes& contentID) {
  Held held = hold();
  auto rows = db_->query("SELECT chunks FROM streams WHERE content_id = ?", {contentID},
                         [](sqlite3_stmt* s) { return sqlite3_column_int64(s, 0); });
  if (rows.empty()) return std::nullopt;
  return rows.front();
}

void CatalogCore::setStreamExtent(const Bytes& contentID, std::int64_t chunks) {
  Held held = hold();
  requireWritable();
  // The extent only grows: with 5 stored, a call with 3 matches no row and leaves 5. Without a
  // stream row nothing is created.
  db_->run("UPDATE streams SET chunks = ? WHERE content_id = ? AND chunks < ?",
           {chunks, contentID, chunks});
}

std::vector<PatchRecord> CatalogCore::patches(const Bytes& contentID) {
  Held held = hold();
  return db_->query(
      "SELECT chunk, patch_id, wrapped_key, size FROM patches WHERE content_id = ? ORDER BY chunk",
      {contentID}, [&](sqlite3_stmt* s) {
        return PatchRecord{contentID, sqlite3_column_int64(s, 0), blobOrEmpty(s, 1),
                           blobOrEmpty(s, 2),
                           static_cast<std::uint64_t>(sqlite3_column_int64(s, 3))};
      });
}

void CatalogCore::addPatch(const PatchRecord& patch) {
  Held held = hold();
  requireWritable();
  db_->run(
      "INSERT OR REPLACE INTO patches (content_id, chunk, patch_id, wrapped_key, size) "
      "VALUES (?, ?, ?, ?, ?)",
      {patch.contentID, patch.chunk, patch.patchID, patch.wrappedKey, patch.size});
}

void CatalogCore::clearPatches(const Bytes& contentID) {
  Held held = hold();
  requireWritable();
  // The garbage rows are read from the patch rows, so they must be written before the delete; the
  // transaction keeps a failure between the two from losing the ids.
  transaction(held, [&] {
    db_->run(
        "INSERT OR IGNORE INTO garbage (content_id, size, deleted_at) "
        "SELECT patch_id, size, ? FROM patches WHERE content_id = ?",
        {currentNanoseconds(), contentID});
    db_->run("DELETE FROM patches WHERE content_id = ?", {contentID});
  });
}

void CatalogCore::removeStream(const Bytes& contentID) {
  Held held = hold();
  requireWritable();
  transaction(held, [&] {
    db_->run("DELETE FROM patches WHERE content_id = ?", {contentID});
    db_->run("DELETE FROM streams WHERE content_id = ?", {contentID});
  });
}

// An upload row counts as a reference too, so a content that no item names yet still answers true.
bool CatalogCore::contentIsReferenced(const Bytes& contentID) {
  Held held = hold();
  auto one = [](sqlite3_stmt*) { return 1; };
  if (!db_->query("SELECT 1 FROM items WHERE content_id = ? LIMIT 1", {contentID}, one).empty()) {
    return true;
  }
  return !db_->query("SELECT 1 FROM uploads WHERE content_id = ? LIMIT 1", {contentID}, one)
              .empty();
}

void CatalogCore::addGarbage(const Bytes& contentID, std::uint64_t size,
                             std::optional<std::int64_t> deletedAt) {
  Held held = hold();
  requireWritable();
  // Without a given time the entry is dated now. An id already queued is ignored, keeping its
  // first size and time.
  db_->run("INSERT OR IGNORE INTO garbage (content_id, size, deleted_at) VALUES (?, ?, ?)",
           {contentID, size, deletedAt.value_or(currentNanoseconds())});
}

// Oldest first and strictly earlier than the bound: an entry dated 100 is left out when before is
// 100. Listing removes nothing; entries stay until removeGarbage.
std::vector<GarbageEntry> CatalogCore::garbage(std::int64_t before, std::int64_t limit) {
  Held held = hold();
  return db_->query(
      "SELECT content_id, size, deleted_at FROM garbage WHERE deleted_at < ? "
      "ORDER BY deleted_at LIMIT ?",
      {before, limit}, [](sqlite3_stmt* s) {
        return GarbageEntry{blobOrEmpty(s, 0),
                            static_cast<std::uint64_t>(sqlite3_column_int64(s, 1)),
                            sqlite3_column_int64(s, 2)};
      });
}

void CatalogCore::removeGarbage(const Bytes& contentID) {
  Held held = hold();
  requireWritable();
  db_->run("DELETE FROM garbage WHERE content_id = ?", {contentID});
}

}  // namespace drive::detail
