// Small helpers shared by the catalog's source files; not part of its interface.
#pragma once

#include <sqlite3.h>

#include <cstdint>

#include "DriveCore/catalog/CatalogCore.h"
#include "DriveCore/sqlite/SQLiteDB.h"

namespace drive::detail {

// Ids are unsigned in memory and signed 64-bit integers in SQLite.
inline std::int64_t sqlID(ItemID id) { return static_cast<std::int64_t>(id); }

// A blob column where NULL and zero length both read as empty.
inline Bytes blobOrEmpty(sqlite3_stmt* s, int column) {
  return SQLiteDB::columnData(s, column).value_or(Bytes{});
}

inline std::uint64_t unsignedColumn(sqlite3_stmt* s, int column) {
  return static_cast<std::uint64_t>(sqlite3_column_int64(s, column));
}

// "WITH RECURSIVE tree(id) AS (...)": the item bound to the one parameter and everything below
// it. UNION (not UNION ALL) drops rows already visited, so a damaged catalog holding a parent
// cycle still ends the walk.
inline constexpr const char* kSubtree =
    "WITH RECURSIVE tree(id) AS (SELECT ? UNION SELECT i.id FROM items i JOIN tree t ON "
    "i.parent = t.id AND i.id != i.parent)";

}  // namespace drive::detail
