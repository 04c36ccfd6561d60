// The texts of hits and the sections they are listed under, over the shared MIME database.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "Brevanto/search/MimeKinds.h"
#include "Brevanto/search/SearchHits.h"

namespace brevanto::search {
namespace {

// Leaves the folder flag, the inside text and the tags alone, so the section of such a hit rests
// on its name.
SearchHit named(const std::string& name, std::uint64_t size = 0) {
  SearchHit hit;
  hit.name = name;
  hit.path = "Work/" + name;
  hit.size = size;
  return hit;
}

TEST(SearchHitsTest, SectionsComeFromTheMimeDatabase) {
  MimeKinds kinds;
  SearchHit folder = named("Projects");
  folder.isFolder = true;
  SearchHit inside = named("a.txt");
  inside.inside = "\u201cwords\u201d";
  // An empty tag list still counts as having tags: b.png goes under "Pictures", while cat.jpeg,
  // whose tags are not set, goes under "Images". In the same way the inside text outranks the name
  // of a.txt.
  SearchHit picture = named("b.png");
  picture.tags = std::vector<std::string>{};
  struct Case {
    SearchHit hit;
    std::string section;
  };
  std::vector<Case> cases = {
      {picture, "Pictures"},           {inside, "Inside Files"},      {folder, "Folders"},
      {named("trip.mov"), "Video"},    {named("cat.jpeg"), "Images"}, {named("song.mp3"), "Audio"},
      {named("fonts.zip"), "Archives"}, {named("main.cpp"), "Code"},  {named("plan.pdf"), "Documents"},
      {named("notes.txt"), "Documents"}, {named("thing.zzqx"), "Other"}, {named("README"), "Other"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(sectionTitle(c.hit, kinds), c.section) << c.hit.name;
  }
}

TEST(SearchHitsTest, DetailsAndCaptions) {
  MimeKinds kinds;
  // Ignores the time it is given, so the expected texts depend on no clock or time zone.
  auto day = [](std::int64_t) { return std::string("3 Mar 2026"); };
  // One byte is singular, bytes run to 999, and 1000 is already 1 KB. Zero is written as "0 KB",
  // not as bytes.
  EXPECT_EQ(hitDetail(named("one.zzqx", 1), kinds, day), "File, 1 byte, 3 Mar 2026");
  EXPECT_EQ(hitDetail(named("x.zzqx", 999), kinds, day), "File, 999 bytes, 3 Mar 2026");
  EXPECT_EQ(hitDetail(named("x.zzqx", 1000), kinds, day), "File, 1 KB, 3 Mar 2026");
  EXPECT_EQ(hitDetail(named("x.zzqx", 0), kinds, day), "File, 0 KB, 3 Mar 2026");
  // Only the start is checked, so the rest of the kind's wording is free to differ.
  EXPECT_THAT(hitDetail(named("plan.pdf", 2), kinds, day), ::testing::StartsWith("PDF"));
  SearchHit folder = named("Projects");
  folder.isFolder = true;
  EXPECT_EQ(hitDetail(folder, kinds, day), "Folder, changed 3 Mar 2026");
  SearchHit inside = named("a.txt");
  inside.inside = "\u201csome words\u201d";
  EXPECT_EQ(hitDetail(inside, kinds, day), "\u201csome words\u201d");

  // Every hit gets the same tags. The caption names the first one, "beach" and not "sea", and
  // without tags gives just the count.
  auto pictures = [](std::size_t count, std::vector<std::string> tags) {
    std::vector<SearchHit> hits(count);
    for (auto& hit : hits) hit.tags = tags;
    return hits;
  };
  EXPECT_EQ(picturesCaption(pictures(1, {"apple"})), "1 picture of an apple");
  EXPECT_EQ(picturesCaption(pictures(3, {"beach", "sea"})), "3 pictures of a beach");
  EXPECT_EQ(picturesCaption(pictures(2, {})), "2 pictures");
  EXPECT_EQ(picturesCaption({}), "0 pictures");
}

}  // namespace
}  // namespace brevanto::search
