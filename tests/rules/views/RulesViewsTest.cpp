// The rules' views without a display: a rule's texts, the Rules section's rules, the new-rule
// sheet with no model that can read a sentence, and the offer to make rules after a tidy.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>

#include "Brevanto/platform/LanguageModel.h"
#include "Brevanto/rules/RuleAsk.h"
#include "Brevanto/rules/RuleText.h"
#include "Brevanto/rules/RulesViews.h"
#include "DriveCore/account/AccountRefusal.h"
#include "support/ScriptedModel.h"

namespace brevanto::search {
namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;

// Leaves from, moved, automatic and on at their defaults; the tests below read them as anywhere,
// nothing moved, asks first, and switched on.
Rule sampleRule() {
  Rule rule;
  rule.id = "R1";
  rule.what = "screenshots";
  rule.olderThanDays = 30;
  rule.to = "Archive/Screenshots";
  return rule;
}

TEST(RuleTextTest, AgesSummariesAndDetails) {
  // The largest unit that divides the days evenly is used: years of 365, then months of 30, then
  // weeks of 7, then days. 420 is both 14 months and 60 weeks and reads as months; 35 is no
  // multiple of 30 and reads as 5 weeks.
  const std::vector<std::pair<std::int64_t, std::string>> ages = {
      {365, "a year"}, {730, "2 years"}, {30, "a month"}, {60, "2 months"}, {420, "14 months"},
      {1, "a day"},    {3, "3 days"},    {7, "a week"},   {14, "2 weeks"},  {35, "5 weeks"}};
  for (const auto& [days, text] : ages) EXPECT_EQ(ageText(days), text) << days;

  Rule rule = sampleRule();
  // The description gets a capital letter here, and the slash of the path gets a space on either
  // side for display.
  EXPECT_EQ(ruleSummary(rule), "Screenshots older than a month go to Archive / Screenshots");
  EXPECT_EQ(ruleSummaryLead(rule), "Screenshots older than a month go to ");
  EXPECT_EQ(ruleDetail(rule), "Anywhere in the drive \u00b7 nothing moved yet");
  rule.from = "From This Computer";
  rule.moved = 31;
  EXPECT_EQ(ruleDetail(rule), "Files in From This Computer \u00b7 moved 31 so far");
  // The changes build on each other to show which text wins: moving on its own replaces the count
  // of 31, and a rule that is off shows only "Paused", whatever else it holds.
  rule.automatic = true;
  EXPECT_EQ(ruleDetail(rule), "Files in From This Computer \u00b7 moves on its own");
  rule.on = false;
  EXPECT_EQ(ruleDetail(rule), "Paused");
}

TEST(RuleTextTest, ARuleForATidiedGroup) {
  const auto invoices = ruleForGroup("Invoices", "Downloads", 5);
  ASSERT_TRUE(invoices);
  EXPECT_EQ(invoices->sentence, "Invoices in Downloads");
  EXPECT_EQ(invoices->what, "invoices");
  // The word drops its plural s so that it fits both "invoice" and "invoices" in file names, while
  // the description keeps the plural.
  EXPECT_THAT(invoices->words, ElementsAre("invoice"));
  EXPECT_EQ(invoices->from, "Downloads");
  EXPECT_EQ(invoices->to, "Downloads/Invoices");
  EXPECT_FALSE(invoices->automatic);
  // The length of a UUID written with its hyphens; the value itself differs from run to run.
  EXPECT_EQ(invoices->id.size(), 36u);
  // "Q3" offers no word to look for in names, so there is no rule at all.
  EXPECT_FALSE(ruleForGroup("Q3", "Downloads", 5));
  // "and" is dropped, "fonts" loses its s, and the shorter "maps" keeps it.
  EXPECT_THAT(ruleForGroup("Maps and Fonts", "Work", 5)->words, ElementsAre("maps", "font"));
}

TEST(RuleReadingTest, PickFolderFindsOrBuildsADriveFolder) {
  // Two folders are called Archive, at different depths, and "finance/2026" differs in case from
  // "Finance", so the cases show which one is picked.
  const std::vector<std::string> folders = {"Old Stuff/Archive", "Finance", "Deep/Old/Archive",
                                            "Design", "finance/2026"};
  // Both ">" and "/" separate folders, with or without spaces around them. Parts that match an
  // existing folder take its spelling, and new parts get a capital letter. The parts "." and ".."
  // are thrown away, so "../desktop" stays inside the drive as "Desktop", and a text made of
  // nothing else gives an empty path.
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"archive", "Old Stuff/Archive"},  // the shallowest of that name
      {"FINANCE", "Finance"},
      {"design > fonts", "Design/Fonts"},  // an existing folder keeps its letters
      {"finance / 2026", "finance/2026"},
      {"projects > lisbon", "Projects/Lisbon"},
      {"../desktop", "Desktop"},
      {" / . / ", ""},
  };
  for (const auto& [text, expected] : cases) EXPECT_EQ(pickFolder(text, folders), expected) << text;
  EXPECT_EQ(pickFolder("archive", {}), "Archive");
}

