// The three-way merge of another machine's catalog (the remote) into the live one against the
// catalog both last agreed on (the base). Items match by id alone: ids come from per-machine
// ranges, so one id names one item everywhere.
#include <sqlite3.h>

#include <algorithm>
#include <unordered_map>
#include <unordered_set>

#include "DriveCore/catalog/CatalogCore.h"
#include "DriveCore/catalog/CatalogInternal.h"
#include "DriveCore/catalog/CatalogSyncInternal.h"
#include "DriveCore/common/Clock.h"
#include "DriveCore/common/NameKey.h"
#include "DriveCore/sqlite/SQLiteDB.h"

namespace drive::detail {

namespace {

const std::string kEmptyBase =
    "ATTACH DATABASE ':memory:' AS base;\n"
    "CREATE TABLE base.items (id INTEGER PRIMARY KEY, parent INTEGER, name TEXT, name_key TEXT, "
    "type INTEGER, mode INTEGER,\n"
    "    flags INTEGER, size INTEGER, btime INTEGER, mtime INTEGER, ctime INTEGER, atime INTEGER, "
    "link_target TEXT,\n"
    "    content_id BLOB, content_key BLOB, content_size INTEGER, state INTEGER);\n"
    "CREATE TABLE base.xattrs (item INTEGER, name TEXT, value BLOB, PRIMARY KEY (item, name));\n"
    "CREATE TABLE base.trash (item INTEGER PRIMARY KEY, deleted_at INTEGER, origin TEXT);";

// A remote item r that is new or differs from its base b.
const std::string kItemDiffers =
    "WHERE b.id IS NULL OR r.parent != b.parent OR r.name != b.name OR r.type != b.type OR "
    "r.mode != b.mode\n"
    "   OR r.flags != b.flags OR r.btime != b.btime OR r.mtime != b.mtime OR r.link_target IS NOT "
    "b.link_target\n"
    "   OR r.content_id IS NOT b.content_id OR r.content_size != b.content_size\n";

// Items the remote added or changed since the base, then items it removed.
const std::string kChangedIDs =
    "SELECT r.id FROM remote.items r LEFT JOIN base.items b ON b.id = r.id\n" + kItemDiffers +
    "UNION ALL\n"
    "SELECT b.id FROM base.items b LEFT JOIN remote.items r ON r.id = b.id WHERE r.id IS NULL";

const std::string kInsertItem =
    "INSERT INTO items (id, parent, name, name_key, type, mode, flags, size, btime, mtime, ctime, "
    "atime, link_target, content_id, content_key, content_size, state)\n"
    "VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, 0)";

const std::string kInsertConflictCopy =
    "INSERT INTO items (id, parent, name, name_key, type, mode, flags, size, btime, mtime, ctime, "
    "atime, content_id, content_key, content_size, state)\n"
    "VALUES (?, ?, ?, ?, 1, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, 0)";

const std::string kUpdateMergedItem =
    "UPDATE items SET mode = ?, flags = ?, size = ?, btime = ?, mtime = ?, ctime = ?,\n"
    "    link_target = ?, content_id = ?, content_key = ?, content_size = ?\n"
    "WHERE id = ?";

// The same among the items a change file named (temp.merge_named): a remote built from the base
// with change files differs from it there at most, and a small change reads only its rows.
const std::string kNamedTable =
    "CREATE TEMP TABLE IF NOT EXISTS merge_named (id INTEGER PRIMARY KEY);\n"
    "DELETE FROM temp.merge_named;";
const std::string kChangedNamedIDs =
    "SELECT r.id FROM temp.merge_named n JOIN remote.items r ON r.id = n.id\n"
    "LEFT JOIN base.items b ON b.id = r.id\n" +
    kItemDiffers +
    "UNION ALL\n"
    "SELECT b.id FROM temp.merge_named n JOIN base.items b ON b.id = n.id\n"
    "LEFT JOIN remote.items r ON r.id = b.id WHERE r.id IS NULL";
const std::string kNamedXattrDiff =
    "SELECT r.item, r.name FROM temp.merge_named n JOIN remote.xattrs r ON r.item = n.id\n"
    "LEFT JOIN base.xattrs b ON b.item = r.item AND b.name = r.name\n"
    "WHERE b.item IS NULL OR b.value != r.value\n"
    "UNION ALL\n"
    "SELECT b.item, b.name FROM temp.merge_named n JOIN base.xattrs b ON b.item = n.id\n"
    "LEFT JOIN remote.xattrs r ON r.item = b.item AND r.name = b.name WHERE r.item IS NULL";

// Extended attributes the remote added, changed or removed since the base.
const std::string kXattrDiff =
    "SELECT r.item, r.name FROM remote.xattrs r LEFT JOIN base.xattrs b ON b.item = r.item AND "
    "b.name = r.name\n"
    "WHERE b.item IS NULL OR b.value != r.value\n"
    "UNION ALL\n"
    "SELECT b.item, b.name FROM base.xattrs b LEFT JOIN remote.xattrs r ON r.item = b.item AND "
    "r.name = b.name WHERE r.item IS NULL";

// Stream and patch rows for every content the catalog now references and is not uploading.
// Looked up per remote row through items_by_content: an IN over every item's content would
// read the whole catalog on each merge, however little changed.
const std::string kStreamsAndPatches =
    "INSERT OR REPLACE INTO streams SELECT content_id, chunks FROM remote.streams r\n"
    "    WHERE EXISTS (SELECT 1 FROM items i WHERE i.content_id = r.content_id)\n"
    "      AND r.content_id NOT IN (SELECT content_id FROM uploads);\n"
    "INSERT OR REPLACE INTO patches SELECT content_id, chunk, patch_id, wrapped_key, size FROM "
    "remote.patches r\n"
    "    WHERE EXISTS (SELECT 1 FROM items i WHERE i.content_id = r.content_id)\n"
    "      AND r.content_id NOT IN (SELECT content_id FROM uploads);";

const std::string kSelectMergeItems = std::string("SELECT ") + CatalogCore::itemColumns;

// The name key an incoming or moved row holds until its name is settled. No name has it, so
// until then such rows block no name and the names of rows this machine did not touch win.
std::string temporaryKey(ItemID id) {
  std::string key(1, '\x01');
  key += std::to_string(id);
  return key;
}

bool sameAttributes(const ItemRecord& a, const ItemRecord& b, bool folder) {
  return a.mode == b.mode && a.flags == b.flags && a.birthTime == b.birthTime &&
         (folder || a.modifyTime == b.modifyTime);
}

bool samePlacement(const ItemRecord& a, ItemID parent, std::string_view name) {
  return a.parent == parent && canonicallyEqual(a.name, name);
}

template <class Map>
std::vector<ItemID> sortedKeys(const Map& map) {
  std::vector<ItemID> keys;
  keys.reserve(map.size());
  for (const auto& entry : map) keys.push_back(entry.first);
  std::sort(keys.begin(), keys.end());
  return keys;
}

// One merge: it classifies the ids the remote changed, then applies its working sets in a fixed
// order. Lives for one call of CatalogCore::merge, inside its transaction and under its lock, with
// the remote and base attached to the catalog's connection.
class Merger {
 public:
  Merger(CatalogCore& catalog, const CatalogCore::Held& held,
         const std::optional<std::string>& device, const Catalog::ChangedKeys* named)
      : catalog_(catalog), held_(held), db_(catalog.db(held)), device_(device), named_(named) {}

