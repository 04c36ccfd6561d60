/*
 * Wraps one SQLite connection: SQL text becomes a cached prepared statement, values are bound to
 * it, it is stepped, and a Use makes it ready again at the end of the scope. The busy flag in a
 * cache entry ties the two together, so a nested run of the same text gets a separate statement. A
 * failed prepare, bind or step becomes an exception built from the connection's last error, which
 * is why the error is read before further calls on the connection. Each Use must be gone before
 * close(), which frees the statements and flags it points to.
 */
#include "DriveCore/sqlite/SQLiteDB.h"

#include <sqlite3.h>

#include <cstring>

#include "DriveCore/common/Sha256.h"

namespace drive {
namespace {

// A fixed byte order gives the same digest on every machine: 258 is fed as 02 01 and then six zero
// bytes.
void putLittleEndian(Sha256& hash, std::uint64_t value) {
  std::uint8_t bytes[8];
  for (int i = 0; i < 8; ++i) bytes[i] = static_cast<std::uint8_t>(value >> (8 * i));
  hash.update(bytes, sizeof bytes);
}

}  // namespace

SQLiteError::SQLiteError(int code, std::string message)
    : code_(code), message_(std::move(message)) {
  // what() hands out a bare pointer and may not throw, so the full text is built here and lives as
  // long as the error.
  description_ = "SQLite error " + std::to_string(code_) + ": " + message_;
}

SQLiteDB::Use::~Use() {
  if (statement_ == nullptr) return;  // moved from
  if (busy_ == nullptr) {
    sqlite3_finalize(statement_);
    return;
  }
  // A reset leaves the bindings in place, hence the separate clear. Its result is ignored because
  // it repeats the failure of the last step, which step() has already thrown.
  sqlite3_reset(statement_);
  sqlite3_clear_bindings(statement_);
  *busy_ = false;
}

SQLiteDB::SQLiteDB(const std::string& path, Access access) {
  // URIs let a connection attach a file for reading only ("file:...?mode=ro").
  int flags = SQLITE_OPEN_NOMUTEX | SQLITE_OPEN_URI;
  flags |= access == Access::readOnly ? SQLITE_OPEN_READONLY
                                      : SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE;
  sqlite3* handle = nullptr;
  int result = sqlite3_open_v2(path.c_str(), &handle, flags, nullptr);
  // SQLite usually returns a handle even when opening fails. Its message is copied before the
  // handle is closed, and the close must happen here, since a constructor that throws gets no
  // destructor call.
  if (result != SQLITE_OK) {
    std::string message = handle != nullptr ? sqlite3_errmsg(handle) : "cannot open";
    sqlite3_close(handle);
    throw SQLiteError(result, message);
  }
  handle_ = handle;
  sqlite3_busy_timeout(handle_, 5000);
}

SQLiteDB::~SQLiteDB() { close(); }

SQLiteError SQLiteDB::error(int result) const {
  if (handle_ == nullptr) return SQLiteError(SQLITE_MISUSE, "the connection is closed");
  int code = sqlite3_extended_errcode(handle_);
  return SQLiteError(code != 0 ? code : result, sqlite3_errmsg(handle_));
}

void SQLiteDB::keepNoAllocationStatistics() noexcept {
  // Refused once SQLite has started; nothing depends on it.
  (void)sqlite3_config(SQLITE_CONFIG_MEMSTATUS, 0);
}

void SQLiteDB::exec(const std::string& sql) {
  if (handle_ == nullptr) throw error(SQLITE_MISUSE);
  int result = sqlite3_exec(handle_, sql.c_str(), nullptr, nullptr, nullptr);
  if (result != SQLITE_OK) throw error(result);
}

SQLiteDB::Cached& SQLiteDB::cached(const std::string& sql) {
  // The text must match exactly; a difference in spacing alone makes a second entry with its own
  // statement.
  if (auto found = cache_.find(sql); found != cache_.end()) return found->second;
  if (handle_ == nullptr) throw error(SQLITE_MISUSE);
  sqlite3_stmt* statement = nullptr;
  // Only the first statement in the text is compiled; a text with several belongs in exec().
  int result = sqlite3_prepare_v2(handle_, sql.c_str(), -1, &statement, nullptr);
  if (result != SQLITE_OK) throw error(result);
  // SQLite reports success but gives no statement for an empty text or one holding just a comment.
  if (statement == nullptr) throw SQLiteError(SQLITE_MISUSE, "no statement in the SQL text");
  return cache_.emplace(sql, Cached{statement}).first->second;
}

// Does not mark the entry busy, so a later use() of the same text hands out this very statement.
// Resetting it and clearing its bindings is up to the caller.
sqlite3_stmt* SQLiteDB::prepare(const std::string& sql) { return cached(sql).statement; }

SQLiteDB::Use SQLiteDB::use(const std::string& sql) {
  Cached& entry = cached(sql);
  if (!entry.busy) {
    entry.busy = true;
    return Use(entry.statement, &entry.busy);
  }
  // Re-running the cached statement would reset the running one under its caller, whose
  // loop would start over for ever.
  sqlite3_stmt* statement = nullptr;
  int result = sqlite3_prepare_v2(handle_, sql.c_str(), -1, &statement, nullptr);
  if (result != SQLITE_OK) {
    sqlite3_finalize(statement);
    throw error(result);
  }
  return Use(statement, nullptr);
}

// Parameters past the end of the list keep their present binding, which is NULL on a new or
// cleared statement. A list longer than the statement's parameters fails with SQLITE_RANGE.
void SQLiteDB::bind(sqlite3_stmt* statement, const SQLValues& values) {
  int index = 1;
  for (const SQLValue& value : values) {
    int result = std::visit(
        [&](const auto& v) -> int {
          using T = std::decay_t<decltype(v)>;
          if constexpr (std::is_same_v<T, std::int64_t>) {
            return sqlite3_bind_int64(statement, index, v);
          } else if constexpr (std::is_same_v<T, std::string>) {
            // With its length: a NUL inside the text is kept, never a silent end of it.
            return sqlite3_bind_text64(statement, index, v.data(), v.size(), SQLITE_TRANSIENT,
                                       SQLITE_UTF8);
          } else if constexpr (std::is_same_v<T, Bytes>) {
            // An empty buffer is a zero-length blob, never NULL.
            if (v.empty()) return sqlite3_bind_zeroblob(statement, index, 0);
            // SQLITE_TRANSIENT makes SQLite copy the bytes at once, so the values may be destroyed
            // before the statement is stepped.
            return sqlite3_bind_blob64(statement, index, v.data(), v.size(), SQLITE_TRANSIENT);
          } else {
            return sqlite3_bind_null(statement, index);
          }
        },
        value.storage());
    if (result != SQLITE_OK) throw error(result);
    ++index;
  }
}

SQLiteDB::Use SQLiteDB::useBound(const std::string& sql, const SQLValues& values) {
  Use use = this->use(sql);
  bind(use.statement(), values);  // on a failure the Use resets and clears it
  return use;
}

bool SQLiteDB::step(sqlite3_stmt* statement) {
  int result = sqlite3_step(statement);
  if (result == SQLITE_ROW) return true;
  if (result == SQLITE_DONE) return false;
  throw error(result);
}

int SQLiteDB::run(const std::string& sql, const SQLValues& values) {
  Use use = useBound(sql, values);
  step(use.statement());
  // SQLite counts only INSERT, UPDATE and DELETE here. After a BEGIN or a CREATE TABLE this is
  // still the count of an earlier statement.
  return sqlite3_changes(handle_);
}

void SQLiteDB::rollbackQuietly() {
  try {
    run("ROLLBACK");
  } catch (const SQLiteError&) {
    // A failed COMMIT may already have ended the transaction; nothing is left to undo.
  }
}

void SQLiteDB::close() {
  // The statements go first, because sqlite3_close refuses to close a connection that still has
  // any.
  for (auto& [sql, entry] : cache_) sqlite3_finalize(entry.statement);
  cache_.clear();
  if (handle_ != nullptr) {
    sqlite3_close(handle_);
    handle_ = nullptr;
  }
}

std::optional<Bytes> SQLiteDB::columnData(sqlite3_stmt* statement, int column) {
  // The blob pointer is null for a zero-length blob as well, so only the type can tell NULL from
  // empty.
  if (sqlite3_column_type(statement, column) == SQLITE_NULL) return std::nullopt;
  const void* data = sqlite3_column_blob(statement, column);
  int size = sqlite3_column_bytes(statement, column);
  if (data == nullptr || size <= 0) return Bytes{};
  auto* bytes = static_cast<const std::uint8_t*>(data);
  // Copied because SQLite's buffer is valid only until the statement moves on or is reset.
  return Bytes(bytes, bytes + size);
}

std::int64_t SQLiteDB::columnInt(sqlite3_stmt* statement, int column) {
  return sqlite3_column_int64(statement, column);
}

std::string SQLiteDB::columnText(sqlite3_stmt* statement, int column) {
  const unsigned char* text = sqlite3_column_text(statement, column);
  if (text == nullptr) return {};
  // The length is asked after the text, since fetching the text may convert the value. Using it
  // also keeps whatever follows a NUL.
  return std::string(reinterpret_cast<const char*>(text), sqlite3_column_bytes(statement, column));
}

std::optional<std::string> SQLiteDB::columnOptionalText(sqlite3_stmt* statement, int column) {
  if (sqlite3_column_type(statement, column) == SQLITE_NULL) return std::nullopt;
  return columnText(statement, column);
}

// Texts and blobs carry their length, so neighbouring columns cannot run together: "ab", "c" is
// fed with lengths 2 and 1, "a", "bc" with 1 and 2. The type byte keeps the integer 1 apart from
// the text "1".
void SQLiteDB::hashRow(sqlite3_stmt* statement, Sha256& hash) {
  int count = sqlite3_column_count(statement);
  for (int column = 0; column < count; ++column) {
    switch (sqlite3_column_type(statement, column)) {
      case SQLITE_INTEGER: {
        hash.update("\x01", 1);
        putLittleEndian(hash, static_cast<std::uint64_t>(sqlite3_column_int64(statement, column)));
        break;
      }
      case SQLITE_FLOAT: {
        double value = sqlite3_column_double(statement, column);
        std::uint64_t bits;
        // Takes the bit pattern as it is; a conversion to an integer would hash 1.5 like 1.0.
        std::memcpy(&bits, &value, sizeof bits);
        hash.update("\x02", 1);
        putLittleEndian(hash, bits);
        break;
      }
      case SQLITE_TEXT: {
        // The pointer first, then the length, as SQLite requires.
        const unsigned char* text = sqlite3_column_text(statement, column);
        int size = sqlite3_column_bytes(statement, column);
        hash.update("\x03", 1);
        putLittleEndian(hash, static_cast<std::uint64_t>(size));
        if (size > 0) hash.update(text, static_cast<std::size_t>(size));
        break;
      }
      case SQLITE_BLOB: {
        const void* blob = sqlite3_column_blob(statement, column);
        int size = sqlite3_column_bytes(statement, column);
        hash.update("\x04", 1);
        putLittleEndian(hash, static_cast<std::uint64_t>(size));
        if (size > 0) hash.update(blob, static_cast<std::size_t>(size));
        break;
      }
      default:
        hash.update("\x00", 1);
        break;
    }
  }
}

}  // namespace drive
