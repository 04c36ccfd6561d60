// The folder offered for files dropped into the drive: files already there vote for their
// folders by name and by text, and only a clear winner with two supporters is named.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>

#include "Brevanto/ideas/FolderSuggestion.h"
#include "Brevanto/search/ContentIndex.h"
#include "DriveCore/platform/Preferences.h"
#include "support/TempDir.h"
#include "tests/search/SearchFixtures.h"

namespace brevanto::search {
namespace {

// Third argument of file() in these tests. The multiples differ within a test, so no two of its
// files tie on it.
constexpr std::int64_t kSecond = 1'000'000'000;

// The temporary folder has three parts: state for the catalog, mount for the drive itself, and
// desk for files that are still outside it.
class FolderSuggestionTest : public ::testing::Test {
 protected:
  FolderSuggestionTest() : preferences(dir.file("preferences.json")) {
    std::filesystem::create_directories(dir.file("state"));
    std::filesystem::create_directories(dir.file("mount"));
    std::filesystem::create_directories(dir.file("desk"));
  }

  // The mirror is made on first use and not in the constructor, so that a test can ask for a
  // folder while there is still no catalog on disk.
  search_test::DriveMirror& drive() {
    if (!mirror)
      mirror = std::make_unique<search_test::DriveMirror>(dir.file("state/catalog.sqlite"),
                                                          dir.file("mount"));
    return *mirror;
  }
  // A file about to be dropped, outside the drive.
  std::string dropped(const std::string& name, const std::string& text = "x") {
    // The name may hold a folder of its own, as in "a/receipt lisbon.pdf", which lets a test drop
    // two files of the same name.
    search_test::writeFile(dir.file("desk/" + name), text);
    return dir.file("desk/" + name);
  }
  // With force the answer comes even when the switch is off, which is how most tests here ask. The
  // content index stays null until a test makes one, and then only names can vote.
  std::optional<std::string> suggest(const std::vector<std::string>& files, bool force = true) {
    FolderSuggestionSources sources;
    sources.preferences = &preferences;
    sources.content = content.get();
    return suggestFolder(files, dir.file("state"), dir.file("mount"), force, sources);
  }