  MergeResult run() {
    if (named_) {
      db_.exec(kNamedTable);
      for (ItemID id : named_->items) {
        db_.run("INSERT OR IGNORE INTO temp.merge_named (id) VALUES (?)", {sqlID(id)});
      }
    }
    auto ids = db_.query(named_ ? kChangedNamedIDs : kChangedIDs, {}, [](sqlite3_stmt* s) {
      return static_cast<ItemID>(sqlite3_column_int64(s, 0));
    });
    for (ItemID id : ids) classify(id);

    removeFilesGone();
    bringBackAncestors();
    insertIncoming();
    applyPlacements();
    settleNames();
    removeFoldersGone();
    applyUpdates();
    makeConflictCopies();
    mergeXattrs();
    db_.exec(kStreamsAndPatches);
    refreshFolders();
    if (named_) db_.exec("DELETE FROM temp.merge_named");
    return finish();
  }

 private:
  struct Placement {
    ItemID parent;
    std::string name;
    std::int64_t changeTime;  // the remote's: a taken move carries it along
  };
  struct NameToSettle {
    ItemID id;
    ItemID parent;
    std::string name;
  };

  // ---- Reading ----------------------------------------------------------------------------

  // schema is one of the fixed words main, remote and base.
  std::optional<ItemRecord> item(const char* schema, ItemID id) {
    std::string& sql = itemQueries_[schema];
    if (sql.empty()) {
      sql = kSelectMergeItems + " FROM " + schema + ".items WHERE id = ?";
    }
    auto rows = db_.query(sql, {sqlID(id)}, CatalogCore::readItem);
    if (rows.empty()) return std::nullopt;
    return std::move(rows.front());
  }