TEST(RuleReadingTest, EveryPartIsCheckedAgainstTheSentence) {
  const std::vector<std::string> folders = {"Finance", "Desktop"};
  // Holds parts that must not come through as they are. "bill" is not in the sentence, "in" is
  // dropped although "Invoices" begins with it, and the second "invoice" repeats the first.
  RuleReading reading;
  reading.what = "invoices and receipts";
  reading.nameWords = {"Invoice", "receipts", "bill", "in", "invoice"};
  // Spaces, the leading dot and capitals are taken off and "markdown" is dropped. Unlike the
  // words, a repeated extension stays, which is why "pdf" is expected twice.
  reading.extensions = {" .PNG ", "jpg", "markdown", "pdf", "pdf"};
  // Zero stands for no age limit and becomes an empty value in the rule.
  reading.olderThanDays = 0;
  reading.from = "Desktop";
  reading.to = "finance";
  const Rule rule = ruleFromReading("Invoices and receipts go to finance", reading, folders, 5);
  EXPECT_EQ(rule.to, "Finance");
  EXPECT_EQ(rule.from, std::nullopt);  // the sentence never says "from desktop"
  EXPECT_THAT(rule.words, ElementsAre("invoice", "receipt"));
  EXPECT_THAT(rule.kinds, ElementsAre("png", "jpg", "pdf", "pdf"));
  EXPECT_EQ(rule.what, "invoices and receipts");
  EXPECT_EQ(rule.olderThanDays, std::nullopt);
  EXPECT_EQ(rule.sentence, "Invoices and receipts go to finance");
  EXPECT_EQ(rule.id.size(), 36u);
  EXPECT_TRUE(rule.on);
  EXPECT_FALSE(rule.automatic);
  EXPECT_EQ(rule.created, 5);

  // A description the sentence does not bear is made from the sentence.
  struct Case {
    const char* sentence;
    const char* from;
    const char* what;
  };
  const std::vector<Case> cases = {
      {"Move screenshots older than a month to archive", "", "screenshots"},
      {"put scans from desktop into archive", "desktop", "scans"},
      {"scans older than a week from desktop go to archive", "", "scans"},
      {"scans goes to archive", "", "scans"},
  };
  for (const auto& c : cases) {
    RuleReading r;
    // "paperwork" stands in none of the sentences, so each description has to be cut out of the
    // sentence: after a leading verb such as "move" or "put", and before the age, the "from" or
    // the "go to".
    r.what = "paperwork";
    r.nameWords = {"scan", "screenshot"};
    r.from = c.from;
    r.to = "Archive";
    r.olderThanDays = 30;
    const Rule made = ruleFromReading(c.sentence, r, folders, 0);
    EXPECT_EQ(made.what, c.what) << c.sentence;
    // The age is taken as the reading gives it, also for the sentences that mention none.
    EXPECT_EQ(made.olderThanDays, 30);
    // Only one row passes a from. The third sentence says "from desktop" as well, but its reading
    // leaves from empty.
    if (std::string(c.from) == "desktop") {
      EXPECT_EQ(made.from, "Desktop");
    }
  }

  // No target, then no files: the two refusals, in that order.
  RuleReading none;
  // "zz" is not in either sentence, so this reading has no files; it has no target yet either, and
  // the missing target is refused first.
  none.nameWords = {"zz"};
  try {
    ruleFromReading("whatever", none, folders, 0);
    // Reached only if nothing was thrown, which would otherwise pass unnoticed.
    ADD_FAILURE() << "no refusal";
  } catch (const drive::AccountRefusal& refusal) {
    EXPECT_EQ(refusal.message(), "Say which folder the files go to, like \u201c\u2026 go to Archive\u201d.");
  }
  // With a target set, the same reading gets as far as the second refusal.
  none.to = "Archive";
  try {
    ruleFromReading("whatever goes to archive", none, folders, 0);
    ADD_FAILURE() << "no refusal";
  } catch (const drive::AccountRefusal& refusal) {
    EXPECT_EQ(refusal.message(),
              "Say which files the rule is for, like \u201cinvoices\u201d or \u201cscreenshots\u201d.");
  }
}

