/*
 * Runs the SQLite wrapper against real database files and checks what comes back through its own
 * readers. Values go in as bound parameters through run(), and rows come out through query() or
 * forEach(), whose callback reads columns from the current statement. The tests cover the edges of
 * that path: empty and NULL values, statements shared through the cache, rollback, error codes and
 * use after closing. The last test pins the exact bytes a row feeds into a hash, so a change of
 * that encoding shows up as a different digest.
 */
#include <gtest/gtest.h>
#include <sqlite3.h>

#include <stdexcept>

#include "DriveCore/common/Hex.h"
#include "DriveCore/common/Sha256.h"
#include "DriveCore/sqlite/SQLiteDB.h"
#include "support/TempDir.h"

namespace drive {
namespace {

// Gives each test a fresh database. `dir` is declared before `db`, so the folder exists when the
// file is opened and is removed only after the connection is gone.
class SQLiteDBTest : public ::testing::Test {
 protected:
  testing_support::TempDir dir;
  SQLiteDB db{dir.file("test.sqlite")};
};

TEST_F(SQLiteDBTest, EmptyBlobIsStoredAsZeroLengthBlobAndNullReadsAsAbsent) {
  db.exec("CREATE TABLE t (k INTEGER, v BLOB)");
  // SQLite binds a null data pointer as NULL, and an empty vector may have just such a pointer, so
  // an empty blob needs its own handling to stay a blob.
  db.run("INSERT INTO t VALUES (?, ?)", {1, Bytes{}});
  db.run("INSERT INTO t VALUES (?, ?)", {2, nullptr});
  auto types = db.query("SELECT typeof(v) FROM t ORDER BY k", {},
                        [](sqlite3_stmt* s) { return SQLiteDB::columnText(s, 0); });
  EXPECT_EQ(types, (std::vector<std::string>{"blob", "null"}));
  auto values = db.query("SELECT v FROM t ORDER BY k", {},
                         [](sqlite3_stmt* s) { return SQLiteDB::columnData(s, 0); });
  ASSERT_EQ(values.size(), 2u);
  // SQLite also hands back a null pointer for a zero-length blob, so the reader can tell these two
  // rows apart only by the column type.
  EXPECT_EQ(values[0], Bytes{});
  EXPECT_EQ(values[1], std::nullopt);
}

TEST_F(SQLiteDBTest, TextKeepsANulInside) {
  db.exec("CREATE TABLE t (v TEXT)");
  // The explicit length keeps all five characters; built from the literal alone, the string would
  // end at the NUL as "ab".
  const std::string text("ab\0cd", 5);
  db.run("INSERT INTO t VALUES (?)", {text});
  auto rows =
      db.query("SELECT v FROM t", {}, [](sqlite3_stmt* s) { return SQLiteDB::columnText(s, 0); });
  EXPECT_EQ(rows, std::vector<std::string>{text});
  // A lookup by the text before the NUL does not find it.
  EXPECT_TRUE(db.query("SELECT v FROM t WHERE v = ?", {std::string("ab")}, [](sqlite3_stmt* s) {
                  return SQLiteDB::columnText(s, 0);
                }).empty());
}

TEST_F(SQLiteDBTest, RunReturnsChangedRowsAndStatementsAreCachedAndReusable) {
  db.exec("CREATE TABLE t (k INTEGER PRIMARY KEY, v TEXT)");
  for (int i = 0; i < 3; ++i) EXPECT_EQ(db.run("INSERT INTO t VALUES (?, ?)", {i, "x"}), 1);
  // Keys 0 and 1 match, so two rows change.
  EXPECT_EQ(db.run("UPDATE t SET v = 'y' WHERE k < ?", {2}), 2);
  EXPECT_EQ(db.prepare("SELECT k FROM t"), db.prepare("SELECT k FROM t"));
  // A failed step leaves the cached statement ready for its next use.
  EXPECT_THROW(db.run("INSERT INTO t VALUES (?, ?)", {1, "dup"}), SQLiteError);
  // Uses the same SQL text as the failed insert, and so the same cached statement.
  EXPECT_EQ(db.run("INSERT INTO t VALUES (?, ?)", {7, "ok"}), 1);
}

TEST_F(SQLiteDBTest, RowReaderMayRunTheSameStatementAgain) {
  db.exec("CREATE TABLE t (v INTEGER); INSERT INTO t VALUES (1), (2), (3)");
  const std::string sql = "SELECT v FROM t ORDER BY v";
  const std::vector<std::int64_t> all{1, 2, 3};
  // Were a running statement reset under its loop, that loop would start over for ever.
  int rows = 0;
  // Counts rows over all the nested loops. Each outer row reads 3 + 3 * (1 + 3) + 1 = 16, so three
  // rows give 48 and the final query brings it to 51, well under the limit of 100.
  auto read = [&](sqlite3_stmt* s) {
    if (++rows > 100) throw std::runtime_error("a query started over");
    return SQLiteDB::columnInt(s, 0);
  };
  auto outer = db.query(sql, {}, [&](sqlite3_stmt* s) {
    EXPECT_EQ(db.query(sql, {}, read), all);
    db.forEach(sql, {}, [&](sqlite3_stmt* inner) {
      read(inner);
      EXPECT_EQ(db.query(sql, {}, read), all);
    });
    return read(s);
  });
  EXPECT_EQ(outer, all);
  // The cached statement is free again for the next call.
  EXPECT_EQ(db.query(sql, {}, read), all);
}

TEST_F(SQLiteDBTest, ValuesOutliveTheListTheyWereWrittenIn) {
  db.exec("CREATE TABLE t (k INTEGER, v TEXT)");
  // The temporary string is gone once this statement ends, so the list must own its text. At 64
  // characters it is also too long for the usual small-string buffer.
  SQLValues values = {7, std::string(64, 'x')};
  db.run("INSERT INTO t VALUES (?, ?)", values);
  auto rows = db.query("SELECT v FROM t WHERE k = 7", {},
                       [](sqlite3_stmt* s) { return SQLiteDB::columnText(s, 0); });
  EXPECT_EQ(rows, std::vector<std::string>{std::string(64, 'x')});
}

TEST_F(SQLiteDBTest, TransactionKeepsAllOrNothingAndRethrowsTheFirstError) {
  db.exec("CREATE TABLE t (k INTEGER PRIMARY KEY)");
  // transaction() hands on the callable's result, here the two inserted rows.
  EXPECT_EQ(db.transaction([&] { return db.run("INSERT INTO t VALUES (1), (2)"); }), 2);
  // Key 3 goes in, then key 1 collides; the rollback must take 3 out again, leaving 1 and 2.
  EXPECT_THROW(db.transaction([&] {
    db.run("INSERT INTO t VALUES (3)");
    db.run("INSERT INTO t VALUES (1)");
  }),
               SQLiteError);
  auto keys = db.query("SELECT k FROM t ORDER BY k", {},
                       [](sqlite3_stmt* s) { return SQLiteDB::columnInt(s, 0); });
  EXPECT_EQ(keys, (std::vector<std::int64_t>{1, 2}));
  // The connection is out of the failed transaction and ready for the next.
  db.transaction([&] { db.run("INSERT INTO t VALUES (4)"); });
}

TEST_F(SQLiteDBTest, ConstraintFailureCarriesExtendedCode) {
  db.exec("CREATE TABLE t (k INTEGER PRIMARY KEY)");
  db.run("INSERT INTO t VALUES (1)");
  try {
    db.run("INSERT INTO t VALUES (1)");
    FAIL();
  } catch (const SQLiteError& e) {
    // An extended code keeps the primary code in its low byte: 1555 is 6 * 256 + 19, and 19 is
    // SQLITE_CONSTRAINT.
    EXPECT_EQ(e.code(), SQLITE_CONSTRAINT_PRIMARYKEY);
    EXPECT_EQ(e.primaryCode(), SQLITE_CONSTRAINT);
    EXPECT_EQ(std::string(e.what()),
              "SQLite error " + std::to_string(SQLITE_CONSTRAINT_PRIMARYKEY) + ": " + e.message());
  }
}

TEST_F(SQLiteDBTest, QueryFailureReturnsNoPartialRows) {
  db.exec("CREATE TABLE t (v INTEGER)");
  db.run("INSERT INTO t VALUES (1), (2), (3)");
  // abs() of the smallest integer overflows on the third row.
  db.run("UPDATE t SET v = -9223372036854775807 - 1 WHERE v = 3");
  // Ordering by rowid puts the failing row last, so two good rows have been read by the time the
  // error comes.
  EXPECT_THROW(db.query("SELECT abs(v) FROM t ORDER BY rowid", {},
                        [](sqlite3_stmt* s) { return SQLiteDB::columnInt(s, 0); }),
               SQLiteError);
}

TEST_F(SQLiteDBTest, CloseTwiceAndUseAfterCloseFails) {
  // Leaves a statement in the cache, so close() has one to deal with.
  db.prepare("SELECT 1");
  db.close();
  db.close();
  EXPECT_FALSE(db.isOpen());
  EXPECT_THROW(db.exec("SELECT 1"), SQLiteError);
  EXPECT_THROW(db.run("SELECT 1"), SQLiteError);
}

TEST(SQLiteDBOpenTest, UnopenablePathThrowsWithSQLitesMessage) {
  try {
    // SQLite creates a missing file but not a missing folder, so the open fails.
    SQLiteDB db("/nonexistent-folder/x/test.sqlite");
    FAIL();
  } catch (const SQLiteError& e) {
    EXPECT_EQ(e.primaryCode(), SQLITE_CANTOPEN);
    EXPECT_EQ(e.message(), "unable to open database file");
  }
}

TEST_F(SQLiteDBTest, RowDigestFeedsTypedLittleEndianBytes) {
  Sha256 hash;
  db.forEach("SELECT NULL, 5, 'ab'", {}, [&](sqlite3_stmt* s) { SQLiteDB::hashRow(s, hash); });
  // Each value starts with a type byte. NULL is that byte alone, 5 follows as eight bytes with the
  // lowest first, and the text has an eight-byte length of 2 before its characters: 1 + 9 + 11 =
  // 21 bytes.
  Bytes expected{0x00, 0x01, 5, 0, 0, 0, 0, 0, 0, 0, 0x03, 2, 0, 0, 0, 0, 0, 0, 0, 'a', 'b'};
  EXPECT_EQ(hexString(hash.finish()), hexString(Sha256::digest(expected)));

  // Blobs: an empty blob has a length, NULL has none; REAL is its IEEE bit pattern.
  Sha256 second;
  db.forEach("SELECT x'', x'0102', 1.5", {},
             [&](sqlite3_stmt* s) { SQLiteDB::hashRow(s, second); });
  // 1.5 is 0x3ff8000000000000 as a double, so with the lowest byte first it ends in f8 3f.
  Bytes expected2{0x04, 0, 0, 0, 0, 0,    0, 0, 0, 0x04, 2, 0, 0,    0,   0,
                  0,    0, 0, 1, 2, 0x02, 0, 0, 0, 0,    0, 0, 0xf8, 0x3f};
  EXPECT_EQ(hexString(second.finish()), hexString(Sha256::digest(expected2)));
}

}  // namespace
}  // namespace drive