  std::optional<Bytes> xattr(const char* schema, ItemID item, const std::string& name) {
    std::string& sql = xattrQueries_[schema];
    if (sql.empty()) {
      sql = std::string("SELECT value FROM ") + schema + ".xattrs WHERE item = ? AND name = ?";
    }
    auto rows =
        db_.query(sql, {sqlID(item), name}, [](sqlite3_stmt* s) { return blobOrEmpty(s, 0); });
    if (rows.empty()) return std::nullopt;
    return std::move(rows.front());
  }

  bool hasLocalRow(ItemID id) {
    return !db_.query("SELECT 1 FROM items WHERE id = ?", {sqlID(id)},
                      [](sqlite3_stmt*) { return true; })
                .empty();
  }

  // ---- Classification ---------------------------------------------------------------------

  void classify(ItemID id) {
    auto remote = item("remote", id);
    auto base = item("base", id);
    auto local = catalog_.itemLocked(held_, id);

    if (!remote) {
      if (!local || id == CatalogCore::rootID || local->state == ItemState::localOnly) return;
      if (local->isDirectory()) {
        // Whatever this machine changed inside it decides later whether it can go.
        foldersGone_.push_back(id);
        return;
      }
      bool changedHere =
          local->state == ItemState::dirty || !base || !CatalogCore::sameContent(*local, *base);
      if (changedHere) {
        keptLocal_ = true;
        return;
      }
      filesGone_.push_back(id);
      return;
    }

    if (!local) {
      // A content change on the other machine brings back an item removed here; anything less
      // lets the removal stand.
      if (base && CatalogCore::sameContent(*remote, *base)) {
        keptLocal_ = true;
        return;
      }
      incoming_.insert_or_assign(id, std::move(*remote));
      return;
    }

    if (remote->type != local->type || local->state == ItemState::localOnly) {
      keptLocal_ = true;
      return;
    }
    mergeBoth(*remote, base, *local);
  }

  void mergeBoth(const ItemRecord& remote, const std::optional<ItemRecord>& base,
                 const ItemRecord& local) {
    const ItemID id = local.id;
    ItemRecord merged = local;

    // Content.
    bool contentTaken = false;
    const ItemRecord& reference = base ? *base : local;
    if (!CatalogCore::sameContent(remote, reference)) {
      bool conflict = false;
      if (local.state == ItemState::dirty) {
        conflict = true;
      } else if (base && CatalogCore::sameContent(local, *base)) {
        merged.contentID = remote.contentID;
        merged.wrappedKey = remote.wrappedKey;
        merged.size = remote.size;
        merged.contentSize = remote.contentSize;
        merged.linkTarget = remote.linkTarget;
        merged.modifyTime = remote.modifyTime;
        merged.changeTime = remote.changeTime;
        contentTaken = true;
      } else if (!CatalogCore::sameContent(local, remote)) {
        conflict = true;
      }
      if (conflict) {
        keptLocal_ = true;
        if (local.type == ItemType::file && remote.contentID) conflicts_.emplace_back(id, remote);
      }
    }

    // Attributes. When content is taken, the remote's mode, flags and birth time are not.
    bool remoteAttributesUnchanged = sameAttributes(remote, reference, remote.isDirectory());
    if (!contentTaken && !remoteAttributesUnchanged) {
      if (base && local.state == ItemState::clean &&
          sameAttributes(local, *base, local.isDirectory())) {
        merged.mode = remote.mode;
        merged.flags = remote.flags;
        merged.birthTime = remote.birthTime;
        merged.modifyTime = remote.modifyTime;
        merged.changeTime = remote.changeTime;
      } else if (!sameAttributes(local, remote, local.isDirectory())) {
        keptLocal_ = true;
        if (local.isDirectory()) {
          merged.modifyTime = std::max(local.modifyTime, remote.modifyTime);
        }
      }
    }

    if (merged != local) updates_.insert_or_assign(id, std::move(merged));

    // Placement.
    if (id == CatalogCore::rootID) return;
    if (!base) {
      if (!samePlacement(local, remote.parent, remote.name)) keptLocal_ = true;
      return;
    }
    if (samePlacement(remote, base->parent, base->name)) return;   // the remote did not move it
    if (samePlacement(local, remote.parent, remote.name)) return;  // both made the same move
    if (samePlacement(local, base->parent, base->name) || local.changeTime < remote.changeTime) {
      placements_.insert_or_assign(id, Placement{remote.parent, remote.name, remote.changeTime});
    } else {
      keptLocal_ = true;  // both moved it: the later change wins, ties go to this machine
    }
  }

