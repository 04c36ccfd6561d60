// Search, find and the subtree listings over a filled catalog.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <limits>

#include "DriveCore/catalog/Catalog.h"
#include "DriveCore/common/Errors.h"
#include "DriveCore/sqlite/SQLiteDB.h"
#include "support/TempDir.h"

namespace drive {
namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;
using ::testing::UnorderedElementsAre;
using Clock = std::chrono::system_clock;

// Timestamps in these tests are whole nanosecond counts, so one second is this many units. Tests
// add multiples of it where recency matters, and single nanoseconds where only the order counts.
constexpr std::int64_t kSecond = 1'000'000'000;
// 2026-04-15 12:00 UTC, in the catalog's nanoseconds.
constexpr std::int64_t kT0 = 1'776'254'400 * kSecond;

// Filter bounds are clock time points while items hold plain nanosecond counts, so a bound built
// here from the same number lands exactly on an item's time. The conversion compiles only where
// the system clock's tick is a nanosecond or finer, because the standard library refuses an
// implicit lossy one.
Clock::time_point at(std::int64_t nanoseconds) {
  return Clock::time_point(std::chrono::nanoseconds(nanoseconds));
}

// Keeps the order of the hits, so a test can check ranking with ElementsAre and mere membership
// with UnorderedElementsAre.
std::vector<std::string> paths(const std::vector<Catalog::Hit>& hits) {
  std::vector<std::string> result;
  for (const auto& hit : hits) result.push_back(hit.path);
  return result;
}

std::vector<std::string> names(const std::vector<ItemRecord>& items) {
  std::vector<std::string> result;
  for (const auto& item : items) result.push_back(item.name);
  return result;
}

// Each test gets its own directory and an empty catalog. The helpers chain by value: insert a row
// with folder or file, give it times, size and content with shape, then mark it changed with
// dirty. A record the caller passed in is not altered, so only the returned copy or a fresh read
// shows the new values.
class CatalogFindTest : public ::testing::Test {
 protected:
  ItemRecord folder(ItemID parent, const std::string& name) {
    return catalog.insert(parent, name, ItemType::directory, 0755, std::nullopt, ItemState::clean);
  }
  // A row made here is clean by default but has no content ID yet. Only shape gives it one, which
  // is how a test makes a clean file that was never stored.
  ItemRecord file(ItemID parent, const std::string& name, ItemState state = ItemState::clean) {
    return catalog.insert(parent, name, ItemType::file, 0644, std::nullopt, state);
  }
  // Sets times (birth defaults to the modification time), a size and a stored content.
  ItemRecord shape(ItemRecord item, std::int64_t mtime, std::uint64_t size = 0,
                   std::optional<std::int64_t> btime = std::nullopt) {
    item.modifyTime = mtime;
    item.birthTime = btime.value_or(mtime);
    item.size = size;
    // Folders and local-only files stay without a content ID. A file that is made dirty after this
    // step keeps the stored content it got here.
    if (item.type == ItemType::file && item.state != ItemState::localOnly) {
      item.contentID = Bytes{1, 2, 3};
      item.contentSize = size;
    }
    catalog.update(item);
    return item;
  }
  ItemRecord dirty(ItemRecord item) {
    // Changes only the state, so the size and content ID set earlier stay. It works for folders
    // too, which the cycle test uses.
    item.state = ItemState::dirty;
    catalog.update(item);
    return item;
  }

