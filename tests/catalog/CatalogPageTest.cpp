// The page walk: every matching row comes exactly once, however many share a modify time and
// however many newer rows lie in the skipped top folder.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <set>

#include "DriveCore/common/Errors.h"
#include "CatalogTestUtil.h"

namespace drive::testing_catalog {
namespace {

// Builds catalogs of rows with chosen modify times and reads them back page by page through
// findPage. The walk helper hands each page's cursor to the next call until a page brings none, so
// the tests judge the joined pages: their rows, their order and how full each one is. The last
// test leaves the walk aside and checks which requests are turned down with a DriveError.
class CatalogPageTest : public CatalogTest {
 protected:
  // Sets both times to a chosen value and saves them with a second write, so that the order of a
  // page depends on the test and not on the clock.
  ItemRecord timed(ItemID parent, const std::string& name, std::int64_t mtime,
                   std::uint64_t size = 10) {
    ItemRecord item = storedFile(parent, name, size);
    item.modifyTime = mtime;
    item.birthTime = mtime;
    catalog->update(item);
    return item;
  }

  // Every page of the walk, at most `pages` of them.
  std::vector<Catalog::Page> walk(const Catalog::Filter& filter, std::int64_t limit,
                                  int pages = 1000) {
    std::vector<Catalog::Page> result;
    std::optional<Catalog::PageCursor> cursor;
    // The cap ends the loop even if a cursor kept leading on; a walk stopped by it still has a
    // cursor on its last page.
    for (int i = 0; i < pages; ++i) {
      result.push_back(catalog->findPage(filter, limit, cursor, "Recently Deleted"));
      // The page is stored before this check, so the last one, which has no cursor, is part of the
      // result.
      if (!result.back().next) break;
      cursor = result.back().next;
    }
    return result;
  }
};

TEST_F(CatalogPageTest, RowsSharingOneTimeBesideNewerBinRowsAllComeOnce) {
  ItemID bin = folder(Catalog::rootID, "Recently Deleted").id;
  ItemID docs = folder(Catalog::rootID, "Docs").id;
  // Fifty rows at one time and pages of 7 put every page boundary inside the tie: seven full pages
  // hold 49 rows and an eighth holds the last. Time alone can't tell the cursor where to go on.
  for (int i = 0; i < 50; ++i) timed(docs, "same " + std::to_string(i) + ".txt", 1000);
  for (int i = 0; i < 30; ++i) timed(bin, "gone " + std::to_string(i) + ".txt", 5000 + i);
  timed(docs, "picture.png", 9000);

  Catalog::Filter filter;
  filter.extensions = {"txt"};
  auto pages = walk(filter, 7);
  std::set<ItemID> seen;
  std::size_t rows = 0;
  for (const auto& page : pages) {
    for (const auto& hit : page.hits) {
      // rfind with position 0 matches only at the start, so this is a prefix test: a hit from the
      // skipped folder fails it.
      EXPECT_EQ(hit.path.rfind("Docs/same ", 0), 0u) << hit.path;
      seen.insert(hit.item.id);
      ++rows;
    }
  }
  // The two counts work together: a lost row makes the set smaller than 50, a repeated one makes
  // the row count larger.
  EXPECT_EQ(seen.size(), 50u);
  EXPECT_EQ(rows, 50u);
  // The bin's rows fill no page: every page but the last is full.
  for (std::size_t i = 0; i + 1 < pages.size(); ++i) EXPECT_EQ(pages[i].hits.size(), 7u);
  EXPECT_FALSE(pages.back().next.has_value());
}

TEST_F(CatalogPageTest, NewestFirstHigherIdFirstAndSizesBound) {
  ItemRecord a = timed(Catalog::rootID, "a.txt", 100);
  ItemRecord b = timed(Catalog::rootID, "b.txt", 100);
  ItemRecord c = timed(Catalog::rootID, "c.txt", 200);
  timed(Catalog::rootID, "big.txt", 300, 70'000'000);
  file(Catalog::rootID, "local.txt", ItemState::localOnly);
  timed(Catalog::rootID, ".hidden.txt", 400);

  Catalog::Filter filter;
  // Upper case on purpose: the filter has to match the lower-case endings of the names.
  filter.extensions = {"TXT"};
  filter.maxBytes = 60'000'000;
  auto pages = walk(filter, 100);
  ASSERT_EQ(pages.size(), 1u);
  std::vector<ItemID> ids;
  for (const auto& hit : pages[0].hits) ids.push_back(hit.item.id);
  // c has the newest time, 200; a and b tie at 100, so b, made later, comes first. big.txt (300)
  // and .hidden.txt (400) would stand ahead of c if they were let through.
  EXPECT_THAT(ids, ::testing::ElementsAre(c.id, b.id, a.id));
}

TEST_F(CatalogPageTest, WordsDatesAndAnEmptyPageAreRefused) {
  Catalog::Filter words;
  words.words = {"x"};
  EXPECT_THROW(catalog->findPage(words, 10, std::nullopt, std::nullopt), DriveError);
  Catalog::Filter dated;
  dated.before = std::chrono::system_clock::now();
  EXPECT_THROW(catalog->findPage(dated, 10, std::nullopt, std::nullopt), DriveError);
  // The filter is a plain default one here, so the page size of zero is what gets refused.
  EXPECT_THROW(catalog->findPage(Catalog::Filter{}, 0, std::nullopt, std::nullopt), DriveError);
}

}  // namespace
}  // namespace drive::testing_catalog
