// The earlier-versions model over a plain folder laid out as the drive lays out its trash:
// listing, choosing, restore and put-back, their refusals, and the time texts.
#include "Brevanto/versions/VersionsModel.h"

#include <gtest/gtest.h>
#include <unicode/timezone.h>

#include <ctime>
#include <deque>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "tests/support/TempDir.h"

namespace brevanto {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono;
using Date = VersionsModel::Date;

// Takes a wall-clock time in the process's local zone, which SetUpTestSuite sets to Berlin, so
// call it from inside a test and not from a static initialiser. std::tm counts years from 1900 and
// months from 0: at(2026, 1, 2, 9, 5) fills in 126, 0, 2, 9 and 5.
Date at(int year, int month, int day, int hour, int minute) {
  std::tm parts{};
  parts.tm_year = year - 1900;
  parts.tm_mon = month - 1;
  parts.tm_mday = day;
  parts.tm_hour = hour;
  parts.tm_min = minute;
  // Minus one lets mktime work out whether summer time applies on that date; a fixed 0 would put a
  // summer time one hour off.
  parts.tm_isdst = -1;
  return system_clock::from_time_t(std::mktime(&parts));
}

// Makes missing parent folders and replaces existing text. The stream is a temporary that closes
// at the end of the statement, so the text can be read back on the next line.
void write(const fs::path& path, const std::string& text) {
  fs::create_directories(path.parent_path());
  std::ofstream(path) << text;
}

// A missing file reads as an empty string, so compare with non-empty text when the file has to
// exist.
std::string read(const fs::path& path) {
  std::ifstream in(path);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

// Background work runs at once; what it hands to the main thread waits in a queue.
struct Loop {
  // Tasks in the order they were posted. Until a test calls drain(), the model has not seen their
  // results, which lets a test look at the state in between.
  std::deque<VersionsModel::Task> posted;
  int changes = 0;
  // Each task is taken off the queue before it runs, because it may post further tasks. Those run
  // in the same drain, so it returns only once the queue is empty.
  void drain() {
    while (!posted.empty()) {
      auto task = std::move(posted.front());
      posted.pop_front();
      task();
    }
  }
  // The callbacks hold a pointer to this Loop, so it must outlive the model: the tests declare the
  // Loop first. A test that passes no stored function leaves that link empty.
  VersionsModel::Links links(std::function<bool(const std::string&)> stored = nullptr) {
    VersionsModel::Links made;
    made.post = [this](VersionsModel::Task task) { posted.push_back(std::move(task)); };
    // Runs on the calling thread and finishes before the call returns, so no test here has to wait
    // for another thread.
    made.background = [](VersionsModel::Task task) { task(); };
    made.changed = [this] { ++changes; };
    // Puts the path into the made-up picture name, so a test can tell which file a picture was
    // made for without drawing anything.
    made.picture = [](const std::string& path) { return std::optional<std::string>("picture:" + path); };
    made.stored = std::move(stored);
    return made;
  }
};

// Every test gets its own temporary folder with an empty trash inside. The file under test is only
// a path at first: each test decides whether it exists and which versions lie in the trash.
class VersionsModelTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    ::setenv("TZ", "Europe/Berlin", 1);
    ::tzset();
    // ICU keeps a default zone of its own apart from the C library's TZ, so both are set to the
    // same one. adoptDefault takes ownership of the new zone, so nothing here deletes it.
    icu::TimeZone::adoptDefault(icu::TimeZone::createTimeZone("Europe/Berlin"));
  }
  void SetUp() override {
    drive = fs::path(dir.path()) / "Drive";
    fs::create_directories(drive / "Recently Deleted");
    file = drive / "Projects" / "plan.txt";
  }
  // Only builds the path and creates nothing. A version keeps its place relative to the drive,
  // Projects/plan.txt, below a batch folder named by date and time.
  fs::path version(const std::string& batch) const {
    return drive / "Recently Deleted" / batch / "Projects" / "plan.txt";
  }
  // Returns a model whose list and first picture have already arrived. The stored answer is fixed
  // for the model's life; a test that needs it to change builds its own links.
  std::shared_ptr<VersionsModel> opened(Loop& loop, bool stored = true) {
    auto model = VersionsModel::make(file.string(), drive.string(), false,
                                     loop.links([stored](const std::string&) { return stored; }));
    model->load(std::nullopt);
    loop.drain();
    return model;
  }

