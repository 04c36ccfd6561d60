// Finding items: the name search, the structured find, and the listings of a subtree.
#include <sqlite3.h>

#include <algorithm>
#include <limits>
#include <unordered_map>

#include "DriveCore/catalog/CatalogCore.h"
#include "DriveCore/catalog/CatalogInternal.h"
#include "DriveCore/common/Errors.h"
#include "DriveCore/common/NameKey.h"
#include "DriveCore/sqlite/SQLiteDB.h"

namespace drive::detail {

namespace {

// find() reads at most this many rows (newest first) before it filters, scores and cuts.
constexpr std::int64_t kFindRows = 4000;

const std::string kRoot = std::to_string(CatalogCore::rootID);
const std::string kNameLike = "name_key LIKE ? ESCAPE '\\'";
// What a path walk needs of a folder.
const std::string kParentAndName = "SELECT parent, name FROM items WHERE id = ?";

// The text with LIKE's wildcards and escape escaped, between `before` and `after`.
std::string likePattern(std::string_view before, std::string_view text, std::string_view after) {
  std::string escaped(before);
  escaped.reserve(before.size() + text.size() * 2 + after.size());
  for (char c : text) {
    if (c == '%' || c == '_' || c == '\\') escaped += '\\';
    // A bound text ends at its first NUL, which would widen the pattern. No name holds a NUL
    // or a "/", so a "/" in its place keeps the pattern matching nothing, as it should.
    escaped += c == '\0' ? '/' : c;
  }
  escaped += after;
  return escaped;
}

std::string containsPattern(std::string_view text) { return likePattern("%", text, "%"); }
std::string startsWithPattern(std::string_view text) { return likePattern("", text, "%"); }
std::string endsWithPattern(std::string_view text) { return likePattern("%", text, ""); }

// Pieces of the text between blanks and tabs; empty pieces are dropped.
std::vector<std::string> splitAtBlanks(std::string_view text) {
  std::vector<std::string> words;
  std::size_t start = 0;
  while (start < text.size()) {
    std::size_t end = text.find_first_of(" \t", start);
    if (end == std::string_view::npos) end = text.size();
    if (end > start) words.emplace_back(text.substr(start, end - start));
    start = end + 1;
  }
  return words;
}

std::int64_t nanoseconds(std::chrono::system_clock::time_point time) {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(time.time_since_epoch()).count();
}

// Byte counts above SQLite's integer range bound nothing a size can reach.
std::int64_t boundedBytes(std::uint64_t bytes) {
  constexpr auto kMax = static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max());
  return static_cast<std::int64_t>(std::min(bytes, kMax));
}

void requireLimit(std::int64_t limit) {
  if (limit < 0) throw DriveError(EINVAL, "a result limit cannot be negative");
}

// Whether a hit stays: no hidden folder on its way, and not in the skipped top folder.
bool keptByPath(std::string_view path, const std::optional<std::string>& skippingTop) {
  std::vector<std::string_view> parts;
  std::size_t start = 0;
  while (start <= path.size()) {
    std::size_t end = path.find('/', start);
    if (end == std::string_view::npos) end = path.size();
    if (end > start) parts.push_back(path.substr(start, end - start));
    start = end + 1;
  }
  for (std::size_t i = 0; i + 1 < parts.size(); ++i) {
    if (parts[i].front() == '.') return false;
  }
  return !(skippingTop && !parts.empty() && parts.front() == *skippingTop);
}

// Paths of the rows of one search. Each folder on the way up is read once, however many hits
// lie below it, so that paths stay cheap beside the query itself (after a full scan the
// folders' pages are rarely still in SQLite's cache).
class FolderPaths {
 public:
  // The path of an item with this parent and name.
  std::string pathOf(CatalogCore& catalog, const CatalogCore::Held& held, ItemID parent,
                     const std::string& name) {
    if (parent == CatalogCore::rootID) return name;
    const std::string& folder = folderPath(catalog, held, parent);
    // A parent without a row ends the walk: the path is the item's name alone.
    return folder.empty() ? name : folder + "/" + name;
  }