  // The directory must be declared before the catalog: members are destroyed in reverse order, so
  // the database is closed before its directory object goes away.
  testing_support::TempDir dir;
  Catalog catalog{dir.file("catalog.sqlite")};
};

// ---- search -------------------------------------------------------------------------------

TEST_F(CatalogFindTest, SearchNeedsEveryWordAndRanksWholeQueryPrefixThenLengthThenRecency) {
  // The names separate the ranking rules. "tax 2024 summary" is the oldest and has 16 characters
  // against 15 for "My tax 2024.doc", yet leads because it starts with the query. "New" and "Old"
  // tie at 16 characters, so the later time decides. "Tax return 2024.pdf" is the newest of the
  // matches but the longest at 19, so it comes last. "Tax return.pdf" lacks the second word and
  // drops out.
  auto taxes = folder(Catalog::rootID, "Taxes");
  shape(file(taxes.id, "Tax return 2024.pdf"), kT0 + 5 * kSecond);
  shape(file(taxes.id, "Tax return.pdf"), kT0 + 9 * kSecond);
  shape(file(taxes.id, "tax 2024 summary"), kT0);
  shape(file(taxes.id, "My tax 2024.doc"), kT0 + 1 * kSecond);
  shape(file(taxes.id, "Old tax 2024.txt"), kT0 + 2 * kSecond);
  shape(file(taxes.id, "New tax 2024.txt"), kT0 + 3 * kSecond);

  // The stray blanks and the tab must collapse to "tax 2024" before the prefix is compared;
  // otherwise no name would start with the query and the shorter "My tax 2024.doc" would lead.
  auto hits = catalog.search("  Tax \t 2024  ", 10, std::nullopt);
  EXPECT_THAT(paths(hits), ElementsAre("Taxes/tax 2024 summary", "Taxes/My tax 2024.doc",
                                       "Taxes/New tax 2024.txt", "Taxes/Old tax 2024.txt",
                                       "Taxes/Tax return 2024.pdf"));
  EXPECT_EQ(hits.front().item.name, "tax 2024 summary");
  // The limit has to cut after ranking: these are the first two of the full order, not the two
  // newest matches.
  EXPECT_THAT(paths(catalog.search("tax 2024", 2, std::nullopt)),
              ElementsAre("Taxes/tax 2024 summary", "Taxes/My tax 2024.doc"));
}

// A query without words must not count as a condition that each name meets, or the one stored file
// would come back.
TEST_F(CatalogFindTest, SearchOfBlanksOnlyFindsNothing) {
  shape(file(Catalog::rootID, "a b"), kT0);
  EXPECT_THAT(catalog.search(" \t  ", 10, std::nullopt), IsEmpty());
  EXPECT_THAT(catalog.search("", 10, std::nullopt), IsEmpty());
}

TEST_F(CatalogFindTest, SearchAndFindLeaveOutHiddenLocalOnlyAndTheSkippedTopFolder) {
  // Each excluded file fails for one reason: it lies in the skipped top folder, lies below a dot
  // folder, has a dot name itself, or is local-only. The second "Recently Deleted", inside "Work",
  // shows that the skip applies by name at the top level only, so "plan kept.txt" stays.
  auto trash = folder(Catalog::rootID, "Recently Deleted");
  auto batch = folder(trash.id, "2026-04-01 10.00.00");
  shape(file(batch.id, "plan old.txt"), kT0);
  auto hidden = folder(Catalog::rootID, ".cache");
  shape(file(hidden.id, "plan cached.txt"), kT0);
  shape(file(Catalog::rootID, ".plan hidden"), kT0);
  shape(file(Catalog::rootID, "plan local.txt", ItemState::localOnly), kT0);
  auto work = folder(Catalog::rootID, "Work");
  auto deeper = folder(work.id, "Recently Deleted");
  shape(file(deeper.id, "plan kept.txt"), kT0 + kSecond);
  shape(file(work.id, "plan.txt"), kT0);

  const std::optional<std::string> skip = "Recently Deleted";
  EXPECT_THAT(paths(catalog.search("plan", 10, skip)),
              UnorderedElementsAre("Work/plan.txt", "Work/Recently Deleted/plan kept.txt"));
  Catalog::Filter words;
  words.words = {"plan"};
  EXPECT_THAT(paths(catalog.find(words, 10, skip)),
              UnorderedElementsAre("Work/plan.txt", "Work/Recently Deleted/plan kept.txt"));
  // The trash folder itself is dropped too, and without the skip its contents come back.
  Catalog::Filter folders;
  folders.foldersOnly = true;
  EXPECT_THAT(paths(catalog.find(folders, 10, skip)),
              UnorderedElementsAre("Work", "Work/Recently Deleted"));
  // The file sits two levels below the skipped folder, so this also shows that its earlier absence
  // came from the skip and not from the depth.
  EXPECT_THAT(paths(catalog.search("old", 10, std::nullopt)),
              ElementsAre("Recently Deleted/2026-04-01 10.00.00/plan old.txt"));
}

// Each query has a decoy that an unescaped LIKE pattern would also match: "100%" would take in
// "100 percent.txt", and "a_b" would take in "axb.txt". The backslash is tested as well because a
// pattern's escape character must itself be escaped to match literally.
TEST_F(CatalogFindTest, LikeWildcardsInWordsMatchOnlyThemselves) {
  shape(file(Catalog::rootID, "100% done.txt"), kT0);
  shape(file(Catalog::rootID, "100 percent.txt"), kT0);
  shape(file(Catalog::rootID, "a_b.txt"), kT0);
  shape(file(Catalog::rootID, "axb.txt"), kT0);
  shape(file(Catalog::rootID, "back\\slash.txt"), kT0);
  EXPECT_THAT(paths(catalog.search("100%", 10, std::nullopt)), ElementsAre("100% done.txt"));
  EXPECT_THAT(paths(catalog.search("a_b", 10, std::nullopt)), ElementsAre("a_b.txt"));
  EXPECT_THAT(paths(catalog.search("k\\s", 10, std::nullopt)), ElementsAre("back\\slash.txt"));
  Catalog::Filter filter;
  filter.words = {"a_b"};
  EXPECT_THAT(paths(catalog.find(filter, 10, std::nullopt)), ElementsAre("a_b.txt"));
}

TEST_F(CatalogFindTest, WordsMatchRegardlessOfCaseAndNormalization) {
  shape(file(Catalog::rootID, "R\u00E9sum\u00E9 2024.pdf"), kT0);             // precomposed
  // The query differs from the stored name in two ways at once: capital letters, and each accent
  // as a separate combining character after its E. Both sides have to be folded to one form before
  // comparing, while the hit still shows the name as it was stored.
  EXPECT_THAT(paths(catalog.search("RE\u0301SUME\u0301", 10, std::nullopt)),  // combining
              ElementsAre("R\u00E9sum\u00E9 2024.pdf"));
}

TEST_F(CatalogFindTest, WordsWithNulOrInvalidUtf8FindNothingAndNeverWiden) {
  shape(file(Catalog::rootID, "abc"), kT0);
  shape(file(Catalog::rootID, "abcdef"), kT0);
  // The explicit length keeps the NUL inside the string. If the word were cut there, "abc" would
  // remain and match both files, a wider result than was asked for.
  EXPECT_THAT(catalog.search(std::string("abc\0def", 7), 10, std::nullopt), IsEmpty());
  // The byte 0xff cannot occur in valid UTF-8. Dropping it instead of refusing the word would
  // again leave "abc" and match both files.
  EXPECT_THAT(catalog.search("abc\xff", 10, std::nullopt), IsEmpty());
  Catalog::Filter filter;
  filter.extensions = {std::string("p\0df", 4)};
  EXPECT_THAT(catalog.find(filter, 10, std::nullopt), IsEmpty());
}

// SQLite reads a negative LIMIT as no limit, so a negative number passed through would return
// everything instead of failing. The error code is checked for search; for find and tree only the
// exception type is.
TEST_F(CatalogFindTest, NegativeLimitsAreRefused) {
  Catalog::Filter filter;
  filter.foldersOnly = true;
  auto invalid = [](const DriveError& error) { return error.code() == EINVAL; };
  try {
    catalog.search("x", -1, std::nullopt);
    ADD_FAILURE();
  } catch (const DriveError& error) {
    EXPECT_TRUE(invalid(error));
  }
  EXPECT_THROW(catalog.find(filter, -1, std::nullopt), DriveError);
  EXPECT_THROW(catalog.tree(Catalog::rootID, -1), DriveError);
  // A limit whose triple would overflow reads every row.
  shape(file(Catalog::rootID, "x"), kT0);
  EXPECT_EQ(catalog.search("x", std::numeric_limits<std::int64_t>::max(), std::nullopt).size(), 1u);
}

TEST_F(CatalogFindTest, HitPathsArePathsFromTheRootAlsoWhereAChainIsBroken) {
  auto a = folder(Catalog::rootID, "A");
  auto b = folder(a.id, "B");
  auto c = folder(b.id, "C");
  auto d = folder(a.id, "D");
  auto lost = folder(Catalog::rootID, "Lost");
  auto under = folder(lost.id, "Under");
  int n = 0;
  // The parents are visited out of tree order, and C comes twice, so hits that share a folder or
  // part of a chain are mixed with others. Paths must come out right whichever hit reaches a
  // shared folder first.
  for (ItemID parent : {a.id, b.id, c.id, d.id, c.id, lost.id, under.id}) {
    shape(file(parent, "note " + std::to_string(++n)), kT0);
  }
  {
    // Orphans: the folder "Lost" loses its row, leaving a chain that ends nowhere.
    SQLiteDB raw(dir.file("catalog.sqlite"));
    raw.run("DELETE FROM items WHERE id = ?", {static_cast<std::int64_t>(lost.id)});
  }
  auto hits = catalog.search("note", 100, std::nullopt);
  ASSERT_EQ(hits.size(), 7u);
  // The path call serves as the reference, so a hit must agree with it for the orphans too,
  // whatever form the cut path takes.
  for (const auto& hit : hits) EXPECT_EQ(hit.path, catalog.path(hit.item.id)) << hit.item.name;
  Catalog::Filter filter;
  filter.words = {"note"};
  // A lower bound of zero excludes no file but still counts as a shape, so this find combines
  // words with a shape, unlike the plain search above.
  filter.minBytes = 0;
  auto found = catalog.find(filter, 100, std::nullopt);
  ASSERT_EQ(found.size(), 7u);
  for (const auto& hit : found) EXPECT_EQ(hit.path, catalog.path(hit.item.id)) << hit.item.name;
}

// ---- find ---------------------------------------------------------------------------------

TEST_F(CatalogFindTest, FilterShapeIsEveryConditionButWords) {
  // A bound counts as soon as it is set, even at zero or at the epoch, so a test of the value
  // instead of its presence would fail here. Each entry sets one condition on a fresh filter, so
  // none can hide behind another.
  Catalog::Filter filter;
  EXPECT_FALSE(filter.hasShape());
  filter.words = {"x"};
  EXPECT_FALSE(filter.hasShape());
  std::vector<std::function<void(Catalog::Filter&)>> shapes{
      [](auto& f) { f.extensions = {"pdf"}; }, [](auto& f) { f.foldersOnly = true; },
      [](auto& f) { f.after = at(0); },        [](auto& f) { f.before = at(0); },
      [](auto& f) { f.minBytes = 0; },         [](auto& f) { f.maxBytes = 0; }};
  for (const auto& give : shapes) {
    Catalog::Filter shaped;
    give(shaped);
    EXPECT_TRUE(shaped.hasShape());
  }
}

TEST_F(CatalogFindTest, FindWithoutConditionsFindsNothingAndFoldersComeNewestFirst) {
  auto older = folder(Catalog::rootID, "Older");
  auto newer = folder(Catalog::rootID, "Newer");
  shape(file(Catalog::rootID, "file.txt"), kT0 + 5 * kSecond);
  shape(older, kT0);
  shape(newer, kT0 + kSecond);
  EXPECT_THAT(catalog.find(Catalog::Filter{}, 10, std::nullopt), IsEmpty());
  Catalog::Filter blank;
  // Empty words are contained in any name, so they have to be dropped before the filter is judged;
  // here nothing is left and nothing is found.
  blank.words = {"", ""};
  EXPECT_THAT(catalog.find(blank, 10, std::nullopt), IsEmpty());
  Catalog::Filter folders;
  folders.foldersOnly = true;
  folders.extensions = {"txt"};  // not used with foldersOnly
  EXPECT_THAT(paths(catalog.find(folders, 10, std::nullopt)), ElementsAre("Newer", "Older"));
}

// Only the last ending counts, so "c.pdf.txt" is not a pdf. The folder "d.pdf" is the newest row
// and would come first if folders were matched.
TEST_F(CatalogFindTest, ExtensionsMatchFileEndingsInAnyCaseAndNeverFolders) {
  shape(file(Catalog::rootID, "a.PDF"), kT0 + 3 * kSecond);
  shape(file(Catalog::rootID, "b.md"), kT0 + 2 * kSecond);
  shape(file(Catalog::rootID, "c.pdf.txt"), kT0 + 1 * kSecond);
  shape(folder(Catalog::rootID, "d.pdf"), kT0 + 4 * kSecond);
  Catalog::Filter filter;
  filter.extensions = {"PDF", "md"};
  EXPECT_THAT(paths(catalog.find(filter, 10, std::nullopt)), ElementsAre("a.PDF", "b.md"));
  // Extensions are given without their dot. One with a dot finds nothing, not even "a.PDF".
  filter.extensions = {".pdf"};
  EXPECT_THAT(catalog.find(filter, 10, std::nullopt), IsEmpty());
}

// The lower bound is inclusive and the upper one exclusive, and one of the two times meeting a
// bound is enough. "both at t" therefore passes after but not before, while "both before" misses
// after by one nanosecond. "modified after" still passes before, because its birth time is 100
// seconds earlier than t.
TEST_F(CatalogFindTest, TimeBoundsTestModificationOrBirthTime) {
  const std::int64_t t = kT0;
  shape(file(Catalog::rootID, "modified after"), t + kSecond, 0, t - 100 * kSecond);
  shape(file(Catalog::rootID, "born after"), t - 100 * kSecond, 0, t);
  shape(file(Catalog::rootID, "both before"), t - 1, 0, t - 2);
  shape(file(Catalog::rootID, "both at t"), t, 0, t);
  shape(file(Catalog::rootID, "both later"), t + 50 * kSecond, 0, t + 60 * kSecond);

  Catalog::Filter after;
  after.after = at(t);
  EXPECT_THAT(paths(catalog.find(after, 10, std::nullopt)),
              UnorderedElementsAre("modified after", "born after", "both at t", "both later"));
  Catalog::Filter before;
  before.before = at(t);
  EXPECT_THAT(paths(catalog.find(before, 10, std::nullopt)),
              UnorderedElementsAre("modified after", "born after", "both before"));
  Catalog::Filter window;
  window.after = at(t);
  // The upper bound lies ten seconds past t, which removes "both later": its times are 50 and 60
  // seconds past t.
  window.before = at(t + 10 * kSecond);
  EXPECT_THAT(paths(catalog.find(window, 10, std::nullopt)),
              UnorderedElementsAre("modified after", "born after", "both at t"));
}

// Setting an upper bound turns the result into files only, however large the bound is, while a
// lower bound of zero still lets the folder through. A lower bound of 1000 drops "Box" because its
// size is 0.
TEST_F(CatalogFindTest, SizeBoundsKeepFoldersOnlyWithoutAnUpperBound) {
  auto box = shape(folder(Catalog::rootID, "Box"), kT0);
  shape(file(Catalog::rootID, "small"), kT0 + 1, 10);
  shape(file(Catalog::rootID, "big"), kT0 + 2, 5'000);
  (void)box;
  Catalog::Filter any;
  any.minBytes = 0;
  EXPECT_THAT(paths(catalog.find(any, 10, std::nullopt)), ElementsAre("big", "small", "Box"));
  Catalog::Filter upTo;
  upTo.maxBytes = 100;
  EXPECT_THAT(paths(catalog.find(upTo, 10, std::nullopt)), ElementsAre("small"));
  Catalog::Filter huge;
  // This value does not fit SQLite's signed 64-bit integers. Bound unchanged it would turn into -1
  // and match no file, so the bound has to be treated as the largest size that can be stored.
  huge.maxBytes = std::numeric_limits<std::uint64_t>::max();
  EXPECT_THAT(paths(catalog.find(huge, 10, std::nullopt)), ElementsAre("big", "small"));
  Catalog::Filter atLeast;
  atLeast.minBytes = 1'000;
  EXPECT_THAT(paths(catalog.find(atLeast, 10, std::nullopt)), ElementsAre("big"));
}

// Words are scored against the whole path, not just the name: "Reports/2024 q1.pdf" gets one word
// from its folder and one from its file name. That score of two puts it ahead of the newer "report
// draft.pdf", which has one. "invoice.pdf" scores zero and is dropped because others score.
TEST_F(CatalogFindTest, WordsWithAShapeKeepOnlyScoringPathsBestFirst) {
  auto reports = folder(Catalog::rootID, "Reports");
  shape(file(reports.id, "2024 q1.pdf"), kT0 + 1 * kSecond);            // both words
  shape(file(Catalog::rootID, "report draft.pdf"), kT0 + 3 * kSecond);  // one word
  shape(file(Catalog::rootID, "invoice.pdf"), kT0 + 4 * kSecond);       // none
  shape(file(Catalog::rootID, "2024 report.txt"), kT0 + 5 * kSecond);   // not a pdf
  shape(reports, kT0);

  Catalog::Filter filter;
  filter.words = {"Report", "2024"};
  filter.extensions = {"pdf"};
  EXPECT_THAT(paths(catalog.find(filter, 10, std::nullopt)),
              ElementsAre("Reports/2024 q1.pdf", "report draft.pdf"));
  // The best path is the oldest row, beyond the rows the query reads whole: read again.
  auto best = catalog.find(filter, 1, std::nullopt);
  EXPECT_THAT(paths(best), ElementsAre("Reports/2024 q1.pdf"));
  // Comparing the whole record with a fresh read shows that the hit carries complete fields, not
  // just the ID and path needed for ranking.
  EXPECT_EQ(best.at(0).item, *catalog.item(best.at(0).item.id));
  // No path holds either word: every pdf, newest first.
  filter.words = {"tax"};
  EXPECT_THAT(paths(catalog.find(filter, 10, std::nullopt)),
              ElementsAre("invoice.pdf", "report draft.pdf", "Reports/2024 q1.pdf"));
}

// One matching word is enough here, unlike in search. "photos.zip" scores two through its folder's
// name and wins although "rome.txt" is nine seconds newer. The folder itself is also a hit with
// one word, and falls behind "rome.txt" by time. "paris.txt" holds neither word.
TEST_F(CatalogFindTest, WordsAloneMatchAnyWordAndRankByWordsInThePath) {
  auto trip = folder(Catalog::rootID, "Rome trip");
  shape(file(trip.id, "photos.zip"), kT0);                      // rome + photos
  shape(file(Catalog::rootID, "rome.txt"), kT0 + 9 * kSecond);  // rome only
  shape(file(Catalog::rootID, "paris.txt"), kT0 + 8 * kSecond);
  shape(trip, kT0 - kSecond);

  Catalog::Filter filter;
  filter.words = {"ROME", "photos"};
  EXPECT_THAT(paths(catalog.find(filter, 10, std::nullopt)),
              ElementsAre("Rome trip/photos.zip", "rome.txt", "Rome trip"));
}

// ---- listings -----------------------------------------------------------------------------

TEST_F(CatalogFindTest, TreeListsFilesBelowWithRelativePathsInPathOrder) {
  // The rows are created out of path order, "b.txt" before "a.txt", so the listing has to sort
  // them, and a limit of 2 must take the first two of the sorted list. Hidden names, whatever lies
  // below a hidden folder, and local-only files are left out; a dirty file is kept.
  auto top = folder(Catalog::rootID, "Top");
  auto sub = folder(top.id, "sub");
  auto hidden = folder(top.id, ".hidden");
  auto empty = folder(top.id, "empty");
  shape(file(top.id, "b.txt"), kT0);
  shape(file(top.id, "a.txt"), kT0);
  shape(file(sub.id, "c.txt"), kT0);
  shape(file(hidden.id, "d.txt"), kT0);
  shape(file(top.id, ".e"), kT0);
  auto local = file(top.id, "local.txt", ItemState::localOnly);
  auto dirtyFile = dirty(shape(file(top.id, "z.txt"), kT0));

  EXPECT_THAT(paths(catalog.tree(top.id, 100)),
              ElementsAre("a.txt", "b.txt", "sub/c.txt", "z.txt"));
  EXPECT_THAT(paths(catalog.tree(top.id, 2)), ElementsAre("a.txt", "b.txt"));
  EXPECT_THAT(catalog.tree(top.id, 0), IsEmpty());
  EXPECT_THAT(catalog.tree(empty.id, 10), IsEmpty());
  // When the starting item is a file, it is listed itself, with its own name as the relative path.
  // A local-only file is left out even then.
  auto single = catalog.tree(dirtyFile.id, 10);
  ASSERT_EQ(single.size(), 1u);
  EXPECT_EQ(single[0].path, "z.txt");
  EXPECT_EQ(single[0].item, *catalog.item(dirtyFile.id));
  EXPECT_THAT(catalog.tree(local.id, 10), IsEmpty());
}

// Unlike tree, this listing keeps hidden names. It leaves out the dirty file and the clean one
// that has no content ID. The skipped file sits one folder further down, in "below", so the skip
// must cover the whole subtree and not only direct children.
TEST_F(CatalogFindTest, FilesUnderGivesCleanStoredFilesAndSkipsASubtree) {
  auto top = folder(Catalog::rootID, "Top");
  auto keep = folder(top.id, "keep");
  auto skip = folder(top.id, "skip");
  auto below = folder(skip.id, "below");
  shape(file(top.id, "a"), kT0);
  shape(file(keep.id, ".hidden"), kT0);
  shape(file(below.id, "skipped"), kT0);
  dirty(shape(file(top.id, "dirty"), kT0));
  file(top.id, "never stored");
  auto lone = shape(file(Catalog::rootID, "lone"), kT0);

  EXPECT_THAT(names(catalog.filesUnder(top.id, skip.id)), UnorderedElementsAre("a", ".hidden"));
  EXPECT_THAT(names(catalog.filesUnder(top.id, std::nullopt)),
              UnorderedElementsAre("a", ".hidden", "skipped"));
  EXPECT_THAT(names(catalog.filesUnder(lone.id, std::nullopt)), ElementsAre("lone"));
}

TEST_F(CatalogFindTest, TreeBytesAndUnsavedCountSeeCleanAndDirtyFiles) {
  auto top = folder(Catalog::rootID, "Top");
  auto sub = folder(top.id, "sub");
  shape(file(top.id, "clean"), kT0, 10);
  auto changed = dirty(shape(file(sub.id, "dirty"), kT0, 5));
  auto local = shape(file(sub.id, "local", ItemState::localOnly), kT0, 1000);
  (void)local;

  // The first number counts clean files only, the second clean and dirty together: 10, then 10 +
  // 5. The local-only file's 1000 bytes appear in neither, and it is not counted as unsaved.
  EXPECT_EQ(catalog.treeBytes(top.id), (Catalog::TreeBytes{10, 15}));
  EXPECT_EQ(catalog.unsavedCount(top.id), 1);
  // The unsaved count covers only what lies below the starting item, so a dirty file asked about
  // itself gives 0, whereas its bytes are counted in the next check.
  EXPECT_EQ(catalog.unsavedCount(changed.id), 0);
  EXPECT_EQ(catalog.treeBytes(changed.id), (Catalog::TreeBytes{0, 5}));
  // An ID without a row gives zeros instead of an error.
  EXPECT_EQ(catalog.treeBytes(999), (Catalog::TreeBytes{0, 0}));
}

// A catalog damaged by hand (or by a faulty merge) may hold a parent cycle; the listings must
// still end. The catalog's own rename refuses to make one, so the rows are changed directly.
TEST_F(CatalogFindTest, ListingsEndOnAParentCycle) {
  auto a = folder(Catalog::rootID, "A");
  auto b = folder(a.id, "B");
  auto c = folder(b.id, "C");
  shape(file(b.id, "f"), kT0, 7);
  dirty(shape(file(c.id, "g"), kT0, 3));
  auto loop = folder(Catalog::rootID, "Loop");
  dirty(loop);
  {
    // After these two updates A lies in C, so the chain runs A, B, C and back to A, and "Loop" is
    // its own parent. The block closes the second connection before the listings start.
    SQLiteDB raw(dir.file("catalog.sqlite"));
    raw.run("UPDATE items SET parent = ? WHERE id = ?",
            {static_cast<std::int64_t>(c.id), static_cast<std::int64_t>(a.id)});
    raw.run("UPDATE items SET parent = id WHERE id = ?", {static_cast<std::int64_t>(loop.id)});
  }
  // The results are ignored because returning at all is what is tested: a walk that does not
  // notice a repeated item would run forever from any of these four.
  for (ItemID top : {a.id, b.id, c.id, loop.id}) {
    SCOPED_TRACE(top);
    catalog.tree(top, 1000);
    catalog.filesUnder(top, std::nullopt);
    catalog.treeBytes(top);
    catalog.unsavedCount(top);
  }
  EXPECT_EQ(catalog.unsavedCount(a.id), 1);  // g; A itself is not counted
  // "Loop" is dirty and, being its own parent, is found again below itself; the starting item must
  // still not be counted.
  EXPECT_EQ(catalog.unsavedCount(loop.id), 0);
  // From B, the clean "f" gives 7 and the dirty "g" in C adds 3. Walking round the cycle and
  // counting a file twice would give larger sums.
  EXPECT_EQ(catalog.treeBytes(b.id), (Catalog::TreeBytes{7, 10}));
  // Paths are relative to A although A has no route to the root. "B/C/g" sorts before "B/f"
  // because capital letters come first in byte order.
  EXPECT_THAT(paths(catalog.tree(a.id, 100)), ElementsAre("B/C/g", "B/f"));
  // Starting at C, the walk reaches "f" only by going through A to B. The file "g" lies directly
  // in C but is dirty, so it is left out.
  EXPECT_THAT(names(catalog.filesUnder(c.id, std::nullopt)), ElementsAre("f"));
  // Items of the cycle are cut off from the root; their paths stop after a bounded walk.
  Catalog::Filter filter;
  filter.words = {"g"};
  EXPECT_EQ(catalog.find(filter, 10, std::nullopt).size(), 1u);
}

}  // namespace
}  // namespace drive
