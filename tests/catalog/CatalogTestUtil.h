// A catalog in a fresh temporary folder, with short ways to make items.
#pragma once

#include <gtest/gtest.h>

#include <memory>

#include "DriveCore/catalog/Catalog.h"
#include "DriveCore/sqlite/SQLiteDB.h"
#include "support/TempDir.h"

namespace drive::testing_catalog {

// The drive's totals as a fresh sum over every item finds them, on a connection of its own.
inline Catalog::Totals summedTotals(const std::string& path) {
  SQLiteDB db(path, SQLiteDB::Access::readOnly);
  auto rows = db.query(
      "SELECT COALESCE(SUM(size), 0), COUNT(*) FROM items WHERE type = 1 AND state != 2", {},
      [](sqlite3_stmt* s) {
        return Catalog::Totals{static_cast<std::uint64_t>(SQLiteDB::columnInt(s, 0)),
                               static_cast<std::uint64_t>(SQLiteDB::columnInt(s, 1))};
      });
  return rows.at(0);
}

class CatalogTest : public ::testing::Test {
 protected:
  void SetUp() override { catalog = std::make_unique<Catalog>(path()); }
  std::string path() const { return dir.file("catalog.sqlite"); }
  void reopen() {
    catalog.reset();
    catalog = std::make_unique<Catalog>(path());
  }

  ItemRecord folder(ItemID parent, const std::string& name) {
    return catalog->insert(parent, name, ItemType::directory, 0755, std::nullopt, ItemState::clean);
  }
  ItemRecord file(ItemID parent, const std::string& name, ItemState state = ItemState::clean) {
    return catalog->insert(parent, name, ItemType::file, 0644, std::nullopt, state);
  }
  // A file whose content is stored: a content id, a wrapped key and a size.
  ItemRecord storedFile(ItemID parent, const std::string& name, std::uint64_t size = 10,
                        std::uint8_t contentByte = 1) {
    ItemRecord record = file(parent, name);
    record.contentID = Bytes(16, contentByte);
    record.wrappedKey = Bytes(60, 0xee);
    record.contentSize = size;
    record.size = size;
    catalog->update(record);
    return record;
  }
  // Raw access to the catalog file on a second connection, for setting up damage.
  std::unique_ptr<SQLiteDB> raw() { return std::make_unique<SQLiteDB>(path()); }

  testing_support::TempDir dir;
  std::unique_ptr<Catalog> catalog;
};

}  // namespace drive::testing_catalog
