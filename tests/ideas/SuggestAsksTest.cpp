// The asks the suggestion centre makes: what each tells the model, byte for byte, what comes
// back after cleaning, the answers given without the model, and readings that are not whole.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/stat.h>

#include <ctime>
#include <filesystem>
#include <fstream>

#include "Brevanto/ideas/SuggestAsks.h"
#include "Brevanto/search/PictureReader.h"
#include "support/ScriptedModel.h"
#include "support/TempDir.h"

namespace brevanto::search {
namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;
using testing_support::ScriptedModel;

// Makes missing parent folders first, so a test can name a nested path directly. A second write to
// the same path replaces the content.
void write(const std::string& path, const std::string& bytes = "x") {
  std::filesystem::create_directories(std::filesystem::path(path).parent_path());
  std::ofstream(path, std::ios::binary) << bytes;
}

// Noon of the day, local time, as the file's modification time.
void touch(const std::string& path, int year, int month, int day) {
  // std::tm counts years from 1900 and months from 0, so 7 March 2026 becomes 126, 2 and 7.
  std::tm local{};
  local.tm_year = year - 1900;
  local.tm_mon = month - 1;
  local.tm_mday = day;
  local.tm_hour = 12;
  // A negative value makes mktime work out whether daylight saving applies on that date; 0 would
  // shift the hour in summer.
  local.tm_isdst = -1;
  const timespec when{std::mktime(&local), 0};
  const timespec times[2] = {when, when};
  // An ASSERT in a helper returns from the helper only; the calling test would go on with the
  // wrong date.
  ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), times, 0), 0);
}

// GoogleTest makes a new fixture object for each test, so files, scripted answers and recorded
// asks never carry over from one test to the next.
class SuggestAsksTest : public ::testing::Test {
 protected:
  testing_support::TempDir dir;
  ScriptedModel model;
  SuggestReaders readers;
  std::string at(const std::string& name) { return dir.file(name); }
};

TEST_F(SuggestAsksTest, FileNamesTellTheFileFactsAndCleanWhatComesBack) {
  // The blank line in the text comes back as a single space in the prompt below, which keeps what
  // the file says on one line.
  write(at("Papers/Scan 3.txt"), "Invoice from Northlight Studio\n\nfor March 2026. Due: 420 EUR.");
  touch(at("Papers/Scan 3.txt"), 2026, 3, 7);
  // Only two of these four reach the prompt's list of other files: the camera name and the hidden
  // file are left out. Lease.txt is also there to collide with a suggested name.
  for (auto name : {"Budget 2026.xlsx", "IMG_0001.jpg", "Lease.txt", ".hidden"})
    write(at(std::string("Papers/") + name));
  // The second name differs from the present one only in case and the missing extension, and still
  // counts as the same. The third becomes Lease.txt, which is taken, hence "Lease 2.txt".
  model.script(R"({"names": ["Northlight Studio invoice, March 2026.txt", "SCAN 3", "Lease"]})");

  const auto names = suggestFileNames(at("Papers/Scan 3.txt"), true, model, readers);

  // The extension the model wrote is not doubled, the present name again is dropped, and a
  // name taken beside the file gets a number.
  EXPECT_THAT(names, ElementsAre("Northlight Studio invoice, March 2026.txt", "Lease 2.txt"));
  const auto asks = model.recorded();
  // Must be an ASSERT: with no recorded ask, asks[0] would read past the end.
  ASSERT_EQ(asks.size(), 1u);
  EXPECT_EQ(asks[0].instructions, kFileNameInstructions);
  EXPECT_EQ(asks[0].prompt,
            "Present name: Scan 3.txt\n"
            "Kind: TXT\n"
            "Last changed: 7 March 2026\n"
            "In the folder: Papers\n"
            "Other files there: Budget 2026.xlsx; Lease.txt\n"
            "It begins: Invoice from Northlight Studio for March 2026. Due: 420 EUR.");
  EXPECT_EQ(asks[0].schema, "NameReading");
  EXPECT_EQ(asks[0].temperature, 0.2);
}

