// Reading and writing the namespace: items, folders, names, moves and extended attributes.
#include <sqlite3.h>

#include <algorithm>
#include <cerrno>

#include "DriveCore/catalog/CatalogCore.h"
#include "DriveCore/catalog/CatalogInternal.h"
#include "DriveCore/common/Clock.h"
#include "DriveCore/common/Errors.h"
#include "DriveCore/common/NameKey.h"
#include "DriveCore/sqlite/SQLiteDB.h"

namespace drive::detail {

namespace {

// Runs the catalog's item and attribute operations as SQL on one connection. The public methods
// take the lock with hold or holdInGroup and pass the Held token on to the Locked bodies, which
// can then call one another without locking again. While a group is open, creates leave their
// folder's new times in touchedFolders_, and reads that can return folders lay those times over
// the rows before handing them out. Writes check requireWritable before their first statement, and
// their changes are counted, except those that concern just local-only items.
const std::string kSelectItems = std::string("SELECT ") + CatalogCore::itemColumns;
const std::string kItemByID = kSelectItems + " FROM items WHERE id = ?";
const std::string kItemByName = kSelectItems + " FROM items WHERE parent = ? AND name_key = ?";
// Pages by id, not by offset, so rows added or removed between two calls do not shift the next
// page. With children 5, 8 and 9 and a limit of 2, after = 0 gives 5 and 8, and after = 8 gives 9.
// SQLite takes a negative limit as no limit.
const std::string kChildren =
    kSelectItems + " FROM items WHERE parent = ? AND id > ? ORDER BY id LIMIT ?";
// Dirty and local-only items through the partial index on their state, which only a query
// that names its condition can use: a mount asks for them, and at a million clean items a scan
// would read the whole catalog to return none.
const std::string kItemsInState =
    kSelectItems + " FROM items WHERE state = ? AND state != 0 ORDER BY id";
// Clean items need their own statement: kItemsInState also demands state != 0, so binding 0 there
// would match no row.
const std::string kCleanItems = kSelectItems + " FROM items WHERE state = 0 ORDER BY id";
// The id breaks ties between equal modification times, so repeated calls give files of the same
// time in the same order.
const std::string kRecentFiles = kSelectItems +
                                 " FROM items\n"
                                 "WHERE type = 1 AND state != 2 AND name NOT LIKE '.%' AND id NOT "
                                 "IN (SELECT item FROM trash)\n"
                                 "ORDER BY mtime DESC, id DESC LIMIT ?";
// Leaves parent, name, name_key and type alone. A record with a changed name or parent does not
// move the item when written through this; renameLocked does that.
const std::string kUpdateItem =
    "UPDATE items SET mode = ?, flags = ?, size = ?, btime = ?, mtime = ?, ctime = ?, atime = ?,\n"
    "    link_target = ?, content_id = ?, content_key = ?, content_size = ?, state = ?\n"
    "WHERE id = ?";
const std::string kTouchFolder = "UPDATE items SET mtime = ?, ctime = ? WHERE id = ?";

// Names are refused when empty, "." or "..", or when they hold "/" or NUL (which no file name
// on Linux can hold).
bool validName(std::string_view name) {
  // The length 2 is given because a view made from the bare literal would end at its NUL, and the
  // search would then look for "/" alone.
  return !name.empty() && name != "." && name != ".." &&
         name.find_first_of(std::string_view("/\0", 2)) == std::string_view::npos;
}

std::optional<ItemRecord> first(std::vector<ItemRecord> rows) {
  if (rows.empty()) return std::nullopt;
  return std::move(rows.front());
}

}  // namespace

// ---- Lock-held bodies ---------------------------------------------------------------------

std::optional<ItemRecord> CatalogCore::itemLocked(const Held& held, ItemID id) {
  auto row = first(db_->query(kItemByID, {sqlID(id)}, readItem));
  // Inside an open group the row itself may still hold the times from before the latest creates,
  // so a folder read without this step would look unchanged.
  if (row) layTouchesOver(held, *row);
  return row;
}

// Matches on the name's key, not its spelling: a name that differs from the stored one but has the
// same key finds the item, and the record carries the stored spelling.
std::optional<ItemRecord> CatalogCore::lookupLocked(const Held& held, ItemID parent,
                                                    std::string_view name) {
  auto row = first(db_->query(kItemByName, {sqlID(parent), nameKey(name)}, readItem));
  if (row) layTouchesOver(held, *row);
  return row;
}

// Outside a group the folder's row is written at once. Inside one, just the latest time per folder
// is kept in memory, so a thousand creates in one folder can end in a single update of its row.
void CatalogCore::touchFolder(const Held&, ItemID folder, std::int64_t now) {
  if (!groupOpen_) {
    db_->run(kTouchFolder, {now, now, sqlID(folder)});
    return;
  }
  for (auto& [id, time] : touchedFolders_) {
    if (id == folder) {
      // Keeps a folder's time from going back when the clock does: with 200 gathered, a later 150
      // leaves 200.
      time = std::max(time, now);
      return;
    }
  }
  touchedFolders_.emplace_back(folder, now);
}

// Settles one folder ahead of the rest, and does nothing when no time is gathered for it.
// changeAttributes needs this: if 500 is gathered and the caller sets mtime to 100, an entry left
// in the list would show 500 on the next read and write it over the 100 later.
void CatalogCore::writeTouchedFolder(const Held& held, ItemID folder) {
  for (auto touched = touchedFolders_.begin(); touched != touchedFolders_.end(); ++touched) {
    if (touched->first != folder) continue;
    try {
      db_->run(kTouchFolder, {touched->second, touched->second, sqlID(folder)});
    } catch (const SQLiteError&) {
      undoFailedStatement(held);
      throw;
    }
    // Erased after the update has run, so a failed write keeps the entry and the folder's time is
    // not lost.
    touchedFolders_.erase(touched);
    return;
  }
}

// Each entry leaves the list once its update has succeeded. If the second of three updates throws,
// two entries remain, the failed one among them, and a later call can take them up again.
void CatalogCore::writeTouchedFolders(const Held&) {
  while (!touchedFolders_.empty()) {
    const auto [folder, time] = touchedFolders_.back();
    db_->run(kTouchFolder, {time, time, sqlID(folder)});
    touchedFolders_.pop_back();
  }
}

void CatalogCore::layTouchesOver(const Held&, ItemRecord& record) const {
  for (const auto& [folder, time] : touchedFolders_) {
    // Changes the record in the caller's hands, not the row, so a reader may call it as often as
    // it likes before the times are written.
    if (folder == record.id) record.modifyTime = record.changeTime = time;
  }
}

// A parent that does not exist counts 0, just like an empty folder; a caller that must tell the
// two apart looks the item up first, as deleteLocked does.
std::int64_t CatalogCore::childCountLocked(const Held&, ItemID parent) {
  auto rows = db_->query("SELECT COUNT(*) FROM items WHERE parent = ?", {sqlID(parent)},
                         [](sqlite3_stmt* s) { return SQLiteDB::columnInt(s, 0); });
  return rows.empty() ? 0 : rows.front();
}

// Neither counts the change nor reports an id without a row, for which the statement simply
// updates nothing. Counting is left to the caller, as in update.
void CatalogCore::updateLocked(const Held&, const ItemRecord& r) {
  requireWritable();
  db_->run(kUpdateItem, {r.mode, r.flags, r.size, r.birthTime, r.modifyTime, r.changeTime,
                         r.accessTime, r.linkTarget, r.contentID, r.wrappedKey, r.contentSize,
                         static_cast<int>(r.state), sqlID(r.id)});
}

// Makes all its checks before the first write and returns the record as it was before the delete.
// The several statements belong together, so remove and renameLocked's caller wrap them in a
// transaction.
ItemRecord CatalogCore::deleteLocked(const Held& held, ItemID id) {
  if (id == rootID) throw DriveError(EBUSY);
  auto record = itemLocked(held, id);
  if (!record) throw DriveError::notFound();
  if (record->isDirectory() && childCountLocked(held, id) > 0) throw DriveError::notEmpty();
  requireWritable();
  db_->run("DELETE FROM items WHERE id = ?", {sqlID(id)});
  db_->run("DELETE FROM xattrs WHERE item = ?", {sqlID(id)});
  db_->run("DELETE FROM trash WHERE item = ?", {sqlID(id)});
  std::int64_t now = currentNanoseconds();
  // Written directly instead of through touchFolder: a time gathered in memory would not be undone
  // if the surrounding transaction rolled back.
  db_->run(kTouchFolder, {now, now, sqlID(record->parent)});
  if (record->state != ItemState::localOnly) countChange(held);
  return *record;
}

// Moves, renames or both, replacing what already has the name in the target folder. The replaced
// item's record goes back to the caller in the result, or none if the name was free.
CatalogCore::RenameResult CatalogCore::renameLocked(const Held& held, ItemID id, ItemID toParent,
                                                    std::string_view name) {
  auto moved = itemLocked(held, id);
  if (!moved) throw DriveError::notFound();
  ItemID oldParent = moved->parent;
  auto target = itemLocked(held, toParent);
  if (!target) throw DriveError::notFound();
  if (!target->isDirectory()) throw DriveError::notDirectory();
  // A parent cycle would cut the subtree off the root and make every walk over it endless.
  if (id == rootID) throw DriveError::invalid();
  if (moved->isDirectory() && isInsideLocked(held, toParent, id)) throw DriveError::invalid();

  std::optional<ItemRecord> replaced;
  auto existing = lookupLocked(held, toParent, name);
  // The lookup can find the moved item itself, when the new name has the same key as the old one
  // in the same folder. It must then be renamed in place, not deleted as the replaced item.
  if (existing && existing->id != id) {
    // A folder can replace just a folder, and a file or symlink just something that is not a
    // folder. A target folder that still has children is refused by deleteLocked.
    if (!moved->isDirectory() && existing->isDirectory()) throw DriveError::isDirectory();
    if (moved->isDirectory() && !existing->isDirectory()) throw DriveError::notDirectory();
    // Has to come before the update below: the unique name index would refuse the new name while
    // the old holder's row is still there.
    replaced = deleteLocked(held, existing->id);
  }
  requireWritable();
  std::int64_t now = currentNanoseconds();
  // The name and its key change together, since lookups go by the key and would otherwise still
  // find the item under its old name.
  db_->run("UPDATE items SET parent = ?, name = ?, name_key = ?, ctime = ? WHERE id = ?",
           {sqlID(toParent), std::string(name), nameKey(name), now, sqlID(id)});
  // For a rename within one folder both ids are the same, and IN updates that row once.
  db_->run("UPDATE items SET mtime = ?, ctime = ? WHERE id IN (?, ?)",
           {now, now, sqlID(oldParent), sqlID(toParent)});
  countChange(held);
  return RenameResult{*itemLocked(held, id), std::move(replaced)};
}

std::string CatalogCore::pathLocked(const Held& held, ItemID id) {
  std::vector<std::string> names;
  WalkEnd end = walkUp(id, [&](ItemID current) -> std::optional<ItemID> {
    auto record = itemLocked(held, current);
    if (!record) return std::nullopt;
    names.push_back(std::move(record->name));
    return record->parent;
  });
  // A broken chain gives the names up to the break; a chain without end gives no path at all.
  if (end == WalkEnd::boundReached) throw treeTooDeep();
  std::string path;
  // The walk gathers names from the item upwards, so they are joined back to front: c, b, a
  // becomes a/b/c, without a leading slash.
  for (auto name = names.rbegin(); name != names.rend(); ++name) {
    if (!path.empty()) path += '/';
    path += *name;
  }
  return path;
}

bool CatalogCore::isInsideLocked(const Held& held, ItemID id, ItemID ancestor) {
  bool met = false;
  WalkEnd end = walkUp(id, [&](ItemID current) -> std::optional<ItemID> {
    if (current == ancestor) {
      met = true;
      return std::nullopt;
    }
    auto record = itemLocked(held, current);
    if (!record) return std::nullopt;
    return record->parent;
  });
  // Unknown counts as inside: callers refuse a move on "inside", and a "no" here could cut a
  // subtree off the root.
  if (end == WalkEnd::boundReached) return true;
  // A walk that reaches the root answers yes for the root as ancestor, even if the callback was
  // not called for it. A chain broken by a missing parent answers no unless the ancestor was met
  // before the break.
  return met || (end == WalkEnd::root && ancestor == rootID);
}

// ---- Reading ------------------------------------------------------------------------------

std::optional<ItemRecord> CatalogCore::item(ItemID id) {
  Held held = holdInGroup();
  return itemLocked(held, id);
}

std::optional<ItemRecord> CatalogCore::lookup(ItemID parent, std::string_view name) {
  Held held = holdInGroup();
  return lookupLocked(held, parent, name);
}

std::vector<ItemRecord> CatalogCore::children(ItemID parent, ItemID after, std::int64_t limit) {
  Held held = holdInGroup();
  auto rows = db_->query(kChildren, {sqlID(parent), sqlID(after), limit}, readItem);
  // Spares the pass over all rows in the usual case that no folder time is waiting.
  if (!touchedFolders_.empty()) {
    for (ItemRecord& row : rows) layTouchesOver(held, row);
  }
  return rows;
}

std::int64_t CatalogCore::childCount(ItemID parent) {
  Held held = holdInGroup();
  return childCountLocked(held, parent);
}

std::vector<ItemRecord> CatalogCore::items(ItemState state) {
  Held held = holdInGroup();
  auto rows = state == ItemState::clean
                  ? db_->query(kCleanItems, {}, readItem)
                  : db_->query(kItemsInState, {static_cast<int>(state)}, readItem);
  if (!touchedFolders_.empty()) {
    for (ItemRecord& row : rows) layTouchesOver(held, row);
  }
  return rows;
}

CatalogCore::Totals CatalogCore::totals() {
  Held held = holdInGroup();
  try {
    auto rows = db_->query("SELECT bytes, items FROM totals", {}, [](sqlite3_stmt* s) {
      return Totals{static_cast<std::uint64_t>(SQLiteDB::columnInt(s, 0)),
                    static_cast<std::uint64_t>(SQLiteDB::columnInt(s, 1))};
    });
    // An empty totals table is no error and falls through to the sum as well, in either mode.
    if (!rows.empty()) return rows.front();
  } catch (const SQLiteError&) {
    if (mode_ == Mode::readWrite) throw;
    // Read only, a file of a version that kept no totals: summed below.
  }
  return summedTotals(held);
}

// Needs no laying over of gathered times: the query returns files, and those times belong to
// folders.
std::vector<ItemRecord> CatalogCore::recentFiles(std::int64_t limit) {
  Held held = holdInGroup();
  return db_->query(kRecentFiles, {limit}, readItem);
}

std::string CatalogCore::path(ItemID id) {
  Held held = holdInGroup();
  return pathLocked(held, id);
}

bool CatalogCore::isInside(ItemID id, ItemID ancestor) {
  Held held = holdInGroup();
  return isInsideLocked(held, id, ancestor);
}

std::optional<Bytes> CatalogCore::xattr(ItemID item, const std::string& name) {
  Held held = holdInGroup();
  auto rows =
      db_->query("SELECT value FROM xattrs WHERE item = ? AND name = ?", {sqlID(item), name},
                 [](sqlite3_stmt* s) { return SQLiteDB::columnData(s, 0).value_or(Bytes{}); });
  // None means the attribute does not exist; one stored with an empty value comes back as empty
  // bytes.
  if (rows.empty()) return std::nullopt;
  return std::move(rows.front());
}

std::vector<std::string> CatalogCore::xattrNames(ItemID item) {
  Held held = holdInGroup();
  return db_->query("SELECT name FROM xattrs WHERE item = ? ORDER BY name", {sqlID(item)},
                    [](sqlite3_stmt* s) { return SQLiteDB::columnText(s, 0); });
}

// ---- Writing ------------------------------------------------------------------------------

ItemRecord CatalogCore::insert(ItemID parent, std::string_view name, ItemType type,
                               std::uint32_t mode, const std::optional<std::string>& linkTarget,
                               const Catalog::StateIn& stateIn) {
  Held held = holdInGroup();
  auto folder = itemLocked(held, parent);
  if (!folder) throw DriveError::notFound();
  if (!folder->isDirectory()) throw DriveError::notDirectory();
  if (!validName(name)) throw DriveError::invalid();
  requireWritable();
  // Asked while the lock is held and before anything is written, so the choice rests on the
  // folder's current record, and a callback that throws leaves no trace.
  const ItemState state = stateIn(*folder);
  std::int64_t now = currentNanoseconds();
  try {
    // The insert is the one write that must not stay when it fails: the id drawn before it
    // stays drawn, as it does in memory, and the folder's times wait for it (touchFolder).
    return groupedStatement(held, [&] {
      // The row as written, without reading it back: a create is the busiest write there is.
      // Built first, so that nothing after the insert can fail.
      ItemRecord made;
      made.id = allocateID(held);
      made.parent = parent;
      made.name = std::string(name);
      made.type = type;
      made.mode = mode;
      // A symlink's size is the length of its target in bytes, so a target of a/b gives 3;
      // everything else starts at 0.
      made.size = linkTarget ? linkTarget->size() : 0;
      made.birthTime = made.modifyTime = made.changeTime = made.accessTime = now;
      made.linkTarget = linkTarget;
      made.state = state;
      // Makes room for touchFolder's entry now, so that adding it after the insert cannot fail for
      // lack of memory. The room requested goes from 8 to 16 to 32, which keeps such growth rare.
      if (touchedFolders_.size() == touchedFolders_.capacity()) {
        touchedFolders_.reserve(std::max<std::size_t>(8, 2 * touchedFolders_.capacity()));
      }
      // Flags and the content columns are left to the table's defaults, while the returned record
      // has them as 0 or none; the two must agree, because the row is not read back.
      db_->run(
          "INSERT INTO items (id, parent, name, name_key, type, mode, size, btime, mtime, ctime, "
          "atime, link_target, state)\n"
          "VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?)",
          {sqlID(made.id), sqlID(parent), made.name, nameKey(name), static_cast<int>(type), mode,
           made.size, now, now, now, now, linkTarget, static_cast<int>(state)});
      touchFolder(held, parent, now);
      if (state != ItemState::localOnly) countChange(held);
      return made;
    });
  } catch (const SQLiteError& error) {
    // The unique name index (or an id already taken) refuses the row.
    if (error.primaryCode() == SQLITE_CONSTRAINT) throw DriveError::exists();
    throw;
  }
}

// Writes the whole record over the row without comparing, so a change made since the record was
// read is overwritten. changeContent is the one that checks first.
void CatalogCore::update(const ItemRecord& record) {
  Held held = hold();
  updateLocked(held, record);
  countChange(held);
}

std::optional<ItemRecord> CatalogCore::changeAttributes(ItemID id,
                                                        const Catalog::AttributeChange& change) {
  Held held = holdInGroup();
  requireWritable();
  writeTouchedFolder(held, id);  // before the savepoint: a failed change must not undo it
  return grouped(held, [&] {
    // COALESCE keeps a column whose field is empty: one statement for every mix of fields.
    db_->run(
        "UPDATE items SET mode = COALESCE(?, mode), flags = COALESCE(?, flags),\n"
        "    btime = COALESCE(?, btime), mtime = COALESCE(?, mtime), atime = COALESCE(?, atime),\n"
        "    ctime = ? WHERE id = ?",
        {change.mode, change.flags, change.birthTime, change.modifyTime, change.accessTime,
         change.changeTime, sqlID(id)});
    auto row = itemLocked(held, id);
    // Without a row for the id the update matched nothing: the result is none and no change is
    // counted.
    if (row) countChange(held);
    return row;
  });
}

// Writes next just if the row still has the state and content that read shows, and returns false
// otherwise. If read names content A and the row has since moved to B, nothing is written and the
// caller has to start from a fresh read.
bool CatalogCore::changeContent(const ItemRecord& read, const ItemRecord& next) {
  Held held = holdInGroup();
  requireWritable();
  // One statement: SQLite undoes it alone when it fails.
  return groupedStatement(held, [&] {
    // A write into a file that keeps its state and content sets only what a write changes, so
    // the state and content indexes and their triggers are left alone.
    const bool onlyWritten = next.state == read.state && next.contentID == read.contentID &&
                             next.wrappedKey == read.wrappedKey &&
                             next.contentSize == read.contentSize;
    // The short form does not set the key and content size, so it compares them too; a match then
    // means the row holds next's values there. IS is used because these columns can be NULL, and
    // NULL = NULL is not true in SQL, so a file without content would not match.
    const int written =
        onlyWritten
            ? db_->run("UPDATE items SET size = ?, mtime = ?, ctime = ?\n"
                       "    WHERE id = ? AND state = ? AND content_id IS ? AND content_key IS ?\n"
                       "    AND content_size = ?",
                       {next.size, next.modifyTime, next.changeTime, sqlID(next.id),
                        static_cast<int>(read.state), read.contentID, read.wrappedKey,
                        read.contentSize})
            : db_->run(
                  "UPDATE items SET state = ?, size = ?, content_id = ?, content_key = ?,\n"
                  "    content_size = ?, mtime = ?, ctime = ? WHERE id = ? AND state = ? AND "
                  "content_id IS ?",
                  {static_cast<int>(next.state), next.size, next.contentID, next.wrappedKey,
                   next.contentSize, next.modifyTime, next.changeTime, sqlID(next.id),
                   static_cast<int>(read.state), read.contentID});
    if (written == 0) return false;
    if (next.state != ItemState::localOnly) countChange(held);
    return true;
  });
}

ItemRecord CatalogCore::remove(ItemID id) {
  Held held = hold();
  return transaction(held, [&] { return deleteLocked(held, id); });
}

CatalogCore::RenameResult CatalogCore::rename(ItemID id, ItemID toParent, std::string_view name) {
  if (!validName(name)) throw DriveError::invalid();
  Held held = hold();
  requireWritable();
  // One transaction covers deleting the replaced item and moving the other, so a failure in the
  // second step brings the replaced item back.
  return transaction(held, [&] { return renameLocked(held, id, toParent, name); });
}

void CatalogCore::setXattr(ItemID item, const std::string& name,
                           const std::optional<Bytes>& value) {
  Held held = holdInGroup();
  requireWritable();
  grouped(held, [&] {
    if (value) {
      db_->run(
          "INSERT INTO xattrs (item, name, value) VALUES (?, ?, ?) "
          "ON CONFLICT (item, name) DO UPDATE SET value = excluded.value",
          {sqlID(item), name, *value});
    } else {
      // Taking away a name that is not there is no error and still counts as a change. An empty
      // value does not lead here: it is stored by the branch above.
      db_->run("DELETE FROM xattrs WHERE item = ? AND name = ?", {sqlID(item), name});
    }
    countChange(held);
  });
}

}  // namespace drive::detail