  // Declared first so that it is destroyed last; the two paths below are derived from it in SetUp.
  testing_support::TempDir dir;
  fs::path drive;
  fs::path file;
};

// The older batch is written first, so the expected order cannot come from the order of creation.
// Both versions are 5 bytes long, so it is the id of row 1 that proves the order.
TEST_F(VersionsModelTest, ListsTheFileThenItsVersionsNewestFirst) {
  write(file, "now");
  write(version("2026-03-01 10.00.00"), "older");
  write(version("2026-03-05 10.00.00"), "newer");
  Loop loop;
  auto model = opened(loop);
  ASSERT_EQ(model->rows().size(), 3u);
  EXPECT_EQ(model->rows()[0].id, "now");
  EXPECT_EQ(model->rows()[0].size, 3u);
  EXPECT_EQ(model->rows()[1].id, version("2026-03-05 10.00.00").string());
  EXPECT_EQ(model->rows()[2].size, 5u);
  EXPECT_EQ(model->chosen(), "now");
  EXPECT_EQ(model->picture(), "picture:" + file.string());
  EXPECT_FALSE(model->looking());
  EXPECT_TRUE(model->hasEarlier());
}

// The stored link answers false here, yet the restore goes through: with no file in place there is
// nothing that would have to be kept first.
TEST_F(VersionsModelTest, AGoneFileChoosesItsNewestVersion_AndRestoresWithoutACheck) {
  write(version("2026-03-05 10.00.00"), "kept");
  // Creates the folder but not the file, so only the file itself is missing when the version goes
  // back.
  fs::create_directories(file.parent_path());
  Loop loop;
  auto model = opened(loop, false);
  ASSERT_EQ(model->rows().size(), 1u);
  EXPECT_EQ(model->chosen(), version("2026-03-05 10.00.00").string());
  model->restore();
  loop.drain();
  EXPECT_EQ(read(file), "kept");
  EXPECT_EQ(model->chosen(), "now");
  EXPECT_EQ(model->said(), "Restored. The file as it was is now an earlier version.");
}

TEST_F(VersionsModelTest, RestoreWaitsForTheStore_ThenReplacesTheFile) {
  write(file, "current");
  write(version("2026-03-05 10.00.00"), "earlier");
  // Captured by reference, so the same model gets a different answer once the test flips it.
  bool stored = false;
  Loop loop;
  auto model = VersionsModel::make(file.string(), drive.string(), false,
                                   loop.links([&](const std::string&) { return stored; }));
  model->load(std::nullopt);
  loop.drain();
  model->choose(model->rows()[1]);
  loop.drain();
  model->restore();
  // The outcome is still in the queue, so the model stays busy until the drain below.
  EXPECT_TRUE(model->busy());
  model->restore();  // a second one while busy does nothing
  loop.drain();
  EXPECT_FALSE(model->busy());
  EXPECT_EQ(model->problem(),
            "The file as it is now has not finished uploading, so it could not be kept as an "
            "earlier version. Try again when it has.");
  EXPECT_EQ(read(file), "current");
  // A refused restore must leave both sides alone: the file keeps its text and the version stays
  // in the trash for the second try.
  EXPECT_TRUE(fs::exists(version("2026-03-05 10.00.00")));
  stored = true;
  model->restore();
  loop.drain();
  EXPECT_EQ(read(file), "earlier");
  EXPECT_EQ(model->problem(), std::nullopt);
  EXPECT_EQ(model->chosen(), "now");
  // The now line chosen: neither action does anything.
  model->restore();
  model->putBackAsCopy();
  EXPECT_FALSE(model->busy());
}

