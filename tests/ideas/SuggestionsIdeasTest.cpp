// What the Suggestions section shows of the centre's ideas, and the section on a computer
// without the model, where the centre looks at nothing.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "Brevanto/ideas/SuggestCenter.h"
#include "Brevanto/ideas/SuggestionsSection.h"
#include "Brevanto/platform/LanguageModel.h"
#include "DriveCore/platform/Preferences.h"
#include "support/TempDir.h"

namespace brevanto::search {
namespace {

using ::testing::ElementsAre;

// Each case proposes seven files for two folders and changes only what is left over. The headline
// counts the leftovers too, so the three cases read 9, 8 and 7 loose files, and the second line
// appears only when something stays.
TEST(SuggestionsIdeas, TidyLinesCountMovedAndLeftFiles) {
  struct Case {
    std::vector<std::string> left;
    std::optional<std::string> stays;
  };
  for (const Case& c : {Case{{"a", "b"}, "2 files stay where they are"},
                        Case{{"a"}, "1 file stays where it is"}, Case{{}, std::nullopt}}) {
    auto center = SuggestCenter::sample();
    // The sample centre's own tidy is dropped first, so the single tidy asserted below is the one
    // added on the next line.
    center->forget("/sample/From This Computer");
    center->addTidy("/d/Loose", {{{"Invoices", {"1", "2", "3", "4"}}, {"Lisbon", {"5", "6", "7"}}}, c.left});
    const auto ideas = SuggestionsIdeas::of(*center);
    ASSERT_EQ(ideas.tidies.size(), 1u);
    EXPECT_EQ(ideas.tidies[0].line, std::to_string(7 + c.left.size()) +
                                        " loose files could go into 2 folders");
    EXPECT_EQ(ideas.tidies[0].stays, c.stays);
    EXPECT_EQ(ideas.tidies[0].chips.size(), 2u);
    // Chips keep the order of the groups: the second is Lisbon with its three files, not the
    // larger Invoices.
    EXPECT_EQ(ideas.tidies[0].chips[1].count, 3u);
  }
}

TEST(SuggestionsIdeas, NameRowsAndTheHeaderAboveTidies) {
  auto center = SuggestCenter::sample();
  auto ideas = SuggestionsIdeas::of(*center);
  ASSERT_EQ(ideas.names.size(), 3u);
  EXPECT_EQ(ideas.names[0].current, "Scan 3.pdf");
  EXPECT_TRUE(ideas.names[0].otherNames);
  EXPECT_FALSE(ideas.names[2].otherNames);
  EXPECT_EQ(ideas.names[2].accessibility, "Rename New Folder 2 to Lisbon trip");
  for (const auto& row : ideas.names) EXPECT_THAT(row.menu, ElementsAre("Show in File Manager"));
  // The header of the tidies sits lower while name rows stand above it: 26 here, and 18 once the
  // names are forgotten below.
  EXPECT_EQ(ideas.tidyHeaderTop(), 26);
  // "Other Names" three times over three names comes back to the first.
  const std::string first = ideas.names[0].proposed;
  // The ideas are a snapshot taken with of(), so the centre has to be read again after nextName()
  // for the change to show.
  for (int i = 0; i < 3; ++i) center->nextName("/sample/Scan 3.pdf");
  EXPECT_EQ(SuggestionsIdeas::of(*center).names[0].proposed, first);
  // The loop runs over a copy because forget() takes entries out of the centre's list while the
  // loop is still going.
  for (const auto& idea : std::vector<SuggestCenter::NameIdea>(center->names()))
    center->forget(idea.path);
  EXPECT_EQ(SuggestionsIdeas::of(*center).tidyHeaderTop(), 18);
}

TEST(SuggestionsIdeas, TheEmptyBlockWhileLookingAndNot) {
  SuggestionsIdeas ideas;
  EXPECT_EQ(ideas.emptyTitle(), "No ideas right now");
  ideas.looking = true;
  EXPECT_EQ(ideas.emptyTitle(), "Looking through your drive\u2026");
  EXPECT_EQ(ideas.emptyText(false), "By names only. It takes a little while, and you can leave this page.");
  EXPECT_EQ(ideas.emptyText(true),
            "By names only, and the beginning of documents whose names say nothing. It takes a "
            "little while, and you can leave this page.");
  // Looking alone is not enough for stillLooking(): while there are no ideas, the empty block
  // already says it. One name row is enough to turn it on.
  EXPECT_FALSE(ideas.stillLooking());
  ideas.names.push_back({});
  EXPECT_TRUE(ideas.stillLooking());
}

TEST(SuggestionsIdeas, WithoutTheModelTheSectionSaysSoAndNothingIsLookedAt) {
  testing_support::TempDir home;
  drive::Preferences preferences(home.file("preferences.json"));
  // Both switches are on and the drive counts as mounted, so the missing model is the one thing
  // left that can hold the centre back.
  preferences.setBool("aiNames", true);
  preferences.setBool("aiTidy", true);
  NoModel model;
  int handed = 0;
  SuggestCenter::Services services;
  services.preferences = &preferences;
  services.model = &model;
  services.mounted = [] { return true; };
  services.mountPoint = [&home] { return home.path(); };
  services.stateDir = home.file("state/drive");
  // Work handed to the main thread is counted and not run. A count of zero after start(), look()
  // and switchesChanged() shows that none of the three ways in began anything.
  services.toMain = [&handed](std::function<void()>) { ++handed; };
  SuggestCenter center(std::move(services));
  center.start();
  center.look(true);
  center.switchesChanged();
  EXPECT_FALSE(center.looking());
  EXPECT_EQ(handed, 0);

  const auto section = SuggestionsSection::read(preferences, modelUnavailableReason(model), true, false);
  EXPECT_EQ(section.warning(), "This computer cannot run the on-device model.");
  EXPECT_FALSE(section.lookAgainEnabled());
  EXPECT_FALSE(SuggestionsIdeas::of(center).looking);
}

}  // namespace
}  // namespace brevanto::search
