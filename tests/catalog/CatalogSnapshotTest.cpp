// Snapshots, cleaned copies, comparisons, fingerprints and change files.
#include <gtest/gtest.h>
#include <sqlite3.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <functional>

#include "DriveCore/catalog/CatalogCore.h"
#include "DriveCore/common/Hex.h"
#include "DriveCore/common/Sha256.h"
#include "DriveCore/sqlite/SQLiteDB.h"
#include "support/CatalogRows.h"
#include "support/TempDir.h"

namespace {

using drive::Bytes;
using drive::bytesOf;
using drive::Catalog;
using drive::ItemID;
using drive::ItemRecord;
using drive::ItemState;
using drive::ItemType;
using drive::SQLiteDB;
using drive::SQLiteError;
using testing_support::CatalogRows;
using testing_support::describeCatalog;
using testing_support::fileRow;
using testing_support::folderRow;
using testing_support::writeCatalog;
namespace fs = std::filesystem;

// Makes small drives, either as rows written straight into a database or through a live catalog's
// own operations, changes them with raw SQL and checks what the file-level operations make of
// them. Most results are judged by two measures: the fingerprint, which stands for the synced
// rows, and describeCatalog, which lists what a reader would find. The fingerprint is itself
// checked against a byte stream encoded by hand, so the other tests can lean on it. Plain SQL
// counts, taken over a fresh connection, look at single tables.
std::int64_t count(const std::string& path, const std::string& sql) {
  SQLiteDB db(path);
  return db.query(sql, {}, [](sqlite3_stmt* s) { return SQLiteDB::columnInt(s, 0); }).front();
}

// Overwrites, because several tests copy to the same name in each round of a loop; without the
// option copy_file reports an error when the target exists.
void copyFile(const std::string& from, const std::string& to) {
  fs::copy_file(from, to, fs::copy_options::overwrite_existing);
}

// A drive with a bit of everything that travels: folders, files, a link, extended
// attributes, a trash row, a stream and a patch.
CatalogRows sampleDrive() {
  CatalogRows rows = CatalogRows::withRoot();
  rows.items[10] = folderRow(10, 2, "docs");
  rows.items[11] = fileRow(11, 10, "a.txt", "v1");
  rows.items[12] = fileRow(12, 10, "b.txt", "w1");
  rows.items[13] = testing_support::linkRow(13, 10, "ln", "a.txt");
  rows.xattrs[{11, "color"}] = bytesOf("blue");
  // An attribute with an empty value is still a row, and has to travel as one.
  rows.xattrs[{12, "empty"}] = Bytes{};
  rows.trash[12] = drive::TrashEntry{12, 5000, "docs"};
  return rows;
}

void writeSampleDrive(const std::string& path) {
  writeCatalog(path, sampleDrive());
  // The row set built above holds no streams or patches, so these go in by SQL once the catalog's
  // tables exist.
  SQLiteDB db(path);
  db.exec(
      "INSERT INTO streams VALUES (x'7631', 3); INSERT INTO patches VALUES (x'7631', 1, x'70', "
      "x'6b', 9);");
}

// A stored file made through the catalog's own operations.
ItemRecord storedFile(Catalog& catalog, ItemID parent, const std::string& name,
                      const std::string& content) {
  // The insert makes a row without content; the update then gives it a content id, a key and
  // matching sizes. The record is read back at the end, so the caller gets what the catalog holds,
  // not the local copy.
  ItemRecord r = catalog.insert(parent, name, ItemType::file, 0644, std::nullopt, ItemState::clean);
  r.contentID = bytesOf(content);
  r.wrappedKey = bytesOf("key:" + content);
  r.size = r.contentSize = content.size();
  catalog.update(r);
  return *catalog.item(r.id);
}

// ---- Change files -------------------------------------------------------------------------------

TEST(CatalogChanges, ChangeFileTurnsTheOlderCopyIntoTheNewerOne) {
  // One live catalog gives both sides: a snapshot, a series of edits, then a second snapshot. The
  // ids stay the same across the two, which lets the change file name rows by key.
  testing_support::TempDir dir;
  Catalog live(dir.file("catalog.sqlite"));
  ItemID docs =
      live.insert(2, "docs", ItemType::directory, 0755, std::nullopt, ItemState::clean).id;
  ItemID trashRoot =
      live.insert(2, "Recently Deleted", ItemType::directory, 0755, std::nullopt, ItemState::clean)
          .id;
  ItemID a = storedFile(live, docs, "a.txt", "a1").id;
  ItemID b = storedFile(live, docs, "b.txt", "b1").id;
  ItemID c = storedFile(live, docs, "c.txt", "c1").id;
  ItemID gone =
      live.insert(2, "gone", ItemType::directory, 0755, std::nullopt, ItemState::clean).id;
  ItemID x = storedFile(live, gone, "x.txt", "x1").id;
  ItemID sub =
      live.insert(gone, "sub", ItemType::directory, 0755, std::nullopt, ItemState::clean).id;
  ItemID y = storedFile(live, sub, "y.txt", "y1").id;
  ItemID keep = storedFile(live, 2, "keep.txt", "k1").id;
  live.setXattr(x, "tag", bytesOf("x"));
  live.setXattr(keep, "color", bytesOf("blue"));
  live.setXattr(keep, "old", bytesOf("1"));
  ItemID trashed =
      live.moveToTrash(storedFile(live, docs, "t.txt", "t1").id, trashRoot, 100).trashed.id;
  // Still an ordinary file in the older snapshot; it goes to the trash only after it, so its trash
  // row is an added one.
  ItemID u = storedFile(live, docs, "u.txt", "u1").id;
  live.beginStream({keep, bytesOf("s1"), bytesOf("ks1"), 0, 0, 0});
  live.setStreamExtent(bytesOf("s1"), 2);
  live.addPatch({bytesOf("s1"), 0, bytesOf("p0"), bytesOf("kp0"), 10});
  live.snapshot(dir.file("old.sqlite"));

  // Names swapped; a name freed by one item and taken by another; a folder with its content
  // removed; attributes changed, removed and added; trash rows removed and added; a stream
  // grown and patched.
  live.rename(a, docs, "tmp");
  live.rename(b, docs, "a.txt");
  // The swap is complete: a now holds b.txt and b holds a.txt. Replacing the rows one by one
  // passes through a moment when both have the same name in the same folder, which is what
  // applying the file must cope with.
  live.rename(a, docs, "b.txt");
  live.rename(c, docs, "d.txt");
  // The name c.txt now belongs to a new id while its old owner is d.txt, so a row can't be matched
  // by its name.
  ItemID newC = storedFile(live, docs, "c.txt", "c2").id;
  // Children go before their folders: y lies in sub, and sub and x lie in gone.
  for (ItemID id : {y, sub, x, gone}) live.remove(id);
  live.setXattr(keep, "color", bytesOf("red"));
  // No value removes the attribute, while the empty Bytes on the next line stores one that is
  // empty.
  live.setXattr(keep, "old", std::nullopt);
  live.setXattr(keep, "new", Bytes{});
  live.removeTrash(trashed);
  live.moveToTrash(u, trashRoot, 200);
  live.setStreamExtent(bytesOf("s1"), 5);
  live.addPatch({bytesOf("s1"), 1, bytesOf("p1"), bytesOf("kp1"), 11});
  live.snapshot(dir.file("new.sqlite"));

  const std::string changes = dir.file("changes.tmp");
  std::int64_t rows =
      Catalog::writeChanges(dir.file("old.sqlite"), dir.file("new.sqlite"), changes);

  // The change file's own form.
  EXPECT_FALSE(fs::exists(changes + "-journal"));
  // The page size is part of the file's form: the damage test below cuts the file by pages of 1024
  // bytes.
  EXPECT_EQ(count(changes, "PRAGMA page_size"), 1024);
  // The returned number has to cover both halves of each pair: the rows to write and the keys to
  // remove.
  std::int64_t total = 0;
  for (const char* table : {"items", "xattrs", "trash", "streams", "patches"}) {
    total += count(changes, std::string("SELECT COUNT(*) FROM ") + table);
    total += count(changes, std::string("SELECT COUNT(*) FROM ") + table + "_gone");
  }
  EXPECT_EQ(rows, total);
  // Five tables and their five _gone partners. The count takes in every schema entry, so it also
  // shows that there is no index, not even an automatic one.
  EXPECT_EQ(count(changes, "SELECT COUNT(*) FROM sqlite_master"), 10);
  // A renamed item stands whole among the rows and not among the removals.
  EXPECT_EQ(count(changes, "SELECT COUNT(*) FROM items WHERE id = " + std::to_string(a) +
                               " AND name = 'b.txt'"),
            1);
  EXPECT_EQ(count(changes, "SELECT COUNT(*) FROM items_gone WHERE id = " + std::to_string(a)), 0);
  // Removing a folder tree is spelled out: the folder, its subfolder and the file in each are four
  // separate keys.
  EXPECT_EQ(count(changes, "SELECT COUNT(*) FROM items_gone WHERE id IN (" + std::to_string(gone) +
                               "," + std::to_string(x) + "," + std::to_string(sub) + "," +
                               std::to_string(y) + ")"),
            4);
  // The attribute of x is listed on its own although x is removed too; the other one was taken off
  // an item that stays.
  EXPECT_EQ(count(changes, "SELECT COUNT(*) FROM xattrs_gone WHERE (item = " + std::to_string(x) +
                               " AND name = 'tag') OR (item = " + std::to_string(keep) +
                               " AND name = 'old')"),
            2);
  EXPECT_EQ(count(changes, "SELECT COUNT(*) FROM items WHERE id = " + std::to_string(newC)), 1);

  // Applied to a copy of the older catalog, it gives the newer one: no row of it is lost.
  const std::string copy = dir.file("copy.sqlite");
  copyFile(dir.file("old.sqlite"), copy);
  Catalog::applyChanges(changes, copy);
  const std::string wanted = Catalog::fingerprint(dir.file("new.sqlite"));
  EXPECT_EQ(Catalog::fingerprint(copy), wanted);
  // A second measure beside the fingerprint: it lists paths, contents and attributes, so a failure
  // shows which item differs.
  EXPECT_EQ(describeCatalog(copy), describeCatalog(dir.file("new.sqlite")));
  // Applying it twice is applying it once.
  Catalog::applyChanges(changes, copy);
  EXPECT_EQ(Catalog::fingerprint(copy), wanted);
}

// No difference still gives a complete change file with all its tables, which matters because a
// file that lacks one is refused when applied.
TEST(CatalogChanges, IdenticalCopiesGiveTenEmptyTables) {
  testing_support::TempDir dir;
  writeSampleDrive(dir.file("a.sqlite"));
  copyFile(dir.file("a.sqlite"), dir.file("b.sqlite"));
  const std::string changes = dir.file("changes.tmp");
  // SQLite can take a journal lying beside a database for unfinished work and roll it back into
  // the new file, so it has to be gone before the writing starts.
  std::ofstream(changes + "-journal") << "stale";  // left by an earlier crash
  EXPECT_EQ(Catalog::writeChanges(dir.file("a.sqlite"), dir.file("b.sqlite"), changes), 0);
  EXPECT_EQ(count(changes, "SELECT COUNT(*) FROM sqlite_master WHERE type = 'table'"), 10);
  EXPECT_FALSE(fs::exists(changes + "-journal"));
  EXPECT_TRUE(Catalog::sameForOtherMacs(dir.file("a.sqlite"), dir.file("b.sqlite")));
}

TEST(CatalogChanges, MissingCopyIsAnError) {
  testing_support::TempDir dir;
  writeSampleDrive(dir.file("a.sqlite"));
  EXPECT_THROW(
      Catalog::writeChanges(dir.file("none.sqlite"), dir.file("a.sqlite"), dir.file("changes.tmp")),
      SQLiteError);
  // A name not used above, so nothing the first call might have left behind can affect this one.
  EXPECT_THROW(Catalog::fingerprint(dir.file("none2.sqlite")), SQLiteError);
}

// A change file with rows in every table, from the sample drive to a changed one.
std::string writeSampleChanges(const testing_support::TempDir& dir) {
  writeSampleDrive(dir.file("old.sqlite"));
  CatalogRows changed = sampleDrive();
  // The link becomes a removal, the rename a changed row, and the files below new rows.
  changed.items.erase(13);
  changed.items[11].name = "renamed.txt";
  // Three hundred new files, ids 100 to 399, make the change file large enough to be cut in many
  // places.
  for (ItemID id = 100; id < 400; ++id) {
    const std::string number = std::to_string(id);
    changed.items[id] = fileRow(id, 10, "f" + number, "c" + number);
  }
  changed.xattrs[{11, "color"}] = bytesOf("red");
  changed.trash.clear();
  writeCatalog(dir.file("new.sqlite"), changed);
  // The stream is in both copies with 3 and then 4 chunks, so it counts as changed. The old patch
  // has no match here and a new one appears, so patches gives both a removal and an addition.
  SQLiteDB(dir.file("new.sqlite"))
      .exec(
          "INSERT INTO streams VALUES (x'7631', 4); INSERT INTO patches VALUES (x'7632', 0, "
          "x'70', x'6b', 9);");
  const std::string changes = dir.file("changes.tmp");
  Catalog::writeChanges(dir.file("old.sqlite"), dir.file("new.sqlite"), changes);
  return changes;
}

// Binary mode and stream-buffer iterators keep each byte as it is, white space and zeros included.
std::string bytesOfFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// The temporary stream is closed at the end of the statement, so the bytes are in the file before
// the caller opens it.
void writeBytes(const std::string& path, const std::string& bytes) {
  std::ofstream(path, std::ios::binary | std::ios::trunc) << bytes;
}

TEST(CatalogChanges, DamagedChangeFilesAreRefusedAndChangeNothing) {
  testing_support::TempDir dir;
  const std::string good = writeSampleChanges(dir);
  const std::string whole = bytesOfFile(good);
  // The lengths below count back from the end in pages of 1024, so the file must consist of whole
  // pages.
  ASSERT_EQ(whole.size() % 1024, 0u);
  const std::string target = dir.file("target.sqlite");
  copyFile(dir.file("old.sqlite"), target);
  // Each damaged file is tried on this same target, and its fingerprint has to equal this one
  // after each attempt.
  const std::string before = Catalog::fingerprint(target);

  // A label for the failure message and the step that writes the damaged file to the path it is
  // given.
  struct Damage {
    std::string name;
    std::function<void(const std::string&)> make;
  };
  std::vector<Damage> damages = {
      {"not a database", [&](auto& p) { writeBytes(p, std::string(8192, 'x')); }},
      {"a short text", [&](auto& p) { writeBytes(p, "hello"); }},
      {"empty", [&](auto& p) { writeBytes(p, ""); }},
      {"a catalog, not a change file", [&](auto& p) { copyFile(dir.file("new.sqlite"), p); }},
      {"a table missing",
       [&](auto& p) {
         copyFile(good, p);
         // The result is a sound SQLite database with nine tables, so only a check of the expected
         // tables can catch it. The next two cases go on in the same way to columns and to single
         // values.
         SQLiteDB(p).exec("DROP TABLE patches_gone");
       }},
      {"a column missing",
       [&](auto& p) {
         copyFile(good, p);
         SQLiteDB(p).exec("ALTER TABLE items DROP COLUMN state");
       }},
      {"a value of the wrong type",
       [&](auto& p) {
         copyFile(good, p);
         SQLiteDB(p).exec("UPDATE items SET id = 'eleven' WHERE id = 11");
       }},
  };
  // Cut short anywhere: at page boundaries and everywhere within the last page.
  std::vector<std::size_t> lengths;
  // Steps of 512 hit each page boundary and each page's middle; the first length, 0, is an empty
  // file.
  for (std::size_t n = 0; n < whole.size(); n += 512) lengths.push_back(n);
  // Steps of three across the last 1024 bytes give 342 lengths, from the last page wholly cut off
  // to a file one byte short.
  for (std::size_t n = whole.size() - 1024; n < whole.size(); n += 3) lengths.push_back(n);
  lengths.push_back(whole.size() - 1);
  for (std::size_t n : lengths) {
    // The length is captured by value, because the loop variable is gone by the time the damage is
    // made; the rest may be taken by reference, as it lives as long as the test.
    damages.push_back({"cut to " + std::to_string(n) + " bytes",
                       [&, n](auto& p) { writeBytes(p, whole.substr(0, n)); }});
  }

  for (const Damage& damage : damages) {
    const std::string damaged = dir.file("damaged.tmp");
    // Each damage starts with no file at that path; removing one that isn't there is no error.
    fs::remove(damaged);
    damage.make(damaged);
    EXPECT_THROW(Catalog::applyChanges(damaged, target), SQLiteError) << damage.name;
    // An exception alone isn't enough: the target must also keep its rows, so nothing from a
    // half-read file may stay behind.
    EXPECT_EQ(Catalog::fingerprint(target), before) << damage.name;
  }
  EXPECT_THROW(Catalog::applyChanges(dir.file("missing.tmp"), target), SQLiteError);

  // The engine's own connection: attached, a transaction begun, then the body.
  writeBytes(dir.file("cut.tmp"), whole.substr(0, whole.size() - 7));
  SQLiteDB db(target);
  db.run("ATTACH DATABASE ? AS changes", {dir.file("cut.tmp")});
  db.exec("BEGIN IMMEDIATE");
  // This form leaves the transaction to its caller: the rollback below needs one still open after
  // the exception.
  EXPECT_THROW(Catalog::applyAttachedChanges(db), SQLiteError);
  db.exec("ROLLBACK");
  // Comes after the rollback, since SQLite won't detach a database that an open transaction is
  // using.
  db.exec("DETACH DATABASE changes");
  EXPECT_EQ(Catalog::fingerprint(target), before);

  // The whole file still applies, on the same connection.
  db.run("ATTACH DATABASE ? AS changes", {good});
  // The good file is attached under the same name as the cut one, so this also shows that the
  // failed attempt left the connection usable.
  db.exec("BEGIN IMMEDIATE");
  Catalog::applyAttachedChanges(db);
  db.exec("COMMIT");
  db.exec("DETACH DATABASE changes");
  EXPECT_EQ(Catalog::fingerprint(target), Catalog::fingerprint(dir.file("new.sqlite")));
}

// ---- Fingerprints -------------------------------------------------------------------------------

// The byte stream, encoded by hand: each table's name and a zero byte, then its rows in key
// order, each value a type byte and (but for NULL) 8 little-endian bytes or a length and bytes.
class Stream {
 public:
  // The zero byte ends the name and keeps it apart from the rows that follow. Like the other
  // writers it returns the stream itself, so a row reads as a chain of its columns.
  Stream& name(const std::string& table) {
    bytes_ += table;
    bytes_ += '\0';
    return *this;
  }
  // NULL is the type byte alone, with no length after it, and so differs from an empty text or
  // blob, which has eight zero bytes for its length.
  Stream& null() {
    bytes_ += '\x00';
    return *this;
  }
  // The cast to unsigned gives a negative value its two's complement bytes and makes the shifts in
  // little well defined.
  Stream& integer(std::int64_t v) {
    bytes_ += '\x01';
    little(static_cast<std::uint64_t>(v));
    return *this;
  }
  // The length goes before the bytes, so neighbouring values can't run together: "ab" and "c" give
  // another stream than "a" and "bc". Blobs share this form and differ only in the type byte.
  Stream& text(const std::string& t, char type = '\x03') {
    bytes_ += type;
    little(t.size());
    bytes_ += t;
    return *this;
  }
  Stream& blob(const std::string& b) { return text(b, '\x04'); }
  std::string hex() const {
    return drive::hexString(drive::Sha256::digest(bytes_.data(), bytes_.size()));
  }