TEST_F(SuggestAsksTest, FolderNamesTellWhatIsInTheFolder) {
  // Written with the tram before the hotel, yet the prompt lists the hotel first, so the order
  // told is sorted. The hidden file is not told, and the subfolder comes after the files.
  for (auto name : {"Lisbon tram.jpg", "Lisbon hotel.pdf", ".DS_Store"})
    write(at(std::string("Trips/New Folder 2/") + name));
  std::filesystem::create_directories(at("Trips/New Folder 2/Day 1"));
  // A sibling of the folder being named, so the model's first suggestion is taken and gets a
  // number.
  std::filesystem::create_directories(at("Trips/Lisbon trip"));
  // The third name loses its quotation marks and then repeats "Lisbon" apart from case, so two
  // names remain of three.
  model.script(R"({"names": ["Lisbon trip", "Lisbon", "\"lisbon\""]})");

  const auto names = suggestFolderNames(at("Trips/New Folder 2"), model);

  EXPECT_THAT(names, ElementsAre("Lisbon trip 2", "Lisbon"));
  const auto asks = model.recorded();
  ASSERT_EQ(asks.size(), 1u);
  EXPECT_EQ(asks[0].instructions, kFolderNameInstructions);
  EXPECT_EQ(asks[0].prompt,
            "The folder is now called: New Folder 2\n"
            "It is inside: Trips\n"
            "What is in it:\n"
            "Lisbon hotel.pdf\n"
            "Lisbon tram.jpg\n"
            "Day 1 (folder)");
  EXPECT_EQ(asks[0].schema, "NameReading");
  EXPECT_EQ(asks[0].temperature, 0.2);
}

TEST_F(SuggestAsksTest, TidyTellsTheSharedWordsAndPlacesTheFiles) {
  // Written out of order on purpose: 10 comes before 1 here, and plain text sorting would put 10
  // ahead of 2.
  for (auto name : {"Invoice 2.pdf", "Invoice 10.pdf", "Invoice 1.pdf", "Receipt Quillsoft.pdf",
                    "Receipt Northlight.pdf", "Lisbon tram.jpg", "Lisbon hotel.pdf", "notes.txt",
                    "todo.txt"})
    write(at(std::string("Loose/") + name));
  std::filesystem::create_directories(at("Loose/receipts"));
  // The model answers with folder names only; which file goes where is worked out from the file
  // names. "Receipts" matches the existing folder despite its capital and takes the spelling on
  // disk.
  model.script(R"({"names": ["Invoices", "Receipts", "Misc", "INVOICES"]})");

  const drive::TidyPlan plan = suggestTidy(at("Loose"), model);

  const auto asks = model.recorded();
  ASSERT_EQ(asks.size(), 1u);
  EXPECT_EQ(asks[0].instructions, kTidyInstructions);
  // Numbers sort as numbers, as the file manager shows them.
  EXPECT_EQ(asks[0].prompt,
            "Words several names share: Invoice (3), Lisbon (2), Receipt (2)\n"
            "Folders already there, which you may reuse: receipts\n"
            "The loose files:\n"
            "- Invoice 1.pdf\n- Invoice 2.pdf\n- Invoice 10.pdf\n- Lisbon hotel.pdf\n"
            "- Lisbon tram.jpg\n- notes.txt\n- Receipt Northlight.pdf\n- Receipt Quillsoft.pdf\n"
            "- todo.txt");
  EXPECT_EQ(asks[0].schema, "FolderIdeasReading");
  EXPECT_EQ(asks[0].temperature, 0);
  // "Misc" says nothing and the second "Invoices" repeats the first; the existing folder keeps
  // its spelling. "Lisbon" (2 names) is not strong enough to become a folder by itself.
  using Group = drive::TidyPlan::Group;
  // ElementsAre checks order as well: groups follow the model's answer, and files within a group
  // follow the number-aware sort. The singular "Invoice" in a file name is enough to match the
  // folder "Invoices".
  EXPECT_THAT(plan.groups,
              ElementsAre(Group{"Invoices", {"Invoice 1.pdf", "Invoice 2.pdf", "Invoice 10.pdf"}},
                          Group{"receipts", {"Receipt Northlight.pdf", "Receipt Quillsoft.pdf"}}));
  EXPECT_THAT(plan.left, ElementsAre("Lisbon hotel.pdf", "Lisbon tram.jpg", "notes.txt", "todo.txt"));
}