 private:
  const std::string& folderPath(CatalogCore& catalog, const CatalogCore::Held& held,
                                ItemID folder) {
    if (auto found = folders_.find(folder); found != folders_.end()) return found->second;
    // Up to the root or to a folder already known.
    std::vector<std::pair<ItemID, std::string>> chain;
    std::string path;
    bool known = false;
    WalkEnd end = walkUp(folder, [&](ItemID current) -> std::optional<ItemID> {
      if (auto found = folders_.find(current); found != folders_.end()) {
        path = found->second;
        known = true;
        return std::nullopt;
      }
      auto link = parentAndName(catalog.db(held), current);
      if (!link) return std::nullopt;
      chain.emplace_back(current, std::move(link->second));
      return link->first;
    });
    if (end == WalkEnd::boundReached) throw treeTooDeep();
    if (end == WalkEnd::stopped && !known) {
      // A broken chain: the plain walk gives its path, and nothing is kept.
      return folders_.emplace(folder, catalog.pathLocked(held, folder)).first->second;
    }
    for (auto link = chain.rbegin(); link != chain.rend(); ++link) {
      if (!path.empty()) path += '/';
      path += link->second;
      folders_.emplace(link->first, path);
    }
    return folders_.emplace(folder, path).first->second;
  }

  // One folder's parent and name. A walk reads thousands of folders, so the statement is
  // stepped directly.
  std::optional<std::pair<ItemID, std::string>> parentAndName(SQLiteDB& db, ItemID folder) {
    SQLiteDB::Use use = db.use(kParentAndName);
    sqlite3_stmt* statement = use.statement();
    sqlite3_bind_int64(statement, 1, sqlID(folder));
    int result = sqlite3_step(statement);
    if (result == SQLITE_DONE) return std::nullopt;
    if (result != SQLITE_ROW) throw db.error(result);
    return std::make_pair(static_cast<ItemID>(sqlite3_column_int64(statement, 0)),
                          SQLiteDB::columnText(statement, 1));
  }

  std::unordered_map<ItemID, std::string> folders_;
};

// Steps the statement row by row while `visit` answers true. The caller holds the lock, and
// `visit` may run other statements on the connection: they share the query's read
// transaction, so the paths of the rows see the catalog as the query does.
template <class Visit>
void stepRows(SQLiteDB& db, const std::string& sql, const SQLValues& values, Visit&& visit) {
  SQLiteDB::Use use = db.use(sql);
  sqlite3_stmt* statement = use.statement();
  db.bind(statement, values);
  while (true) {
    int result = sqlite3_step(statement);
    if (result == SQLITE_DONE) return;
    if (result != SQLITE_ROW) throw db.error(result);
    if (!visit(statement)) return;
  }
}

}  // namespace

std::vector<CatalogCore::Hit> CatalogCore::search(std::string_view text, std::int64_t limit,
                                                  const std::optional<std::string>& skippingTop) {
  requireLimit(limit);
  std::vector<std::string> words = splitAtBlanks(normalizedLowercase(text));
  if (words.empty()) return {};

  std::string sql = std::string("SELECT ") + itemColumns + " FROM items\nWHERE id != " + kRoot +
                    " AND state != 2 AND name NOT LIKE '.%' AND ";
  std::vector<SQLValue> values;
  std::string whole;
  for (std::size_t i = 0; i < words.size(); ++i) {
    if (i > 0) {
      sql += " AND ";
      whole += ' ';
    }
    sql += kNameLike;
    values.emplace_back(containsPattern(words[i]));
    whole += words[i];
  }
  sql += "\nORDER BY (" + kNameLike + ") DESC, length(name_key), mtime DESC LIMIT ?";
  values.emplace_back(startsWithPattern(whole));
  constexpr std::int64_t kMaxLimit = std::numeric_limits<std::int64_t>::max() / 3;
  values.emplace_back(limit > kMaxLimit ? std::numeric_limits<std::int64_t>::max() : limit * 3);

  std::vector<Hit> hits;
  Held held = hold();
  FolderPaths paths;
  stepRows(*db_, sql, std::move(values), [&](sqlite3_stmt* s) {
    if (static_cast<std::int64_t>(hits.size()) >= limit) return false;
    ItemRecord item = readItem(s);
    std::string path = paths.pathOf(*this, held, item.parent, item.name);
    if (keptByPath(path, skippingTop)) hits.push_back(Hit{std::move(item), std::move(path)});
    return true;
  });
  return hits;
}

