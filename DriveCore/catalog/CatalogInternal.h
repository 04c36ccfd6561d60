// Small helpers shared by the catalog's source files; not part of its interface.
#pragma once

#include <sqlite3.h>

#include <cerrno>
#include <cstdint>
#include <optional>
#include <unordered_set>

#include "DriveCore/catalog/CatalogCore.h"
#include "DriveCore/common/Errors.h"
#include "DriveCore/sqlite/SQLiteDB.h"

namespace drive::detail {

// Ids are unsigned in memory and signed 64-bit integers in SQLite.
inline std::int64_t sqlID(ItemID id) { return static_cast<std::int64_t>(id); }

// How far an ancestor walk goes.
inline constexpr int kMaxTreeDepth = 4096;

enum class WalkEnd {
  root,          // arrived at the root
  stopped,       // the step ended the walk (a missing row, a folder found), or a parent cycle
  boundReached,  // kMaxTreeDepth steps without either: a tree too deep to walk
};

// The one walk up the tree. Calls `step` for `from` and then for each parent in turn, never for
// the root and never twice for one id; `step` answers the parent to go on with, or none to
// stop. A damaged tree's parent cycle ends the walk like a missing row. A walk that reaches the
// bound has learnt nothing: callers take it as "inside" (refuse) or throw it, never as "no".
template <class Step>
WalkEnd walkUp(ItemID from, Step&& step) {
  std::unordered_set<ItemID> seen;
  ItemID current = from;
  while (current != Catalog::rootID) {
    if (seen.size() == static_cast<std::size_t>(kMaxTreeDepth)) return WalkEnd::boundReached;
    if (!seen.insert(current).second) return WalkEnd::stopped;
    std::optional<ItemID> next = step(current);
    if (!next) return WalkEnd::stopped;
    current = *next;
  }
  return WalkEnd::root;
}

// What a walk that must arrive somewhere throws at the bound.
inline DriveError treeTooDeep() {
  return DriveError(ELOOP, "the folder chain is too deep to walk");
}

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
