// Opening catalog.sqlite: schema, root, device range and id allocation, meta, change counting.
#include <sqlite3.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <thread>

#include "CatalogTestUtil.h"
#include "DriveCore/common/Errors.h"

namespace drive {
namespace {

using testing_catalog::CatalogTest;

// The number of ids in one device's range. Device d has the ids from d * 2^40 to (d + 1) * 2^40 -
// 1 and hands out d * 2^40 + 1 first. Device numbers end at 4194303, which is 2^22 - 1, so the
// highest id is 2^62 - 1 and fits the signed 64-bit integers SQLite stores.
constexpr std::uint64_t kRange = std::uint64_t{1} << 40;

std::vector<std::string> strings(SQLiteDB& db, const std::string& sql) {
  return db.query(sql, {}, [](sqlite3_stmt* s) { return SQLiteDB::columnText(s, 0); });
}

// Writes past the open catalog, through another connection. The tests reopen the catalog before
// they expect a value set here to count, since the device number and the id counter are taken up
// on opening.
void setMetaText(SQLiteDB& db, const std::string& key, const std::string& value) {
  db.run("INSERT OR REPLACE INTO meta (key, value) VALUES (?, ?)", {key, bytesOf(value)});
}

TEST_F(CatalogTest, EmptyFileGetsExactlyTheSchemaAndOneRootFolder) {
  auto db = raw();
  // The table sqlite_sequence is SQLite's own: it appears as soon as a table is declared with
  // AUTOINCREMENT. The lists are compared whole, so adding a table or an index means changing them
  // here too.
  EXPECT_EQ(strings(*db, "SELECT name FROM sqlite_master WHERE type = 'table' ORDER BY name"),
            (std::vector<std::string>{"garbage", "items", "meta", "patches", "sqlite_sequence",
                                      "streams", "totals", "trash", "uploads", "xattrs"}));
  EXPECT_EQ(strings(*db,
                    "SELECT name FROM sqlite_master WHERE type = 'index' AND name NOT LIKE "
                    "'sqlite_autoindex%' ORDER BY name"),
            (std::vector<std::string>{"garbage_by_time", "items_by_content", "items_by_mtime",
                                      "items_by_name", "items_by_parent", "items_by_state",
                                      "trash_by_time"}));
  EXPECT_EQ(strings(*db, "SELECT name FROM pragma_table_info('items') ORDER BY cid"),
            (std::vector<std::string>{"id", "parent", "name", "name_key", "type", "mode", "flags",
                                      "size", "btime", "mtime", "ctime", "atime", "link_target",
                                      "content_id", "content_key", "content_size", "state"}));
  EXPECT_EQ(strings(*db, "SELECT journal_mode FROM pragma_journal_mode"),
            std::vector<std::string>{"wal"});
  // The index is unique over the folder and the key rather than the name. It makes the database
  // itself refuse File beside FILE in one folder, while the same name in two folders is fine.
  EXPECT_EQ(
      strings(*db, "SELECT sql FROM sqlite_master WHERE name = 'items_by_name'"),
      std::vector<std::string>{"CREATE UNIQUE INDEX items_by_name ON items (parent, name_key)"});

  auto rows = db->query(
      "SELECT id, parent, name, name_key, type, mode, flags, size, btime, mtime, "
      "ctime, atime, link_target IS NULL, content_id IS NULL, state FROM items",
      {}, [](sqlite3_stmt* s) {
        std::vector<std::int64_t> v;
        for (int c = 0; c < 15; ++c) {
          // Name and key are recorded by their length, so that all fifteen columns fit one vector
          // of integers. The root's empty name shows up as 0.
          if (c == 2 || c == 3) {
            v.push_back(static_cast<std::int64_t>(SQLiteDB::columnText(s, c).size()));
          } else {
            v.push_back(sqlite3_column_int64(s, c));
          }
        }
        return v;
      });
  ASSERT_EQ(rows.size(), 1u);
  const auto& r = rows[0];
  // The root is row 2 with parent 1, and 493 is the mode 0755 written in decimal: 7 * 64 + 5 * 8 +
  // 5.
  EXPECT_EQ((std::vector<std::int64_t>{r[0], r[1], r[2], r[3], r[4], r[5], r[6], r[7]}),
            (std::vector<std::int64_t>{2, 1, 0, 0, 2, 493, 0, 0}));
  EXPECT_GT(r[8], 0);
  EXPECT_TRUE(r[8] == r[9] && r[9] == r[10] && r[10] == r[11]);
  // The two ones are the answers of the IS NULL columns: the root has no link target and no
  // content id.
  EXPECT_EQ((std::vector<std::int64_t>{r[12], r[13], r[14]}), (std::vector<std::int64_t>{1, 1, 0}));

  std::uint64_t device = catalog->deviceID();
  EXPECT_GE(device, 1u);
  EXPECT_LE(device, 4194303u);
}

TEST_F(CatalogTest, ReopeningKeepsDeviceAndContinuesTheIdRange) {
  std::uint64_t device = catalog->deviceID();
  ItemID a = file(Catalog::rootID, "a").id;
  EXPECT_EQ(a, device * kRange + 1);
  // The next free id is already stored when the insert has returned, so closing the catalog does
  // not have to save it.
  EXPECT_EQ(catalog->meta("next_id"), bytesOf(std::to_string(a + 1)));
  ItemID b = file(Catalog::rootID, "b").id;
  EXPECT_EQ(b, a + 1);

  reopen();
  EXPECT_EQ(catalog->deviceID(), device);
  EXPECT_EQ(file(Catalog::rootID, "c").id, b + 1);
  EXPECT_EQ(catalog->childCount(Catalog::rootID), 3);

  // Without "next_id", the highest id of the range decides.
  raw()->run("DELETE FROM meta WHERE key = 'next_id'");
  reopen();
  // c took b + 1, which is now the highest id among the items, so counting on from it gives b + 2.
  EXPECT_EQ(file(Catalog::rootID, "d").id, b + 2);
}

TEST_F(CatalogTest, StoredNextIdWinsOnlyWhenHigherThanTheHighestUsedId) {
  ItemID a = file(Catalog::rootID, "a").id;
  setMetaText(*raw(), "next_id", std::to_string(a + 100));
  reopen();
  EXPECT_EQ(file(Catalog::rootID, "b").id, a + 100);

  // By now a + 100 is in use. Starting again at a - 50 would lead back into used ids, so the
  // higher of the stored number and the highest used id plus one wins: a + 101.
  setMetaText(*raw(), "next_id", std::to_string(a - 50));
  reopen();
  EXPECT_EQ(file(Catalog::rootID, "c").id, a + 101);

  // Text that is no number is passed over like a missing value, and the highest used id, a + 101,
  // leads to a + 102.
  setMetaText(*raw(), "next_id", "not a number");
  reopen();
  EXPECT_EQ(file(Catalog::rootID, "d").id, a + 102);
}

TEST_F(CatalogTest, StoredNextIdOutsideTheDeviceRangeIsIgnored) {
  const std::uint64_t low = catalog->deviceID() * kRange;
  ItemID a = file(Catalog::rootID, "a").id;
  int n = 0;
  // The first value is where the next device's range begins, the second lies inside it, and the
  // last is the largest 64-bit number. Taking one of them would give out ids that belong to
  // another device or do not fit a signed column.
  for (std::uint64_t stored : {low + kRange, low + kRange + 5, ~std::uint64_t{0}}) {
    SCOPED_TRACE(stored);
    setMetaText(*raw(), "next_id", std::to_string(stored));
    reopen();
    ItemID made = file(Catalog::rootID, "f" + std::to_string(n)).id;
    // Numbering goes on as if nothing had been stored: f0 gets a + 1, f1 gets a + 2 and f2 gets a
    // + 3.
    EXPECT_EQ(made, a + 1 + n);
    ++n;
  }
}

TEST_F(CatalogTest, DeviceOneHandsOutTwoToTheFortyPlusOneFirst) {
  auto db = raw();
  setMetaText(*db, "device_id", "1");
  // A next_id stored under the former device number is cleared too, so the first id follows from
  // the device number alone: 1 * 2^40 + 1 = 1099511627777.
  db->run("DELETE FROM meta WHERE key = 'next_id'");
  db.reset();
  reopen();
  EXPECT_EQ(catalog->deviceID(), 1u);
  EXPECT_EQ(file(Catalog::rootID, "a").id, 1099511627777u);
  EXPECT_EQ(file(Catalog::rootID, "b").id, 1099511627778u);
  EXPECT_EQ(catalog->meta("next_id"), bytesOf("1099511627779"));
}

TEST_F(CatalogTest, InvalidStoredDeviceNumberIsReplacedAndNextIdDropped) {
  // 0 and 4194304 lie just outside the valid range of 1 to 4194303. The others do not give a valid
  // number: letters, nothing at all, a negative value and a sign without digits.
  for (std::string stored : {"0", "4194304", "abc", "", "-5", "+"}) {
    SCOPED_TRACE("device_id = '" + stored + "'");
    auto db = raw();
    setMetaText(*db, "device_id", stored);
    setMetaText(*db, "next_id", "12345");
    db.reset();
    reopen();
    std::uint64_t device = catalog->deviceID();
    EXPECT_GE(device, 1u);
    EXPECT_LE(device, 4194303u);
    EXPECT_EQ(catalog->meta("device_id"), bytesOf(std::to_string(device)));
    // A new device number means a new id range, so the counter from the old one must go. The first
    // insert stores a fresh value.
    EXPECT_EQ(catalog->meta("next_id"), std::nullopt);
  }
  // A leading "+" is accepted.
  setMetaText(*raw(), "device_id", "+7");
  reopen();
  EXPECT_EQ(catalog->deviceID(), 7u);
}

TEST_F(CatalogTest, MetaDistinguishesAbsentFromEmpty) {
  EXPECT_EQ(catalog->meta("never"), std::nullopt);
  catalog->setMeta("empty", Bytes{});
  EXPECT_EQ(catalog->meta("empty"), Bytes{});
  catalog->setMeta("k", bytesOf("v1"));
  catalog->setMeta("k", bytesOf("v2"));
  EXPECT_EQ(catalog->meta("k"), bytesOf("v2"));
  // None of the three writes counts as a change: meta values are kept apart from what other
  // machines must see.
  EXPECT_EQ(catalog->changeState().count, 0u);
}

TEST_F(CatalogTest, ChangeStateCountsOnlyChangesOtherMachinesMustSee) {
  auto start = catalog->changeState();
  EXPECT_EQ(start.count, 0u);
  // The earliest possible time stands for "no change yet", so a caller must not take it for a real
  // moment.
  EXPECT_EQ(start.last, std::chrono::system_clock::time_point::min());

  ItemRecord local = file(Catalog::rootID, "local", ItemState::localOnly);
  EXPECT_EQ(catalog->changeState().count, 0u);
  // An update and a rename count even when the item is local-only, while creating and removing
  // such an item do not. The count therefore runs 0, 1, 2, 2.
  catalog->update(local);
  EXPECT_EQ(catalog->changeState().count, 1u);
  EXPECT_GT(catalog->changeState().last,
            std::chrono::system_clock::now() - std::chrono::minutes(1));
  catalog->rename(local.id, Catalog::rootID, "local2");
  EXPECT_EQ(catalog->changeState().count, 2u);
  catalog->remove(local.id);
  EXPECT_EQ(catalog->changeState().count, 2u);

  file(Catalog::rootID, "shared");
  EXPECT_EQ(catalog->changeState().count, 3u);
  // Removing an attribute that was not there still counts, so the number follows the calls made
  // and not the rows altered.
  catalog->setXattr(Catalog::rootID, "never-set", std::nullopt);
  EXPECT_EQ(catalog->changeState().count, 4u);

  reopen();
  // The count belongs to the opened catalog and is not stored. A value remembered from before a
  // reopen cannot be compared with one read after it.
  EXPECT_EQ(catalog->changeState().count, 0u);
}

// Whatever the umask, the catalog and the log files SQLite makes beside it are the owner's
// alone; a catalog an older version left readable by others is closed when it is opened.
TEST_F(CatalogTest, TheCatalogAndItsLogFilesAreTheOwnersAlone) {
  // A mask of 022 would leave a new file readable by others, so the mode 0600 found below has to
  // come from the catalog. The mask applies to the whole process, which is why the old one is put
  // back at the end.
  const mode_t umask = ::umask(022);
  const std::string fresh = dir.file("fresh.sqlite");
  const std::string older = dir.file("older.sqlite");
  Catalog(older).close();
  ASSERT_EQ(::chmod(older.c_str(), 0644), 0);
  for (const std::string& file : {fresh, older}) {
    Catalog opened(file);
    // A write, so that the log files exist.
    opened.insert(Catalog::rootID, "Docs", ItemType::directory, 0755, std::nullopt,
                  ItemState::clean);
    // The files have to be looked at while the catalog is open, because SQLite removes the log
    // files when the last connection closes.
    for (const char* suffix : {"", "-wal", "-shm"}) {
      struct stat status;
      ASSERT_EQ(::stat((file + suffix).c_str(), &status), 0) << file << suffix;
      EXPECT_EQ(status.st_mode & 0777, 0600u) << file << suffix;
    }
  }
  ::umask(umask);
}

TEST_F(CatalogTest, FileThatIsNotADatabaseFailsToOpen) {
  std::string bad = dir.file("bad.sqlite");
  // The bytes fill 4096 but do not start with SQLite's header. An empty file would not serve here,
  // as SQLite takes one for a new database.
  std::ofstream(bad) << std::string(4096, 'x');
  EXPECT_THROW(Catalog c(bad), SQLiteError);
}

// ---- Read-only catalogs ------------------------------------------------------------------

TEST_F(CatalogTest, ReadOnlyCatalogReadsButNeverWritesOrHandsOutIds) {
  ItemRecord docs = folder(Catalog::rootID, "Docs");
  ItemRecord a = storedFile(docs.id, "a.txt");
  catalog.reset();  // the last connection closes; the WAL files go away

  Catalog reader(path(), Catalog::Mode::readOnly);
  EXPECT_EQ(reader.lookup(docs.id, "A.TXT")->id, a.id);
  EXPECT_EQ(reader.path(a.id), "Docs/a.txt");

  auto refusesWrite = [](auto&& write) {
    try {
      write();
      ADD_FAILURE() << "a write succeeded";
    } catch (const SQLiteError& e) {
      // The primary code is compared because SQLite has several extended codes for writes refused
      // as read-only.
      EXPECT_EQ(e.primaryCode(), SQLITE_READONLY);
    }
  };
  refusesWrite(
      [&] { reader.insert(docs.id, "b", ItemType::file, 0644, std::nullopt, ItemState::clean); });
  refusesWrite([&] { reader.update(a); });
  refusesWrite([&] { reader.remove(a.id); });
  refusesWrite([&] { reader.rename(a.id, Catalog::rootID, "moved"); });
  refusesWrite([&] { reader.setXattr(a.id, "x", bytesOf("v")); });
  refusesWrite([&] { reader.setMeta("k", bytesOf("v")); });
  refusesWrite([&] { reader.addGarbage(Bytes(16, 9), 1); });
  refusesWrite([&] { reader.setTrashed(docs.id, 5); });
  EXPECT_EQ(reader.changeState().count, 0u);

  // A second catalog reads the file afresh, so a write that did get through would show here
  // whatever the reader says.
  Catalog writer(path());
  EXPECT_EQ(writer.childCount(docs.id), 1);
  EXPECT_EQ(writer.xattrNames(a.id), std::vector<std::string>{});
  EXPECT_EQ(writer.meta("k"), std::nullopt);
}

TEST_F(CatalogTest, ReadOnlyCatalogOfAMissingFileFailsToOpen) {
  EXPECT_THROW(Catalog c(dir.file("missing.sqlite"), Catalog::Mode::readOnly), SQLiteError);
}

// ---- Concurrent readers ------------------------------------------------------------------

TEST_F(CatalogTest, SecondConnectionReadsWhileTheFirstHoldsAWriteTransaction) {
  ItemRecord a = file(Catalog::rootID, "before");
  Catalog reader(path(), Catalog::Mode::readOnly);
  auto writer = raw();
  // IMMEDIATE takes the write lock at once instead of at the first change, so the read below
  // certainly meets a writer in the middle of its work.
  writer->exec("BEGIN IMMEDIATE");
  writer->run("UPDATE items SET name = 'during' WHERE id = ?", {static_cast<std::int64_t>(a.id)});
  // Write-ahead logging: the reader is not blocked and sees the last commit.
  EXPECT_EQ(reader.item(a.id)->name, "before");
  writer->exec("COMMIT");
  // The new name shows because the reader left no read transaction open after its first query.
  // With one open it would go on seeing the old snapshot.
  EXPECT_EQ(reader.item(a.id)->name, "during");
}

TEST_F(CatalogTest, SecondProcessReadsWhileThisOneWrites) {
  ItemRecord docs = folder(Catalog::rootID, "Docs");
  auto writer = raw();
  writer->exec("BEGIN IMMEDIATE");
  writer->run("DELETE FROM items WHERE id = ?", {static_cast<std::int64_t>(docs.id)});

  int ready[2];
  ASSERT_EQ(pipe(ready), 0);
  pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    // The child reads the committed state while the parent's transaction stays open.
    int status = 1;
    // Each outcome has its own exit status: 0 for the right folder, 2 for a missing or wrong one,
    // 3 for an exception. A failed test thereby tells which it was.
    try {
      Catalog reader(path(), Catalog::Mode::readOnly);
      auto found = reader.lookup(Catalog::rootID, "docs");
      status = found && found->id == docs.id ? 0 : 2;
    } catch (...) {
      status = 3;
    }
    // The byte is sent after a failure as well. The parent waits for it and holds a write end of
    // the pipe itself, so without the byte its read would go on waiting.
    char done = 'x';
    (void)!write(ready[1], &done, 1);
    // Leaving through _exit skips destructors and exit handlers, so the child does not close its
    // copies of the parent's connections.
    _exit(status);
  }
  char done;
  ASSERT_EQ(read(ready[0], &done, 1), 1);
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  close(ready[0]);
  close(ready[1]);
  EXPECT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);
  // The commit waits until the child has exited, which makes certain that the child looked while
  // the delete was still pending.
  writer->exec("COMMIT");
  EXPECT_EQ(catalog->lookup(Catalog::rootID, "docs"), std::nullopt);
}

}  // namespace
}  // namespace drive
