// A change file written from the catalog's noted rows alone equals the one written from two
// whole prepared copies, and the base it updates keeps the fingerprint of a fresh copy, through
// every kind of change, also those that move whole subtrees in or out of what other machines
// see.
#include <gtest/gtest.h>
#include <sqlite3.h>

#include <cstring>
#include <functional>

#include "DriveCore/catalog/Catalog.h"
#include "DriveCore/common/Hex.h"
#include "DriveCore/common/Sha256.h"
#include "DriveCore/keys/ContentRef.h"
#include "DriveCore/sqlite/SQLiteDB.h"
#include "support/TempDir.h"

namespace {

using drive::Bytes;
using drive::Catalog;
using drive::ItemRecord;
using drive::ItemState;
using drive::ItemType;

// Every table of a change file: its schema and its rows in a fixed order, as text.
std::string changeFileText(const std::string& path) {
  // Read-only, so that reading a change file for comparison cannot alter it.
  drive::SQLiteDB db(path, drive::SQLiteDB::Access::readOnly);
  std::string text;
  // The schema is part of the text, so a table that is missing or declared differently counts as a
  // difference even when the rows agree.
  db.forEach("SELECT name, sql FROM sqlite_master ORDER BY name", {}, [&](sqlite3_stmt* s) {
    text += drive::SQLiteDB::columnText(s, 0) + ": " + drive::SQLiteDB::columnText(s, 1) + "\n";
  });
  // The tables ending in _gone hold just the keys of removed rows, so a removal missed by one way
  // of writing shows up here.
  const std::pair<const char*, const char*> tables[] = {
      {"items",
       "id, parent, name, name_key, type, mode, flags, size, btime, mtime, ctime, atime, "
       "link_target, content_id, content_key, content_size, state"},
      {"items_gone", "id"},
      {"xattrs", "item, name, value"},
      {"xattrs_gone", "item, name"},
      {"trash", "item, deleted_at, origin"},
      {"trash_gone", "item"},
      {"streams", "content_id, chunks"},
      {"streams_gone", "content_id"},
      {"patches", "content_id, chunk, patch_id, wrapped_key, size"},
      {"patches_gone", "content_id, chunk"}};
  for (const auto& [table, columns] : tables) {
    // quote() takes one value: the columns' quoted forms joined.
    const std::string quoted = columns;
    // Builds one SQL expression per table: \"item, name\" becomes quote(item) || ',' ||
    // quote(name). quote() turns NULL into the word NULL, so one empty column does not make the
    // whole joined row NULL, and it writes blobs as hex, so binary values compare as text.
    std::string expression;
    std::size_t start = 0;
    while (start < quoted.size()) {
      // The lists must be separated by exactly a comma and a space. For \"item, name\", ten
      // characters long, the first column ends at 4 and the next starts at 6; the last ends at 10,
      // which sets start to 12 and ends the loop.
      auto end = quoted.find(", ", start);
      if (end == std::string::npos) end = quoted.size();
      if (!expression.empty()) expression += " || ',' || ";
      expression += "quote(" + quoted.substr(start, end - start) + ")";
      start = end + 2;
    }
    text += std::string(table) + ":\n";
    // Sorting by all listed columns makes the text independent of the order in which the rows were
    // written.
    db.forEach("SELECT " + expression + " FROM " + table + " ORDER BY " + columns, {},
               [&](sqlite3_stmt* s) { text += "  " + drive::SQLiteDB::columnText(s, 0) + "\n"; });
  }
  return text;
}

// Keeps one live catalog that notes its changed rows. The tests bring a base copy forward with
// change files and compare it with a new whole copy.
class NotedChanges : public testing::Test {
 protected:
  ItemRecord file(drive::ItemID parent, const std::string& name) {
    auto record =
        catalog.insert(parent, name, ItemType::file, 0644, std::nullopt, ItemState::clean);
    // The insert takes no content, so the content fields are filled in afterwards and stored by a
    // second write. Size and content size agree, as for a fully uploaded file.
    record.contentID = drive::ContentRef::newID();
    record.wrappedKey = Bytes(60, 7);
    record.contentSize = record.size = 10;
    catalog.update(record);
    return record;
  }
  // With the localOnly state, the folder and what lies below it stay out of what other machines
  // see.
  ItemRecord folder(drive::ItemID parent, const std::string& name,
                    ItemState state = ItemState::clean) {
    return catalog.insert(parent, name, ItemType::directory, 0755, std::nullopt, state);
  }
  // Takes a whole copy and prepares it the same way as the base, since otherwise the two could not
  // be compared. The path is the same on each call, so a new copy takes the place of the last.
  std::string fresh() {
    std::string path = temp.file("fresh");
    catalog.snapshot(path);
    Catalog::prepareForComparing(path);
    return path;
  }