std::vector<CatalogCore::Hit> CatalogCore::find(const Filter& filter, std::int64_t limit,
                                                const std::optional<std::string>& skippingTop) {
  requireLimit(limit);
  std::vector<std::string> words;
  for (const auto& word : filter.words) {
    std::string normalized = normalizedLowercase(word);
    if (!normalized.empty()) words.push_back(std::move(normalized));
  }
  const bool shaped = filter.hasShape();
  if (!shaped && words.empty()) return {};

  std::vector<std::string> conditions{"id != " + kRoot, "state != 2", "name NOT LIKE '.%'"};
  std::vector<SQLValue> values;
  auto anyOf = [&](const std::vector<std::string>& patterns) {
    std::string condition = "(";
    for (std::size_t i = 0; i < patterns.size(); ++i) {
      if (i > 0) condition += " OR ";
      condition += kNameLike;
      values.emplace_back(patterns[i]);
    }
    conditions.push_back(condition + ")");
  };
  if (filter.foldersOnly) {
    conditions.push_back("type = 2");
  } else if (!filter.extensions.empty()) {
    conditions.push_back("type = 1");
    std::vector<std::string> patterns;
    for (const auto& extension : filter.extensions) {
      std::string dotted(".");
      dotted += normalizedLowercase(extension);
      patterns.push_back(endsWithPattern(dotted));
    }
    anyOf(patterns);
  }
  if (filter.after && filter.before) {
    conditions.push_back("((mtime >= ? AND mtime < ?) OR (btime >= ? AND btime < ?))");
    std::int64_t after = nanoseconds(*filter.after);
    std::int64_t before = nanoseconds(*filter.before);
    values.insert(values.end(), {after, before, after, before});
  } else if (filter.after) {
    conditions.push_back("(mtime >= ? OR btime >= ?)");
    values.insert(values.end(), {nanoseconds(*filter.after), nanoseconds(*filter.after)});
  } else if (filter.before) {
    conditions.push_back("(mtime < ? OR btime < ?)");
    values.insert(values.end(), {nanoseconds(*filter.before), nanoseconds(*filter.before)});
  }
  if (filter.minBytes) {
    conditions.push_back("size >= ?");
    values.emplace_back(boundedBytes(*filter.minBytes));
  }
  if (filter.maxBytes) {
    conditions.push_back("size <= ? AND type = 1");
    values.emplace_back(boundedBytes(*filter.maxBytes));
  }
  if (!shaped) {
    std::vector<std::string> patterns;
    for (const auto& word : words) patterns.push_back(containsPattern(word));
    anyOf(patterns);
  }

  std::string sql = std::string("SELECT ") + itemColumns + " FROM items WHERE ";
  for (std::size_t i = 0; i < conditions.size(); ++i) {
    if (i > 0) sql += " AND ";
    sql += conditions[i];
  }
  sql += " ORDER BY mtime DESC LIMIT ?";
  values.emplace_back(kFindRows);

  // Up to 4000 rows are filtered and scored, but only a page is returned: rows are read
  // whole only while they may be on it, and a later winner is read again at the end.
  struct Kept {
    ItemID id = 0;
    std::optional<ItemRecord> record;
    std::string path;
    int score = 0;
  };
  std::vector<Kept> kept;
  bool anyScore = false;
  Held held = hold();
  FolderPaths paths;
  stepRows(*db_, sql, std::move(values), [&](sqlite3_stmt* s) {
    // Without words every score is 0 and the query's order stands: the first page is enough.
    if (words.empty() && static_cast<std::int64_t>(kept.size()) >= limit) return false;
    Kept row;
    row.id = static_cast<ItemID>(sqlite3_column_int64(s, 0));
    row.path = paths.pathOf(*this, held, static_cast<ItemID>(sqlite3_column_int64(s, 1)),
                            SQLiteDB::columnText(s, 2));
    if (!keptByPath(row.path, skippingTop)) return true;
    if (!words.empty()) {
      std::string normalizedPath = normalizedLowercase(row.path);
      for (const auto& word : words) {
        if (normalizedPath.find(word) != std::string::npos) ++row.score;
      }
    }
    if (static_cast<std::int64_t>(kept.size()) < limit) row.record = readItem(s);
    anyScore = anyScore || row.score > 0;
    kept.push_back(std::move(row));
    return true;
  });
  if (anyScore) {
    std::erase_if(kept, [](const Kept& row) { return row.score == 0; });
  }
  std::stable_sort(kept.begin(), kept.end(),
                   [](const Kept& a, const Kept& b) { return a.score > b.score; });

  std::vector<Hit> hits;
  for (auto& row : kept) {
    if (static_cast<std::int64_t>(hits.size()) >= limit) break;
    // Read again under the same hold: nothing written through this catalog came between.
    if (!row.record) row.record = itemLocked(held, row.id);
    if (row.record) hits.push_back(Hit{std::move(*row.record), std::move(row.path)});
  }
  return hits;
}