 private:
  // Lowest byte first. The mode 0644 is 420, or 0x01A4, so it is written as A4, 01 and six zero
  // bytes.
  void little(std::uint64_t v) {
    for (int i = 0; i < 8; ++i) bytes_ += static_cast<char>(v >> (8 * i));
  }
  std::string bytes_;
};

TEST(CatalogFingerprint, IsTheHashOfTheSyncedRowsInKeyOrder) {
  testing_support::TempDir dir;
  CatalogRows rows = CatalogRows::withRoot();
  rows.items[11] = fileRow(11, 2, "a", "v");
  rows.xattrs[{11, "k"}] = bytesOf("x");
  writeCatalog(dir.file("c.sqlite"), rows);
  // The row set has no stream, so one is added by SQL; trash and patches stay empty on purpose.
  SQLiteDB(dir.file("c.sqlite")).exec("INSERT INTO streams VALUES (x'76', 2)");

  Stream s;
  s.name("items");
  // id, parent, name, name_key, type, mode, flags, size, btime, mtime, ctime, atime,
  // link_target, content_id, content_key, content_size, state
  s.integer(2).integer(1).text("").text("").integer(2).integer(0755).integer(0).integer(0);
  s.integer(1000).integer(1000).integer(1000).integer(1000).null().null().null().integer(0);
  // The root's state, the last of its 17 columns. The next row follows directly: no mark stands
  // between rows.
  s.integer(0);
  s.integer(11).integer(2).text("a").text("a").integer(1).integer(0644).integer(0).integer(1);
  s.integer(1000).integer(1000).integer(1000).integer(1000).null().blob("v").blob("key:v");
  s.integer(1).integer(0);
  s.name("xattrs").integer(11).text("k").blob("x");
  // A table without rows still adds its name and the zero byte.
  s.name("trash");
  s.name("streams").blob("v").integer(2);
  s.name("patches");
  EXPECT_EQ(Catalog::fingerprint(dir.file("c.sqlite")), s.hex());
}

TEST(CatalogFingerprint, DependsOnlyOnTheRows) {
  testing_support::TempDir dir;
  const std::string a = dir.file("a.sqlite");
  writeSampleDrive(a);
  // Same rows, smaller pages, inserted in the opposite order, then vacuumed.
  const std::string b = dir.file("b.sqlite");
  {
    SQLiteDB db(b);
    // SQLite fixes the page size when it first writes a database. Making and dropping a table
    // forces that write, so the catalog opened next builds its tables in a file that already has
    // 1024-byte pages.
    db.exec("PRAGMA page_size = 1024; CREATE TABLE made (x); DROP TABLE made;");
  }
  { Catalog made(b); }
  {
    SQLiteDB db(b);
    db.run("ATTACH DATABASE ? AS a", {a});
    // Rows the new catalog began with are deleted first, so they can't clash with the copied ones.
    // The detach has to come before VACUUM ends the batch, which rebuilds the file and lays its
    // pages out anew.
    db.exec(
        "DELETE FROM items; INSERT INTO items SELECT * FROM a.items ORDER BY id DESC;"
        "INSERT INTO xattrs SELECT * FROM a.xattrs ORDER BY item DESC, name DESC;"
        "INSERT INTO trash SELECT * FROM a.trash; INSERT INTO streams SELECT * FROM a.streams;"
        "INSERT INTO patches SELECT * FROM a.patches; DETACH DATABASE a; VACUUM;");
  }
  // Makes sure the page size outlived the vacuum; otherwise the comparison would prove less than
  // it claims.
  ASSERT_EQ(count(b, "PRAGMA page_size"), 1024);
  const std::string vacuumed = dir.file("c.sqlite");
  SQLiteDB(a).run("VACUUM INTO ?", {vacuumed});

  const std::string fingerprint = Catalog::fingerprint(a);
  // A SHA-256 digest has 32 bytes, two hex digits each; the next check wants lower case only.
  EXPECT_EQ(fingerprint.size(), 64u);
  EXPECT_EQ(fingerprint.find_first_not_of("0123456789abcdef"), std::string::npos);
  EXPECT_EQ(Catalog::fingerprint(b), fingerprint);
  EXPECT_EQ(Catalog::fingerprint(vacuumed), fingerprint);
}

TEST(CatalogFingerprint, ChangesWithEverySyncedRowAndWithNothingElse) {
  testing_support::TempDir dir;
  const std::string original = dir.file("a.sqlite");
  writeSampleDrive(original);
  const std::string fingerprint = Catalog::fingerprint(original);
  // One SQL change and whether the fingerprint has to follow it.
  struct Change {
    std::string sql;
    bool synced;
  };
  // The list covers columns that the comparison test further down ignores, such as name_key,
  // state, ctime, atime and content_key: the fingerprint is the stricter measure. Setting
  // link_target to an empty text counts as well, since the row held NULL there. Rows in meta,
  // garbage and uploads leave the hash alone.
  const Change changes[] = {
      {"UPDATE items SET name_key = 'other' WHERE id = 11", true},
      {"UPDATE items SET state = 1 WHERE id = 11", true},
      {"UPDATE items SET ctime = 5 WHERE id = 11", true},
      {"UPDATE items SET atime = 5 WHERE id = 11", true},
      {"UPDATE items SET content_key = x'00' WHERE id = 11", true},
      {"UPDATE items SET mtime = 5 WHERE id = 10", true},
      {"UPDATE items SET link_target = '' WHERE id = 11", true},
      {"UPDATE items SET content_id = NULL WHERE id = 11", true},
      {"INSERT INTO items (id, parent, name, name_key, type, mode, btime, mtime, ctime, atime) "
       "VALUES (20, 2, 'n', 'n', 1, 420, 0, 0, 0, 0)",
       true},
      {"UPDATE xattrs SET value = x'00' WHERE item = 12", true},
      {"INSERT INTO xattrs VALUES (11, 'other', x'')", true},
      {"UPDATE trash SET origin = 'elsewhere'", true},
      {"DELETE FROM trash", true},
      {"UPDATE streams SET chunks = 4", true},
      {"UPDATE patches SET size = 10", true},
      {"INSERT INTO meta VALUES ('sync_tag', x'01')", false},
      {"INSERT INTO garbage VALUES (x'01', 1, 1)", false},
      {"INSERT INTO uploads VALUES (11, x'01', x'02', 1, 1, 0)", false},
  };
  for (const Change& change : changes) {
    const std::string copy = dir.file("copy.sqlite");
    // A fresh copy each time, so a change is judged by itself and not together with those before
    // it.
    copyFile(original, copy);
    SQLiteDB(copy).exec(change.sql);
    // Compares two truths, so one line catches both a synced change that goes unnoticed and a
    // local one that moves the hash.
    EXPECT_EQ(Catalog::fingerprint(copy) != fingerprint, change.synced) << change.sql;
  }
}

// Taken from the trail of the state before a change file, the fingerprint is that of the whole
// new state, wherever the change file touches the rows; each new trail serves the next change.
TEST(CatalogFingerprint, TakenFromTheTrailEqualsTheWholeHash) {
  testing_support::TempDir dir;
  const std::string base = dir.file("base.sqlite");
  // The SQL below adds 5000 files, ids 100 to 5099, and gives the first 2500 of them an attribute.
  writeSampleDrive(base);
  // Enough rows for several hash states along the items and the attributes.
  SQLiteDB(base).exec(
      "WITH RECURSIVE n(i) AS (SELECT 100 UNION ALL SELECT i + 1 FROM n WHERE i < 5099) "
      "INSERT INTO items (id, parent, name, name_key, type, mode, btime, mtime, ctime, atime) "
      "SELECT i, 10, 'f' || i, 'f' || i, 1, 420, i, i, i, i FROM n;"
      "INSERT INTO xattrs SELECT id, 'tag', x'01' FROM items WHERE id >= 100 AND id < 2600;");
  // The row after which the items' first hash state is kept (the 1,024th), read before the
  // first change moves it.
  const auto marked = count(base, "SELECT id FROM items ORDER BY id LIMIT 1 OFFSET 1023");
  // A label for the failure messages and the SQL, which is empty for the round without a change.
  struct Change {
    const char* what;
    std::string sql;
  };
  // The changes build on each other, because each round leaves the base in its new state. They aim
  // at the places where reuse can go wrong: the row at a kept hash state, the row just behind it,
  // both ends of a table, and a table late in the order.
  const Change changes[] = {
      {"the row a hash state follows",
       "UPDATE items SET name = 'm' WHERE id = " + std::to_string(marked)},
      {"the row after it", "DELETE FROM items WHERE id = " + std::to_string(marked + 1)},
      {"an item after the last",
       "INSERT INTO items (id, parent, name, name_key, type, mode, btime, mtime, ctime, atime) "
       "VALUES (9000, 10, 'new', 'new', 1, 420, 0, 0, 0, 0)"},
      {"the first item", "UPDATE items SET mtime = 7 WHERE id = 2"},
      {"an attribute in the middle", "UPDATE xattrs SET value = x'02' WHERE item = 1500"},
      {"a stream", "INSERT INTO streams VALUES (x'77', 3)"},
      {"nothing", ""},
      {"the last patch", "DELETE FROM patches"},
  };
  // Filled by a full hash of the base. From here on both trails are only carried forward, never
  // rebuilt from a whole hash, so a mistake in one round shows in the rounds after it.
  Catalog::FingerprintTrail trail;
  Catalog::fingerprint(base, trail);
  Catalog::FingerprintTrail named = trail;  // the same states, taken from the keys a file names
  for (const Change& change : changes) {
    const std::string newer = dir.file("newer.sqlite");
    // The newer state is made on a copy, so the base stays as it was until the change file is
    // applied to it.
    copyFile(base, newer);
    if (!change.sql.empty()) SQLiteDB(newer).exec(change.sql);
    const std::string changes = dir.file("changes.tmp");
    Catalog::writeChanges(base, newer, changes);
    Catalog::FingerprintTrail afterNamed;
    // The first way: the rows are read from the finished newer catalog, and the change file only
    // tells which keys differ.
    const std::string fromNames =
        Catalog::fingerprintAfter(newer, named, Catalog::changedKeys(changes), afterNamed);

    Catalog::FingerprintTrail after;
    std::string taken;
    {
      SQLiteDB db(base);
      db.run("ATTACH DATABASE ? AS changes", {changes});
      // The second way: the changes go into the base itself and the fingerprint is taken inside
      // the same transaction, before it commits. That also moves the base on for the next round.
      db.transaction([&] {
        Catalog::applyAttachedChanges(db);
        taken = Catalog::fingerprintAfterChanges(db, trail, after);
      });
    }
    // The yardstick is a hash of all rows with no trail involved.
    const std::string whole = Catalog::fingerprint(newer);
    EXPECT_EQ(taken, whole) << change.what;
    EXPECT_EQ(after.digest(), whole) << change.what;
    EXPECT_EQ(fromNames, whole) << change.what;
    // Each way carries on with the trail it produced itself, so neither can hide an error of the
    // other.
    trail = after;
    named = afterNamed;
  }
}

// ---- Comparing copies ---------------------------------------------------------------------------

TEST(CatalogCompare, OnlyWhatOtherMachinesSeeMakesCopiesDiffer) {
  testing_support::TempDir dir;
  const std::string original = dir.file("a.sqlite");
  writeSampleDrive(original);
  // One SQL change and whether the two copies must then count as different.
  struct Change {
    std::string sql;
    bool differs;
  };
  // The same column can matter for one kind of item and not for another: a new mtime counts for
  // the file 11 and not for the folder 10. ctime, atime, name_key, content_key and state don't
  // count here, though each of them moves the fingerprint.
  const Change changes[] = {
      {"UPDATE items SET mtime = 5 WHERE id = 10", false},  // a folder's
      {"UPDATE items SET ctime = 5, atime = 6 WHERE id = 11", false},
      {"UPDATE items SET name_key = 'other', content_key = x'00', state = 1 WHERE id = 11", false},
      {"INSERT INTO meta VALUES ('sync_tag', x'01'); INSERT INTO garbage VALUES (x'01', 1, 1); "
       "INSERT INTO uploads VALUES (11, x'01', x'02', 1, 1, 0)",
       false},
      {"UPDATE items SET mtime = 5 WHERE id = 11", true},  // a file's
      {"UPDATE items SET name = 'other' WHERE id = 11", true},
      {"UPDATE items SET parent = 2 WHERE id = 11", true},
      {"UPDATE items SET mode = 384 WHERE id = 11", true},
      {"UPDATE items SET size = 7 WHERE id = 11", true},
      {"UPDATE items SET link_target = 'b.txt' WHERE id = 13", true},
      {"UPDATE items SET content_id = x'00' WHERE id = 11", true},
      {"DELETE FROM items WHERE id = 13", true},
      {"UPDATE xattrs SET value = x'00' WHERE item = 11", true},
      {"DELETE FROM trash", true},
      {"UPDATE streams SET chunks = 4", true},
      {"UPDATE patches SET patch_id = x'00'", true},
  };
  for (const Change& change : changes) {
    const std::string copy = dir.file("copy.sqlite");
    copyFile(original, copy);
    SQLiteDB(copy).exec(change.sql);
    // Both ways round: rows only in the first, rows only in the second.
    EXPECT_EQ(!Catalog::sameForOtherMacs(original, copy), change.differs) << change.sql;
    // Deleting the trash row, for example, leaves a row that only the original has; a comparison
    // looking one way would miss it in one of the two calls.
    EXPECT_EQ(!Catalog::sameForOtherMacs(copy, original), change.differs) << change.sql;
  }
}

// Restores the working directory when it goes.
class WorkingDirectory {
 public:
  // The old directory is saved in the initializer, before the body changes it.
  explicit WorkingDirectory(const std::string& path) : saved_(fs::current_path()) {
    fs::current_path(path);
  }
  // Runs on every way out of the scope, so later tests don't inherit the changed directory.
  ~WorkingDirectory() { fs::current_path(saved_); }

