/*
 * Tests sorting a folder's loose files into group folders and taking that back. TidyPlan::checked
 * turns raw proposals into a plan, apply carries it out through a FileManager and returns a Done
 * record of folders made and files moved, and undo works from that record and returns whatever it
 * could not put back. The record also has to pass through JSON unchanged. The folder tests use
 * real files and compare snapshots; later ones change the folder in the middle of the work.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <stdio.h>

#include <filesystem>
#include <functional>

#include "DriveCore/platform/FileManager.h"
#include "DriveCore/files/TidyPlan.h"
#include "support/FolderSnapshot.h"
#include "support/TempDir.h"

namespace drive {
namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;
using testing_support::readFile;
using testing_support::snapshotFolder;
using testing_support::writeFile;
using Group = TidyPlan::Group;
using Move = TidyPlan::Move;
namespace fs = std::filesystem;

// Proposals name these files by position counted from 1, so {1, 2} means a.jpg and b.jpg, while 0
// and 7 are out of range.
const std::vector<std::string> kFiles{"a.jpg", "b.jpg", "c.pdf", "d.pdf", "e.txt"};

// ---- checking proposals -------------------------------------------------------------------

TEST(TidyPlanTest, CheckedKeepsOnlyCleanNamesRealFilesAndGroupsOfTwoOrMore) {
  // The folders are the ones that already exist. Files in no accepted group must turn up in left,
  // in their original order.
  struct Case {
    std::string what;
    std::vector<TidyPlan::Proposal> proposed;
    std::set<std::string> folders;
    std::vector<Group> groups;
    std::vector<std::string> left;
  };
  // A group that is refused gives its files back. In the case of bad positions, "Docs" comes down
  // to b.jpg alone and is dropped, so "Pics" can still take b.jpg, and then a.jpg in the order
  // proposed. In the last case "Second" loses b.jpg to "First" but keeps two files and stands.
  const std::vector<Case> cases{
      {"an unusable name is dropped and its files stay free",
       {{"Untitled Folder", {1, 2}}, {"New Folder 2", {3, 4}}, {"", {3, 4}}, {"Pictures", {1, 2}}},
       {},
       {{"Pictures", {"a.jpg", "b.jpg"}}},
       {"c.pdf", "d.pdf", "e.txt"}},
      {"equal names ignoring case make one group",
       {{"Invoices", {3, 4}}, {"invoices", {1, 2}}},
       {},
       {{"Invoices", {"c.pdf", "d.pdf", "a.jpg", "b.jpg"}}},
       {"e.txt"}},
      {"an existing folder gives its spelling",
       {{"Invoices", {3, 4}}, {"invoices", {1, 2}}},
       {"INVOICES", "Other"},
       {{"INVOICES", {"c.pdf", "d.pdf", "a.jpg", "b.jpg"}}},
       {"e.txt"}},
      {"a name like a file's is dropped", {{"E.TXT", {1, 2}}}, {}, {}, kFiles},
      {"bad and repeated positions count once",
       {{"Docs", {0, 7, 2, 2}}, {"Pics", {2, 1, 1}}},
       {},
       {{"Pics", {"b.jpg", "a.jpg"}}},
       {"c.pdf", "d.pdf", "e.txt"}},
      {"a file goes to the first accepted group only",
       {{"First", {1, 2}}, {"Second", {2, 3, 4}}},
       {},
       {{"First", {"a.jpg", "b.jpg"}}, {"Second", {"c.pdf", "d.pdf"}}},
       {"e.txt"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    TidyPlan plan = TidyPlan::checked(kFiles, c.proposed, c.folders);
    EXPECT_EQ(plan.groups, c.groups);
    EXPECT_EQ(plan.left, c.left);
  }
}

// Putting all three files into one folder sorts nothing, so the plan is empty and all of them are
// left. Two files in one group are still accepted, although that also takes everything.
TEST(TidyPlanTest, EverythingIntoOneFolderIsNoPlan) {
  TidyPlan all = TidyPlan::checked({"x", "y", "z"}, {{"All", {1, 2, 3}}}, {});
  EXPECT_TRUE(all.isEmpty());
  EXPECT_THAT(all.left, ElementsAre("x", "y", "z"));
  TidyPlan two = TidyPlan::checked({"x", "y"}, {{"Both", {1, 2}}}, {});
  EXPECT_FALSE(two.isEmpty());
  EXPECT_EQ(two.moving(), 2u);
  EXPECT_THAT(two.left, IsEmpty());
}

TEST(TidyPlanTest, CheckedByPlacementFindsProposalsIgnoringCase) {
  // This form takes the group names and then a group for each file. "Lonely" gets one file and is
  // dropped, gone.txt is not among the files, and "Nowhere" was never proposed.
  TidyPlan plan = TidyPlan::checked(kFiles, {"Pictures", "Papers", "Lonely"},
                                    {{"a.jpg", "pictures"},
                                     {"b.jpg", "PICTURES"},
                                     {"c.pdf", "Papers"},
                                     {"d.pdf", "papers"},
                                     {"e.txt", "Lonely"},
                                     {"gone.txt", "Papers"},
                                     {"x", "Nowhere"}},
                                    {});
  EXPECT_EQ(plan.groups,
            (std::vector<Group>{{"Pictures", {"a.jpg", "b.jpg"}}, {"Papers", {"c.pdf", "d.pdf"}}}));
  EXPECT_THAT(plan.left, ElementsAre("e.txt"));
  EXPECT_EQ(plan.moving(), 4u);
}

// ---- applying and undoing on a real folder ------------------------------------------------

class TidyFolderTest : public ::testing::Test {
 protected:
  // "Papers" already exists with a file in it, so a plan can add to it but undo must not remove
  // it. The plain file "notes" stands in the way of a group of that name.
  void SetUp() override {
    for (const auto& name : kFiles) writeFile(path(name), "content of " + name);
    writeFile(path("Papers/old.pdf"), "old");
    writeFile(path("notes"), "a file where a group would go");
  }
  // The tidied folder is F inside the temporary folder, which leaves room beside it to move F away
  // or to see a file escape from it.
  std::string path(const std::string& relative) const { return dir.file("F/" + relative); }
  std::string folder() const { return dir.file("F"); }

  testing_support::TempDir dir;
  // Built directly, without checked(), so apply has to cope with whatever names a plan holds.
  TidyPlan plan{{{"Pictures", {"a.jpg", "b.jpg"}}, {"Papers", {"c.pdf", "d.pdf"}}}, {"e.txt"}};
};

TEST_F(TidyFolderTest, ApplyThenUndoLeavesTheFolderAsItWas) {
  // The snapshot is taken before anything moves and compared again after the undo, which shows
  // leftovers as well as losses.
  auto before = snapshotFolder(folder());
  TidyPlan::Done done = plan.apply(folder(), FileManager::standard());
  EXPECT_THAT(done.made, ElementsAre(path("Pictures")));  // Papers existed
  EXPECT_THAT(done.moves, ElementsAre(Move{path("a.jpg"), path("Pictures/a.jpg")},
                                      Move{path("b.jpg"), path("Pictures/b.jpg")},
                                      Move{path("c.pdf"), path("Papers/c.pdf")},
                                      Move{path("d.pdf"), path("Papers/d.pdf")}));
  EXPECT_EQ(readFile(path("Papers/c.pdf")), "content of c.pdf");
  EXPECT_NE(snapshotFolder(folder()), before);

  // The record survives the app's JSON file.
  TidyPlan::Done stored = TidyPlan::Done::fromJSON(done.json());
  // The undo below runs from the decoded copy, as it would after a restart of the app.
  EXPECT_EQ(stored, done);
  TidyPlan::Done stayed = TidyPlan::undo(stored, FileManager::standard());
  // An empty record means nothing stayed behind. "Pictures" was made by apply and is removed
  // again, while "Papers" is not in the record and stays.
  EXPECT_EQ(stayed, TidyPlan::Done{});
  EXPECT_EQ(snapshotFolder(folder()), before);
}

// Three obstacles, none of which stops the rest: "notes" is a file, so its group is skipped whole;
// Papers/d.pdf exists and must not be overwritten; gone.pdf is not there to move.
TEST_F(TidyFolderTest, ApplySkipsTakenGroupNamesAndTakenTargets) {
  writeFile(path("Papers/d.pdf"), "already filed");
  TidyPlan taken{{{"notes", {"a.jpg", "b.jpg"}}, {"Papers", {"c.pdf", "d.pdf", "gone.pdf"}}}, {}};
  TidyPlan::Done done = taken.apply(folder(), FileManager::standard());
  EXPECT_THAT(done.made, IsEmpty());
  EXPECT_THAT(done.moves, ElementsAre(Move{path("c.pdf"), path("Papers/c.pdf")}));
  EXPECT_EQ(readFile(path("d.pdf")), "content of d.pdf");
  EXPECT_EQ(readFile(path("Papers/d.pdf")), "already filed");
  EXPECT_TRUE(fs::exists(path("a.jpg")));
}

TEST_F(TidyFolderTest, UndoLeavesWhatTheUserChangedSinceAndSaysSo) {
  TidyPlan three{
      {{"Pictures", {"a.jpg", "b.jpg"}}, {"Texts", {"e.txt", "d.pdf"}}, {"Spare", {"c.pdf"}}}, {}};
  // Each change below blocks one step of the undo in a different way, and the steps that are still
  // possible must go ahead.
  TidyPlan::Done done = three.apply(folder(), FileManager::standard());
  ASSERT_EQ(done.made.size(), 3u);
  writeFile(path("Pictures/mine.jpg"), "the user's own");    // folder no longer empty
  fs::rename(path("Texts/e.txt"), path("e-moved-out.txt"));  // moved out by the user
  writeFile(path("d.pdf"), "a new d.pdf");                   // old place taken again
  fs::rename(path("Spare/c.pdf"), path("c.pdf"));            // put back by hand
  writeFile(path("Spare/.DS_Store"), "");                    // only a leftover remains

  TidyPlan::Done stayed = TidyPlan::undo(done, FileManager::standard());
  // e.txt is no longer in "Texts", the old place of d.pdf is taken, and c.pdf has already left
  // "Spare". Each is reported with the same pair of paths as in the record.
  EXPECT_THAT(stayed.moves, ElementsAre(Move{path("e.txt"), path("Texts/e.txt")},
                                        Move{path("d.pdf"), path("Texts/d.pdf")},
                                        Move{path("c.pdf"), path("Spare/c.pdf")}));
  // "Pictures" holds the user's own file and "Texts" still holds d.pdf, so both stay. "Spare" goes
  // although .DS_Store is in it, because that leftover does not count as content.
  EXPECT_THAT(stayed.made, ElementsAre(path("Pictures"), path("Texts")));
  EXPECT_EQ(readFile(path("a.jpg")), "content of a.jpg");
  EXPECT_EQ(readFile(path("Pictures/mine.jpg")), "the user's own");
  EXPECT_EQ(readFile(path("d.pdf")), "a new d.pdf");
  EXPECT_EQ(readFile(path("Texts/d.pdf")), "content of d.pdf");
  EXPECT_FALSE(fs::exists(path("Spare")));
}

TEST_F(TidyFolderTest, BadNamesAreRefusedBeforeAnythingMoves) {
  auto before = snapshotFolder(folder());
  // In the fourth plan the first group is sound and the bad name comes only in the second, so all
  // names have to be checked before the first move. The last name is built with its length, 6,
  // because it contains a zero byte; as a plain C string it would end after "b".
  const std::vector<TidyPlan> bad{
      {{{"../Outside", {"a.jpg", "b.jpg"}}}, {}},
      {{{"Sub/Folder", {"a.jpg", "b.jpg"}}}, {}},
      {{{"", {"a.jpg", "b.jpg"}}}, {}},
      {{{"Fine", {"a.jpg", "b.jpg"}}, {"Ok", {"..", "c.pdf"}}}, {}},
      {{{"Fine", {"a.jpg", std::string("b\0.jpg", 6)}}}, {}},
  };
  // The loop variable hides the fixture's plan, which the block after the loop uses again.
  for (const auto& plan : bad) {
    try {
      plan.apply(folder(), FileManager::standard());
      ADD_FAILURE() << "applied";
    } catch (const DriveError& error) {
      EXPECT_EQ(error.code(), EINVAL);
    }
  }
  try {
    // Here the plan is fine and the folder's own path is not valid UTF-8, which has an error code
    // of its own.
    plan.apply(folder() + "/\xFF", FileManager::standard());
    ADD_FAILURE() << "applied";
  } catch (const DriveError& error) {
    EXPECT_EQ(error.code(), EILSEQ);
  }
  // A folder made for "Fine" before the refusal would show up here too.
  EXPECT_EQ(snapshotFolder(folder()), before);
  EXPECT_FALSE(fs::exists(dir.file("Outside")));
}

TEST_F(TidyFolderTest, AFileWhoseNameIsNotUtf8StaysAndTheRecordStillEncodes) {
  const std::string odd = "odd\xFF.jpg";
  writeFile(path(odd), "odd bytes");
  // The odd file sits between two good ones, so the test also shows that skipping it does not end
  // the group.
  TidyPlan withOdd{{{"Pictures", {"a.jpg", odd, "b.jpg"}}}, {}};
  TidyPlan::Done done = withOdd.apply(folder(), FileManager::standard());
  EXPECT_EQ(done.moves.size(), 2u);
  EXPECT_EQ(readFile(path(odd)), "odd bytes");
  EXPECT_EQ(TidyPlan::Done::fromJSON(done.json()), done);
  // JSON text cannot carry this byte, so a record with such a path could not be stored for an
  // undo. That is why apply leaves the file where it is.
  EXPECT_THROW((TidyPlan::Done{{{"\xFF", "x"}}, {}}.json()), DriveError);
}

// A file manager that lets another actor change the folder between two operations.
class RacingFiles : public FileManager {
 public:
  // Hooks for the moments around an operation; an unset one is skipped. The create hooks get the
  // new folder's path and the move hook gets the path moved from.
  std::function<void(const std::string&)> beforeCreate;
  std::function<void(const std::string&)> afterCreate;
  std::function<void(const std::string&)> beforeMove;

  void createDirectory(const std::string& path) override {
    if (beforeCreate) beforeCreate(path);
    FileManager::createDirectory(path);
    if (afterCreate) afterCreate(path);
  }
  // The real move still runs after the hook, so a test sees the errors the file system itself
  // gives.
  void moveItem(const std::string& from, const std::string& to) override {
    if (beforeMove) beforeMove(from);
    FileManager::moveItem(from, to);
  }
};

TEST_F(TidyFolderTest, AGroupFolderThatDisappearsLeavesItsFilesInPlace) {
  auto before = snapshotFolder(folder());
  RacingFiles racing;
  // "Pictures" vanishes between its creation and the first move into it. The moves of a.jpg and
  // b.jpg then fail, and the group in "Papers" must go on regardless.
  racing.afterCreate = [](const std::string& made) { fs::remove(made); };
  TidyPlan::Done done = plan.apply(folder(), racing);
  // The folder was made, so it stays in the record although it is already gone.
  EXPECT_THAT(done.made, ElementsAre(path("Pictures")));
  EXPECT_THAT(done.moves, ElementsAre(Move{path("c.pdf"), path("Papers/c.pdf")},
                                      Move{path("d.pdf"), path("Papers/d.pdf")}));
  EXPECT_EQ(readFile(path("a.jpg")), "content of a.jpg");
  TidyPlan::Done stayed = TidyPlan::undo(done, racing);
  EXPECT_THAT(stayed.made, ElementsAre(path("Pictures")));  // gone: cannot be listed
  EXPECT_THAT(stayed.moves, IsEmpty());
  EXPECT_EQ(snapshotFolder(folder()), before);
}

TEST_F(TidyFolderTest, ATidiedFolderMovedAwayMidwayLosesNothingAndCanStillBeUndone) {
  auto before = snapshotFolder(folder());
  const std::string elsewhere = dir.file("F moved");
  RacingFiles racing;
  // Both groups need a new folder, so the hook can strike at the second creation, when the first
  // group has already been moved.
  TidyPlan twoNew{{{"Pictures", {"a.jpg", "b.jpg"}}, {"Texts", {"c.pdf", "e.txt"}}}, {}};
  racing.beforeCreate = [&](const std::string& made) {
    // The whole folder is renamed just before "Texts" is created, so the path to create it in no
    // longer exists and the error is ENOENT.
    if (made == path("Texts")) fs::rename(folder(), elsewhere);
  };
  try {
    twoNew.apply(folder(), racing);
    ADD_FAILURE() << "applied";
  } catch (const TidyPlan::ApplyError& error) {
    EXPECT_EQ(error.code(), ENOENT);
    // What was done before the failure is handed back, so it can be undone.
    EXPECT_THAT(error.done().made, ElementsAre(path("Pictures")));
    EXPECT_THAT(error.done().moves, ElementsAre(Move{path("a.jpg"), path("Pictures/a.jpg")},
                                                Move{path("b.jpg"), path("Pictures/b.jpg")}));
    // While the folder is elsewhere, undo finds nothing to move and says so.
    TidyPlan::Done stayed = TidyPlan::undo(error.done(), racing);
    // Nothing could be undone, so the whole record comes back and can be tried again.
    EXPECT_EQ(stayed, error.done());
    // Every file is still there, in the folder's new place.
    EXPECT_EQ(readFile(elsewhere + "/Pictures/a.jpg"), "content of a.jpg");
    EXPECT_EQ(readFile(elsewhere + "/c.pdf"), "content of c.pdf");
    // The record holds full paths, which lead to the files again once the folder is back under its
    // old name.
    fs::rename(elsewhere, folder());
    EXPECT_EQ(TidyPlan::undo(error.done(), racing), TidyPlan::Done{});
  }
  EXPECT_EQ(snapshotFolder(folder()), before);
}

TEST_F(TidyFolderTest, FilesThatVanishOrFailToMoveAreLeftAndTheRestGoesOn) {
  RacingFiles racing;
  // Both changes happen just before the move itself, too late for a check made earlier. A file
  // cannot be renamed over a folder, so the move of c.pdf fails and the file stays.
  racing.beforeMove = [&](const std::string& from) {
    if (from == path("a.jpg")) fs::remove(from);  // removed by someone else
    if (from == path("c.pdf")) fs::create_directory(path("Papers/c.pdf"));  // target taken
  };
  TidyPlan::Done done = plan.apply(folder(), racing);
  // One file of each group still arrives: a failed move ends neither its group nor the plan.
  EXPECT_THAT(done.moves, ElementsAre(Move{path("b.jpg"), path("Pictures/b.jpg")},
                                      Move{path("d.pdf"), path("Papers/d.pdf")}));
  EXPECT_EQ(readFile(path("c.pdf")), "content of c.pdf");
}

TEST(TidyPlanRecordTest, JsonNeedsBothMembersWellFormed) {
  // Quotes and accented letters have to survive being escaped and read back.
  TidyPlan::Done done{{{"/d/\u00E9 \"x\".txt", "/d/G/\u00E9 \"x\".txt"}}, {"/d/G"}};
  EXPECT_EQ(TidyPlan::Done::fromJSON(done.json()), done);
  // Unknown members are ignored, and empty lists are a valid record.
  EXPECT_EQ(TidyPlan::Done::fromJSON(R"({"moves":[],"made":[],"extra":1})"), TidyPlan::Done{});
  for (const char* bad :
       {R"({"moves":[]})", R"({"made":[]})", R"({"moves":{},"made":[]})",
        R"({"moves":[{"from":"a"}],"made":[]})", R"({"moves":[{"from":"a","to":2}],"made":[]})",
        R"({"moves":[],"made":[1]})", "[]", "not json", ""}) {
    // A missing member, a wrong type at any depth, a top level that is no object and empty text
    // must all throw. Reading them as an empty record would lose the undo without a word.
    EXPECT_THROW(TidyPlan::Done::fromJSON(bad), DriveError) << bad;
  }
}

}  // namespace
}  // namespace drive