TEST(RuleReadingTest, TheSentenceReachesTheModelAsTypedAndAWrongReadingFails) {
  testing_support::ScriptedModel model;
  model.script(R"({"what": "fonts", "nameWords": ["font"], "extensions": [], "olderThanDays": 0,)"
               R"( "from": "", "to": "design > fonts"})");
  // Counts how often the list of folders is asked for, which shows at what point in the reading
  // that happens.
  int asked = 0;
  const Rule rule = readRuleWith(model, "  fonts go to design > fonts ", [&asked] {
    ++asked;
    return std::vector<std::string>{"Design"};
  });
  EXPECT_EQ(rule.to, "Design/Fonts");
  EXPECT_EQ(asked, 1);
  ASSERT_EQ(model.recorded().size(), 1u);
  // The spaces at both ends are still there: the sentence is not trimmed on its way to the model.
  EXPECT_EQ(model.recorded()[0].prompt, "  fonts go to design > fonts ");
  EXPECT_EQ(model.recorded()[0].instructions, kRuleInstructions);
  EXPECT_EQ(model.recorded()[0].schema, "RuleReading");
  EXPECT_EQ(model.recorded()[0].temperature, 0);
  // The age is the text "0" instead of a number, so the answer does not decode. That is found
  // before the folders are asked for, as the count at the end shows.
  model.script(R"({"what": "fonts", "nameWords": ["font"], "extensions": [], "olderThanDays": "0",)"
               R"( "from": "", "to": "Fonts"})");
  EXPECT_THROW(readRuleWith(model, "fonts go to fonts", [&asked] {
    ++asked;
    return std::vector<std::string>{};
  }), std::runtime_error);
  // No model: refused before the folders are read.
  NoModel none;
  EXPECT_THROW(readRuleWith(none, "fonts go to fonts", [&asked] {
    ++asked;
    return std::vector<std::string>{};
  }), SuggestUnavailable);
  // Still one, from the first call only; neither the failed decoding nor the missing model got as
  // far as the folders.
  EXPECT_EQ(asked, 1);
}

TEST(RulesSectionTest, DescribeFieldAndWaitingLines) {
  using namespace rules_section;
  // The button and the Return key follow different rules: three letters are too few for the
  // button, but Return opens with any text that is not blank.
  EXPECT_FALSE(addEnabled("tax"));
  EXPECT_TRUE(returnOpens("tax"));
  // A no-break space counts as blank, like the tab and the ordinary spaces.
  EXPECT_FALSE(returnOpens(" \t\u00a0 "));
  EXPECT_TRUE(addEnabled("  fonts!  "));
  EXPECT_EQ(trimmed("\u2003 invoices go to finance \t"), "invoices go to finance");
  // Up to 40 moves are listed, and the line appears only from the 41st on.
  EXPECT_EQ(moreLine(40), "");
  EXPECT_EQ(moreLine(41), "And 1 more.");
  const std::vector<Rule> rules = {sampleRule()};
  EXPECT_EQ(wouldGoTo({"R1", "Desktop/a.png"}, rules), "Would go to Archive / Screenshots");
  // A move whose rule is no longer in the list gets the lead-in with no folder after it.
  EXPECT_EQ(wouldGoTo({"R9", "Desktop/a.png"}, rules), "Would go to ");
  // The title names what choosing it would do, not the present state: a rule that moves on its own
  // offers to ask.
  EXPECT_EQ(autoMenuTitle(true), "Ask Before Moving");
  EXPECT_EQ(autoMenuTitle(false), "Move Without Asking");
}

