// The three-way merge over real catalog files: a base, this machine's catalog and another
// machine's (the remote), each the standard drive below with a case's edits.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <functional>

#include "DriveCore/catalog/Catalog.h"
#include "DriveCore/common/Clock.h"
#include "DriveCore/sqlite/SQLiteDB.h"
#include "support/CatalogRows.h"
#include "support/TempDir.h"

namespace {

using drive::Catalog;
using drive::ItemID;
using drive::ItemRecord;
using drive::ItemState;
using drive::MergeResult;
using testing_support::CatalogRows;
using testing_support::describeCatalog;
using testing_support::fileRow;
using testing_support::folderRow;
using testing_support::linkRow;
using testing_support::writeCatalog;

// The standard drive every case starts from:
//   10 docs/   11 docs/a.txt=v1   12 docs/b.txt=w1   13 old/
CatalogRows standardDrive() {
  // The root has id 2, so folders 10 and 13 are its children, and 11 and 12 sit in docs. The cases
  // give their own additions ids from 14 up, which keeps them clear of these rows.
  CatalogRows rows = CatalogRows::withRoot();
  rows.items[10] = folderRow(10, 2, "docs");
  rows.items[11] = fileRow(11, 10, "a.txt", "v1");
  rows.items[12] = fileRow(12, 10, "b.txt", "w1");
  rows.items[13] = folderRow(13, 2, "old");
  return rows;
}
// The listing as describeCatalog returns it, in byte order of the paths: folders end in a slash
// and files show their content id after "=". Expected trees are compared as whole lists, so their
// lines must keep this order: "docs/C 2.txt" comes before "docs/a.txt", and "a (conflicted copy)"
// before "a.txt", because a space sorts before a dot.
const std::vector<std::string> kStandardTree = {"docs/", "docs/a.txt=v1", "docs/b.txt=w1", "old/"};

// ---- Edits of one side ------------------------------------------------------------------------

using Edit = std::function<void(CatalogRows&)>;

constexpr std::int64_t kEdited = 2000;  // the time of every content or mode edit

// Adds the row or replaces the one with the same id, so drop(12) followed by put of a folder 12
// turns a file into a folder. The row is captured by value because the edits live on in the static
// table, long after the argument is gone.
Edit put(ItemRecord row) {
  return [row](CatalogRows& rows) { rows.items[row.id] = row; };
}
// Takes out this one item with its trash row and its attributes. The children of a folder are not
// followed and would be left pointing at a missing parent, so a case that removes a folder with
// contents has to drop each child too.
Edit drop(ItemID id) {
  return [id](CatalogRows& rows) {
    rows.items.erase(id);
    rows.trash.erase(id);
    std::erase_if(rows.xattrs, [id](const auto& entry) { return entry.first.first == id; });
  };
}
// A new uploaded content.
Edit edit(ItemID id, std::string content) {
  // The text itself serves as the content id, which is how "v2" shows up as "=v2" in a tree. The
  // key and both sizes derive from it, so the same edit made on two sides gives equal rows:
  // edit(11, "v2") gives the key "key:v2" and size 2. An unknown id makes at() throw instead of
  // adding a half-filled row.
  return [id, content](CatalogRows& rows) {
    ItemRecord& r = rows.items.at(id);
    r.contentID = drive::bytesOf(content);
    r.wrappedKey = drive::bytesOf("key:" + content);
    r.size = r.contentSize = content.size();
    r.modifyTime = r.changeTime = kEdited;
  };
}
// A file written here whose new content has not been uploaded: state and size change, but the
// content id stays as it was. The tree therefore still prints "v1 dirty", and a merge that
// compared content ids alone would miss this local edit.
Edit dirty(ItemID id) {
  return [id](CatalogRows& rows) {
    rows.items.at(id).state = ItemState::dirty;
    rows.items.at(id).size += 1;
  };
}
// Changes nothing but the state, so content and placement still equal the base's. What a case
// shows with this edit is the effect of the state alone.
Edit localOnly(ItemID id) {
  return [id](CatalogRows& rows) { rows.items.at(id).state = ItemState::localOnly; };
}
// Renames, moves or does both, since parent and name are set together. The caller gives the change
// time because that decides between two placements: with 2500 here and 3000 there the remote's
// wins, and with 3000 on both sides this machine's stays.
Edit move(ItemID id, ItemID parent, std::string name, std::int64_t changeTime) {
  return [=](CatalogRows& rows) {
    ItemRecord& r = rows.items.at(id);
    r.parent = parent;
    r.name = name;
    r.changeTime = changeTime;
  };
}
// Both sides get the same change time from this edit, so when both change the mode, time cannot
// decide and this machine's mode is the one expected to stay.
Edit chmod(ItemID id, std::uint32_t mode) {
  return [id, mode](CatalogRows& rows) {
    rows.items.at(id).mode = mode;
    rows.items.at(id).changeTime = kEdited;
  };
}
// The size follows the length of the target, as it does with the content of a file, so a
// retargeted link stays consistent in itself.
Edit retarget(ItemID id, std::string target) {
  return [id, target](CatalogRows& rows) {
    rows.items.at(id).linkTarget = target;
    rows.items.at(id).size = target.size();
  };
}
// Attributes are keyed by item and name together, so setting a name again replaces its value. The
// item's own row, change time included, is left as it is.
Edit setXattr(ItemID id, std::string name, std::string value) {
  return [=](CatalogRows& rows) { rows.xattrs[{id, name}] = drive::bytesOf(value); };
}
// Erasing a pair that is not there does nothing, so the cases that remove an attribute first set
// it in their base edits.
Edit removeXattr(ItemID id, std::string name) {
  return [=](CatalogRows& rows) { rows.xattrs.erase({id, name}); };
}
// Adds only the trash row. The item itself must exist through the standard drive or a put in the
// same list, as in the case that adds file 30 with its trash row.
Edit trashRow(ItemID id) {
  return [id](CatalogRows& rows) { rows.trash[id] = drive::TrashEntry{id, 5000, "docs"}; };
}

// Computes the totals afresh from the items table over a read-only connection of its own,
// independent of the figures the catalog maintains. It sees committed rows only. An aggregate
// without grouping yields exactly one row even for an empty table, so at(0) holds, and COALESCE
// turns the NULL that SUM gives for no rows into 0.
Catalog::Totals summedTotals(const std::string& path) {
  drive::SQLiteDB db(path, drive::SQLiteDB::Access::readOnly);
  return db
      .query("SELECT COALESCE(SUM(size), 0), COUNT(*) FROM items WHERE type = 1 AND state != 2",
             {},
             [](sqlite3_stmt* s) {
               // The order of the columns is the order of the fields in Totals: first the summed
               // size, then the number of files. Swapping the columns in the query would compile
               // and silently exchange the two.
               return Catalog::Totals{
                   static_cast<std::uint64_t>(drive::SQLiteDB::columnInt(s, 0)),
                   static_cast<std::uint64_t>(drive::SQLiteDB::columnInt(s, 1))};
             })
      .at(0);
}

// Takes the rows by value, so one set of base rows can be branched into both sides. Edits run in
// list order and may build on each other: put(20) has to come before localOnly(20), which looks up
// the row.
CatalogRows withEdits(CatalogRows rows, const std::vector<Edit>& edits) {
  for (const Edit& e : edits) e(rows);
  return rows;
}

// ---- The table ----------------------------------------------------------------------------------

struct Expected {
  // The defaults describe a merge that did nothing, so a case names only what differs. Folders
  // brought back for the sake of something inside them count as added: when d.txt returns with
  // docs and deep, added is 3. A conflict copy is not counted here but listed in copies.
  std::int64_t added = 0;
  // Counts items, not differences: a file whose content and mode both changed there counts once. A
  // change to extended attributes alone does not count.
  std::int64_t changed = 0;
  // Files that were never uploaded and go along with their folder are not counted or listed:
  // folder 13 with the local-only file 20 in it gives removed = 1 and removedIDs = {13}.
  std::int64_t removed = 0;
  // Names of the conflict copies without their folder, after a free name has been chosen if the
  // first was taken.
  std::vector<std::string> copies = {};
  // True when something of this machine stood against the remote: an edit, a removal, a placement,
  // or a name that made an incoming item take another one. Local-only files that outlast a removal
  // there, and the root, do not set it.
  bool keptLocal = false;
  std::vector<ItemID> removedIDs = {};  // ascending
  // Items that changed in place and folders whose listing changed. Moving 11 from folder 10 to 13
  // gives {10, 11, 13}. A newly added file is not listed itself, only its folder, and a removed
  // folder appears in removedIDs instead.
  std::vector<ItemID> staleIDs = {};    // ascending
};

// One row of the table. Designated initializers must follow the order of declaration, so moving a
// field here breaks every case that names it together with one it passes.
struct MergeCase {
  std::string name;
  std::vector<Edit> local = {};
  std::vector<Edit> remote = {};
  std::vector<std::string> tree = {};  // this machine's catalog after the merge
  Expected expected = {};
  // These rows reach the base and both sides alike. A case can thus let one side change or drop
  // something that all three once had, such as an attribute that was "blue" before either side
  // touched it.
  std::vector<Edit> base = {};  // made to the standard drive before both sides
  // When false, the merge is given no base path at all. It then cannot tell which side made a
  // change: differing contents become a conflict, and whatever the remote has and this catalog
  // lacks is added.
  bool withBase = true;
  // The name of the other machine as it appears in a conflict copy's name; nullopt leaves it out.
  std::optional<std::string> device = "Attic";
};

// How to read a case: file 11 is v1 in the base, v3 here and v2 there. This machine's a.txt keeps
// v3, v2 arrives beside it as a conflict copy, keptLocal is true, and staleIDs is {10} because
// only the listing of docs changed. For folders 10 and 13 moved into each other, the move of 10
// into 13 is made and the opposite one refused, so changed is 1 and keptLocal is true.
const MergeCase kCases[] = {
    {.name = "a remote identical to the base changes nothing", .tree = kStandardTree},

    // Content.
    {.name = "a content edit there is taken",
     .remote = {edit(11, "v2")},
     .tree = {"docs/", "docs/a.txt=v2", "docs/b.txt=w1", "old/"},
     .expected = {.changed = 1, .staleIDs = {11}}},
    {.name = "an edit on both sides keeps this file and adds the other as a conflict copy",
     .local = {edit(11, "v3")},
     .remote = {edit(11, "v2")},
     .tree = {"docs/", "docs/a (conflicted copy from Attic).txt=v2", "docs/a.txt=v3",
              "docs/b.txt=w1", "old/"},
     .expected = {.copies = {"a (conflicted copy from Attic).txt"},
                  .keptLocal = true,
                  .staleIDs = {10}}},
    {.name = "an edit there of a file dirty here is a conflict",
     .local = {dirty(11)},
     .remote = {edit(11, "v2")},
     .tree = {"docs/", "docs/a (conflicted copy from Attic).txt=v2", "docs/a.txt=v1 dirty",
              "docs/b.txt=w1", "old/"},
     .expected = {.copies = {"a (conflicted copy from Attic).txt"},
                  .keptLocal = true,
                  .staleIDs = {10}}},
    {.name = "the same edit on both sides makes no copy",
     .local = {edit(11, "v2")},
     .remote = {edit(11, "v2")},
     .tree = {"docs/", "docs/a.txt=v2", "docs/b.txt=w1", "old/"}},
    {.name = "a conflict copy whose name is taken gets a free name",
     .local = {edit(11, "v3"), put(fileRow(20, 10, "a (conflicted copy from Attic).txt", "v9"))},
     .remote = {edit(11, "v2")},
     .tree = {"docs/", "docs/a (conflicted copy from Attic) 2.txt=v2",
              "docs/a (conflicted copy from Attic).txt=v9", "docs/a.txt=v3", "docs/b.txt=w1",
              "old/"},
     .expected = {.copies = {"a (conflicted copy from Attic) 2.txt"},
                  .keptLocal = true,
                  .staleIDs = {10}}},
    {.name = "without a device name the copy is a plain conflicted copy",
     .local = {edit(11, "v3")},
     .remote = {edit(11, "v2")},
     .tree = {"docs/", "docs/a (conflicted copy).txt=v2", "docs/a.txt=v3", "docs/b.txt=w1", "old/"},
     .expected = {.copies = {"a (conflicted copy).txt"}, .keptLocal = true, .staleIDs = {10}},
     .device = std::nullopt},
    {.name = "a symbolic link changed on both sides keeps this target without a copy",
     .local = {retarget(16, "b")},
     .remote = {retarget(16, "c")},
     .tree = {"docs/", "docs/a.txt=v1", "docs/b.txt=w1", "docs/ln->b", "old/"},
     .expected = {.keptLocal = true},
     .base = {put(linkRow(16, 10, "ln", "a"))}},
    {.name = "with no base any content difference is a conflict",
     .local = {edit(11, "v3")},
     .tree = {"docs/", "docs/a (conflicted copy from Attic).txt=v1", "docs/a.txt=v3",
              "docs/b.txt=w1", "old/"},
     .expected = {.copies = {"a (conflicted copy from Attic).txt"},
                  .keptLocal = true,
                  .staleIDs = {10}},
     .withBase = false},
    {.name = "with no base everything comes into an empty catalog",
     .local = {drop(13), drop(12), drop(11), drop(10)},
     .tree = kStandardTree,
     .expected = {.added = 4, .staleIDs = {2, 10}},
     .withBase = false},

    // Removals there.
    {.name = "a file removed there and untouched here is removed",
     .remote = {drop(12)},
     .tree = {"docs/", "docs/a.txt=v1", "old/"},
     .expected = {.removed = 1, .removedIDs = {12}, .staleIDs = {10}}},
    {.name = "a file removed there but edited here stays",
     .local = {edit(12, "w3")},
     .remote = {drop(12)},
     .tree = {"docs/", "docs/a.txt=v1", "docs/b.txt=w3", "old/"},
     .expected = {.keptLocal = true}},
    {.name = "a file removed there but dirty here stays",
     .local = {dirty(12)},
     .remote = {drop(12)},
     .tree = {"docs/", "docs/a.txt=v1", "docs/b.txt=w1 dirty", "old/"},
     .expected = {.keptLocal = true}},
    {.name = "a file removed on both sides",
     .local = {drop(12)},
     .remote = {drop(12)},
     .tree = {"docs/", "docs/a.txt=v1", "old/"}},
    {.name = "a file removed there that is local-only here stays",
     .local = {localOnly(12)},
     .remote = {drop(12)},
     .tree = {"docs/", "docs/a.txt=v1", "docs/b.txt=w1 local-only", "old/"}},
    {.name = "the root is never removed", .remote = {drop(2)}, .tree = kStandardTree},
    {.name = "an empty folder removed there is removed",
     .remote = {drop(13)},
     .tree = {"docs/", "docs/a.txt=v1", "docs/b.txt=w1"},
     .expected = {.removed = 1, .removedIDs = {13}, .staleIDs = {2}}},
    {.name = "a folder removed there that holds a new file of this machine stays",
     .local = {put(fileRow(20, 13, "new.txt", "n1"))},
     .remote = {drop(13)},
     .tree = {"docs/", "docs/a.txt=v1", "docs/b.txt=w1", "old/", "old/new.txt=n1"},
     .expected = {.keptLocal = true}},
    {.name = "a folder removed there goes with the never-uploaded files of this machine",
     .local = {put(fileRow(20, 13, "scratch.txt", "s1")), localOnly(20)},
     .remote = {drop(13)},
     .tree = {"docs/", "docs/a.txt=v1", "docs/b.txt=w1"},
     .expected = {.removed = 1, .removedIDs = {13}, .staleIDs = {2}}},
    {.name = "nested folders removed there go from the inside out",
     .remote = {drop(15), drop(14), drop(13)},
     .tree = {"docs/", "docs/a.txt=v1", "docs/b.txt=w1"},
     .expected = {.removed = 3, .removedIDs = {13, 14, 15}, .staleIDs = {2}},
     .base = {put(folderRow(14, 13, "inner")), put(folderRow(15, 14, "deeper"))}},
    {.name = "a folder removed there keeps the file edited here and loses the rest",
     .local = {edit(11, "v3")},
     .remote = {drop(11), drop(12), drop(10)},
     .tree = {"docs/", "docs/a.txt=v3", "old/"},
     .expected = {.removed = 1, .keptLocal = true, .removedIDs = {12}, .staleIDs = {10}}},

    // Items new there, or removed here.
    {.name = "a file added there comes with its attributes and trash row",
     .remote = {put(fileRow(30, 10, "c.txt", "c1")), setXattr(30, "color", "red"), trashRow(30)},
     .tree = {"docs/", "docs/a.txt=v1", "docs/b.txt=w1", "docs/c.txt=c1 {color=red} [trash]",
              "old/"},
     .expected = {.added = 1, .staleIDs = {10}}},
    {.name = "an incoming name that an untouched item here holds takes a free name",
     .local = {put(fileRow(20, 10, "c.txt", "mine"))},
     .remote = {put(fileRow(30, 10, "C.txt", "c1"))},
     .tree = {"docs/", "docs/C 2.txt=c1", "docs/a.txt=v1", "docs/b.txt=w1", "docs/c.txt=mine",
              "old/"},
     .expected = {.added = 1, .keptLocal = true, .staleIDs = {10}}},
    {.name = "of two incoming items that want one name the lower id keeps it",
     // 30's folder is nowhere, so it lands in the root beside 31.
     .remote = {put(fileRow(31, 2, "c.txt", "c1")), put(fileRow(30, 99, "c.txt", "c0"))},
     .tree = {"c 2.txt=c1", "c.txt=c0", "docs/", "docs/a.txt=v1", "docs/b.txt=w1", "old/"},
     .expected = {.added = 2, .keptLocal = true, .staleIDs = {2}}},
    {.name = "a file removed here but edited there comes back",
     .local = {drop(12)},
     .remote = {edit(12, "w2")},
     .tree = {"docs/", "docs/a.txt=v1", "docs/b.txt=w2", "old/"},
     .expected = {.added = 1, .staleIDs = {10}}},
    {.name = "a file removed here and only renamed there stays removed",
     .local = {drop(12)},
     .remote = {move(12, 10, "c.txt", 3000)},
     .tree = {"docs/", "docs/a.txt=v1", "old/"},
     .expected = {.keptLocal = true}},
    {.name = "a folder removed here but changed there comes back with its ancestors",
     .local = {drop(15), drop(14), drop(12), drop(11), drop(10)},
     .remote = {edit(15, "d2")},
     .tree = {"docs/", "docs/deep/", "docs/deep/d.txt=d2", "old/"},
     .expected = {.added = 3, .staleIDs = {2, 10, 14}},
     .base = {put(folderRow(14, 10, "deep")), put(fileRow(15, 14, "d.txt", "d1"))}},
    {.name = "a file put there into a folder removed here brings the folder back",
     .local = {drop(13)},
     .remote = {put(fileRow(30, 13, "n.txt", "n1"))},
     .tree = {"docs/", "docs/a.txt=v1", "docs/b.txt=w1", "old/", "old/n.txt=n1"},
     .expected = {.added = 2, .staleIDs = {2, 13}}},
    {.name = "an item of another type here stays as it is",
     .local = {drop(12), put(folderRow(12, 10, "b.txt"))},
     .remote = {edit(12, "w2")},
     .tree = {"docs/", "docs/a.txt=v1", "docs/b.txt/", "old/"},
     .expected = {.keptLocal = true}},
    {.name = "an item local-only here keeps its state",
     .local = {localOnly(12)},
     .remote = {edit(12, "w2")},
     .tree = {"docs/", "docs/a.txt=v1", "docs/b.txt=w1 local-only", "old/"},
     .expected = {.keptLocal = true}},

    // Attributes.
    {.name = "a mode change there is taken",
     .remote = {chmod(11, 0600)},
     .tree = {"docs/", "docs/a.txt=v1 mode=600", "docs/b.txt=w1", "old/"},
     .expected = {.changed = 1, .staleIDs = {11}}},
    {.name = "a mode changed on both sides keeps this one",
     .local = {chmod(11, 0640)},
     .remote = {chmod(11, 0600)},
     .tree = {"docs/", "docs/a.txt=v1 mode=640", "docs/b.txt=w1", "old/"},
     .expected = {.keptLocal = true}},
    {.name = "a content edit there brings its content but not its mode",
     .remote = {edit(11, "v2"), chmod(11, 0600)},
     .tree = {"docs/", "docs/a.txt=v2", "docs/b.txt=w1", "old/"},
     .expected = {.changed = 1, .staleIDs = {11}}},

    // Placement.
    {.name = "a rename there is taken",
     .remote = {move(11, 10, "z.txt", 3000)},
     .tree = {"docs/", "docs/b.txt=w1", "docs/z.txt=v1", "old/"},
     .expected = {.changed = 1, .staleIDs = {10, 11}}},
    {.name = "a move there takes the trash row it has there",
     .remote = {move(11, 13, "a.txt", 3000), trashRow(11)},
     .tree = {"docs/", "docs/b.txt=w1", "old/", "old/a.txt=v1 [trash]"},
     .expected = {.changed = 1, .staleIDs = {10, 11, 13}}},
    {.name = "moved on both sides the later change wins when it is there",
     .local = {move(11, 10, "mine.txt", 2500)},
     .remote = {move(11, 10, "theirs.txt", 3000)},
     .tree = {"docs/", "docs/b.txt=w1", "docs/theirs.txt=v1", "old/"},
     .expected = {.changed = 1, .staleIDs = {10, 11}}},
    {.name = "moved on both sides the later change wins when it is here",
     .local = {move(11, 10, "mine.txt", 3500)},
     .remote = {move(11, 10, "theirs.txt", 3000)},
     .tree = {"docs/", "docs/b.txt=w1", "docs/mine.txt=v1", "old/"},
     .expected = {.keptLocal = true}},
    {.name = "moved on both sides at the same time this placement stays",
     .local = {move(11, 10, "mine.txt", 3000)},
     .remote = {move(11, 10, "theirs.txt", 3000)},
     .tree = {"docs/", "docs/b.txt=w1", "docs/mine.txt=v1", "old/"},
     .expected = {.keptLocal = true}},
    {.name = "a rename there onto a name an untouched item here holds takes a free name",
     .local = {put(fileRow(20, 10, "z.txt", "mine"))},
     .remote = {move(11, 10, "z.txt", 3000)},
     .tree = {"docs/", "docs/b.txt=w1", "docs/z 2.txt=v1", "docs/z.txt=mine", "old/"},
     .expected = {.changed = 1, .keptLocal = true, .staleIDs = {10, 11}}},
    {.name = "names swapped there are swapped here",
     .remote = {move(11, 10, "b.txt", 3000), move(12, 10, "a.txt", 3000)},
     .tree = {"docs/", "docs/a.txt=w1", "docs/b.txt=v1", "old/"},
     .expected = {.changed = 2, .staleIDs = {10, 11, 12}}},
    {.name = "a move there into a folder removed here brings the folder back",
     .local = {drop(13)},
     .remote = {move(11, 13, "a.txt", 3000)},
     .tree = {"docs/", "docs/b.txt=w1", "old/", "old/a.txt=v1"},
     .expected = {.added = 1, .changed = 1, .staleIDs = {2, 10, 11, 13}}},
    {.name = "a move there of a folder into what is its own subfolder here is not made",
     .local = {move(13, 10, "old", 2500)},
     .remote = {move(10, 13, "docs", 3000)},
     .tree = {"docs/", "docs/a.txt=v1", "docs/b.txt=w1", "docs/old/"},
     .expected = {.keptLocal = true, .staleIDs = {10}}},
    {.name = "folders moved into each other there make no cycle here",
     .remote = {move(10, 13, "docs", 3000), move(13, 10, "old", 3000)},
     .tree = {"old/", "old/docs/", "old/docs/a.txt=v1", "old/docs/b.txt=w1"},
     .expected = {.changed = 1, .keptLocal = true, .staleIDs = {2, 10, 13}}},
    {.name = "a parent cycle here does not stop the merge",
     .local = {move(10, 13, "docs", 2500), move(13, 10, "old", 2500)},
     .remote = {put(fileRow(30, 10, "c.txt", "c1"))},
     .tree = {"?/a.txt=v1", "?/b.txt=w1", "?/c.txt=c1", "?/docs/", "?/old/"},
     .expected = {.added = 1, .staleIDs = {10}}},
    {.name = "a parent cycle among incoming folders does not stop the merge",
     .remote = {put(folderRow(30, 31, "x")), put(folderRow(31, 30, "y"))},
     .tree = {"?/x/", "?/y/", "docs/", "docs/a.txt=v1", "docs/b.txt=w1", "old/"},
     .expected = {.added = 2, .staleIDs = {30, 31}}},

    // Extended attributes.
    {.name = "an extended attribute set there is taken",
     .remote = {setXattr(11, "color", "red")},
     .tree = {"docs/", "docs/a.txt=v1 {color=red}", "docs/b.txt=w1", "old/"}},
    {.name = "an extended attribute changed on both sides keeps this value",
     .local = {setXattr(11, "color", "red")},
     .remote = {setXattr(11, "color", "green")},
     .tree = {"docs/", "docs/a.txt=v1 {color=red}", "docs/b.txt=w1", "old/"},
     .expected = {.keptLocal = true},
     .base = {setXattr(11, "color", "blue")}},
    {.name = "an extended attribute removed there and untouched here is removed",
     .remote = {removeXattr(11, "color")},
     .tree = kStandardTree,
     .base = {setXattr(11, "color", "blue")}},
    {.name = "an extended attribute set alike on both sides",
     .local = {setXattr(11, "color", "red")},
     .remote = {setXattr(11, "color", "red")},
     .tree = {"docs/", "docs/a.txt=v1 {color=red}", "docs/b.txt=w1", "old/"},
     .base = {setXattr(11, "color", "blue")}},
    {.name = "an extended attribute removed here and changed there stays removed",
     .local = {removeXattr(11, "color")},
     .remote = {setXattr(11, "color", "green")},
     .tree = kStandardTree,
     .expected = {.keptLocal = true},
     .base = {setXattr(11, "color", "blue")}},
};

// GoogleTest finds this by argument-dependent lookup and prints the case's name on a failure.
// Without it the parameter would be shown as raw bytes.
void PrintTo(const MergeCase& c, std::ostream* out) { *out << c.name; }

// GoogleTest accepts only letters, digits and underscores in a parameter's name, so "local-only
// here" becomes "local_only_here". The results must also be unique: two cases whose names differ
// only in punctuation would collide. The cast is needed because isalnum is undefined for negative
// char values.
std::string testName(const testing::TestParamInfo<MergeCase>& info) {
  std::string name;
  for (char c : info.param.name) name += std::isalnum(static_cast<unsigned char>(c)) ? c : '_';
  return name;
}

class MergeTable : public testing::TestWithParam<MergeCase> {};

// Writes the three files of a case, merges, and checks the tree, each field of the result, the
// kept totals and the change counter. Then it merges the same inputs once more and expects no
// further effect.
TEST_P(MergeTable, MergesAsTheCaseSaysAndAgainChangesNothing) {
  const MergeCase& c = GetParam();
  // Against a base, also told the keys a change file from the base to the remote names, as a
  // follower that built the remote from its base is: the same merge, comparing fewer rows.
  for (const bool named : {false, true}) {
    // A change file is the difference between base and remote, so without a base there are no keys
    // to name and only the full comparison applies.
    if (named && !c.withBase) continue;
    SCOPED_TRACE(named ? "told the keys the change names" : "comparing everything");
    // Created inside the loop so that the second pass starts from unmerged files; otherwise it
    // would run on the catalog the first pass already merged.
    testing_support::TempDir dir;
    const std::string local = dir.file("catalog.sqlite");
    const std::string base = dir.file("base.sqlite");
    const std::string remote = dir.file("remote.tmp");
    // Base edits come first and both sides branch from the result, so a difference between a side
    // and the base is exactly what that side's own edits made.
    CatalogRows baseRows = withEdits(standardDrive(), c.base);
    writeCatalog(base, baseRows);
    writeCatalog(local, withEdits(baseRows, c.local));
    writeCatalog(remote, withEdits(baseRows, c.remote));
    // The base file is written in every case, but its path is handed over only when the case has a
    // base.
    std::optional<std::string> basePath;
    if (c.withBase) basePath = base;
    std::optional<Catalog::ChangedKeys> keys;
    if (named) {
      // The order of arguments gives the direction: from the base to the remote. The keys are read
      // back from the written file, so this pass also covers what the change file records.
      Catalog::writeChanges(base, remote, dir.file("changes.tmp"));
      keys = Catalog::changedKeys(dir.file("changes.tmp"));
    }

    Catalog catalog(local);
    // The merge gets a pointer into the optional, so keys must outlive both calls; null means that
    // all rows are compared.
    MergeResult result = catalog.merge(remote, basePath, c.device, {}, keys ? &*keys : nullptr);

    EXPECT_EQ(describeCatalog(local), c.tree);
    EXPECT_EQ(result.added, c.expected.added);
    EXPECT_EQ(result.changed, c.expected.changed);
    EXPECT_EQ(result.removed, c.expected.removed);
    EXPECT_EQ(result.conflictCopies, c.expected.copies);
    EXPECT_EQ(result.keptLocal, c.expected.keptLocal);
    EXPECT_EQ(result.removedIDs, c.expected.removedIDs);
    EXPECT_EQ(result.staleIDs, c.expected.staleIDs);
    // The totals the catalog keeps are what a fresh sum finds after any merge.
    EXPECT_EQ(catalog.totals(), summedTotals(local));
    // One counted change for a merge that did or kept anything, none otherwise.
    EXPECT_EQ(catalog.changeState().count, !result.isEmpty() || result.keptLocal ? 1u : 0u);

    // The same remote against the same base again (as after a crash before the base moved on).
    std::string merged = Catalog::fingerprint(local);
    // The base has not moved, so the remote still differs from it and each of its changes is found
    // again. They must be recognised as already made: in the two-sided edit, v2 must not produce a
    // second conflict copy. Whether keptLocal is set is not checked, since a local edit that was
    // kept can still stand against the remote.
    MergeResult again = catalog.merge(remote, basePath, c.device, {}, keys ? &*keys : nullptr);
    EXPECT_TRUE(again.isEmpty()) << again.added << " added, " << again.changed << " changed, "
                                 << again.removed << " removed";
    EXPECT_EQ(Catalog::fingerprint(local), merged);
    EXPECT_EQ(describeCatalog(local), c.tree);
  }
}

// Makes one test per row, named after its case, so a single case can be picked with a test filter.
INSTANTIATE_TEST_SUITE_P(Catalog, MergeTable, testing::ValuesIn(kCases), testName);

// ---- Beyond the table ---------------------------------------------------------------------------

struct MergeFiles {
  // Must stay the first member: the paths below are built from it in order of declaration. Tests
  // declare their Catalog after this struct, so the catalog is closed before the directory object
  // is destroyed.
  testing_support::TempDir dir;
  std::string local = dir.file("catalog.sqlite");
  std::string base = dir.file("base.sqlite");
  std::string remote = dir.file("remote.tmp");