 private:
  fs::path saved_;
};

TEST(CatalogCompare, AnyPathIsOnlyAPath) {
  testing_support::TempDir dir;
  // The quote, the semicolon and the SQL words would break or alter a statement that the path was
  // pasted into; as a plain value they are only characters of a name.
  const std::string folder = dir.file("it's here; DETACH DATABASE main --");
  fs::create_directory(folder);
  writeSampleDrive(folder + "/a.sqlite");
  copyFile(folder + "/a.sqlite", folder + "/b'.sqlite");
  EXPECT_TRUE(Catalog::sameForOtherMacs(folder + "/a.sqlite", folder + "/b'.sqlite"));

  // Relative names SQLite would otherwise read as a URI or as a private in-memory database.
  copyFile(folder + "/a.sqlite", dir.file("file:a.sqlite"));
  // A real file with the name SQLite keeps for in-memory databases. If the name were taken in that
  // sense, the comparison below would see an empty database instead of this copy.
  copyFile(folder + "/a.sqlite", dir.file(":memory:"));
  // Declared after the temporary directory and so destroyed before it: the process has left the
  // directory by the time it goes.
  WorkingDirectory here(dir.path());
  EXPECT_TRUE(Catalog::sameForOtherMacs("file:a.sqlite", ":memory:"));
  EXPECT_EQ(Catalog::fingerprint("file:a.sqlite"), Catalog::fingerprint(folder + "/a.sqlite"));
  // The output name gets the same treatment as the inputs; the next line checks that a file of
  // exactly this name was made.
  EXPECT_EQ(Catalog::writeChanges("file:a.sqlite", ":memory:", "file:changes"), 0);
  EXPECT_TRUE(fs::exists(dir.file("file:changes")));
  EXPECT_THROW(Catalog::fingerprint(""), SQLiteError);
}

// ---- Cleaning copies ----------------------------------------------------------------------------

// Rows only this machine has: never-uploaded items (a file, and a folder with a clean file in
// it), a dirty file that never had content, and a dirty file with content.
CatalogRows driveWithLocalRows() {
  CatalogRows rows = CatalogRows::withRoot();
  rows.items[10] = folderRow(10, 2, "docs");
  rows.items[11] = fileRow(11, 10, "clean.txt", "c1");
  rows.items[12] = fileRow(12, 10, "scratch.txt", "s1");
  rows.items[12].state = ItemState::localOnly;
  rows.items[13] = folderRow(13, 2, "local");
  rows.items[13].state = ItemState::localOnly;
  // The file is clean itself. It has to go because its folder does, which makes it an orphan.
  rows.items[14] = fileRow(14, 13, "inside.txt", "i1");
  rows.items[15] = fileRow(15, 10, "new.txt", "");
  // Dirty and without a content id: there is no stored version to fall back on, unlike item 16
  // below.
  rows.items[15].contentID.reset();
  rows.items[15].state = ItemState::dirty;
  rows.items[16] = fileRow(16, 10, "edited.txt", "e1");
  rows.items[16].state = ItemState::dirty;
  // Differs from the stored content "e1", which has 2 bytes, so a test can see whether the size is
  // put back.
  rows.items[16].size = 99;
  rows.xattrs[{12, "a"}] = bytesOf("1");
  rows.xattrs[{14, "b"}] = bytesOf("2");
  rows.xattrs[{11, "c"}] = bytesOf("3");
  // Belongs to the file in the local folder, so it has to go along with its item.
  rows.trash[14] = drive::TrashEntry{14, 1, ""};
  return rows;
}

TEST(CatalogCompare, PreparingDropsWhatOnlyThisMachineHas) {
  testing_support::TempDir dir;
  const std::string copy = dir.file("compare.tmp");
  writeCatalog(copy, driveWithLocalRows());
  SQLiteDB(copy).exec(
      "INSERT INTO uploads VALUES (16, x'01', x'02', 1, 1, 0); INSERT INTO garbage VALUES "
      "(x'01', 1, 1)");
  Catalog::prepareForComparing(copy);

  // Of the seven items under the root three stay: the folder 10, the clean file 11 and the edited
  // file 16, which falls back to its stored content.
  EXPECT_EQ(describeCatalog(copy),
            (std::vector<std::string>{"docs/", "docs/clean.txt=c1 {c=3}", "docs/edited.txt=e1"}));
  EXPECT_EQ(count(copy, "SELECT size FROM items WHERE id = 16"), 2);  // its stored size
  // Of three attributes only the one on item 11 is left, as the items of the other two are gone.
  EXPECT_EQ(count(copy, "SELECT COUNT(*) FROM xattrs"), 1);
  EXPECT_EQ(count(copy, "SELECT COUNT(*) FROM trash"), 0);
  // One row in each table, both untouched: preparing doesn't clear uploads or garbage.
  EXPECT_EQ(
      count(copy, "SELECT COUNT(*) FROM uploads") + count(copy, "SELECT COUNT(*) FROM garbage"), 2);
  SQLiteDB db(copy);
  auto mode = db.query("PRAGMA journal_mode", {},
                       [](sqlite3_stmt* s) { return SQLiteDB::columnText(s, 0); });
  // The write-ahead mode is kept in the database file, so a new connection would report it here.
  // With "delete" the copy needs no second file beside it.
  EXPECT_EQ(mode.front(), "delete");
}

TEST(CatalogCompare, OrphansGoAtMost4096LevelsAtOnce) {
  testing_support::TempDir dir;
  const std::string copy = dir.file("compare.tmp");
  CatalogRows rows = CatalogRows::withRoot();
  // A chain of 4100 folders hanging from a folder that is missing. Its ids grow towards the
  // top, so each pass (which meets lower ids first) removes one level.
  for (ItemID id = 1000; id < 5100; ++id) rows.items[id] = folderRow(id, id + 1, "f");
  // And two folders that are each other's parent: no orphans, and no endless pass either.
  rows.items[20] = folderRow(20, 21, "x");
  // Each of the two has a parent that exists, so neither ever counts as an orphan, though no path
  // leads from them to the root.
  rows.items[21] = folderRow(21, 20, "y");
  writeCatalog(copy, rows);
  Catalog::prepareForComparing(copy);
  // The chain has 4100 folders, ids 1000 to 5099. Each pass takes off the top one, so 4096 passes
  // remove 5099 down to 1004 and leave 1000 to 1003, the four counted here.
  EXPECT_EQ(count(copy, "SELECT COUNT(*) FROM items WHERE id >= 1000"), 4);
  EXPECT_EQ(count(copy, "SELECT MAX(id) FROM items WHERE id >= 1000"), 1003);
  EXPECT_EQ(count(copy, "SELECT COUNT(*) FROM items WHERE id IN (20, 21)"), 2);

  SQLiteDB db(copy);
  // The second argument must be refused when it carries more than a name; an error is expected,
  // not a run of the SQL in it.
  EXPECT_THROW(drive::detail::CatalogCore::removeOrphans(db, "main.items; DROP TABLE meta; --"),
               SQLiteError);
  EXPECT_THROW(drive::detail::CatalogCore::removeOrphans(db, ""), SQLiteError);
}

// ---- The live catalog ---------------------------------------------------------------------------

TEST(CatalogSnapshotLive, SnapshotReplacesTheFileWithACopyOfTheCatalog) {
  testing_support::TempDir dir;
  const std::string path = dir.file("catalog.sqlite");
  writeSampleDrive(path);
  Catalog live(path);
  storedFile(live, 10, "more.txt", "m1");
  const std::string copy = dir.file("snapshot.tmp");
  // The target already exists and isn't even a database, with a stale journal beside it, so the
  // snapshot has to replace both and not open what is there.
  writeBytes(copy, "an older snapshot");
  writeBytes(copy + "-journal", "stale");
  auto before = live.changeState();

  live.snapshot(copy);
  EXPECT_EQ(Catalog::fingerprint(copy), Catalog::fingerprint(path));
  EXPECT_FALSE(fs::exists(copy + "-journal"));
  // Taking a snapshot only reads the catalog, so it must not count as a change.
  EXPECT_EQ(live.changeState().count, before.count);

  // For a caller that already holds the lock.
  storedFile(live, 10, "later.txt", "l1");
  {
    auto& core = drive::detail::coreOf(live);
    // The body takes the held lock as an argument, so the caller has to own it first. The braces
    // end it before the catalog is used again below.
    auto held = core.hold();
    core.snapshotBody(held, copy);
  }
  EXPECT_EQ(Catalog::fingerprint(copy), Catalog::fingerprint(path));
  EXPECT_TRUE(live.lookup(10, "later.txt").has_value());  // still open and usable
}

TEST(CatalogSnapshotLive, RepairAfterRestoreLeavesOnlyWhatOtherMachinesSentAndANewRange) {
  testing_support::TempDir dir;
  const std::string path = dir.file("catalog.sqlite");
  writeCatalog(path, driveWithLocalRows());
  {
    // The next_id written here is 7 * 2^40 + 1 = 7696581394433, the first id in the range of
    // device 7.
    SQLiteDB db(path);
    // The catalog of the machine with device number 7.
    db.exec(
        "UPDATE meta SET value = CAST('7' AS BLOB) WHERE key = 'device_id';"
        "INSERT OR REPLACE INTO meta VALUES ('next_id', CAST('7696581394433' AS BLOB));"
        "INSERT INTO meta VALUES ('sync_tag', x'01'), ('own_taken_at', x'02'), "
        "('snapshot_head', x'03');"
        "INSERT INTO uploads VALUES (16, x'01', x'02', 1, 1, 0);");
  }
  // Opened only after the SQL above, so the catalog starts out with device number 7; the assertion
  // below makes sure of it before the repair is judged.
  Catalog live(path);
  ASSERT_EQ(live.deviceID(), 7u);
  live.repairAfterRestore();

  // The same three entries that prepareForComparing leaves of this drive.
  EXPECT_EQ(describeCatalog(path),
            (std::vector<std::string>{"docs/", "docs/clean.txt=c1 {c=3}", "docs/edited.txt=e1"}));
  // edited.txt is still there but no longer dirty: its local edit is given up for the stored
  // version.
  EXPECT_TRUE(live.items(ItemState::dirty).empty());
  EXPECT_TRUE(live.items(ItemState::localOnly).empty());
  EXPECT_TRUE(live.uploadSessions().empty());
  EXPECT_EQ(count(path, "SELECT COUNT(*) FROM trash"), 0);
  EXPECT_NE(live.deviceID(), 7u);
  // The number in memory and the one on disk have to agree, or the next start would go on in
  // another range.
  EXPECT_EQ(live.meta("device_id"), bytesOf(std::to_string(live.deviceID())));
  EXPECT_FALSE(live.meta("sync_tag").has_value());
  EXPECT_FALSE(live.meta("own_taken_at").has_value());
  // Not all of the meta rows go: this one outlives the repair, while the two checked above are
  // dropped.
  EXPECT_TRUE(live.meta("snapshot_head").has_value());
  // The whole repair, with its many removals, counts as a single change.
  EXPECT_EQ(live.changeState().count, 1u);
  ItemRecord made =
      live.insert(10, "made here.txt", ItemType::file, 0644, std::nullopt, ItemState::clean);
  // An id has the device number above its low 40 bits and a counter in them. The first item after
  // the repair gets counter 1, so the new range starts from its beginning.
  EXPECT_EQ(made.id, (live.deviceID() << 40) + 1);
}

// Files that are only read are opened for reading: a missing one is an error, never created.
TEST(CatalogCopies, ReadingOperationsNeitherCreateNorTakeAMissingFileForEmpty) {
  testing_support::TempDir dir;
  const std::string present = dir.file("present.sqlite");
  writeSampleDrive(present);
  const std::string missing = dir.file("missing.sqlite");
  const std::string changes = dir.file("changes.db");
  // In each call the absent file is one that should only be read. The output path of writeChanges
  // is a different name, so the check below can't mistake an output for a created input.
  const std::vector<std::pair<std::string, std::function<void()>>> calls = {
      {"fingerprint", [&] { Catalog::fingerprint(missing); }},
      {"sameForOtherMacs first", [&] { Catalog::sameForOtherMacs(missing, present); }},
      {"sameForOtherMacs second", [&] { Catalog::sameForOtherMacs(present, missing); }},
      {"writeChanges from", [&] { Catalog::writeChanges(missing, present, changes); }},
      {"writeChanges to", [&] { Catalog::writeChanges(present, missing, changes); }},
      {"applyChanges", [&] { Catalog::applyChanges(missing, present); }},
  };
  const std::string before = Catalog::fingerprint(present);
  for (const auto& [name, call] : calls) {
    SCOPED_TRACE(name);
    EXPECT_THROW(call(), SQLiteError);
    // SQLite creates a database on opening unless told not to, and treats an empty file as an
    // empty database; a call that did so would report a drive without rows instead of an error.
    EXPECT_FALSE(fs::exists(missing));
  }
  // applyChanges had this file as its target, so its failure must leave the rows alone.
  EXPECT_EQ(Catalog::fingerprint(present), before);
}

TEST(CatalogSnapshotLive, FailedRepairKeepsTheOldDeviceRangeInMemoryAsOnDisk) {
  testing_support::TempDir dir;
  const std::string path = dir.file("catalog.sqlite");
  writeCatalog(path, driveWithLocalRows());
  Catalog live(path);
  // Remembered before the repair, to be compared with both the memory and the disk afterwards.
  const std::uint64_t device = live.deviceID();
  // The repair's last step fails, after the new device number was drawn.
  SQLiteDB(path).exec("DROP TABLE uploads");
  EXPECT_THROW(live.repairAfterRestore(), SQLiteError);

  // The repair undoes its rows on disk, so the number in memory has to go back too; otherwise new
  // ids would come from a range that the disk doesn't know.
  EXPECT_EQ(live.deviceID(), device);
  EXPECT_EQ(live.meta("device_id"), bytesOf(std::to_string(device)));
  ItemRecord made =
      live.insert(10, "made here.txt", ItemType::file, 0644, std::nullopt, ItemState::clean);
  // Shifting the counter's 40 bits away leaves the device number, which must be the old one.
  EXPECT_EQ(made.id >> 40, device);
  EXPECT_EQ(live.changeState().count, 1u);  // the insert, not the repair
}

TEST(CatalogSnapshotLive, ReadOnlyCatalogRefusesTheRepair) {
  testing_support::TempDir dir;
  const std::string path = dir.file("catalog.sqlite");
  writeCatalog(path, driveWithLocalRows());
  Catalog reader(path, Catalog::Mode::readOnly);
  EXPECT_THROW(reader.repairAfterRestore(), SQLiteError);
  // The two are the file 12 and the folder 13; item 14 inside that folder is clean. Both are still
  // there, so the refused repair removed nothing.
  EXPECT_EQ(reader.items(ItemState::localOnly).size(), 2u);
}

}  // namespace
