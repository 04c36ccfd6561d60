// The core library's one gateway to SQLite: one object is one connection. It caches every
// prepared statement by its SQL text and turns every failure into SQLiteError. It has no
// lock: exactly one thread may use a connection at a time (its owner serializes calls).
#pragma once

#include <concepts>
#include <cstdint>
#include <exception>
#include <initializer_list>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <unordered_map>
#include <utility>
#include <variant>
#include <vector>

#include "DriveCore/common/Bytes.h"

struct sqlite3;
struct sqlite3_stmt;

namespace drive {

class Sha256;

class SQLiteError : public std::exception {
 public:
  SQLiteError(int code, std::string message);
  // SQLite's extended result code (or the failed call's own result when there is none).
  int code() const { return code_; }
  // The primary result code: the low 8 bits.
  int primaryCode() const { return code_ & 0xff; }
  const std::string& message() const { return message_; }
  // "SQLite error <code>: <message>".
  const char* what() const noexcept override { return description_.c_str(); }

 private:
  int code_;
  std::string message_;
  std::string description_;
};

// A value to bind: an integer, a text (UTF-8), a blob or NULL.
class SQLValue {
 public:
  using Storage = std::variant<std::int64_t, std::string, Bytes, std::nullptr_t>;

  SQLValue(std::nullptr_t) : value_(nullptr) {}
  template <std::integral T>
  SQLValue(T v) : value_(static_cast<std::int64_t>(v)) {}
  SQLValue(std::string text) : value_(std::move(text)) {}
  SQLValue(std::string_view text) : value_(std::string(text)) {}
  SQLValue(const char* text) : value_(std::string(text)) {}
  SQLValue(Bytes blob) : value_(std::move(blob)) {}
  // Absent optionals bind as NULL.
  SQLValue(const std::optional<std::string>& text)
      : value_(text ? Storage(*text) : Storage(nullptr)) {}
  SQLValue(const std::optional<Bytes>& blob) : value_(blob ? Storage(*blob) : Storage(nullptr)) {}
  template <std::integral T>
  SQLValue(const std::optional<T>& v)
      : value_(v ? Storage(static_cast<std::int64_t>(*v)) : Storage(nullptr)) {}

  const Storage& storage() const { return value_; }

 private:
  Storage value_;
};

// A list of values to bind to parameters 1, 2, ...: a braced list or a vector. It owns its
// values, so it may outlive the expression it was written in.
class SQLValues {
 public:
  SQLValues() = default;
  SQLValues(std::initializer_list<SQLValue> values) : values_(values) {}
  SQLValues(std::vector<SQLValue> values) : values_(std::move(values)) {}
  const SQLValue* begin() const { return values_.data(); }
  const SQLValue* end() const { return values_.data() + values_.size(); }

 private:
  std::vector<SQLValue> values_;
};

class SQLiteDB {
 public:
  // The statement of a running call: reset and its bindings cleared when it goes out of scope,
  // so a cached statement is always ready for its next use, also after a failure. A statement
  // of its own (handed out while the cached one was running) is finalized instead.
  class Use {
   public:
    ~Use();
    Use(Use&& other) noexcept
        : statement_(std::exchange(other.statement_, nullptr)),
          busy_(std::exchange(other.busy_, nullptr)) {}
    Use(const Use&) = delete;
    Use& operator=(const Use&) = delete;
    Use& operator=(Use&&) = delete;
    sqlite3_stmt* statement() const { return statement_; }

   private:
    friend class SQLiteDB;
    // busy: the cache entry's flag for a cached statement, none for one of its own.
    Use(sqlite3_stmt* statement, bool* busy) : statement_(statement), busy_(busy) {}

    sqlite3_stmt* statement_;
    bool* busy_;
  };

  enum class Access { readWrite, readOnly };

  // For a process that reads no SQLite allocation statistics, before it opens any database:
  // keeping them takes one lock of the whole process on every allocation of every connection.
  // Later, SQLite keeps them as before.
  static void keepNoAllocationStatistics() noexcept;

