// The search window's texts and keys, decided without a display.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "Brevanto/search/MimeKinds.h"
#include "Brevanto/search/SearchModel.h"
#include "Brevanto/search/SearchViewText.h"

namespace brevanto::search {
namespace {

// Builds a hit from its path alone. Without a slash rfind gives npos, and npos + 1 wraps to 0, so
// the whole path becomes the name.
SearchHit at(const std::string& path, bool folder = false) {
  SearchHit hit;
  hit.path = path;
  hit.name = path.substr(path.rfind('/') + 1);
  hit.isFolder = folder;
  return hit;
}

TEST(SearchViewTextTest, LocationsSymbolsAndBadges) {
  // The file's own name is left out and the folders are joined with " / ". A file at the top has
  // no folder, so the drive's name stands in.
  EXPECT_EQ(hitLocation(at("Work/Reports/plan.pdf"), "Brevanto"), "Work / Reports");
  EXPECT_EQ(hitLocation(at("plan.pdf"), "Brevanto"), "Brevanto");

  MimeKinds kinds;
  // A folder gets its symbol without regard to its name. An extension that is not known falls back
  // to "doc", the same symbol as a PDF.
  const std::vector<std::pair<SearchHit, std::string>> symbols = {
      {at("Trips", true), "folder.fill"}, {at("a.mov"), "play.fill"},
      {at("a.heic"), "photo"},            {at("a.flac"), "waveform"},
      {at("a.zip"), "shippingbox"},       {at("a.py"), "chevron.left.forwardslash.chevron.right"},
      {at("a.pdf"), "doc"},               {at("a.zzqx"), "doc"}};
  for (const auto& [hit, symbol] : symbols) EXPECT_EQ(hitSymbol(hit, kinds), symbol) << hit.name;

  // A second tag is added while the joined text has at most 13 characters. The first tag is kept
  // whole even when it is longer. A third is left out even where it would fit: "cat, dog, owl" has
  // 13 characters.
  EXPECT_EQ(tagLabel({"beach", "sea"}), "beach, sea");
  EXPECT_EQ(tagLabel({"mountain", "lake"}), "mountain");  // 14 characters joined
  EXPECT_EQ(tagLabel({"a very long tag", "b"}), "a very long tag");
  EXPECT_EQ(tagLabel({"cat", "dog", "owl"}), "cat, dog");
  EXPECT_EQ(tagLabel({"owl"}), "owl");
  // 13 characters in 15 bytes.
  EXPECT_EQ(tagLabel({"cr\u00e8me", "br\u00fbl\u00e9e"}), "cr\u00e8me, br\u00fbl\u00e9e");
}

TEST(SearchViewTextTest, ArrowKeysStayInsideTheHits) {
  // A move by one row in a list of count hits, with the selection expected afterwards.
  struct Case {
    std::int64_t selection;
    std::size_t count;
    int by;
    std::int64_t moved;
  };
  for (const Case& c : std::vector<Case>{{0, 3, 1, 1},
                                         {2, 3, 1, 2},  // the last stays
                                         {0, 3, -1, 0},
                                         {2, 3, -1, 1},
                                         {9, 3, -1, 2},  // past the end comes back
                                         {0, 0, 1, 0},
                                         {0, 0, -1, 0}}) {
    // The result is held between 0 and the last index: 9 - 1 = 8 in a list of 3 becomes 2. An
    // empty list gives 0, not -1.
    EXPECT_EQ(movedSelection(c.selection, c.count, c.by), c.moved)
        << c.selection << " " << c.count << " " << c.by;
  }
  // The delay grows by 0.07 a row from 0.10 and stops growing at row 4: 0.10 + 4 * 0.07 = 0.38, so
  // row 9 waits no longer. No row at all gives the bare 0.10.
  EXPECT_DOUBLE_EQ(rowDelay(1), 0.17);
  EXPECT_DOUBLE_EQ(rowDelay(4), 0.38);
  EXPECT_DOUBLE_EQ(rowDelay(9), 0.38);
  EXPECT_DOUBLE_EQ(rowDelay(std::nullopt), 0.1);
  EXPECT_DOUBLE_EQ(chipDelay(2), 0.19);
}

TEST(SearchViewTextTest, EmptyLineAndFooterNote) {
  SearchModel::Services services;
  services.stateDir = "/nonexistent";
  // Tasks are dropped, so the model holds only what preset() gives it.
  services.post = [](std::function<void()>) {};
  SearchModel model(services);
  EXPECT_EQ(emptyLine(model, "Brevanto"), "Nothing in Brevanto has a name like that.");
  EXPECT_EQ(footerNote(model), "Searched on this computer. Nothing was sent anywhere.");
  SearchHit picture = at("Photos/a.png");
  // One hit with tags is enough to change the note from "Searched" to "Understood".
  picture.tags = std::vector<std::string>{"beach"};
  model.preset("beach", {picture});
  EXPECT_EQ(footerNote(model), "Understood on this computer. Nothing was sent anywhere.");
  // Spaces and tabs alone are no query.
  EXPECT_FALSE(hasQuery(" \t"));
  EXPECT_TRUE(hasQuery(" a"));
  EXPECT_EQ(chipsLabel({"PDFs", "\u201ctax\u201d"}), "Understood as PDFs, \u201ctax\u201d");
}

}  // namespace
}  // namespace brevanto::search