  // ---- Application ------------------------------------------------------------------------

  void removeFilesGone() {
    for (ItemID id : filesGone_) {
      if (auto local = catalog_.itemLocked(held_, id)) foldersToRefresh_.insert(local->parent);
      db_.run("DELETE FROM items WHERE id = ?", {sqlID(id)});
      db_.run("DELETE FROM xattrs WHERE item = ?", {sqlID(id)});
      db_.run("DELETE FROM trash WHERE item = ?", {sqlID(id)});
      noteRemoved(id);
    }
  }

  // Every incoming or moved item must have its folders: a folder removed here comes back when
  // the other machine put something into it.
  void bringBackAncestors() {
    std::vector<ItemID> starts;
    starts.reserve(incoming_.size() + placements_.size());
    for (const auto& [id, row] : incoming_) starts.push_back(row.parent);
    for (const auto& [id, placement] : placements_) starts.push_back(placement.parent);
    for (ItemID folder : starts) walkAncestors(folder);
  }

  // Ends at the root, at a folder already met (which also ends a parent cycle) or at a folder
  // found nowhere. A chain deeper than the walk goes keeps local: folders above the bound are
  // not brought back, so an incoming row whose parent is still nowhere lands in the root.
  void walkAncestors(ItemID from) {
    WalkEnd end = walkUp(from, [&](ItemID folder) -> std::optional<ItemID> {
      if (!ancestors_.insert(folder).second) return std::nullopt;
      if (auto local = catalog_.itemLocked(held_, folder)) {
        auto moved = placements_.find(folder);
        return moved != placements_.end() ? moved->second.parent : local->parent;
      }
      if (auto in = incoming_.find(folder); in != incoming_.end()) return in->second.parent;
      auto remote = item("remote", folder);
      if (!remote) return std::nullopt;
      ItemID next = remote->parent;
      incoming_.insert_or_assign(folder, std::move(*remote));
      return next;
    });
    if (end == WalkEnd::boundReached) keptLocal_ = true;
  }

  void insertIncoming() {
    for (ItemID id : sortedKeys(incoming_)) {
      const ItemRecord& row = incoming_.at(id);
      ItemID parent = row.parent;
      if (!incoming_.count(parent) && !hasLocalRow(parent)) {
        parent = CatalogCore::rootID;  // its folder is nowhere
        keptLocal_ = true;
      }
      db_.run(kInsertItem,
              {sqlID(id), sqlID(parent), row.name, temporaryKey(id), static_cast<int>(row.type),
               row.mode, row.flags, row.size, row.birthTime, row.modifyTime, row.changeTime,
               row.accessTime, row.linkTarget, row.contentID, row.wrappedKey, row.contentSize});
      namesToSettle_.push_back({id, parent, row.name});
      foldersToRefresh_.insert(parent);
      takeRemoteTrashRow(id);
      db_.run("DELETE FROM xattrs WHERE item = ?", {sqlID(id)});
      db_.run(
          "INSERT OR REPLACE INTO xattrs SELECT item, name, value FROM remote.xattrs WHERE "
          "item = ?",
          {sqlID(id)});
      ++result_.added;
    }
  }

