// The catalog side of the trash: moving files in, marking subtrees, pruning, the free-name rule.
#include <unicode/uchar.h>
#include <unicode/utf8.h>

#include <algorithm>

#include "DriveCore/catalog/CatalogCore.h"
#include "DriveCore/catalog/CatalogInternal.h"
#include "DriveCore/common/Clock.h"
#include "DriveCore/common/Errors.h"
#include "DriveCore/common/NameKey.h"
#include "DriveCore/common/Uuid.h"

namespace drive::detail {

namespace {

// Each pass can empty the folders one level higher, so this bounds how many levels of nested empty
// folders one prune removes.
constexpr int kMaxPrunePasses = 64;
constexpr int kLastFreeNumber = 99999;

// readTrashEntry reads these columns by position, so the two must change together.
const std::string kTrashColumns = "SELECT item, deleted_at, origin FROM trash";

TrashEntry readTrashEntry(sqlite3_stmt* s) {
  return TrashEntry{static_cast<ItemID>(sqlite3_column_int64(s, 0)), sqlite3_column_int64(s, 1),
                    SQLiteDB::columnText(s, 2)};
}

// Non-empty and every character of a Unicode numeric type (such as the digits 0 to 9).
bool allNumeric(std::string_view name) {
  if (name.empty()) return false;
  const auto* bytes = reinterpret_cast<const std::uint8_t*>(name.data());
  const std::int32_t length = static_cast<std::int32_t>(name.size());
  std::int32_t i = 0;
  while (i < length) {
    UChar32 c;
    U8_NEXT(bytes, i, length, c);
    // U8_NEXT gives a negative value for ill-formed UTF-8, so a name with broken bytes counts as
    // not numeric.
    if (c < 0 || u_getIntPropertyValue(c, UCHAR_NUMERIC_TYPE) == U_NT_NONE) return false;
  }
  return true;
}

// The column order is that of the query in trashTotals: the summed size, then the count.
CatalogCore::Totals readTotals(sqlite3_stmt* s) {
  return CatalogCore::Totals{unsignedColumn(s, 0), unsignedColumn(s, 1)};
}

}  // namespace

// Returns the name itself if nothing in the parent has it, else the first free numbered form: with
// "report.pdf" and "report 2.pdf" taken, "report 3.pdf". Nothing is reserved, so the caller must
// insert the row under the same hold.
std::string CatalogCore::freeName(const Held& held, ItemID parent, std::string_view name) {
  if (!lookupLocked(held, parent, name)) return std::string(name);
  std::string base(name);
  std::string suffix;
  // The number goes before the last extension: "a.tar.gz" gives "a.tar 2.gz". A leading or a final
  // dot starts no extension, so ".profile" gives ".profile 2" and "notes." gives "notes. 2".
  if (auto dot = name.rfind('.');
      dot != std::string_view::npos && dot > 0 && dot + 1 < name.size()) {
    base = std::string(name.substr(0, dot));
    suffix = std::string(name.substr(dot));
  }
  for (int n = 2; n <= kLastFreeNumber; ++n) {
    std::string candidate = base + " " + std::to_string(n) + suffix;
    if (!lookupLocked(held, parent, candidate)) return candidate;
  }
  // With every number up to the limit taken, a fresh UUID stands in for the number, without
  // another lookup.
  return base + " " + newUUIDString() + suffix;
}

// Moves a file by inserting a copy of its row under a new id, below trashRoot in folders that
// mirror its old path, and then deleting the old row. One transaction covers the folders, the
// copy, the trash entry and the deletion, so a failure leaves the file where it was. The result
// holds the old record, the new one and the folders from trashRoot down to the copy's parent.
CatalogCore::TrashMove CatalogCore::moveToTrash(ItemID id, ItemID trashRoot,
                                                std::int64_t deletedAt) {
  Held held = hold();
  requireWritable();
  return transaction(held, [&] {
    auto removed = itemLocked(held, id);
    if (!removed) throw DriveError::notFound();
    // The copy takes its size from the stored content, so folders and files without a content id
    // are refused.
    if (removed->type != ItemType::file || !removed->contentID) throw DriveError::invalid();
    auto root = itemLocked(held, trashRoot);
    if (!root || !root->isDirectory()) throw DriveError::notFound();

    // The folder path the file came from, top down.
    std::vector<std::string> path;
    // Returning the parent continues the walk and nullopt ends it, here at the first id that has
    // no row. Names are collected from the bottom up, hence the reverse below.
    WalkEnd end = walkUp(removed->parent, [&](ItemID folder) -> std::optional<ItemID> {
      auto record = itemLocked(held, folder);
      if (!record) return std::nullopt;
      path.push_back(std::move(record->name));
      return record->parent;
    });
    // A walk cut off at the bound has only part of the path, which would give a wrong origin.
    if (end == WalkEnd::boundReached) throw treeTooDeep();
    std::reverse(path.begin(), path.end());
    // The system's per-user trash folders (.Trashes/<uid>) are not part of the origin.
    std::size_t skip = 0;
    // The path .Trashes, 501, docs skips two names and .Trashes, docs skips one; both give the
    // origin "docs".
    if (!path.empty() && path[0] == ".Trashes") {
      skip = 1;
      if (path.size() > 1 && allNumeric(path[1])) skip = 2;
    }
    path.erase(path.begin(), path.begin() + static_cast<std::ptrdiff_t>(skip));
    std::string origin;
    for (const auto& name : path) origin += (origin.empty() ? "" : "/") + name;

    std::int64_t now = currentNanoseconds();
    // Holds trashRoot and then one folder for each name in path, whether found or made.
    std::vector<ItemID> folders{trashRoot};
    ItemID current = trashRoot;
    for (const auto& name : path) {
      if (auto existing = lookupLocked(held, current, name); existing && existing->isDirectory()) {
        current = existing->id;
      } else {
        // Reached when the name is missing or belongs to something other than a folder; in the
        // second case the new folder gets a numbered name such as "docs 2".
        std::string folderName = freeName(held, current, name);
        ItemID made = allocateID(held);
        db_->run(
            "INSERT INTO items (id, parent, name, name_key, type, mode, size, btime, mtime, ctime, "
            "atime, state)\n"
            "VALUES (?, ?, ?, ?, 2, ?, 0, ?, ?, ?, ?, 0)",
            {sqlID(made), sqlID(current), folderName, nameKey(folderName), 493, now, now, now,
             now});
        // The parent gained an entry, so its times change as they would in a file system.
        db_->run("UPDATE items SET mtime = ?, ctime = ? WHERE id = ?", {now, now, sqlID(current)});
        current = made;
      }
      folders.push_back(current);
    }

    std::string copyName = freeName(held, current, removed->name);
    ItemID copy = allocateID(held);
    // Size is set from content_size and ctime to now, while the other times, the mode and the
    // content columns carry over from the original.
    db_->run(
        "INSERT INTO items (id, parent, name, name_key, type, mode, flags, size, btime, mtime, "
        "ctime, atime, content_id, content_key, content_size, state)\n"
        "SELECT ?, ?, ?, ?, type, mode, flags, content_size, btime, mtime, ?, atime, content_id, "
        "content_key, content_size, 0\n"
        "FROM items WHERE id = ?",
        {sqlID(copy), sqlID(current), copyName, nameKey(copyName), now, sqlID(id)});
    db_->run("UPDATE items SET mtime = ?, ctime = ? WHERE id = ?", {now, now, sqlID(current)});
    // Hands the extended attributes to the copy while the original still exists, instead of
    // duplicating them.
    db_->run("UPDATE xattrs SET item = ? WHERE item = ?", {sqlID(copy), sqlID(id)});
    // The date is the caller's deletedAt, not the time of this move.
    db_->run("INSERT OR REPLACE INTO trash (item, deleted_at, origin) VALUES (?, ?, ?)",
             {sqlID(copy), deletedAt, origin});
    // Comes last because the insert above selects from the original row by its id.
    deleteLocked(held, id);
    countChange(held);
    return TrashMove{*removed, *itemLocked(held, copy), std::move(folders)};
  });
}

// With a date, marks everything in the subtree except folders as trashed; with nullopt, takes the
// marks off. No item moves or changes its id.
void CatalogCore::setTrashed(ItemID tree, std::optional<std::int64_t> deletedAt) {
  Held held = hold();
  requireWritable();
  transaction(held, [&] {
    if (deletedAt) {
      // The placeholder inside kSubtree comes first, so the tree id is bound before the date. OR
      // IGNORE lets an item already in the trash keep its earlier date and origin.
      db_->run(std::string(kSubtree) +
                   "\nINSERT OR IGNORE INTO trash (item, deleted_at, origin)\n"
                   "SELECT i.id, ?, '' FROM items i JOIN tree t ON i.id = t.id WHERE i.type != 2",
               {sqlID(tree), *deletedAt});
    } else {
      db_->run(std::string(kSubtree) + " DELETE FROM trash WHERE item IN (SELECT id FROM tree)",
               {sqlID(tree)});
    }
  });
  countChange(held);
}

// Deletes empty folders below `under`, but not `under` itself. Children that are not folders and
// have state 2 do not keep a folder alive; they are deleted with it. For a/b/c with nothing else
// inside, the passes remove c, then b, then a, and a fourth finds nothing and returns.
void CatalogCore::pruneEmptyFolders(ItemID under) {
  Held held = hold();
  requireWritable();
  const std::string emptyFolders =
      std::string(kSubtree) +
      "\nSELECT i.id FROM items i JOIN tree t ON i.id = t.id\n"
      "WHERE i.type = 2 AND i.id != ? AND NOT EXISTS (SELECT 1 FROM items c WHERE c.parent = i.id "
      "AND NOT (c.state = 2 AND c.type != 2))";
  for (int pass = 0; pass < kMaxPrunePasses; ++pass) {
    auto folders = db_->query(emptyFolders, {sqlID(under), sqlID(under)},
                              [](sqlite3_stmt* s) { return sqlite3_column_int64(s, 0); });
    if (folders.empty()) return;
    // Each pass is a transaction of its own, so a failure in a later pass does not bring back
    // folders removed by earlier ones.
    transaction(held, [&] {
      std::int64_t now = currentNanoseconds();
      for (std::int64_t folder : folders) {
        // Must run before the next statement, which deletes the rows this subquery uses to find
        // the children.
        db_->run(
            "DELETE FROM xattrs WHERE item IN (SELECT id FROM items WHERE parent = ? AND state = 2 "
            "AND type != 2)",
            {folder});
        db_->run("DELETE FROM items WHERE parent = ? AND state = 2 AND type != 2", {folder});
        // Needs the folder's row to find its parent, so it precedes the folder's deletion.
        db_->run(
            "UPDATE items SET mtime = ?, ctime = ? WHERE id = (SELECT parent FROM items WHERE id = "
            "?)",
            {now, now, folder});
        db_->run("DELETE FROM xattrs WHERE item = ?", {folder});
        db_->run("DELETE FROM items WHERE id = ?", {folder});
      }
    });
    countChange(held);
  }
}

// Removes only the trash entry; the item stays. An item without an entry is no error.
void CatalogCore::removeTrash(ItemID item) {
  Held held = hold();
  requireWritable();
  db_->run("DELETE FROM trash WHERE item = ?", {sqlID(item)});
  countChange(held);
}

std::optional<TrashEntry> CatalogCore::trashEntry(ItemID item) {
  Held held = hold();
  auto rows = db_->query(kTrashColumns + " WHERE item = ?", {sqlID(item)}, readTrashEntry);
  if (rows.empty()) return std::nullopt;
  return std::move(rows.front());
}

// Oldest first, and strictly earlier than `before`: an entry dated exactly `before` is left out.
std::vector<TrashEntry> CatalogCore::trashEntries(std::int64_t before, std::int64_t limit) {
  Held held = hold();
  return db_->query(kTrashColumns + " WHERE deleted_at < ? ORDER BY deleted_at LIMIT ?",
                    {before, limit}, readTrashEntry);
}

namespace {

// Any change of the trash, or of an item in it, counts.
const char* const kTrashWatch = R"SQL(
CREATE TEMP TRIGGER trash_watch_insert AFTER INSERT ON main.trash BEGIN SELECT trash_changed(); END;
CREATE TEMP TRIGGER trash_watch_delete AFTER DELETE ON main.trash BEGIN SELECT trash_changed(); END;
CREATE TEMP TRIGGER trash_watch_update AFTER UPDATE ON main.trash BEGIN SELECT trash_changed(); END;
CREATE TEMP TRIGGER trash_watch_size AFTER UPDATE OF content_size ON main.items
    WHEN OLD.content_size IS NOT NEW.content_size
        AND EXISTS (SELECT 1 FROM main.trash WHERE item = NEW.id)
    BEGIN SELECT trash_changed(); END;
CREATE TEMP TRIGGER trash_watch_item_insert AFTER INSERT ON main.items
    WHEN EXISTS (SELECT 1 FROM main.trash WHERE item = NEW.id)
    BEGIN SELECT trash_changed(); END;
CREATE TEMP TRIGGER trash_watch_item_delete AFTER DELETE ON main.items
    WHEN EXISTS (SELECT 1 FROM main.trash WHERE item = OLD.id)
    BEGIN SELECT trash_changed(); END;
)SQL";

// The count only rises, even for changes later rolled back; that costs trashTotals one needless
// sum but cannot leave it with a stale one.
void countTrashChange(sqlite3_context* context, int, sqlite3_value**) {
  static_cast<std::atomic<std::uint64_t>*>(sqlite3_user_data(context))->fetch_add(1);
  sqlite3_result_null(context);
}

}  // namespace

