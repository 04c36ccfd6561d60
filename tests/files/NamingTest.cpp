/*
 * Pins down how file and folder names are read and how new ones are proposed. Naming::isVague and
 * Naming::significantWords judge what a name tells; Naming::clean turns a proposal into a usable
 * name, or into nothing when it is vague, unchanged or cannot be made free. The remaining tests
 * cover finding words that recur over many names and picking the one folder a file plainly belongs
 * to. All of it works on strings alone, with no folder on disk.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "DriveCore/files/Naming.h"

namespace drive {
namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;

TEST(NamingTest, VagueNamesSayNothingAboutTheirContent) {
  const std::vector<std::string> vague{
      "",
      " \t ",
      "(3)",
      "copy",
      "Copy 2",
      "Untitled 3",
      "Untitled Folder",
      "New Document (2)",
      "Document (2)",
      "scan copy",
      "IMG_4031",
      "DSC-0001 edited",
      "WhatsApp Image 2024-01-05",
      "Screenshot 2024-03-01 at 10.15.32",
      "Monday",
      "March 2024",
      "2024-03-01",
      "3f2504e0-4f89-11d3-9a0c-0305e82c3301",
      "0123456789abcdef01234567",  // 24 hexadecimal digits
      "a1b2c3d4e5f6g7h8i9j0k1l2",  // 24 letters and digits, both present
  };
  for (const auto& name : vague) EXPECT_TRUE(Naming::isVague(name, false)) << name;
  // The 24 letters here have the length of a generated id but no digit, so they still count as a
  // telling name.
  const std::vector<std::string> telling{
      "Holiday",  "Invoice Acme March", "Holiday in Rome", "abcdefghijklmnopqrstuvwx",
      "Tax 2024", "Copy of lease",
  };
  for (const auto& name : telling) EXPECT_FALSE(Naming::isVague(name, false)) << name;
  // A file is judged without its extension, a folder whole.
  EXPECT_TRUE(Naming::isVague("Draft.old", false));
  // Without its extension the file is just "Draft", which is vague; a folder keeps ".old" as part
  // of its name.
  EXPECT_FALSE(Naming::isVague("Draft.old", true));
}

TEST(NamingTest, SignificantWordsAreLongLettersWithoutPluralsOrStopWords) {
  // "Invoices" loses its plural but "Class" keeps its double s. The number, the short words and
  // general ones such as "files" and "docs" drop out, and the rest come back sorted.
  EXPECT_THAT(Naming::significantWords("Invoices of Class 2023 files, docs & the IT pdf"),
              ElementsAre("class", "invoice"));
  // Lower case and plurals work beyond ASCII too.
  EXPECT_THAT(Naming::significantWords("\u00C9T\u00C9 caf\u00E9s"),
              ElementsAre("caf\u00E9", "\u00E9t\u00E9"));
}

TEST(NamingTest, CleanMakesAProposalASafeNewName) {
  // The extension comes from the current name and replaces the one proposed: "Q3 Report.PDF" for
  // q3.pdf gives "Q3 Report.pdf". A proposal that differs from the current name only in case, or
  // only by a copy suffix, gives nothing.
  struct Case {
    std::string proposal;
    std::string current;
    bool folder;
    std::optional<std::string> expected;
  };
  const std::vector<Case> cases{
      {"Q3 Report.PDF", "q3.pdf", false, "Q3 Report.pdf"},
      {"Meeting: Notes", "a.txt", false, "Meeting - Notes.txt"},
      {"\u201CTax/Papers\\2024\u201D.", "", true, "Tax-Papers-2024"},
      {"Trip\nto  Rome\r\x07", "", true, "Trip to Rome"},
      {".hidden name", "", true, "hidden name"},
      {"  -_Notes_- ", "", true, "Notes"},
      {"REPORT", "Report.docx", false, std::nullopt},
      {"report", "Report copy 2.docx", false, std::nullopt},
      {"--", "", true, std::nullopt},
      {"a", "", true, std::nullopt},
      {"IMG_2231", "x.jpg", false, std::nullopt},
      {"Untitled Folder", "", true, std::nullopt},
      {"Bad \xFF name", "", true, std::nullopt},
      {"README", "old", false, "README"},
  };
  // No names are taken here, so each missing result comes from the proposal or the current name
  // itself.
  for (const auto& c : cases) {
    EXPECT_EQ(Naming::clean(c.proposal, c.current, c.folder, {}), c.expected) << c.proposal;
  }
}

TEST(NamingTest, CleanCutsLongProposalsAtASpaceWithinEightyCharacters) {
  std::string words;
  while (words.size() < 100) words += "holiday ";  // 8 characters a word
  // Thirteen words make 104 characters. The first 80 are ten words with their spaces, and trimming
  // the last space leaves 79.
  auto cut = Naming::clean(words, "", true, {});
  ASSERT_TRUE(cut);
  EXPECT_EQ(*cut, words.substr(0, 79));  // ten words, the last space gone
  std::string noSpace(100, 'x');
  // With no space in the first 80 characters the cut falls inside the word. The extension is added
  // after the cut and does not count towards the 80.
  EXPECT_EQ(Naming::clean(noSpace + " tail", "f.txt", false, {}), std::string(80, 'x') + ".txt");
  // Characters, not bytes: 100 accented letters keep 80 of them.
  std::string accented;
  // Each letter is an e followed by a combining accent: one visible character, two code points,
  // three bytes. Counting bytes or code points would keep fewer letters or split one from its
  // accent.
  for (int i = 0; i < 100; ++i) accented += "e\u0301";
  auto kept = Naming::clean(accented, "", true, {});
  ASSERT_TRUE(kept);
  EXPECT_EQ(kept->size(), 80 * std::string("e\u0301").size());
}

TEST(NamingTest, CleanNumbersATakenNameFromTwoToNinetyEight) {
  // Taken names are compared whole, extension included, and without regard to case, so both
  // "budget.xlsx" and "budget 2.xlsx" are gone.
  EXPECT_EQ(Naming::clean("budget", "old.xlsx", false, {"Budget.xlsx", "budget 2.XLSX"}),
            "budget 3.xlsx");
  std::set<std::string> taken{"Plans"};
  for (int n = 2; n <= 98; ++n) taken.insert("plans " + std::to_string(n));
  // The plain name and the numbers 2 to 98 are all taken, and the search gives up rather than
  // going on to 99.
  EXPECT_EQ(Naming::clean("Plans", "", true, taken), std::nullopt);
  taken.erase("plans 98");
  EXPECT_EQ(Naming::clean("Plans", "", true, taken), "Plans 98");
}

TEST(NamingTest, CleanOfAListDropsUnusableAndCaseRepeatsUpToMost) {
  const std::vector<std::string> proposals{"Untitled", "Rome", "ROME", "Paris", "Oslo"};
  // Dropped proposals do not use up the limit: "Untitled" and the repeated "ROME" are passed over
  // and "Paris" still gets in. A limit of zero or less means no limit.
  EXPECT_THAT(Naming::clean(proposals, "", true, {}, 2), ElementsAre("Rome", "Paris"));
  EXPECT_THAT(Naming::clean(proposals, "", true, {}, 0), ElementsAre("Rome", "Paris", "Oslo"));
  EXPECT_THAT(Naming::clean(proposals, "", true, {}, -1), ElementsAre("Rome", "Paris", "Oslo"));
}

// Singular, plural, case and outer spaces do not matter, and the answer is the fixed plural
// spelling. A lone "s" must not match as a plural of nothing.
TEST(NamingTest, KindFolders) {
  EXPECT_EQ(Naming::kindFolder("Screenshots"), "Screenshots");
  EXPECT_EQ(Naming::kindFolder(" photo"), "Photos");
  EXPECT_EQ(Naming::kindFolder("scans"), "Scans");
  EXPECT_EQ(Naming::kindFolder("Notes"), "Notes");
  EXPECT_EQ(Naming::kindFolder("pdf"), std::nullopt);
  EXPECT_EQ(Naming::kindFolder("s"), std::nullopt);
}

TEST(NamingTest, RecurringWordsCountNamesAndKeepTheFirstSpelling) {
  // "Trip" is in two of the names as well, yet only "Rome" is reported.
  EXPECT_THAT(Naming::recurring({"Trip Rome 1.jpg", "trip-rome-2.jpg", "Rome photos.png"}, 2),
              ElementsAre(Naming::Recurring{"Rome", 3}));
  // "Invoices" and "invoice" count as one word, shown as first written. Equal counts come in
  // alphabetical order, and "zebra" stays below the minimum of 2.
  EXPECT_THAT(Naming::recurring({"Invoices 2023.pdf", "invoice march.pdf", "Budget.xlsx",
                                 "budget q2.xlsx", "zebra.txt"},
                                2),
              ElementsAre(Naming::Recurring{"Budget", 2}, Naming::Recurring{"Invoices", 2}));
  // The display form is the plural as written when the name holds it.
  EXPECT_THAT(Naming::recurring({"kittens"}, 1), ElementsAre(Naming::Recurring{"kittens", 1}));
  // Single letters are not significant words, so even a minimum of 1 finds nothing.
  EXPECT_THAT(Naming::recurring({"a.txt", "b.txt"}, 1), IsEmpty());
}

TEST(NamingTest, ObviousPlaceIsTheOnlyMatchingCandidate) {
  // The singular in the file name matches the plural folder. With two matching folders, or no word
  // to go by, the result is empty rather than a guess.
  EXPECT_EQ(Naming::obvious("invoice-march.pdf", {"Invoices", "Receipts"}), "Invoices");
  EXPECT_EQ(Naming::obvious("invoice-march.pdf", {"Invoices", "Invoices 2023"}), std::nullopt);
  EXPECT_EQ(Naming::obvious("2024-03-01.pdf", {"Invoices"}), std::nullopt);
  EXPECT_EQ(Naming::obvious("holiday.jpg", {"Invoices"}), std::nullopt);
}

}  // namespace
}  // namespace drive