TEST_F(VersionsModelTest, PutsAVersionBackBesideTheFile) {
  write(file, "current");
  write(version("2026-03-05 10.00.00"), "earlier");
  Loop loop;
  std::string revealed;
  auto links = loop.links();
  links.reveal = [&](const std::string& path) { revealed = path; };
  auto model = VersionsModel::make(file.string(), drive.string(), false, links);
  // Loading with a version's id chooses that version at once, so no choose() is needed before
  // putting it back.
  model->load(version("2026-03-05 10.00.00").string());
  loop.drain();
  model->putBackAsCopy();
  loop.drain();
  ASSERT_FALSE(revealed.empty());
  EXPECT_EQ(read(revealed), "earlier");
  EXPECT_EQ(fs::path(revealed).parent_path(), file.parent_path());
  EXPECT_EQ(model->said(), "Put back as \u201c" + fs::path(revealed).filename().string() + "\u201d.");
  EXPECT_EQ(read(file), "current");
  // The version was moved out of the trash, not duplicated, and the current file was not put
  // aside, so the now line alone is left.
  EXPECT_EQ(model->rows().size(), 1u);
}

// A version whose batch folder became a link to elsewhere since the list was read: restoring
// must not move the file it leads to.
TEST_F(VersionsModelTest, AVersionThatNoLongerResolvesInsideTheTrashIsRefused) {
  write(file, "current");
  write(version("2026-03-05 10.00.00"), "earlier");
  const fs::path outside = fs::path(dir.path()) / "elsewhere";
  write(outside / "Projects" / "plan.txt", "not yours");
  Loop loop;
  auto model = opened(loop);
  model->choose(model->rows()[1]);
  loop.drain();
  // The link takes the very name of the removed folder, so the path in the chosen row still leads
  // to a plan.txt, but to the one outside the drive.
  fs::remove_all(drive / "Recently Deleted" / "2026-03-05 10.00.00");
  fs::create_directory_symlink(outside, drive / "Recently Deleted" / "2026-03-05 10.00.00");
  model->restore();
  loop.drain();
  EXPECT_EQ(read(outside / "Projects" / "plan.txt"), "not yours");
  EXPECT_EQ(read(file), "current");
  ASSERT_TRUE(model->problem());
  // rfind with position 0 can match only at the start, so this checks the beginning of the message
  // and leaves the reason after it open.
  EXPECT_EQ(model->problem()->rfind("It could not be restored: ", 0), 0u) << *model->problem();
  // Putting back as a copy would move the same path, so it has to refuse it as well.
  model->putBackAsCopy();
  loop.drain();
  EXPECT_EQ(read(outside / "Projects" / "plan.txt"), "not yours");
}

// Builds links that lead out of the drive, up to its parent and into its own trash, so that
// judging the path as written would give a different answer from judging where it leads.
TEST_F(VersionsModelTest, PathsAreResolvedBeforeTheyAreJudged) {
  write(file, "x");
  const fs::path outside = fs::path(dir.path()) / "outside.txt";
  write(outside, "secret");
  fs::create_symlink(outside, drive / "Projects" / "link.txt");
  fs::create_directory_symlink(fs::path(dir.path()), drive / "Projects" / "up");
  fs::create_directory_symlink(drive / "Recently Deleted", drive / "Projects" / "trash");
  const std::string outsideText = "Earlier versions are kept for files in Drive.";
  struct Case {
    std::string path;
    std::optional<std::string> refusal;
  };
  // A missing file is accepted, since it may still have versions. Projects/trash/x/plan.txt counts
  // as deleted although its text never names the trash, and Drive2 is outside although its path
  // begins with the text of the drive's path.
  const std::vector<Case> cases = {
      {file.string(), std::nullopt},
      {(drive / "Projects" / "missing.txt").string(), std::nullopt},
      {drive.string(), outsideText},
      {(drive / ".." / "outside.txt").string(), outsideText},
      {(drive / "Projects" / ".." / ".." / "outside.txt").string(), outsideText},
      {(drive / "Projects" / "link.txt").string(), outsideText},
      {(drive / "Projects" / "up" / "outside.txt").string(), outsideText},
      {(drive / "Projects" / "trash" / "x" / "plan.txt").string(),
       "This is in Recently Deleted. Drag it out to put it back."},
      {(drive / "Recently Deleted").string(), "Earlier versions are kept for files, not folders."},
      {(drive / "Shared with Me" / "a.txt").string(),
       "This was shared with you, so its versions are kept by the person who shared it."},
      {(drive / "Projects").string(), "Earlier versions are kept for files, not folders."},
      {(fs::path(dir.path()) / "Drive2" / "a.txt").string(), outsideText},
  };
  for (const Case& c : cases) EXPECT_EQ(VersionsModel::refusal(c.path, drive.string()), c.refusal) << c.path;
  std::string resolved;
  VersionsModel::refusal((drive / "Projects" / ".." / "Projects" / "plan.txt").string(), drive.string(), &resolved);
  EXPECT_EQ(resolved, file.string());
}

