// The app's thin SQLite connection for its two index databases (inside.sqlite and
// pictures.sqlite). The indexes are caches that can be rebuilt, so every failure is quiet: a
// statement SQLite refuses is skipped, a failed step ends the rows, queries answer empty. The
// connection is opened full-mutex; the owner still runs one statement at a time.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "DriveCore/common/Bytes.h"

struct sqlite3;
struct sqlite3_stmt;

namespace brevanto::search {

class LiteStore {
 public:
  using Value = std::variant<std::nullptr_t, std::int64_t, double, std::string, drive::Bytes>;
  // One row of a query, column by column.
  using Row = std::vector<Value>;

  // Opens (creating) the file read-write and full-mutex with a 3,000 ms busy timeout and the
  // content index's word tokenizer; none when it cannot be opened.
  static std::unique_ptr<LiteStore> open(const std::string& path);
  ~LiteStore();
  LiteStore(const LiteStore&) = delete;
  LiteStore& operator=(const LiteStore&) = delete;

  // Runs a statement to its end; false when it was refused or a step failed.
  bool run(const std::string& sql, const std::vector<Value>& values = {});
  // Every row of a query; empty when refused.
  std::vector<Row> rows(const std::string& sql, const std::vector<Value>& values = {});
  // The first column of the first row as an integer; `fallback` when there is none.
  std::int64_t count(const std::string& sql, std::int64_t fallback = 0);

  static std::int64_t integer(const Value& value, std::int64_t fallback = 0);
  static std::string text(const Value& value);
  static std::optional<drive::Bytes> blob(const Value& value);

 private:
  explicit LiteStore(sqlite3* handle) : handle_(handle) {}
  sqlite3_stmt* prepare(const std::string& sql, const std::vector<Value>& values);

  sqlite3* handle_;
};

}  // namespace brevanto::search