// Call once per connection: the temporary triggers belong to it, and creating them again would
// fail. The function is registered first because they call it, and it keeps a pointer to
// trashChanges_.
void CatalogCore::watchTrash(const Held&) {
  if (sqlite3_create_function_v2(db_->handle(), "trash_changed", 0, SQLITE_UTF8, &trashChanges_,
                                 countTrashChange, nullptr, nullptr, nullptr) != SQLITE_OK)
    throw SQLiteError(sqlite3_extended_errcode(db_->handle()), sqlite3_errmsg(db_->handle()));
  db_->exec(kTrashWatch);
}

CatalogCore::Totals CatalogCore::trashTotals() {
  Held held = hold();
  // Only a writer watches its trash (a reader sums), and only its own changes: a commit of
  // another connection to the file changes its data version.
  const bool watched = mode_ == Mode::readWrite;
  // Taken before the sum: if another connection commits in between, the saved version is already
  // old and the next call sums again.
  const TrashSum at{trashChanges_.load(),
                    db_->query("PRAGMA data_version", {},
                               [](sqlite3_stmt* s) { return SQLiteDB::columnInt(s, 0); })
                        .at(0),
                    {}};
  if (watched && trashSum_ && trashSum_->changes == at.changes && trashSum_->version == at.version)
    return trashSum_->sum;
  // An entry whose item is gone is not counted. An item with a NULL content_size adds to the count
  // but not to the sum, and COALESCE turns the sum of an empty trash into 0.
  auto rows = db_->query(
      "SELECT COALESCE(SUM(i.content_size), 0), COUNT(*) FROM trash t JOIN items i ON i.id = "
      "t.item",
      {}, readTotals);
  const Totals sum = rows.empty() ? Totals{} : rows.front();
  if (watched) trashSum_ = TrashSum{at.changes, at.version, sum};
  return sum;
}

}  // namespace drive::detail