  // Opens (creating it in readWrite) the file; busy timeout 5000 ms.
  explicit SQLiteDB(const std::string& path, Access access = Access::readWrite);
  ~SQLiteDB();
  SQLiteDB(const SQLiteDB&) = delete;
  SQLiteDB& operator=(const SQLiteDB&) = delete;

  // Runs one or more statements separated by semicolons, without rows.
  void exec(const std::string& sql);
  // The cached statement for exactly this text, prepared on first use. Owned by the cache.
  sqlite3_stmt* prepare(const std::string& sql);
  // The statement for this text for one run: the cached one, or, while that one is running (a
  // row reader that runs the same text again), a statement of its own.
  Use use(const std::string& sql);
  void bind(sqlite3_stmt* statement, const SQLValues& values);
  // Prepares, binds and steps once; returns the connection's change count.
  int run(const std::string& sql, const SQLValues& values = {});
  // Prepares, binds and steps through every row, handing each to `read`.
  template <class Reader>
  auto query(const std::string& sql, const SQLValues& values, Reader&& read)
      -> std::vector<decltype(read(static_cast<sqlite3_stmt*>(nullptr)))>;
  // As query, but calls `visit` for each row and keeps nothing.
  template <class Visitor>
  void forEach(const std::string& sql, const SQLValues& values, Visitor&& visit);
  // Runs `body` between "BEGIN IMMEDIATE" and "COMMIT" and returns what it returns. A failure
  // after the begin, the commit's included, rolls back and is rethrown; a failure of the
  // rollback itself is ignored, since the first error is the one the caller needs.
  template <class Body>
  auto transaction(Body&& body) -> decltype(body());
  // Finalizes every cached statement and closes the connection. A second call does nothing.
  void close();

  bool isOpen() const { return handle_ != nullptr; }
  sqlite3* handle() const { return handle_; }

  // Column readers. columnData: NULL gives none, zero bytes an empty buffer.
  static std::optional<Bytes> columnData(sqlite3_stmt* statement, int column);
  static std::int64_t columnInt(sqlite3_stmt* statement, int column);
  // NULL reads as the empty string.
  static std::string columnText(sqlite3_stmt* statement, int column);
  static std::optional<std::string> columnOptionalText(sqlite3_stmt* statement, int column);
  // Feeds every column of the current row into the hash: a type byte, then the value.
  static void hashRow(sqlite3_stmt* statement, Sha256& hash);

  // The error of the last failed call on this connection, `result` when SQLite has no code.
  SQLiteError error(int result) const;

 private:
  struct Cached {
    sqlite3_stmt* statement = nullptr;
    bool busy = false;  // a Use of it is running
  };

  // The cache entry for this text, preparing it on first use.
  Cached& cached(const std::string& sql);
  // A statement for `use`, with the values bound; on a failure nothing stays bound or busy.
  Use useBound(const std::string& sql, const SQLValues& values);
  void rollbackQuietly();
  // Steps once: true for a row, false when done; throws on anything else.
  bool step(sqlite3_stmt* statement);

  sqlite3* handle_ = nullptr;
  // Node-based: a Use keeps a pointer to its entry's flag.
  std::unordered_map<std::string, Cached> cache_;
};

template <class Reader>
auto SQLiteDB::query(const std::string& sql, const SQLValues& values, Reader&& read)
    -> std::vector<decltype(read(static_cast<sqlite3_stmt*>(nullptr)))> {
  std::vector<decltype(read(static_cast<sqlite3_stmt*>(nullptr)))> rows;
  Use use = useBound(sql, values);
  while (step(use.statement())) rows.push_back(read(use.statement()));
  return rows;
}

template <class Body>
auto SQLiteDB::transaction(Body&& body) -> decltype(body()) {
  run("BEGIN IMMEDIATE");
  try {
    if constexpr (std::is_void_v<decltype(body())>) {
      body();
      run("COMMIT");
    } else {
      auto result = body();
      run("COMMIT");
      return result;
    }
  } catch (...) {
    rollbackQuietly();
    throw;
  }
}

template <class Visitor>
void SQLiteDB::forEach(const std::string& sql, const SQLValues& values, Visitor&& visit) {
  Use use = useBound(sql, values);
  while (step(use.statement())) visit(use.statement());
}

}  // namespace drive