Catalog::Page CatalogCore::findPage(const Filter& filter, std::int64_t limit,
                                    const std::optional<Catalog::PageCursor>& after,
                                    const std::optional<std::string>& skippingTop) {
  requireLimit(limit);
  if (!filter.words.empty() || filter.after || filter.before) {
    throw DriveError(EINVAL, "a page walk takes no words or dates");
  }
  std::vector<std::string> conditions{"id != " + kRoot, "state != 2", "name NOT LIKE '.%'"};
  std::vector<SQLValue> values;
  if (filter.foldersOnly) {
    conditions.push_back("type = 2");
  } else if (!filter.extensions.empty()) {
    std::string condition = "type = 1 AND (";
    for (std::size_t i = 0; i < filter.extensions.size(); ++i) {
      if (i > 0) condition += " OR ";
      condition += kNameLike;
      values.emplace_back(endsWithPattern("." + normalizedLowercase(filter.extensions[i])));
    }
    conditions.push_back(condition + ")");
  }
  if (filter.minBytes) {
    conditions.push_back("size >= ?");
    values.emplace_back(boundedBytes(*filter.minBytes));
  }
  if (filter.maxBytes) {
    conditions.push_back("size <= ? AND type = 1");
    values.emplace_back(boundedBytes(*filter.maxBytes));
  }
  if (after) {
    conditions.push_back("(mtime, id) < (?, ?)");
    values.emplace_back(after->modifyTime);
    values.emplace_back(sqlID(after->id));
  }
  std::string sql = std::string("SELECT ") + itemColumns + " FROM items WHERE ";
  for (std::size_t i = 0; i < conditions.size(); ++i) {
    if (i > 0) sql += " AND ";
    sql += conditions[i];
  }
  sql += " ORDER BY mtime DESC, id DESC";

  // A page of nothing would never move the walk on.
  if (limit == 0) throw DriveError(EINVAL, "a page needs room for a row");
  Catalog::Page page;
  std::optional<Catalog::PageCursor> last;
  bool full = false;
  Held held = hold();
  FolderPaths paths;
  stepRows(*db_, sql, std::move(values), [&](sqlite3_stmt* s) {
    ItemRecord item = readItem(s);
    last = Catalog::PageCursor{item.modifyTime, item.id};
    std::string path = paths.pathOf(*this, held, item.parent, item.name);
    if (keptByPath(path, skippingTop)) page.hits.push_back(Hit{std::move(item), std::move(path)});
    full = static_cast<std::int64_t>(page.hits.size()) >= limit;
    return !full;
  });
  if (full) page.next = last;
  return page;
}