  void applyPlacements() {
    for (ItemID id : sortedKeys(placements_)) {
      const Placement& placement = placements_.at(id);
      auto local = catalog_.itemLocked(held_, id);
      if (!local || !hasLocalRow(placement.parent) ||
          catalog_.isInsideLocked(held_, placement.parent, id)) {
        keptLocal_ = true;  // nowhere to go, or a folder into itself
        continue;
      }
      // The move carries the remote's change time (never moving it backwards), so merging the
      // same remote again sees the placement as settled, even where a free name was given.
      std::int64_t changeTime = std::max(local->changeTime, placement.changeTime);
      db_.run("UPDATE items SET parent = ?, name_key = ?, ctime = ? WHERE id = ?",
              {sqlID(placement.parent), temporaryKey(id), changeTime, sqlID(id)});
      if (auto update = updates_.find(id); update != updates_.end()) {
        update->second.changeTime = std::max(update->second.changeTime, changeTime);
      } else {
        ++result_.changed;
      }
      namesToSettle_.push_back({id, placement.parent, placement.name});
      foldersToRefresh_.insert(local->parent);
      foldersToRefresh_.insert(placement.parent);
      takeRemoteTrashRow(id);
    }
  }

  void takeRemoteTrashRow(ItemID id) {
    db_.run("DELETE FROM trash WHERE item = ?", {sqlID(id)});
    db_.run(
        "INSERT OR REPLACE INTO trash SELECT item, deleted_at, origin FROM remote.trash WHERE "
        "item = ?",
        {sqlID(id)});
  }

  // Lower ids first: among incoming names the lower id wins.
  void settleNames() {
    std::sort(namesToSettle_.begin(), namesToSettle_.end(),
              [](const NameToSettle& a, const NameToSettle& b) { return a.id < b.id; });
    for (NameToSettle& entry : namesToSettle_) {
      std::string name = entry.name;
      auto holder = catalog_.lookupLocked(held_, entry.parent, name);
      if (holder && holder->id != entry.id) {
        name = catalog_.freeName(held_, entry.parent, name);
        keptLocal_ = true;
      }
      db_.run("UPDATE items SET name = ?, name_key = ? WHERE id = ?",
              {name, nameKey(name), sqlID(entry.id)});
    }
  }

  // A folder goes once nothing but this machine's never-uploaded files is left in it; nested
  // folders go from the inside out over several passes.
  void removeFoldersGone() {
    std::vector<ItemID> candidates;
    for (ItemID folder : foldersGone_) {
      if (!ancestors_.count(folder)) candidates.push_back(folder);
    }
    bool removedAny = true;
    while (removedAny && !candidates.empty()) {
      removedAny = false;
      for (auto it = candidates.begin(); it != candidates.end();) {
        const ItemID folder = *it;
        auto children = db_.query(
            "SELECT COUNT(*) FROM items WHERE parent = ? AND NOT (state = 2 AND type != 2)",
            {sqlID(folder)}, [](sqlite3_stmt* s) { return SQLiteDB::columnInt(s, 0); });
        if (!children.empty() && children.front() != 0) {
          ++it;
          continue;
        }
        auto local = catalog_.itemLocked(held_, folder);
        db_.run(
            "DELETE FROM xattrs WHERE item IN (SELECT id FROM items WHERE parent = ? AND "
            "state = 2 AND type != 2)",
            {sqlID(folder)});
        db_.run("DELETE FROM items WHERE parent = ? AND state = 2 AND type != 2", {sqlID(folder)});
        db_.run("DELETE FROM items WHERE id = ?", {sqlID(folder)});
        db_.run("DELETE FROM xattrs WHERE item = ?", {sqlID(folder)});
        db_.run("DELETE FROM trash WHERE item = ?", {sqlID(folder)});
        if (local) foldersToRefresh_.insert(local->parent);
        noteRemoved(folder);
        it = candidates.erase(it);
        removedAny = true;
      }
    }
    bool anyKept = !candidates.empty() ||
                   std::any_of(foldersGone_.begin(), foldersGone_.end(),
                               [&](ItemID folder) { return ancestors_.count(folder) > 0; });
    if (anyKept) keptLocal_ = true;
  }