  // Declared before the catalog, whose path comes from it. Destruction runs the other way round,
  // so the catalog closes before its folder is removed.
  testing_support::TempDir temp;
  Catalog catalog{temp.file("catalog.sqlite")};
};

TEST_F(NotedChanges, EqualTheChangesOfWholeCopiesThroughEveryKindOfChange) {
  auto docs = folder(Catalog::rootID, "docs");
  auto hidden = folder(Catalog::rootID, ".hidden", ItemState::localOnly);
  auto inside = file(hidden.id, "inside.txt");
  auto a = file(docs.id, "a.txt");
  auto b = file(docs.id, "b.txt");
  auto sub = folder(docs.id, "sub");
  auto deep = file(sub.id, "deep.txt");
  catalog.setXattr(a.id, "color", Bytes{1});
  const std::string base = temp.file("base");
  // The mark says how far the copy reaches. Forgetting the notes up to it leaves the first step
  // with nothing noted, which the step \"nothing\" relies on.
  auto mark = catalog.snapshot(base);
  Catalog::prepareForComparing(base);
  catalog.forgetNotedChanges(mark);

  struct Step {
    const char* name;
    std::function<void()> change;
  };
  // The steps build on one another and their order matters: moving the folder back out, for
  // instance, needs the step before it, which hid it.
  std::vector<Step> steps = {
      {"nothing", [] {}},
      {"a new file", [&] { file(docs.id, "new.txt"); }},
      {"rename", [&] { catalog.rename(b.id, docs.id, "b2.txt"); }},
      {"new content",
       [&] {
         // Reads the row again, as the later steps do, because the record captured at the start
         // may be out of date and writing it back would undo earlier changes.
         auto row = *catalog.item(a.id);
         row.contentID = drive::ContentRef::newID();
         row.contentSize = row.size = 99;
         catalog.update(row);
       }},
      {"access time only",
       [&] {
         auto row = *catalog.item(a.id);
         row.accessTime += 5;
         catalog.update(row);
       }},
      {"extended attributes",
       [&] {
         // One attribute is removed and another added, so both xattrs and xattrs_gone have to be
         // right in one change file.
         catalog.setXattr(a.id, "color", std::nullopt);
         catalog.setXattr(b.id, "tag", Bytes{2, 3});
       }},
      {"dirty files",
       [&] {
         // Covers two kinds of dirty file: one that never had content and one that was clean until
         // now and keeps its old content under a new size.
         catalog.insert(docs.id, "never.txt", ItemType::file, 0644, std::nullopt, ItemState::dirty);
         auto row = *catalog.item(b.id);
         row.state = ItemState::dirty;
         row.size = 12345;
         catalog.update(row);
       }},
      {"into the trash",
       [&] {
         auto trash = folder(Catalog::rootID, "Recently Deleted");
         catalog.moveToTrash(deep.id, trash.id, 42);
       }},
      {"a folder into a local-only one", [&] { catalog.rename(sub.id, hidden.id, "sub"); }},
      {"and back out", [&] { catalog.rename(sub.id, docs.id, "sub"); }},
      {"a local-only folder shared",
       [&] {
         // Changes the folder's row alone, yet the file inside becomes visible to others too, so
         // the noted changes must reach beyond the row that was written.
         auto row = *catalog.item(hidden.id);
         row.state = ItemState::clean;
         catalog.update(row);
       }},
      {"its file removed", [&] { catalog.remove(inside.id); }},
      {"streams and patches",
       [&] {
         // The content id is looked up now, because an earlier step gave this file new content.
         catalog.beginStream({a.id, *catalog.item(a.id)->contentID, Bytes(60, 1), 10, 1, 0});
         catalog.addPatch(
             {*catalog.item(a.id)->contentID, 0, drive::ContentRef::newID(), Bytes(60, 2), 4});
       }},
      {"patches cleared", [&] { catalog.clearPatches(*catalog.item(a.id)->contentID); }},
      {"a folder removed",
       [&] {
         for (const auto& child : catalog.children(sub.id, 0, -1)) catalog.remove(child.id);
         catalog.remove(sub.id);
       }},
  };
  for (const auto& step : steps) {
    SCOPED_TRACE(step.name);
    step.change();
    // Both change files are written against the same unchanged base, one from the noted rows and
    // one by comparing whole copies, so their texts and row counts must match.
    auto noted = catalog.writeNotedChanges(base, temp.file("noted"));
    auto whole = fresh();
    auto rows = Catalog::writeChanges(base, whole, temp.file("whole"));
    EXPECT_EQ(changeFileText(temp.file("noted")), changeFileText(temp.file("whole")));
    EXPECT_EQ(noted.rows, rows);
    EXPECT_EQ(noted.sameForOtherMacs, Catalog::sameForOtherMacs(whole, base));
    // Applied after the comparisons, because it moves the base forward: done earlier, the base
    // would already match the whole copy and no difference would be left to compare.
    Catalog::applyChanges(temp.file("noted"), base);
    // Drops the notes the base now contains, so the next step's file holds that step's changes
    // alone.
    catalog.forgetNotedChanges(noted.mark);
    EXPECT_EQ(Catalog::fingerprint(base), Catalog::fingerprint(whole));
  }
}

// Rows changed after the mark a change file was taken at stay noted for the next one.
TEST_F(NotedChanges, ChangesAfterTheMarkStayNoted) {
  auto docs = folder(Catalog::rootID, "docs");
  const std::string base = temp.file("base");
  auto mark = catalog.snapshot(base);
  Catalog::prepareForComparing(base);
  catalog.forgetNotedChanges(mark);

  file(docs.id, "first.txt");
  auto noted = catalog.writeNotedChanges(base, temp.file("noted"));
  // Inserted between writing the change file and forgetting its notes, which is the gap where a
  // change could get lost.
  auto late = file(docs.id, "late.txt");  // after the mark
  Catalog::applyChanges(temp.file("noted"), base);
  // Forgets up to the mark of the written file, not up to now. Clearing all notes would drop
  // late.txt, and the next change file would leave it out of the base.
  catalog.forgetNotedChanges(noted.mark);
  catalog.writeNotedChanges(base, temp.file("next"));
  Catalog::applyChanges(temp.file("next"), base);
  EXPECT_EQ(Catalog::fingerprint(base), Catalog::fingerprint(fresh()));
  (void)late;
}

// The fingerprint gathers its bytes before hashing them; they are still the bytes of each row
// as SQLiteDB::hashRow gives them, table by table.
TEST_F(NotedChanges, TheFingerprintHashesEveryRowAsHashRowDoes) {
  auto docs = folder(Catalog::rootID, "docs");
  // Thousands of small rows followed by one large value exercise both gathering many rows into a
  // piece and a value that does not fit in one.
  for (int i = 0; i < 3000; ++i) file(docs.id, "f" + std::to_string(i) + ".txt");
  catalog.setXattr(docs.id, "note", Bytes(70000, 5));  // larger than one gathered piece
  catalog.beginStream({docs.id + 1, drive::ContentRef::newID(), Bytes(60, 1), 10, 1, 0});
  auto copy = fresh();
  drive::Sha256 hash;
  drive::SQLiteDB db(copy, drive::SQLiteDB::Access::readOnly);
  // The order of tables and columns is part of the fingerprint, so changing either here would give
  // a different hash for the same data.
  const std::pair<const char*, const char*> tables[] = {
      {"items",
       "id, parent, name, name_key, type, mode, flags, size, btime, mtime, ctime, atime, "
       "link_target, content_id, content_key, content_size, state"},
      {"xattrs", "item, name, value"},
      {"trash", "item, deleted_at, origin"},
      {"streams", "content_id, chunks"},
      {"patches", "content_id, chunk, patch_id, wrapped_key, size"}};
  // Runs parallel to the tables above: entry t orders the rows of table t, so both lists have to
  // change together.
  const char* keys[] = {"id", "item, name", "item", "content_id", "content_id, chunk"};
  for (int t = 0; t < 5; ++t) {
    // The added 1 hashes the name's closing zero byte as well, which separates the table's name
    // from the row bytes after it.
    hash.update(tables[t].first, std::strlen(tables[t].first) + 1);
    db.forEach(std::string("SELECT ") + tables[t].second + " FROM " + tables[t].first +
                   " ORDER BY " + keys[t],
               {}, [&](sqlite3_stmt* row) { drive::SQLiteDB::hashRow(row, hash); });
  }
  EXPECT_EQ(Catalog::fingerprint(copy), drive::hexString(hash.finish()));
}

}  // namespace