// Two choices are made without a drain between them, so the first one's result is still waiting
// when the second is made. What remains at the end must be the picture of the line chosen last.
TEST_F(VersionsModelTest, OnlyTheLatestPictureIsApplied) {
  write(file, "now");
  write(version("2026-03-05 10.00.00"), "v");
  Loop loop;
  auto model = opened(loop);
  model->choose(model->rows()[1]);
  model->choose(model->rows()[0]);
  EXPECT_TRUE(model->looking());
  // The old picture is dropped as soon as another line is chosen, so it never stands beside the
  // wrong line.
  EXPECT_EQ(model->picture(), std::nullopt);
  loop.drain();
  EXPECT_EQ(model->picture(), "picture:" + file.string());
}

TEST_F(VersionsModelTest, ARefreshShowsANewVersionAndKeepsTheChoiceAndItsPicture) {
  write(file, "now");
  write(version("2026-03-01 10.00.00"), "older");
  Loop loop;
  auto model = opened(loop);
  model->choose(model->rows()[1]);
  loop.drain();
  // A copy, because the refreshes below may replace the rows and the choice.
  const std::string chosen = model->chosen();
  ASSERT_EQ(model->picture(), "picture:" + chosen);

  // Nothing changed: nothing is told and nothing is drawn again.
  const int changes = loop.changes;
  model->refresh();
  loop.drain();
  EXPECT_EQ(loop.changes, changes);

  // A save put the file aside once more while the window was open.
  write(version("2026-03-05 10.00.00"), "newer");
  write(file, "now, later");
  model->refresh();
  loop.drain();
  ASSERT_EQ(model->rows().size(), 3u);
  EXPECT_EQ(model->rows()[0].size, 10u);
  // The new version pushes the chosen one from row 1 to row 2, so the choice has to follow the id
  // and not the position.
  EXPECT_EQ(model->rows()[1].id, version("2026-03-05 10.00.00").string());
  EXPECT_EQ(model->chosen(), chosen);
  EXPECT_EQ(model->picture(), "picture:" + chosen);
  EXPECT_GT(loop.changes, changes);

  // The chosen version went (restored elsewhere): the choice falls to the first line.
  fs::remove_all(drive / "Recently Deleted" / "2026-03-01 10.00.00");
  model->refresh();
  loop.drain();
  EXPECT_EQ(model->rows().size(), 2u);
  EXPECT_EQ(model->chosen(), "now");
  EXPECT_EQ(model->picture(), "picture:" + file.string());
}

