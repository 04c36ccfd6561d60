// The activity page's model: the chips' filter, its empty texts, opened lists, the put back of
// one item and the question before several, and Show in File Manager's fallback.
#include "Brevanto/activity/ActivityPage.h"

#include <gtest/gtest.h>

#include <fstream>

#include "tests/support/TempDir.h"

namespace brevanto {
namespace {

using Kind = ActivityEvent::Kind;
using namespace std::chrono;

// Drives the activity page over plain in-memory links: a test fills the sources, the page turns
// them into events when built or refreshed, and put backs and reveals land in vectors to be
// checked. The links read the fixture's members at each call, but a change to the sources shows
// only after refresh(). Items are dated backwards from one time taken per test, and the made
// records start and finish at the same moment. A put back is only logged and never changes the
// sources, so an item can be asked for again.
OffloadRecord record(const std::string& path, std::uint64_t bytes, ActivityDate when) {
  OffloadRecord made;
  made.original = path;
  made.bytes = bytes;
  made.started = when;
  made.finished = when;
  return made;
}

class ActivityPageTest : public ::testing::Test {
 protected:
  ActivityPage::Links links() {
    ActivityPage::Links made;
    made.sources = [this] { return sources; };
    made.now = [this] { return now; };
    made.home = "/home/ann";
    // The temporary folder plays the mounted drive, so it is also the folder expected when a path
    // to show is missing.
    made.mountPoint = [this] { return std::string(dir.path()); };
    made.putBack = [this](const OffloadRecord& r) { returned.push_back(r.original); };
    made.reveal = [this](const std::string& path) { revealed.push_back(path); };
    made.message = [this] { return message; };
    return made;
  }

  testing_support::TempDir dir;
  ActivityDate now = system_clock::now();
  ActivitySources sources;
  std::optional<std::string> message;
  std::vector<std::string> returned;
  std::vector<std::string> revealed;
};

TEST_F(ActivityPageTest, ChipsFilterAndTheEmptyTextsFollowThem) {
  ActivityPage page(links());
  EXPECT_TRUE(page.events().empty());
  EXPECT_EQ(page.emptyText(),
            "Nothing has happened yet. What you move off this computer, share and upload is told here.");
  // The page was built while the sources were empty, so these need the refresh below to appear.
  sources.moves = {record("/home/ann/Movies/a.mov", 10, now - hours(1))};
  sources.drops = {{"D", "Photos", "b.jpg", 1, now - hours(2), DropRecord::State::uploaded}};
  page.refresh();
  EXPECT_EQ(page.events().size(), 2u);
  EXPECT_TRUE(page.pick(Kind::uploads));
  ASSERT_EQ(page.events().size(), 1u);
  EXPECT_EQ(page.events()[0].id, "drop-D");
  EXPECT_FALSE(page.pick(Kind::uploads)) << "the chosen chip changes nothing";
  EXPECT_TRUE(page.pick(Kind::sharing));
  EXPECT_TRUE(page.events().empty());
  // Two events exist but the chosen chip matches neither, so the text differs from the one for a
  // timeline with nothing in it.
  EXPECT_EQ(page.emptyText(), "Nothing of this kind has happened yet.");
  message = "Something else is now at /x";
  // The message is read through its link when asked for; no refresh comes between the assignment
  // and this check.
  EXPECT_EQ(page.message(), message);
  EXPECT_TRUE(page.pick(std::nullopt));
  EXPECT_EQ(page.events().size(), 2u);
}

TEST_F(ActivityPageTest, OneItemGoesBackAtOnce_SeveralAfterTheQuestion) {
  sources.moves = {record("/home/ann/Movies/a.mov", 1, now - hours(1))};
  // Three files of one folder with one time become a single event of three moves. Being an hour
  // older than the movie, it comes second in the list.
  for (int i = 0; i < 3; ++i)
    sources.moves.push_back(record("/home/ann/Code/app/f" + std::to_string(i), 1000, now - hours(2)));
  ActivityPage page(links());
  ASSERT_EQ(page.events().size(), 2u);
  const ActivityEvent single = page.events()[0];
  const ActivityEvent three = page.events()[1];
  // The result tells whether a question is waiting: false here, as the one item has already gone
  // back.
  EXPECT_FALSE(page.putBackEvent(single));
  EXPECT_EQ(returned, std::vector<std::string>{"/home/ann/Movies/a.mov"});

  EXPECT_EQ(ActivityPage::showText(three.moves.size(), page.isOpen(three.id)), "Show the 3");
  page.toggleOpen(three.id);
  EXPECT_EQ(ActivityPage::showText(three.moves.size(), page.isOpen(three.id)), "Hide the 3");

  EXPECT_TRUE(page.putBackEvent(three));
  EXPECT_EQ(page.questionTitle(), "Put 3 things back on this computer?");
  // Three records of 1000 bytes each make the 3 KB, counted in thousands.
  EXPECT_EQ(page.questionMessage(),
            "They go back where they were and take 3 KB on this computer again. They stay in "
            "your drive too.");
  // Refusing drops the question without a put back, so the count stays at the one item from
  // before.
  page.confirm(false);
  EXPECT_EQ(page.returning(), std::nullopt);
  EXPECT_EQ(returned.size(), 1u);
  page.putBackEvent(three);
  page.confirm(true);
  // The single item plus the three agreed to on the second asking.
  EXPECT_EQ(returned.size(), 4u);
  EXPECT_EQ(page.questionTitle(), "");
}

TEST_F(ActivityPageTest, ShowInFileManagerFallsBackToTheDrivesFolder) {
  ActivityPage page(links());
  const std::string present = dir.file("here");
  // The temporary stream closes at the end of the statement, so the file is on disk before the
  // page looks for it.
  std::ofstream(present) << "x";
  page.showInFinder(present);
  page.showInFinder(dir.file("gone"));
  EXPECT_EQ(revealed, (std::vector<std::string>{present, dir.path()}));
}

TEST_F(ActivityPageTest, TheSamplePageTouchesNothing) {
  auto made = links();
  made.sample = true;
  ActivityPage page(made);
  // These five come from the page itself, as the fixture's sources are empty.
  ASSERT_EQ(page.events().size(), 5u);
  page.putBackAll(page.events()[2]);
  EXPECT_TRUE(returned.empty());
}

}  // namespace
}  // namespace brevanto