// Each of these finds nothing to ask about: it answers empty without asking the model, or even
// whether it can be used, so a computer without the model gives the same answer.
TEST_F(SuggestAsksTest, EarlyEmptyAnswersNeverReachTheModel) {
  // With the model unusable, a call that got as far as needing it would throw SuggestUnavailable
  // instead of returning empty.
  model.play(ModelAvailability::deviceNotEligible);
  write(at("doc/Scan 1.txt"), "A letter about the lease of flat 3.");
  write(at("doc/Scan 2.zip"), "PK");
  write(at("one/Untitled.txt"));
  // These seven share a word, so it is their number that stops the ask. The eight files below
  // share none, so there it is the missing shared word.
  for (int i = 1; i <= 7; ++i) write(at("seven/Invoice " + std::to_string(i) + ".pdf"));
  for (auto name : {"alpha.txt", "bravo.txt", "charlie.txt", "delta.txt", "echo.txt",
                    "foxtrot.txt", "golf.txt", "hotel.txt"})
    write(at(std::string("unshared/") + name));

  // The first file has text but reading is switched off; the second has reading on but a kind that
  // yields nothing to tell; the folder holds a single entry.
  EXPECT_THAT(suggestFileNames(at("doc/Scan 1.txt"), false, model, readers), IsEmpty());
  EXPECT_THAT(suggestFileNames(at("doc/Scan 2.zip"), true, model, readers), IsEmpty());
  EXPECT_THAT(suggestFolderNames(at("one"), model), IsEmpty());
  const drive::TidyPlan seven = suggestTidy(at("seven"), model);
  EXPECT_TRUE(seven.isEmpty());
  // An empty plan still accounts for the files: each one is listed as left where it is.
  EXPECT_EQ(seven.left.size(), 7u);
  const drive::TidyPlan unshared = suggestTidy(at("unshared"), model);
  EXPECT_TRUE(unshared.isEmpty());
  EXPECT_EQ(unshared.left.size(), 8u);

  EXPECT_EQ(model.availabilityCalls, 0);
  EXPECT_THAT(model.recorded(), IsEmpty());
}

TEST_F(SuggestAsksTest, AModelThatCannotBeUsedIsRefusedWithItsSentence) {
  // Two files are needed: a folder with one entry answers empty before the model is checked, and
  // no refusal would come.
  write(at("two/a.txt"));
  write(at("two/b.txt"));
  model.play(ModelAvailability::modelNotReady);
  try {
    suggestFolderNames(at("two"), model);
    FAIL() << "no refusal";
  } catch (const SuggestUnavailable& refused) {
    EXPECT_EQ(refused.why(),
              "The on-device model is still getting ready on this computer. Try again in a while.");
  }
  EXPECT_THAT(model.recorded(), IsEmpty());
}

TEST_F(SuggestAsksTest, AReadingThatIsNotWholeThrows) {
  write(at("two/a.txt"));
  write(at("two/b.txt"));
  // In turn: no member, a misspelt member, a string in place of the list, one number among the
  // names, a bare list, and no JSON at all. One wrong element spoils the whole reading; "Trip" is
  // not rescued from it.
  for (const char* answer : {R"({})", R"({"name": ["Trip"]})", R"({"names": "Trip"})",
                             R"({"names": ["Trip", 3]})", R"(["Trip"])", "not json"}) {
    model.script(answer);
    EXPECT_THROW(suggestFolderNames(at("two"), model), std::runtime_error) << answer;
  }
}

// Ignores the path and returns whatever the test last put in picture, so the file on disk needs no
// real image data.
class FixedPictures : public PictureReader {
 public:
  std::optional<Picture> read(const std::string&) override { return picture; }
  std::optional<Picture> picture;
};

