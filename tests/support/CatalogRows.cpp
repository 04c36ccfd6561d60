/*
 * Builds catalog databases for tests and turns them back into text. The row helpers make records
 * with fixed times and modes, writeCatalog replaces the rows of a catalog file with them through
 * plain SQL, and describeCatalog reads such a file into sorted lines that a test can compare.
 * Identifiers, times, sizes and wrapped keys do not appear in those lines, so differences there go
 * unnoticed.
 */
#include "support/CatalogRows.h"

#include <sqlite3.h>

#include <algorithm>
#include <cstdio>

#include "DriveCore/catalog/CatalogCore.h"
#include "DriveCore/common/NameKey.h"
#include "DriveCore/sqlite/SQLiteDB.h"

namespace testing_support {

using drive::Bytes;
using drive::ItemID;
using drive::ItemRecord;
using drive::ItemState;
using drive::ItemType;
using drive::SQLiteDB;

namespace {

// All four times are the same constant, so records do not depend on the clock. Members not set
// here keep the defaults of ItemRecord.
ItemRecord row(ItemID id, ItemID parent, std::string name, ItemType type, std::uint32_t mode) {
  ItemRecord r;
  r.id = id;
  r.parent = parent;
  r.name = std::move(name);
  r.type = type;
  r.mode = mode;
  r.birthTime = r.modifyTime = r.changeTime = r.accessTime = kRowTime;
  return r;
}

// A 32-bit value needs at most 11 octal digits, so the buffer has room to spare; 0600 gives "600".
std::string octal(std::uint32_t mode) {
  char text[16];
  std::snprintf(text, sizeof text, "%o", mode);
  return text;
}

}  // namespace

// Start from this when filling rows: writeCatalog deletes the existing items, so the root must be
// among the rows given to it.
CatalogRows CatalogRows::withRoot() {
  CatalogRows rows;
  rows.items[drive::Catalog::rootID] =
      row(drive::Catalog::rootID, drive::Catalog::rootParentID, "", ItemType::directory, 0755);
  return rows;
}

// The content text itself serves as content identifier, which lets describeCatalog print it.
// Content "hello" gives the wrapped key "key:hello" and both sizes 5.
ItemRecord fileRow(ItemID id, ItemID parent, std::string name, const std::string& content) {
  ItemRecord r = row(id, parent, std::move(name), ItemType::file, 0644);
  r.contentID = drive::bytesOf(content);
  r.wrappedKey = drive::bytesOf("key:" + content);
  r.size = r.contentSize = content.size();
  return r;
}

ItemRecord folderRow(ItemID id, ItemID parent, std::string name) {
  return row(id, parent, std::move(name), ItemType::directory, 0755);
}

ItemRecord linkRow(ItemID id, ItemID parent, std::string name, std::string target) {
  ItemRecord r = row(id, parent, std::move(name), ItemType::symlink, 0755);
  // The size is taken before the target is moved away.
  r.size = target.size();
  r.linkTarget = std::move(target);
  return r;
}

// A Catalog is opened and closed first so that the tables exist before the SQL below uses them.
void writeCatalog(const std::string& path, const CatalogRows& rows) {
  { drive::Catalog made(path); }
  SQLiteDB db(path);
  // Old rows are removed in the same transaction that inserts the new ones, so the file never
  // holds a committed half of the two.
  db.exec("BEGIN; DELETE FROM items; DELETE FROM xattrs; DELETE FROM trash;");
  for (const auto& [id, r] : rows.items) {
    // The values follow the column order of the statement. The identifier comes from the record,
    // not from the map key, and name_key is derived from the name so the two cannot disagree.
    db.run(
        "INSERT INTO items (id, parent, name, name_key, type, mode, flags, size, btime, mtime, "
        "ctime, atime, link_target, content_id, content_key, content_size, state) "
        "VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?)",
        {static_cast<std::int64_t>(r.id), static_cast<std::int64_t>(r.parent), r.name,
         drive::nameKey(r.name), static_cast<int>(r.type), r.mode, r.flags, r.size, r.birthTime,
         r.modifyTime, r.changeTime, r.accessTime, r.linkTarget, r.contentID, r.wrappedKey,
         r.contentSize, static_cast<int>(r.state)});
  }
  for (const auto& [key, value] : rows.xattrs) {
    db.run("INSERT INTO xattrs (item, name, value) VALUES (?, ?, ?)",
           {static_cast<std::int64_t>(key.first), key.second, value});
  }
  for (const auto& [id, entry] : rows.trash) {
    db.run("INSERT INTO trash (item, deleted_at, origin) VALUES (?, ?, ?)",
           {static_cast<std::int64_t>(entry.item), entry.deletedAt, entry.origin});
  }
  db.exec("COMMIT");
}

std::vector<std::string> describeCatalog(const std::string& path) {
  SQLiteDB db(path);
  std::map<ItemID, ItemRecord> items;
  // The column list and readItem belong together: the reader takes its values from a row selected
  // with these columns.
  db.forEach(std::string("SELECT ") + drive::detail::CatalogCore::itemColumns + " FROM items", {},
             [&](sqlite3_stmt* s) {
               ItemRecord r = drive::detail::CatalogCore::readItem(s);
               items.emplace(r.id, std::move(r));
             });
  std::map<ItemID, std::vector<std::string>> xattrs;
  // The order by name keeps the attribute text of an item the same from run to run.
  db.forEach("SELECT item, name, value FROM xattrs ORDER BY item, name", {}, [&](sqlite3_stmt* s) {
    xattrs[static_cast<ItemID>(sqlite3_column_int64(s, 0))].push_back(
        SQLiteDB::columnText(s, 1) + "=" + drive::stringOf(*SQLiteDB::columnData(s, 2)));
  });
  std::map<ItemID, bool> trashed;
  db.forEach("SELECT item FROM trash", {}, [&](sqlite3_stmt* s) {
    trashed[static_cast<ItemID>(sqlite3_column_int64(s, 0))] = true;
  });

  std::vector<std::string> lines;
  for (const auto& [id, r] : items) {
    if (id == drive::Catalog::rootID) continue;
    std::string line = r.name;
    ItemID parent = r.parent;
    // Walks up to the root, putting each folder's name in front: "a.txt" inside "docs" becomes
    // "docs/a.txt". A missing parent, or more than 64 folders above the item, gives "?/a.txt"; the
    // limit also ends the walk when parents form a loop.
    for (int step = 0; parent != drive::Catalog::rootID; ++step) {
      auto up = items.find(parent);
      if (step == 64 || up == items.end()) {
        line = "?/" + r.name;
        break;
      }
      line = up->second.name + "/" + line;
      parent = up->second.parent;
    }
    switch (r.type) {
      case ItemType::directory:
        line += "/";
        break;
      case ItemType::symlink:
        line += "->" + r.linkTarget.value_or("");
        break;
      case ItemType::file:
        if (r.contentID) {
          line += '=';
          line += drive::stringOf(*r.contentID);
        }
        break;
    }
    // Only a mode that differs from the row helpers' defaults is shown, so a file with 0600 gets "
    // mode=600".
    if (r.mode != (r.type == ItemType::file ? 0644u : 0755u)) line += " mode=" + octal(r.mode);
    if (r.state == ItemState::dirty) line += " dirty";
    if (r.state == ItemState::localOnly) line += " local-only";
    if (auto found = xattrs.find(id); found != xattrs.end()) {
      std::string joined;
      // Attributes are joined with commas, as in "{a=1,b=2}".
      for (const auto& entry : found->second) joined += (joined.empty() ? "" : ",") + entry;
      line += " {" + joined + "}";
    }
    if (trashed.count(id)) line += " [trash]";
    lines.push_back(std::move(line));
  }
  // Sorting by text makes the result independent of the identifiers the items were given.
  std::sort(lines.begin(), lines.end());
  return lines;
}

}  // namespace testing_support
