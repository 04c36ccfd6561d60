// A folder chain deeper than an ancestor walk goes: every walk must say "I cannot tell", never
// "not inside", or a move would cut a subtree off the root.
#include <gtest/gtest.h>

#include <cerrno>

#include "DriveCore/catalog/Catalog.h"
#include "DriveCore/common/Errors.h"
#include "support/CatalogRows.h"
#include "support/TempDir.h"

namespace {

using drive::Catalog;
using drive::DriveError;
using drive::ItemID;
using testing_support::CatalogRows;
using testing_support::fileRow;
using testing_support::folderRow;
using testing_support::writeCatalog;

constexpr ItemID kTop = 10;    // "top", in the root
constexpr int kLevels = 4101;  // folders below the root, top included
constexpr ItemID kDeepest = kTop + kLevels - 1;
constexpr ItemID kFile = 9;  // "f.txt" in the deepest folder

CatalogRows deepChain() {
  CatalogRows rows = CatalogRows::withRoot();
  rows.items[kTop] = folderRow(kTop, Catalog::rootID, "top");
  for (ItemID id = kTop + 1; id <= kDeepest; ++id) rows.items[id] = folderRow(id, id - 1, "d");
  rows.items[kFile] = fileRow(kFile, kDeepest, "f.txt", "v1");
  return rows;
}

int errorCode(const std::function<void()>& call) {
  try {
    call();
  } catch (const DriveError& error) {
    return error.code();
  }
  return 0;
}

TEST(CatalogDeepTree, WalksThatReachTheirBoundRefuseOrFail) {
  testing_support::TempDir dir;
  const std::string path = dir.file("catalog.sqlite");
  writeCatalog(path, deepChain());
  Catalog catalog(path);

  // Moving the top folder into its own descendant would leave the chain a cycle.
  EXPECT_EQ(errorCode([&] { catalog.rename(kTop, kDeepest, "top"); }), EINVAL);
  EXPECT_EQ(catalog.item(kTop)->parent, Catalog::rootID);
  EXPECT_TRUE(catalog.isInside(kDeepest, kTop));

  // Walks that must arrive at the root fail rather than answer with a cut path.
  EXPECT_EQ(errorCode([&] { catalog.path(kFile); }), ELOOP);
  const ItemID trash = catalog
                           .insert(Catalog::rootID, "Trash", drive::ItemType::directory, 0755,
                                   std::nullopt, drive::ItemState::clean)
                           .id;
  EXPECT_EQ(errorCode([&] { catalog.moveToTrash(kFile, trash, 5); }), ELOOP);
  EXPECT_TRUE(catalog.item(kFile).has_value());
  Catalog::Filter filter;
  filter.words = {"f.txt"};
  EXPECT_EQ(errorCode([&] { catalog.find(filter, 10, std::nullopt); }), ELOOP);

  // Within the bound the answers stay exact.
  EXPECT_EQ(catalog.path(kTop + 2), "top/d/d");
  EXPECT_FALSE(catalog.isInside(kTop, kDeepest));
}

TEST(CatalogDeepTree, MergeDoesNotTakeAMoveIntoADescendantBeyondTheBound) {
  testing_support::TempDir dir;
  const std::string local = dir.file("local.sqlite");
  const std::string base = dir.file("base.sqlite");
  const std::string remote = dir.file("remote.sqlite");
  CatalogRows rows = deepChain();
  writeCatalog(local, rows);
  writeCatalog(base, rows);
  rows.items[kTop].parent = kDeepest;
  rows.items[kTop].changeTime += 1;
  writeCatalog(remote, rows);

  Catalog catalog(local);
  auto result = catalog.merge(remote, base, std::nullopt);
  EXPECT_TRUE(result.keptLocal);
  EXPECT_EQ(catalog.item(kTop)->parent, Catalog::rootID);
}

}  // namespace