  // Same branching as in the table: base edits are shared by all three files, then each side gets
  // its own. It has to run before a Catalog is opened on local.
  void write(const std::vector<Edit>& baseEdits, const std::vector<Edit>& localEdits,
             const std::vector<Edit>& remoteEdits) {
    CatalogRows baseRows = withEdits(standardDrive(), baseEdits);
    writeCatalog(base, baseRows);
    writeCatalog(local, withEdits(baseRows, localEdits));
    writeCatalog(remote, withEdits(baseRows, remoteEdits));
  }
};

TEST(CatalogMerge, FolderTimesMoveForwardPastTheMergeTime) {
  MergeFiles files;
  const std::int64_t future = drive::currentNanoseconds() + 3'600'000'000'000;  // an hour ahead
  // The time ahead of the clock goes into the base, so neither side changed it and only the file
  // arriving in folder 13 can move it.
  files.write({[&](CatalogRows& rows) { rows.items.at(13).modifyTime = future; }}, {},
              {put(fileRow(30, 10, "c.txt", "c1")), put(fileRow(31, 13, "d.txt", "d1"))});
  Catalog catalog(files.local);
  // The two clock readings bracket the merge, so the time it stamps on docs can be checked without
  // knowing it exactly.
  const std::int64_t before = drive::currentNanoseconds();
  catalog.merge(files.remote, files.base, "Attic");
  const std::int64_t after = drive::currentNanoseconds();

  ItemRecord docs = *catalog.item(10);
  EXPECT_GE(docs.modifyTime, before);
  EXPECT_LE(docs.modifyTime, after);
  EXPECT_EQ(docs.changeTime, docs.modifyTime);
  ItemRecord old = *catalog.item(13);  // a time ahead of the clock still moves forward
  // The merge's own time lies before the stored one and would move the folder back, so the stored
  // time plus one nanosecond is used. The change time was not ahead and needs only to have reached
  // the time of the merge.
  EXPECT_EQ(old.modifyTime, future + 1);
  EXPECT_GE(old.changeTime, before);
  EXPECT_EQ(catalog.item(12)->modifyTime, testing_support::kRowTime);  // files are not touched
}

TEST(CatalogMerge, FolderWhoseAttributesChangedOnBothSidesTakesTheLaterTime) {
  MergeFiles files;
  // Both sides change the mode, so this one's 0700 stays and keptLocal is set. The modify time is
  // settled separately by taking the later of 4000 and 7000. That alone alters the row, which is
  // why changed is 1 below.
  files.write({}, {chmod(13, 0700), [](CatalogRows& rows) { rows.items.at(13).modifyTime = 4000; }},
              {chmod(13, 0750), [](CatalogRows& rows) { rows.items.at(13).modifyTime = 7000; }});
  Catalog catalog(files.local);
  MergeResult result = catalog.merge(files.remote, files.base, "Attic");
  EXPECT_TRUE(result.keptLocal);
  EXPECT_EQ(catalog.item(13)->mode, 0700u);
  EXPECT_EQ(catalog.item(13)->modifyTime, 7000);
  EXPECT_EQ(result.changed, 1);
}

TEST(CatalogMerge, ConflictCopyTakesTheRemoteVersionAndANewIdOfThisMachine) {
  MergeFiles files;
  // The remote also changes the mode, to show that the copy is the remote's version as a whole,
  // with its key and mode and not just its content.
  files.write({}, {edit(11, "v3")}, {edit(11, "v2"), chmod(11, 0600)});
  Catalog catalog(files.local);
  MergeResult result = catalog.merge(files.remote, files.base, "Attic");
  ASSERT_EQ(result.conflictCopies.size(), 1u);
  auto copy = catalog.lookup(10, result.conflictCopies.front());
  ASSERT_TRUE(copy.has_value());
  // The bits of an id above the lowest 40 hold the device id, so the copy's id comes from this
  // machine's range and not from the remote's item 11.
  EXPECT_EQ(copy->id >> 40, catalog.deviceID());
  EXPECT_EQ(copy->contentID, drive::bytesOf("v2"));
  EXPECT_EQ(copy->wrappedKey, drive::bytesOf("key:v2"));
  EXPECT_EQ(copy->mode, 0600u);
  EXPECT_EQ(copy->state, ItemState::clean);
  EXPECT_TRUE(catalog.xattrNames(copy->id).empty());
  // The next id of this machine's range is recorded.
  EXPECT_EQ(catalog.meta("next_id"), drive::bytesOf(std::to_string(copy->id + 1)));
}

TEST(CatalogMerge, StreamAndPatchRowsComeForReferencedContentsNotBeingUploaded) {
  MergeFiles files;
  files.write({}, {}, {edit(11, "v2"), edit(12, "w2")});
  // Gives the remote a stream row of 3 chunks and one patch for each content. No item refers to
  // "gone", so its rows have no reason to come over. Each connection closes at the end of its
  // turn, before the merge reads the file.
  for (const char* content : {"v2", "w2", "gone"}) {
    drive::SQLiteDB remote(files.remote);
    remote.run("INSERT INTO streams (content_id, chunks) VALUES (?, 3)", {drive::bytesOf(content)});
    remote.run("INSERT INTO patches VALUES (?, 1, ?, ?, 9)",
               {drive::bytesOf(content), drive::bytesOf("p"), drive::bytesOf("k")});
  }
  Catalog catalog(files.local);
  // Makes w2 a content this machine is uploading itself, so the remote's stream row for it must
  // stay out. The session has to exist before the merge, which otherwise would treat w2 like v2.
  catalog.saveUploadSession({12, drive::bytesOf("w2"), drive::bytesOf("key"), 2, 1, 0});
  catalog.merge(files.remote, files.base, "Attic");
  EXPECT_EQ(catalog.streamExtent(drive::bytesOf("v2")), 3);
  EXPECT_EQ(catalog.patches(drive::bytesOf("v2")).size(), 1u);
  EXPECT_FALSE(catalog.streamExtent(drive::bytesOf("w2")).has_value());    // being uploaded here
  EXPECT_FALSE(catalog.streamExtent(drive::bytesOf("gone")).has_value());  // not referenced
  EXPECT_TRUE(catalog.patches(drive::bytesOf("gone")).empty());
}

TEST(CatalogMerge, FailuresChangeNothingAndLeaveTheCatalogReadyForTheNextMerge) {
  MergeFiles files;
  files.write({}, {}, {edit(11, "v2")});
  Catalog catalog(files.local);
  const std::string before = Catalog::fingerprint(files.local);

  const std::string notADatabase = files.dir.file("junk.tmp");
  // The temporary stream closes at the end of the statement, so all bytes are written before the
  // merge opens the file. They lack the SQLite header, so the file is refused as a database.
  std::ofstream(notADatabase) << std::string(4096, 'x');
  EXPECT_THROW(catalog.merge(notADatabase, files.base, "Attic"), drive::SQLiteError);
  EXPECT_THROW(catalog.merge(files.remote, notADatabase, "Attic"), drive::SQLiteError);
  EXPECT_THROW(catalog.merge(files.remote, files.dir.file("no/such/folder/base"), "Attic"),
               drive::SQLiteError);
  // A remote whose items lack a column fails inside the transaction.
  const std::string wrong = files.dir.file("wrong.tmp");
  {
    drive::SQLiteDB db(wrong);
    db.exec(
        "CREATE TABLE items (id INTEGER PRIMARY KEY, parent INTEGER); INSERT INTO items VALUES "
        "(77, 2); CREATE TABLE xattrs (item, name, value); CREATE TABLE trash (item);");
  }
  EXPECT_THROW(catalog.merge(wrong, files.base, "Attic"), drive::SQLiteError);

  // Checked once after all the failures: bad remote, bad base, a base that cannot be opened, and a
  // remote of the wrong shape. None may leave a trace in the file or in the change counter.
  EXPECT_EQ(Catalog::fingerprint(files.local), before);
  EXPECT_EQ(catalog.changeState().count, 0u);
  // The same connection is used again on purpose: a transaction left open by one of the failures
  // would show here.
  MergeResult result = catalog.merge(files.remote, files.base, "Attic");
  EXPECT_EQ(result.changed, 1);
  EXPECT_EQ(catalog.item(11)->contentID, drive::bytesOf("v2"));
}

TEST(CatalogMerge, OneFileAsRemoteAndBaseIsNothingChanged) {
  MergeFiles files;
  files.write({}, {edit(11, "mine")}, {edit(12, "theirs")});
  Catalog catalog(files.local);
  const std::string before = Catalog::fingerprint(files.local);
  // Spelled another way, the same file.
  const std::string again = files.dir.file(".") + "/./remote.tmp";
  // Item 12 differs between this catalog and the remote, yet nothing is taken: a remote equal to
  // its base has made no change, and this machine's own edit of 11 has nothing standing against
  // it.
  MergeResult result = catalog.merge(files.remote, again, "Attic");
  EXPECT_TRUE(result.isEmpty());
  EXPECT_FALSE(result.keptLocal);
  EXPECT_EQ(Catalog::fingerprint(files.local), before);
  EXPECT_EQ(catalog.changeState().count, 0u);
}

TEST(CatalogMerge, RemoteAndBaseAreOnlyReadSoTheirWritersDoNotBlockIt) {
  MergeFiles files;
  files.write({}, {}, {edit(11, "v2")});
  drive::SQLiteDB remoteWriter(files.remote);
  drive::SQLiteDB baseWriter(files.base);
  // Takes the write lock at once, without changing anything. Readers still get through, but a
  // merge that tried to write to the remote or the base would find it locked.
  remoteWriter.exec("BEGIN IMMEDIATE");
  baseWriter.exec("BEGIN IMMEDIATE");
  Catalog catalog(files.local);
  MergeResult result = catalog.merge(files.remote, files.base, "Attic");
  EXPECT_EQ(result.changed, 1);
  remoteWriter.exec("ROLLBACK");
  baseWriter.exec("ROLLBACK");
}

TEST(CatalogMerge, MissingRemoteIsRefusedNotTakenForAnEmptyCatalog) {
  MergeFiles files;
  files.write({}, {}, {});
  Catalog catalog(files.local);
  const std::string missing = files.dir.file("gone.tmp");
  // SQLite can create a missing file on opening it. Such an empty remote, compared with the base,
  // would look as if every item had been removed there, so the merge must fail and must not leave
  // a file behind.
  EXPECT_THROW(catalog.merge(missing, files.base, "Attic"), drive::SQLiteError);
  EXPECT_FALSE(std::filesystem::exists(missing));
  EXPECT_EQ(describeCatalog(files.local), kStandardTree);
}

TEST(CatalogMerge, ReadOnlyCatalogRefusesToMerge) {
  MergeFiles files;
  files.write({}, {}, {edit(11, "v2")});
  Catalog reader(files.local, Catalog::Mode::readOnly);
  EXPECT_THROW(reader.merge(files.remote, files.base, "Attic"), drive::SQLiteError);
  // The refusal must come before any change: the content is still v1 and not the remote's v2.
  EXPECT_EQ(reader.item(11)->contentID, drive::bytesOf("v1"));
}

// ---- Helpers ------------------------------------------------------------------------------------

TEST(CatalogMerge, ConflictCopyNames) {
  struct Case {
    std::string name;
    std::optional<std::string> device;
    std::string expected;
  };
  // The suffix goes before the last dot, so "archive.tar.gz" splits into "archive.tar" and ".gz".
  // A dot at the very start or end begins no extension. Slash and colon in a device name become
  // hyphens, an empty device name counts as none, and non-ASCII text passes through unchanged.
  const Case cases[] = {
      {"report.pdf", "Attic", "report (conflicted copy from Attic).pdf"},
      {"report.pdf", "Home/Office: 2", "report (conflicted copy from Home-Office- 2).pdf"},
      {"report.pdf", std::nullopt, "report (conflicted copy).pdf"},
      {"report.pdf", "", "report (conflicted copy).pdf"},
      {"archive.tar.gz", "Attic", "archive.tar (conflicted copy from Attic).gz"},
      {"Notes", "Attic", "Notes (conflicted copy from Attic)"},
      {".profile", "Attic", ".profile (conflicted copy from Attic)"},
      {"notes.", "Attic", "notes. (conflicted copy from Attic)"},
      {"résumé.txt", "Mac’s", "résumé (conflicted copy from Mac’s).txt"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(Catalog::conflictCopyName(c.name, c.device), c.expected) << c.name;
  }
}

// Starts from one file row and varies one aspect at a time. A missing content id and an empty one
// must count as different, and so must a missing link target and a present one.
TEST(CatalogMerge, SameContentComparesTypeContentSizeAndTarget) {
  ItemRecord file = fileRow(11, 10, "a", "v1");
  ItemRecord noContent = file;
  noContent.contentID.reset();
  ItemRecord emptyContent = file;
  emptyContent.contentID = drive::Bytes{};
  ItemRecord otherSize = file;
  otherSize.contentSize = 7;
  ItemRecord otherName = file;
  otherName.name = "b";
  otherName.mode = 0600;
  // The same visible target in two Unicode spellings: é as one code point, and e followed by a
  // combining accent. The bytes differ, but a link spelled the other way must not count as
  // changed.
  ItemRecord composed = linkRow(16, 10, "ln", "caf\u00e9");
  ItemRecord decomposed = linkRow(16, 10, "ln", "cafe\u0301");
  ItemRecord noTarget = composed;
  noTarget.linkTarget.reset();
  ItemRecord folder = folderRow(11, 10, "a");

  EXPECT_TRUE(Catalog::sameContent(file, otherName));  // names and modes are no content
  EXPECT_TRUE(Catalog::sameContent(composed, decomposed));
  EXPECT_FALSE(Catalog::sameContent(file, noContent));
  EXPECT_FALSE(Catalog::sameContent(noContent, emptyContent));
  EXPECT_FALSE(Catalog::sameContent(file, otherSize));
  EXPECT_FALSE(Catalog::sameContent(composed, noTarget));
  EXPECT_FALSE(Catalog::sameContent(noContent, folder));
}

}  // namespace