TEST_F(SuggestAsksTest, APictureIsToldByItsLabelsAndWords) {
  FixedPictures pictures;
  // A plain pointer to a local. The fixture's readers outlive it, so nothing may read pictures
  // through them once the test body ends.
  readers.pictures = &pictures;
  write(at("IMG_1.PNG"));
  const std::string line(300, 'w');
  struct Case {
    std::vector<PictureReader::Found> labels, lines;
    std::size_t limit;
    // Empty when neither labels nor words are worth telling.
    std::optional<std::string> told;
  };
  // The scores sit on the limits: a label counts from 0.35 and a line of text from 0.4, so 0.34
  // and 0.39 drop out. Underscores in labels become spaces. Length is judged on the joined text:
  // "7 chars" alone is too short, while "Due 12" and "May" are each shorter but pass together as
  // ten characters.
  const Case cases[] = {
      {{{"sea_shore", 0.9}, {"tram", 0.35}, {"dog", 0.34}}, {}, 1200,
       "The picture shows: sea shore, tram."},
      {{{"dog", 0.2}}, {{"7 chars", 0.9}, {"Invoice", 0.39}}, 1200, std::nullopt},
      {{}, {{"Due 12", 0.5}, {"May", 0.4}}, 1200, "Words in the picture: Due 12 May"},
      {{{"receipt", 0.8}}, {{line, 0.9}}, 160,
       "The picture shows: receipt. Words in the picture: " + line.substr(0, 80)},
  };
  for (const auto& c : cases) {
    pictures.picture = PictureReader::Picture{std::nullopt, c.labels, c.lines, std::nullopt};
    EXPECT_EQ(readPicture(at("IMG_1.PNG"), c.limit, readers), c.told);
  }
  // The recognised text keeps 80 characters at a limit of 160 and limit - 200 above.
  pictures.picture = PictureReader::Picture{std::nullopt, {}, {{line, 0.9}}, std::nullopt};
  // 160 - 200 is below zero and would wrap to a huge number in std::size_t, so the floor of 80 has
  // to hold before the subtraction can matter.
  EXPECT_EQ(readPicture(at("IMG_1.PNG"), 160, readers), "Words in the picture: " + line.substr(0, 80));
  // 250 - 200 gives 50, still under the floor, so 80 stays; 400 - 200 gives 200. The two rules
  // meet at a limit of 280.
  EXPECT_EQ(readPicture(at("IMG_1.PNG"), 250, readers), "Words in the picture: " + line.substr(0, 80));
  EXPECT_EQ(readPicture(at("IMG_1.PNG"), 400, readers), "Words in the picture: " + line.substr(0, 200));
}

TEST_F(SuggestAsksTest, NamesAreShortenedByWhatAPersonSeesAsCharacters) {
  EXPECT_EQ(shortened(std::string(60, 'a'), 60), std::string(60, 'a'));
  // The ellipsis counts towards the limit: 59 letters and the mark make 60.
  EXPECT_EQ(shortened(std::string(61, 'a'), 60), std::string(59, 'a') + "\u2026");
  // "é" written as e and a combining accent is one character.
  std::string accents;
  for (int i = 0; i < 5; ++i) accents += "e\u0301";
  EXPECT_EQ(shortened(accents, 5), accents);
  // Five accented letters are ten code points but count as five. At a limit of 4, three stay whole
  // beside the ellipsis, and no accent is cut from its letter.
  EXPECT_EQ(shortened(accents, 4), "e\u0301e\u0301e\u0301\u2026");
}

TEST_F(SuggestAsksTest, ASummaryTellsTheDocumentAndKeepsShortFacts) {
  const std::string said(3100, 'a');
  write(at("Scan 3.txt"), said);
  struct Case {
    const char* answer;
    std::optional<Summary> expected;
  };
  // One character either side of the limit for a fact: 41 is dropped whole rather than shortened,
  // 40 is kept.
  const std::string fortyOne(41, 'f');
  const std::string forty(40, 'f');
  // Blank facts go before the count of three is taken, so "x" still fits and "y" does not. An
  // empty facts list is fine, but a summary of only whitespace voids the reading, facts included.
  const std::vector<Case> cases = {
      {R"({"summary": "  An invoice.\n", "facts": [" Due 1 May ", "", "420 EUR", "x", "y"]})",
       Summary{"An invoice.", {"Due 1 May", "420 EUR", "x"}}},
      {R"({"summary": "A lease.", "facts": []})", Summary{"A lease.", {}}},
      {R"({"summary": " \n\t ", "facts": ["Due 1 May"]})", std::nullopt},
  };
  // The answers are queued up front and used in order, so the calls below must run in the same
  // order as the cases.
  for (const auto& c : cases) model.script(c.answer);
  model.script(R"({"summary": "Long facts.", "facts": [")" + fortyOne + R"(", ")" + forty + R"("]})");
  for (const auto& c : cases) EXPECT_EQ(sumUp(at("Scan 3.txt"), model, readers), c.expected) << c.answer;
  EXPECT_EQ(sumUp(at("Scan 3.txt"), model, readers), (Summary{"Long facts.", {forty}}));

  const auto asks = model.recorded();
  // Three cases and the long-facts answer. The blank summary counts too, since it is only judged
  // after the model has replied.
  ASSERT_EQ(asks.size(), 4u);
  // Only the first 3,000 characters are told.
  EXPECT_EQ(asks[0].prompt, "File name: Scan 3.txt\nKind: TXT\nIt says: " + said.substr(0, 3000));
  EXPECT_EQ(asks[0].instructions, kSummaryInstructions);
  EXPECT_EQ(asks[0].schema, "SummaryReading");
  EXPECT_EQ(asks[0].temperature, 0.1);

  // Nothing readable: nothing, and the model is neither asked nor checked.
  write(at("empty.txt"), "");
  // Compared with a stored count because the earlier summaries have already checked the model.
  const int checks = model.availabilityCalls;
  EXPECT_EQ(sumUp(at("empty.txt"), model, readers), std::nullopt);
  EXPECT_EQ(model.availabilityCalls, checks);
  // A reading without its facts is no reading.
  model.script(R"({"summary": "An invoice."})");
  EXPECT_THROW(sumUp(at("Scan 3.txt"), model, readers), std::runtime_error);
}