TEST_F(VersionsModelTest, TimeTexts) {
  auto model = VersionsModel::sample(0, false, {});
  const Date today = model->today();
  // The sample's clock stands at 16:40, so taking off 16 hours and 40 minutes gives the midnight
  // that began its day.
  const Date start = today - hours(16) - minutes(40);
  struct When {
    Date date;
    std::string text;
  };
  const Date first = at(2026, 1, 2, 9, 5);
  // An empty text marks a case where only the absence of "Today" is checked: 30 hours after
  // midnight is 06:00 on the next day.
  std::vector<When> whens = {{start + hours(9) + minutes(5), "Today at 09:05"},
                             {start - hours(1), "Yesterday at 23:00"},
                             {start + hours(30), ""}};
  for (const When& w : whens) {
    const std::string text = model->whenText(w.date);
    if (!w.text.empty())
      EXPECT_EQ(text, w.text);
    else
      EXPECT_EQ(text.find("Today"), std::string::npos) << text;  // a later day is not today
  }
  (void)first;

  const VersionsModel::Row now = model->rows()[0];
  struct Ago {
    seconds before;
    std::optional<std::string> text;
  };
  // Less than a minute, or a time after the now line, gives no text. From a day on, only whole
  // days count: 2879 minutes is one short of 48 hours and still reads "1 day", while 1439 is 23
  // times 60 plus 59.
  const std::vector<Ago> agos = {
      {seconds(30), std::nullopt},
      {seconds(-60), std::nullopt},
      {minutes(59), "59 min before now"},
      {minutes(60), "1 hr before now"},
      {minutes(61), "1 hr 1 min before now"},
      {minutes(1439), "23 hr 59 min before now"},
      {minutes(1440), "1 day before now"},
      {minutes(2879), "1 day before now"},
      {minutes(2880), "2 days before now"},
  };
  for (const Ago& a : agos) {
    // The age is measured from the now line's saved time, not from the clock. Holding a version,
    // even an empty one, makes this row an earlier version.
    VersionsModel::Row row{"v", now.saved - a.before, 1, drive::EarlierVersion{}};
    EXPECT_EQ(model->agoText(row), a.text) << a.before.count();
  }
  EXPECT_EQ(model->agoText(now), std::nullopt);
}

TEST_F(VersionsModelTest, WhenTextAcrossTheYear) {
  Loop loop;
  auto links = loop.links();
  // Pins the clock to New Year's Day, so the result does not depend on when the test runs.
  links.now = [] { return at(2026, 1, 1, 10, 0); };
  auto model = VersionsModel::make(file.string(), drive.string(), false, links);
  // The year is shown when it differs from the current one, even for a day this close. 30 December
  // is used because the 31st would be yesterday.
  EXPECT_EQ(model->whenText(at(2025, 12, 30, 8, 15)), "30 Dec 2025 at 08:15");
  EXPECT_EQ(model->whenText(at(2026, 1, 3, 8, 15)), "3 Jan at 08:15");
}

TEST_F(VersionsModelTest, TheSample) {
  auto model = VersionsModel::sample(9, true, {});
  ASSERT_EQ(model->rows().size(), 5u);
  // The sample has rows 0 to 4, so asking for 9 ends on the last one.
  EXPECT_EQ(model->chosen(), model->rows()[4].id);
  std::vector<std::string> texts;
  // Each version adds two texts, so row i has its time at 2(i-1) and its age right after: row 3 is
  // at 4 and 5.
  for (std::size_t i = 1; i < 5; ++i) {
    texts.push_back(model->whenText(model->rows()[i].saved));
    texts.push_back(model->agoText(model->rows()[i]).value_or("-"));
  }
  EXPECT_EQ(texts[0], "Today at 14:05");
  // 14:05 plus 2 hours 35 minutes is 16:40, when the sample's now line was saved. Yesterday at
  // 09:12 is 31 hours 28 minutes before that, hence "1 day".
  EXPECT_EQ(texts[1], "2 hr 35 min before now");
  EXPECT_EQ(texts[2], "Yesterday at 09:12");
  EXPECT_EQ(texts[3], "1 day before now");
  EXPECT_EQ(texts[5], "4 days before now");
  EXPECT_EQ(texts[7], "11 days before now");
  // Compares the last 8 characters only, leaving the date in front of them unchecked.
  EXPECT_EQ(texts[4].substr(texts[4].size() - 8), "at 16:40");
  // Nothing of a sample touches files or makes pictures.
  model->load(std::nullopt);
  model->restore();
  model->putBackAsCopy();
  EXPECT_FALSE(model->busy());
  model->look();
  EXPECT_FALSE(model->looking());
  EXPECT_EQ(model->picture(), std::nullopt);
}

}  // namespace
}  // namespace brevanto