  // The other members take paths from this folder, so it is declared first: it is built before
  // them and removed after them. The content index, declared last, goes before the mirror.
  testing_support::TempDir dir;
  drive::Preferences preferences;
  std::unique_ptr<search_test::DriveMirror> mirror;
  std::unique_ptr<ContentIndex> content;
};

TEST_F(FolderSuggestionTest, TheSwitchOffAnswersNothingWithoutOpeningTheCatalog) {
  const auto file = dropped("invoice march.pdf");
  EXPECT_EQ(suggest({file}, false), std::nullopt);
  EXPECT_FALSE(std::filesystem::exists(dir.file("state/catalog.sqlite")));
  // Asked before the drive has a catalog: it reads, and never makes one.
  EXPECT_EQ(suggest({file}, true), std::nullopt);
  EXPECT_FALSE(std::filesystem::exists(dir.file("state/catalog.sqlite")));

  drive().file("Taxes/invoice january.pdf", "a", 2 * kSecond);
  drive().file("Taxes/invoice february.pdf", "b", 1 * kSecond);
  EXPECT_EQ(suggest({file}, false), std::nullopt);
  preferences.setBool("smartSuggestions", true);
  EXPECT_EQ(suggest({file}, false), "Taxes");
}

TEST_F(FolderSuggestionTest, AFolderNeedsTwoSupportersAndAScoreOfThree) {
  drive().file("Taxes/invoice january.pdf", "a", 3 * kSecond);
  drive().file("Taxes/invoice february.pdf", "b", 2 * kSecond);
  // Misc matches the word too, but with one file it has one supporter and cannot win against the
  // two in Taxes.
  drive().file("Misc/invoice scan.png", "c", 1 * kSecond);
  const auto invoice = dropped("invoice march.pdf");
  EXPECT_EQ(suggest({invoice}), "Taxes");

  // One item's votes, however many files cast them, are one supporter.
  drive().file("Solo/receipt lisbon.pdf", "r", 4 * kSecond);
  EXPECT_EQ(suggest({dropped("a/receipt lisbon.pdf"), dropped("b/receipt lisbon.pdf")}),
            std::nullopt);
  // Only the extension in common (a number is no word): 0.6 a row is too little.
  EXPECT_EQ(suggest({dropped("42.pdf")}), std::nullopt);
}

TEST_F(FolderSuggestionTest, RootBinAndDriveItemsNeverCount) {
  // All four names share "invoice" with the dropped file, so either place would have its two
  // supporters if the root or the bin counted.
  drive().file("invoice january.pdf", "a", 3 * kSecond);
  drive().file("invoice february.pdf", "b", 2 * kSecond);
  drive().file("Recently Deleted/Old/invoice april.pdf", "c", 5 * kSecond);
  drive().file("Recently Deleted/Old/invoice may.pdf", "d", 6 * kSecond);
  EXPECT_EQ(suggest({dropped("invoice march.pdf")}), std::nullopt);

  // A file already in the drive, and a folder, contribute nothing.
  drive().file("Taxes/invoice june.pdf", "e", 7 * kSecond);
  drive().file("Taxes/invoice july.pdf", "f", 8 * kSecond);
  EXPECT_EQ(suggest({dir.file("mount/Taxes/invoice june.pdf")}), std::nullopt);
  std::filesystem::create_directories(dir.file("desk/invoice folder.pdf"));
  EXPECT_EQ(suggest({dir.file("desk/invoice folder.pdf")}), std::nullopt);
  // An item that contributes nothing does not spoil the others: the real file beside the folder
  // still gets its answer.
  EXPECT_EQ(suggest({dir.file("desk/invoice folder.pdf"), dropped("invoice august.pdf")}),
            "Taxes");
}

TEST_F(FolderSuggestionTest, EqualScoresGoToThePathThatSortsFirst) {
  drive().file("Beta/alpha one.txt", "a", 4 * kSecond);
  drive().file("Beta/alpha two.txt", "b", 3 * kSecond);
  drive().file("Able/gamma one.txt", "c", 2 * kSecond);
  drive().file("Able/gamma two.txt", "d", 1 * kSecond);
  // The first file votes for Beta and the second for Able, two rows each. Beta's files carry the
  // higher times, yet Able wins, so the tie is settled by path alone.
  EXPECT_EQ(suggest({dropped("alpha 42.txt"), dropped("gamma -7.txt")}), "Able");
}

TEST_F(FolderSuggestionTest, ASeventhFileIsNotLookedAt) {
  drive().file("Taxes/invoice january.pdf", "a", 3 * kSecond);
  drive().file("Taxes/invoice february.pdf", "b", 2 * kSecond);
  std::vector<std::string> files;
  // Paths that do not exist still use up places. These six fill the limit and leave the real
  // invoice seventh; taking one away below moves it to sixth, where it counts.
  for (int i = 0; i < 6; ++i) files.push_back(dir.file("desk/missing " + std::to_string(i)));
  files.push_back(dropped("invoice march.pdf"));
  EXPECT_EQ(suggest(files), std::nullopt);
  files.erase(files.begin());
  EXPECT_EQ(suggest(files), "Taxes");
}

TEST_F(FolderSuggestionTest, TextLikeTheContentIndexFindsVotes) {
  preferences.setBool("searchInsideFiles", true);
  const std::string words = "compost tomato seedlings greenhouse watering mulch harvest";
  drive().file("Garden/spring.txt", "Spring: " + words, 2 * kSecond);
  drive().file("Garden/autumn.txt", "Autumn: " + words, 1 * kSecond);
  // A file on another subject, so that Garden has to win by its words and not because it is the
  // only folder read.
  drive().file("Work/report.txt", "quarterly revenue forecast budget", 3 * kSecond);
  ContentIndex::Services services;
  services.preferences = &preferences;
  services.mounted = [](const std::string&) { return true; };
  content = std::make_unique<ContentIndex>(services);
  // The index has a database of its own and learns from the catalog which files to read, so the
  // mirror's files are in place before runNow().
  content->configure({dir.file("inside.sqlite"), dir.file("state/catalog.sqlite"),
                      dir.file("mount"), std::nullopt});
  content->runNow();
  ASSERT_EQ(content->countRead(), 3);

  // No file in the drive has "notes" in its name. By name only the extension is shared, too little
  // for Garden, so the answer has to come from the text.
  const auto notes = dropped("notes.txt", "My " + words + " plan");
  EXPECT_EQ(suggest({notes}), "Garden");
  // Without the index the name alone decides: nothing.
  content.reset();
  EXPECT_EQ(suggest({notes}), std::nullopt);
}

}  // namespace
}  // namespace brevanto::search
