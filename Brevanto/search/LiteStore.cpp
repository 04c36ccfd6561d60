/*
 * Runs SQL text with bound values on one SQLite connection and hands the results back as variants.
 * Both run and rows get their statement from prepare, step it and finalize it before they return,
 * so no statement outlives the call. A count goes through rows and then integer. Failures show
 * only as a null pointer, false, missing rows or a fallback; SQLite's error codes and messages are
 * not passed on.
 */
#include "Brevanto/search/LiteStore.h"

#include <sqlite3.h>

#include "Brevanto/search/WordTokenizer.h"

namespace brevanto::search {

std::unique_ptr<LiteStore> LiteStore::open(const std::string& path) {
  sqlite3* handle = nullptr;
  int flags = SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_FULLMUTEX;
  if (sqlite3_open_v2(path.c_str(), &handle, flags, nullptr) != SQLITE_OK || handle == nullptr) {
    // SQLite can hand out a connection even when opening fails, so it is closed here too; closing
    // null does nothing.
    sqlite3_close(handle);
    return nullptr;
  }
  sqlite3_busy_timeout(handle, 3000);
  // Before any table is read: a table made with the word tokenizer cannot be opened without it.
  addWordTokenizer(handle);
  return std::unique_ptr<LiteStore>(new LiteStore(handle));
}

LiteStore::~LiteStore() { sqlite3_close_v2(handle_); }

sqlite3_stmt* LiteStore::prepare(const std::string& sql, const std::vector<Value>& values) {
  sqlite3_stmt* statement = nullptr;
  // Only the first statement in the text is compiled: with a null tail pointer, whatever follows
  // its semicolon is ignored.
  if (sqlite3_prepare_v2(handle_, sql.c_str(), static_cast<int>(sql.size()), &statement,
                         nullptr) != SQLITE_OK) {
    sqlite3_finalize(statement);
    return nullptr;
  }
  // SQLite numbers parameters from 1, so values[0] fills parameter 1.
  int index = 1;
  for (const auto& value : values) {
    if (const auto* number = std::get_if<std::int64_t>(&value)) {
      sqlite3_bind_int64(statement, index, *number);
    } else if (const auto* real = std::get_if<double>(&value)) {
      sqlite3_bind_double(statement, index, *real);
    } else if (const auto* text = std::get_if<std::string>(&value)) {
      // SQLITE_TRANSIENT makes SQLite copy the bytes, so the statement does not depend on the
      // caller's values staying alive.
      sqlite3_bind_text(statement, index, text->data(), static_cast<int>(text->size()),
                        SQLITE_TRANSIENT);
    } else if (const auto* bytes = std::get_if<drive::Bytes>(&value)) {
      // An empty buffer binds an empty blob, not NULL.
      sqlite3_bind_blob(statement, index, bytes->empty() ? "" : (const void*)bytes->data(),
                        static_cast<int>(bytes->size()), SQLITE_TRANSIENT);
    } else {
      sqlite3_bind_null(statement, index);
    }
    ++index;
  }
  return statement;
}

bool LiteStore::run(const std::string& sql, const std::vector<Value>& values) {
  sqlite3_stmt* statement = prepare(sql, values);
  if (statement == nullptr) return false;
  int result;
  // Rows the statement yields are passed over; the loop keeps the code that ended it, and
  // SQLITE_DONE alone counts as success.
  while ((result = sqlite3_step(statement)) == SQLITE_ROW) {
  }
  sqlite3_finalize(statement);
  return result == SQLITE_DONE;
}

std::vector<LiteStore::Row> LiteStore::rows(const std::string& sql,
                                            const std::vector<Value>& values) {
  std::vector<Row> rows;
  sqlite3_stmt* statement = prepare(sql, values);
  if (statement == nullptr) return rows;
  // A failed step ends the loop just as the last row does, and the rows read before it are still
  // returned.
  while (sqlite3_step(statement) == SQLITE_ROW) {
    Row row;
    int columns = sqlite3_column_count(statement);
    for (int c = 0; c < columns; ++c) {
      switch (sqlite3_column_type(statement, c)) {
        case SQLITE_INTEGER:
          row.emplace_back(static_cast<std::int64_t>(sqlite3_column_int64(statement, c)));
          break;
        case SQLITE_FLOAT:
          row.emplace_back(sqlite3_column_double(statement, c));
          break;
        case SQLITE_TEXT: {
          const auto* text = reinterpret_cast<const char*>(sqlite3_column_text(statement, c));
          // The text is fetched before its byte count, as SQLite may convert the value on
          // fetching. The explicit length keeps text with zero bytes inside whole.
          row.emplace_back(std::string(text, static_cast<std::size_t>(
                                                 sqlite3_column_bytes(statement, c))));
          break;
        }
        case SQLITE_BLOB: {
          const auto* data = static_cast<const std::uint8_t*>(sqlite3_column_blob(statement, c));
          int size = sqlite3_column_bytes(statement, c);
          row.emplace_back(drive::Bytes(data, data + size));
          break;
        }
        default:
          row.emplace_back(nullptr);
      }
    }
    rows.push_back(std::move(row));
  }
  sqlite3_finalize(statement);
  return rows;
}

std::int64_t LiteStore::count(const std::string& sql, std::int64_t fallback) {
  auto found = rows(sql);
  // The fallback also stands in for a first column that is no integer, such as the NULL that SUM
  // gives over no rows.
  if (found.empty() || found[0].empty()) return fallback;
  return integer(found[0][0], fallback);
}

std::int64_t LiteStore::integer(const Value& value, std::int64_t fallback) {
  if (const auto* number = std::get_if<std::int64_t>(&value)) return *number;
  return fallback;
}

std::string LiteStore::text(const Value& value) {
  if (const auto* text = std::get_if<std::string>(&value)) return *text;
  return {};
}

std::optional<drive::Bytes> LiteStore::blob(const Value& value) {
  // A stored empty blob gives empty bytes, while NULL or a value of another type gives none.
  if (const auto* bytes = std::get_if<drive::Bytes>(&value)) return *bytes;
  return std::nullopt;
}

}  // namespace brevanto::search