class NewRuleSheetTest : public ::testing::Test {
 protected:
  // The callbacks hold this fixture and the model by reference, so the sheet must go before both;
  // in the tests it is a local declared after the model.
  std::unique_ptr<NewRuleSheet> make(const std::string& sentence, LanguageModel& model,
                                     bool commandRun = false) {
    NewRuleSheet::Services services;
    services.read = [&model, this](const std::string& text) {
      // Counted before the model is asked, so a reading that throws is counted too.
      ++reads;
      return readRuleWith(model, text);
    };
    services.preview = [this](const Rule&, std::size_t limit) {
      std::vector<std::string> out;
      // Invents as many paths as matches says, but never more than the limit the sheet passes.
      for (std::size_t i = 0; i < matches && i < limit; ++i)
        out.push_back("Desktop/Screenshot " + std::to_string(i + 1) + ".png");
      return out;
    };
    services.save = [this](const Rule& rule) { saved.push_back(rule); };
    services.done = [this] { ++done; };
    services.commandRun = commandRun;
    return std::make_unique<NewRuleSheet>(services, sentence);
  }
  int reads = 0;
  int done = 0;
  std::size_t matches = 0;
  std::vector<Rule> saved;
};

TEST_F(NewRuleSheetTest, WithoutAModelTheSheetSaysSoAndSavesNothing) {
  NoModel none;
  auto sheet = make("screenshots older than a month go to archive", none);
  sheet->appeared();
  EXPECT_EQ(sheet->problem(), "This computer cannot run the on-device model.");
  EXPECT_FALSE(sheet->rule());
  EXPECT_FALSE(sheet->thinking());
  // With no reading there is nothing to save, and the sheet stays open: done is reported only by
  // the cancel that follows.
  sheet->saveRule();
  EXPECT_THAT(saved, IsEmpty());
  EXPECT_EQ(done, 0);
  sheet->cancel();
  EXPECT_EQ(done, 1);

  // Too short to read, and a render never reads on its own.
  auto shortSheet = make("  fonts  ", none);
  // The trimmed "fonts" has five letters and is not read, though "fonts!" with six is enough for
  // the section's button.
  shortSheet->appeared();
  auto render = make("invoices go to finance", none, true);
  render->appeared();
  // Three sheets have appeared, and only the first one asked for a reading.
  EXPECT_EQ(reads, 1);
}