std::vector<ItemRecord> CatalogCore::filesUnder(ItemID item, std::optional<ItemID> skipping) {
  // UNION (not UNION ALL): a damaged catalog holding a parent cycle still ends the walk.
  static const std::string sql = std::string(
                                     "WITH RECURSIVE tree(id) AS (\n"
                                     "    SELECT ?1\n"
                                     "    UNION\n"
                                     "    SELECT items.id FROM items JOIN tree ON items.parent = "
                                     "tree.id\n"
                                     "    WHERE items.id != ?1 AND items.id != ?2\n"
                                     ")\n"
                                     "SELECT ") +
                                 itemColumns +
                                 " FROM items\n"
                                 "WHERE id IN (SELECT id FROM tree) AND type = 1 AND content_id "
                                 "IS NOT NULL AND state = 0";
  Held held = hold();
  return db_->query(sql, {sqlID(item), skipping ? sqlID(*skipping) : 0}, readItem);
}

std::vector<CatalogCore::Hit> CatalogCore::tree(ItemID under, std::int64_t limit) {
  requireLimit(limit);
  static const std::string sql = [] {
    std::string columns;
    std::string_view list = itemColumns;
    std::size_t start = 0;
    while (start < list.size()) {
      std::size_t end = list.find(", ", start);
      if (end == std::string_view::npos) end = list.size();
      if (!columns.empty()) columns += ", ";
      columns += "items.";
      columns += list.substr(start, end - start);
      start = end + 2;
    }
    // Rows carry a growing path, so UNION would not stop a cycle: the depth bound does.
    return "WITH RECURSIVE tree(id, path, depth) AS (\n"
           "    SELECT id, CASE WHEN type = 1 THEN name ELSE '' END, 0 FROM items WHERE id = ?1\n"
           "    UNION ALL\n"
           "    SELECT items.id, CASE WHEN tree.path = '' THEN items.name ELSE tree.path || '/' || "
           "items.name END, tree.depth + 1\n"
           "    FROM items JOIN tree ON items.parent = tree.id\n"
           "    WHERE items.id != ?1 AND items.name NOT LIKE '.%' AND tree.depth < " +
           std::to_string(kMaxTreeDepth) +
           "\n"
           ")\n"
           "SELECT " +
           columns +
           ", tree.path FROM items JOIN tree ON items.id = tree.id\n"
           "WHERE items.type = 1 AND items.state != 2\n"
           "ORDER BY tree.path LIMIT ?2";
  }();
  Held held = hold();
  return db_->query(sql, {sqlID(under), limit}, [](sqlite3_stmt* s) {
    return Hit{readItem(s), SQLiteDB::columnText(s, 16)};
  });
}

CatalogCore::TreeBytes CatalogCore::treeBytes(ItemID under) {
  static const std::string sql =
      "WITH RECURSIVE tree(id) AS (\n"
      "    SELECT ?1\n"
      "    UNION\n"
      "    SELECT items.id FROM items JOIN tree ON items.parent = tree.id WHERE items.id != ?1\n"
      ")\n"
      "SELECT COALESCE(SUM(CASE WHEN state = 0 THEN size ELSE 0 END), 0), COALESCE(SUM(size), 0)\n"
      "FROM items WHERE id IN (SELECT id FROM tree) AND type = 1 AND state != 2";
  Held held = hold();
  auto rows = db_->query(sql, {sqlID(under)}, [](sqlite3_stmt* s) {
    return TreeBytes{unsignedColumn(s, 0), unsignedColumn(s, 1)};
  });
  return rows.empty() ? TreeBytes{} : rows.front();
}

std::int64_t CatalogCore::unsavedCount(ItemID under) {
  // The recursive step also skips the item itself, so a cycle through it neither loops nor
  // counts the item.
  static const std::string sql =
      "WITH RECURSIVE tree(id) AS (\n"
      "    SELECT id FROM items WHERE parent = ?1 AND id != ?1\n"
      "    UNION\n"
      "    SELECT items.id FROM items JOIN tree ON items.parent = tree.id WHERE items.id != ?1\n"
      ")\n"
      "SELECT COUNT(*) FROM items WHERE id IN (SELECT id FROM tree) AND state = 1";
  Held held = hold();
  auto rows =
      db_->query(sql, {sqlID(under)}, [](sqlite3_stmt* s) { return SQLiteDB::columnInt(s, 0); });
  return rows.empty() ? 0 : rows.front();
}

}  // namespace drive::detail