  // Access time, state and the trash row stay this machine's.
  void applyUpdates() {
    for (ItemID id : sortedKeys(updates_)) {
      const ItemRecord& m = updates_.at(id);
      int rows = db_.run(kUpdateMergedItem,
                         {m.mode, m.flags, m.size, m.birthTime, m.modifyTime, m.changeTime,
                          m.linkTarget, m.contentID, m.wrappedKey, m.contentSize, sqlID(id)});
      if (rows > 0) ++result_.changed;
    }
  }

  // The local file keeps its content and name; the other machine's version stands beside it as
  // a new clean file without extended attributes.
  void makeConflictCopies() {
    for (const auto& [id, remote] : conflicts_) {
      auto local = catalog_.itemLocked(held_, id);
      if (!local) continue;
      // A version this catalog already holds needs no second copy: merging the same remote
      // again (say after a crash before the base moved on) must not make another one.
      bool alreadyHeld =
          !db_.query("SELECT 1 FROM items WHERE content_id = ? AND id != ? LIMIT 1",
                     {*remote.contentID, sqlID(id)}, [](sqlite3_stmt*) { return true; })
               .empty();
      if (alreadyHeld) continue;
      std::string name = catalog_.freeName(held_, local->parent,
                                           CatalogCore::conflictCopyName(local->name, device_));
      ItemID copy = catalog_.allocateID(held_);
      db_.run(kInsertConflictCopy,
              {sqlID(copy), sqlID(local->parent), name, nameKey(name), remote.mode, remote.flags,
               remote.contentSize, remote.birthTime, remote.modifyTime, remote.changeTime,
               remote.accessTime, remote.contentID, remote.wrappedKey, remote.contentSize});
      foldersToRefresh_.insert(local->parent);
      result_.conflictCopies.push_back(std::move(name));
    }
  }

  void mergeXattrs() {
    struct Key {
      ItemID item;
      std::string name;
    };
    auto diff = db_.query(named_ ? kNamedXattrDiff : kXattrDiff, {}, [](sqlite3_stmt* s) {
      return Key{static_cast<ItemID>(sqlite3_column_int64(s, 0)), SQLiteDB::columnText(s, 1)};
    });
    for (const Key& key : diff) {
      // An incoming item brought its attributes whole.
      if (incoming_.count(key.item) || !hasLocalRow(key.item)) continue;
      auto remote = xattr("remote", key.item, key.name);
      auto local = xattr("main", key.item, key.name);
      auto base = xattr("base", key.item, key.name);
      if (local == base) {
        if (remote) {
          db_.run("INSERT OR REPLACE INTO xattrs (item, name, value) VALUES (?, ?, ?)",
                  {sqlID(key.item), key.name, *remote});
        } else {
          db_.run("DELETE FROM xattrs WHERE item = ? AND name = ?", {sqlID(key.item), key.name});
        }
      } else if (local != remote) {
        keptLocal_ = true;
      }
    }
  }

  // A folder's modification time always moves forward, by at least one nanosecond.
  void refreshFolders() {
    std::int64_t now = currentNanoseconds();
    for (ItemID folder : foldersToRefresh_) {
      db_.run("UPDATE items SET mtime = MAX(mtime + 1, ?), ctime = ? WHERE id = ? AND type = 2",
              {now, now, sqlID(folder)});
    }
  }

  void noteRemoved(ItemID id) {
    if (removedSet_.insert(id).second) removed_.push_back(id);
  }

  MergeResult finish() {
    result_.removed = static_cast<std::int64_t>(removed_.size());
    result_.removedIDs = removed_;
    std::sort(result_.removedIDs.begin(), result_.removedIDs.end());
    std::unordered_set<ItemID> stale(foldersToRefresh_.begin(), foldersToRefresh_.end());
    for (const auto& entry : updates_) stale.insert(entry.first);
    for (const auto& entry : placements_) stale.insert(entry.first);
    for (ItemID id : stale) {
      if (!removedSet_.count(id)) result_.staleIDs.push_back(id);
    }
    std::sort(result_.staleIDs.begin(), result_.staleIDs.end());
    result_.keptLocal = keptLocal_;
    return std::move(result_);
  }