TEST_F(SuggestAsksTest, APlaceIsOneOfTheFirstThirtyFoldersAsPassedIn) {
  write(at("Invoice 2026-014.txt"), "Invoice from Northlight Studio");
  std::vector<std::string> folders;
  for (int n = 1; n <= 45; ++n) folders.push_back("Folder " + std::to_string(n));
  // Index 2 is folder number 3 in the prompt, which counts from 1.
  folders[2] = "Clients / " + std::string(80, 'n');
  struct Case {
    const char* answer;
    std::optional<std::string> expected;
  };
  // Only numbers 1 to 30 are valid. Folder 31 exists in the list of 45 but was never told to the
  // model, so choosing it gives nothing rather than a folder.
  const std::vector<Case> cases = {
      {R"({"folder": 3})", folders[2]},  // whole, though its line was shortened
      {R"({"folder": 30})", "Folder 30"},
      {R"({"folder": 31})", std::nullopt},
      {R"({"folder": 0})", std::nullopt},
      {R"({"folder": -2})", std::nullopt},
  };
  for (const auto& c : cases) {
    model.script(c.answer);
    EXPECT_EQ(choosePlace(at("Invoice 2026-014.txt"), folders, true, model, readers), c.expected)
        << c.answer;
  }
  const auto asks = model.recorded();
  ASSERT_EQ(asks.size(), cases.size());
  const std::string& prompt = asks[0].prompt;
  EXPECT_EQ(prompt.substr(0, prompt.find("\n3. ")),
            "The file: Invoice 2026-014.txt (TXT)\n"
            "It begins: Invoice from Northlight Studio\n"
            "The folders:\n"
            "1. Folder 1\n"
            "2. Folder 2");
  // "Clients / " is 10 characters; with 59 letters and the ellipsis the line comes to 70. The
  // shortening touches the prompt alone, as the first case returns the full path.
  EXPECT_NE(prompt.find("\n3. Clients / " + std::string(59, 'n') + "\u2026\n"), std::string::npos);
  EXPECT_NE(prompt.find("\n30. Folder 30"), std::string::npos);
  EXPECT_EQ(prompt.find("31. "), std::string::npos);
  EXPECT_EQ(asks[0].instructions, kPlaceInstructions);
  EXPECT_EQ(asks[0].schema, "PlaceReading");
  EXPECT_EQ(asks[0].temperature, 0);

  // Without reading, no "It begins: " line whatever the file holds.
  model.script(R"({"folder": 1})");
  choosePlace(at("Invoice 2026-014.txt"), {"A", "B"}, false, model, readers);
  EXPECT_EQ(model.recorded().back().prompt, "The file: Invoice 2026-014.txt (TXT)\nThe folders:\n1. A\n2. B");

  // One folder comes back unasked, even while the model cannot be used; none gives nothing.
  model.play(ModelAvailability::deviceNotEligible);
  const auto before = model.recorded().size();
  EXPECT_EQ(choosePlace(at("Invoice 2026-014.txt"), {"Only"}, true, model, readers), "Only");
  EXPECT_EQ(choosePlace(at("Invoice 2026-014.txt"), {}, true, model, readers), std::nullopt);
  // Two folders are a real choice, so here the unusable model matters and the call throws.
  EXPECT_THROW(choosePlace(at("Invoice 2026-014.txt"), {"A", "B"}, true, model, readers),
               SuggestUnavailable);
  EXPECT_EQ(model.recorded().size(), before);
}

}  // namespace
}  // namespace brevanto::search