TEST_F(NewRuleSheetTest, ASampleReadingCountsShowsAndSavesItsFiles) {
  NoModel none;
  // The last argument makes this a render, and the reading comes from preset() instead of the
  // model.
  auto sheet = make("screenshots older than a month go to archive", none, true);
  Rule rule = sampleRule();
  struct Case {
    std::size_t count;
    std::string line;
    std::string button;
  };
  // None, one and several files each have their own wording, and with no files there is no button.
  // At 500 the line adds "or more", while the button keeps the plain number.
  for (const Case& c : std::vector<Case>{
           {0, "Right now no files match.", ""},
           {1, "Right now 1 file matches. Nothing moves until you save it.", "See the File"},
           {2, "Right now 2 files match. Nothing moves until you save it.", "See the 2 Files"},
           {500, "Right now 500 or more files match. Nothing moves until you save it.",
            "See the 500 Files"}}) {
    std::vector<std::string> paths;
    for (std::size_t i = 0; i < c.count; ++i) paths.push_back("A/f" + std::to_string(i));
    // Each call replaces the reading and the files of the pass before, so one sheet serves all the
    // rows.
    sheet->preset(rule, paths);
    EXPECT_EQ(sheet->countLine(), c.line);
    EXPECT_EQ(sheet->showFilesTitle(), c.button);
  }
  std::string restated;
  // The sentence comes in pieces, each with a mark for highlighting; only the joined text is
  // checked.
  for (const auto& [text, highlighted] : sheet->restatement()) restated += text;
  EXPECT_EQ(restated, "When screenshots are older than a month in any folder, move them to "
                      "Archive / Screenshots.");

  // One more than the eight paths the sheet shows, the smallest number for which moreFiles() must
  // be true.
  std::vector<std::string> nine;
  for (int i = 1; i <= 9; ++i) nine.push_back("Desktop/Shots/" + std::to_string(i) + ".png");
  sheet->preset(rule, nine);
  sheet->showFiles();
  EXPECT_EQ(sheet->shownPaths().size(), 8u);
  EXPECT_EQ(sheet->shownPaths()[0], "Desktop / Shots / 1.png");
  EXPECT_TRUE(sheet->moreFiles());
  // Once the files are showing, the button has done its work and its title is empty.
  EXPECT_EQ(sheet->showFilesTitle(), "");

  // Set on the sheet after the preset; the saved rule must carry it, although the sample rule asks
  // first.
  sheet->setAutomatic(true);
  sheet->saveRule();
  ASSERT_EQ(saved.size(), 1u);
  EXPECT_TRUE(saved[0].automatic);
  EXPECT_EQ(done, 1);

  // Editing the sentence drops the reading.
  sheet->setSentence("screenshots older than a month go to archives");
  // One added letter is enough to drop the reading: the rule no longer belongs to the sentence, so
  // its files and the open list go with it.
  EXPECT_FALSE(sheet->rule());
  EXPECT_THAT(sheet->matching(), IsEmpty());
  EXPECT_FALSE(sheet->showing());
}

TEST(TidyRulesOfferTest, MakesARulePerGroupThatHasAWord) {
  std::vector<Rule> added;
  TidyRulesOffer offer("From This Computer", {"Fonts", "Q3", "Invoices"},
                       [&](const Rule& rule) { added.push_back(rule); });
  EXPECT_EQ(offer.title(), "Do this every time?");
  // The button counts the groups offered. "Q3" has no word to make a rule from, so three groups
  // give two rules, and the order of the groups is kept.
  EXPECT_EQ(offer.buttonTitle(), "Make 3 Rules");
  offer.make();
  ASSERT_EQ(added.size(), 2u);
  EXPECT_EQ(added[0].to, "From This Computer/Fonts");
  EXPECT_EQ(added[1].to, "From This Computer/Invoices");
  EXPECT_TRUE(offer.made());
  EXPECT_EQ(offer.title(), "Done. New files there will wait in Rules for you.");
  // The callback may be null here because make() is not called.
  EXPECT_EQ(TidyRulesOffer("A", {"Fonts"}, nullptr).buttonTitle(), "Make 1 Rule");
}

TEST(RulesCenterSampleTest, FourRulesThreeWaitingAndNothingWritten) {
  // Noted before the centre exists, so the check at the end looks in the directory where the test
  // began.
  const auto before = std::filesystem::current_path();
  auto center = RulesCenter::sample();
  ASSERT_EQ(center->rules().size(), 4u);
  EXPECT_EQ(center->waitingMoves(center->rules()[0].id).size(), 3u);
  center->approveAll(center->rules()[0].id);
  // Approving the first rule's moves empties the whole list, so all three that waited were its
  // own.
  EXPECT_THAT(center->waiting(), IsEmpty());
  center->add(sampleRule());
  EXPECT_EQ(center->rules().size(), 5u);
  EXPECT_FALSE(std::filesystem::exists(before / "rules.json"));
  // The sample centre finds no files to match, even for a rule that has just been added.
  EXPECT_THAT(center->preview(sampleRule(), 10), IsEmpty());
}

}  // namespace
}  // namespace brevanto::search