  CatalogCore& catalog_;
  const CatalogCore::Held& held_;
  SQLiteDB& db_;
  const std::optional<std::string>& device_;
  const Catalog::ChangedKeys* named_;  // none: the whole remote is compared
  // The texts of item(in:id:) and xattr(in:item:name:), composed once per schema.
  std::unordered_map<std::string_view, std::string> itemQueries_;
  std::unordered_map<std::string_view, std::string> xattrQueries_;

  // Working sets, empty at the start and discarded at the end.
  std::unordered_map<ItemID, ItemRecord> incoming_;
  std::unordered_map<ItemID, Placement> placements_;
  std::unordered_map<ItemID, ItemRecord> updates_;
  std::vector<ItemID> filesGone_;
  std::vector<ItemID> foldersGone_;
  std::vector<std::pair<ItemID, ItemRecord>> conflicts_;  // in the order found
  std::unordered_set<ItemID> foldersToRefresh_;
  std::unordered_set<ItemID> ancestors_;
  std::vector<NameToSettle> namesToSettle_;
  std::vector<ItemID> removed_;
  std::unordered_set<ItemID> removedSet_;
  bool keptLocal_ = false;
  MergeResult result_;
};

}  // namespace

MergeResult CatalogCore::merge(const std::string& remote, const std::optional<std::string>& base,
                               const std::optional<std::string>& remoteDevice,
                               const Catalog::MetaValues& meta, const Catalog::ChangedKeys* named) {
  Held held = hold();
  requireWritable();
  // The other machine changed nothing since the base. Attached twice, one file would also be
  // locked against itself.
  if (base && sameFile(remote, *base)) {
    if (!meta.empty()) transaction(held, [&] { writeMetaLocked(held, meta); });
    return MergeResult{};
  }
  db_->run("ATTACH DATABASE ? AS remote", {readOnlyURI(remote)});
  try {
    if (base) {
      db_->run("ATTACH DATABASE ? AS base", {readOnlyURI(*base)});
    } else {
      db_->exec(kEmptyBase);
    }
  } catch (...) {
    // The in-memory base may be attached even when its tables could not be made.
    if (!base) detachQuietly(*db_, "base");
    detachQuietly(*db_, "remote");
    throw;
  }

  MergeResult result;
  try {
    result = transaction(held, [&] {
      // Names are of use only against the base they were taken from.
      MergeResult merged = Merger(*this, held, remoteDevice, base ? named : nullptr).run();
      writeMetaLocked(held, meta);
      forgetPendingRows(held);
      return merged;
    });
  } catch (...) {
    detachQuietly(*db_, "base");
    detachQuietly(*db_, "remote");
    throw;
  }
  if (!result.isEmpty() || result.keptLocal) countChange(held);
  detachQuietly(*db_, "base");
  detachQuietly(*db_, "remote");
  return result;
}

bool CatalogCore::sameContent(const ItemRecord& a, const ItemRecord& b) {
  if (a.type != b.type || a.contentID != b.contentID || a.contentSize != b.contentSize) {
    return false;
  }
  if (a.linkTarget.has_value() != b.linkTarget.has_value()) return false;
  return !a.linkTarget || canonicallyEqual(*a.linkTarget, *b.linkTarget);
}

std::string CatalogCore::conflictCopyName(std::string_view name,
                                          const std::optional<std::string>& deviceName) {
  std::string_view stem = name;
  std::string_view extension;
  if (auto dot = name.rfind('.');
      dot != std::string_view::npos && dot > 0 && dot + 1 < name.size()) {
    stem = name.substr(0, dot);
    extension = name.substr(dot + 1);
  }
  std::string device = deviceName.value_or("");
  std::replace(device.begin(), device.end(), '/', '-');
  std::replace(device.begin(), device.end(), ':', '-');
  std::string result(stem);
  result += device.empty() ? " (conflicted copy" : " (conflicted copy from ";
  result += device;
  result += ')';
  if (!extension.empty()) {
    result += '.';
    result += extension;
  }
  return result;
}

}  // namespace drive::detail
