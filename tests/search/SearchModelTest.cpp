// The search window's model: searches on every change of the text, publishes only the latest
// ticket, groups hits into the view's sections, and lets the on-device model read a longer
// sentence after a pause; and what a sentence is read as.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <condition_variable>
#include <deque>
#include <filesystem>
#include <mutex>

#include "Brevanto/platform/LanguageModel.h"
#include "Brevanto/search/MimeKinds.h"
#include "Brevanto/search/SearchModel.h"
#include "Brevanto/search/Understanding.h"
#include "DriveCore/platform/Preferences.h"
#include "SearchFixtures.h"
#include "support/ScriptedModel.h"
#include "support/TempDir.h"

namespace brevanto::search {
namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;
using Date = drive::SearchQuery::Date;

// Nanoseconds in a second: DriveMirror takes modify times in nanoseconds, while at() takes
// seconds.
constexpr std::int64_t kModelSecond = 1'000'000'000;

Date at(std::int64_t seconds) { return Date(std::chrono::seconds(seconds)); }
// 2026-01-01 00:00 UTC, a Thursday.
const Date kNow = at(1'767'225'600);
// In UTC every day starts at a multiple of 86,400 seconds, which the expected dates below rely on.
const drive::Calendar kUTC{"gregorian", "UTC", 2};

// The main thread of a test: tasks posted from any thread wait until the test runs them, and
// pauses wait until the test fires them.
class FakeMain {
 public:
  // Can be called from any thread. The notify wakes a test that is blocked in waitFor or runOne.
  void post(std::function<void()> task) {
    std::lock_guard<std::mutex> guard(lock_);
    tasks_.push_back(std::move(task));
    posted_.notify_all();
  }
  void after(std::chrono::milliseconds pause, std::function<void()> task) {
    // No time passes: the length is kept for the test to check, and the task stays until
    // fireTimers.
    pauses.push_back(pause);
    timers_.push_back(std::move(task));
  }
  // Waits until `count` tasks are posted; false after 20 s.
  bool waitFor(std::size_t count) {
    // Only waits; the tasks stay queued, so a test can have several results ready before choosing
    // the order they run in.
    std::unique_lock<std::mutex> guard(lock_);
    return posted_.wait_for(guard, std::chrono::seconds(20),
                            [&] { return tasks_.size() >= count; });
  }
  // Runs posted tasks (and those they post) until `done` holds; false after 20 s.
  bool runUntil(const std::function<bool()>& done) {
    // The end is set once, so the 20 seconds cover the whole loop and not each task. If `done`
    // holds at the start, nothing is run.
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (!done()) {
      if (!runOne(end)) return false;
    }
    return true;
  }
  // Runs the next posted task, waiting for one until `end`.
  bool runOne(std::chrono::steady_clock::time_point end =
                  std::chrono::steady_clock::now() + std::chrono::seconds(20)) {
    std::function<void()> task;
    {
      std::unique_lock<std::mutex> guard(lock_);
      if (!posted_.wait_until(guard, end, [&] { return !tasks_.empty(); })) return false;
      task = std::move(tasks_.front());
      tasks_.pop_front();
    }
    // Runs after the lock is let go, because a task may post another and std::mutex cannot be
    // locked twice by one thread.
    task();
    return true;
  }
  // Runs the posted tasks newest first.
  void runBackwards() {
    std::deque<std::function<void()>> tasks;
    {
      std::lock_guard<std::mutex> guard(lock_);
      // Taking the whole queue first means that tasks posted during the run wait for the next one
      // and do not disturb the loop.
      tasks.swap(tasks_);
    }
    for (auto it = tasks.rbegin(); it != tasks.rend(); ++it) (*it)();
  }
  void fireTimers() {
    // The list is emptied before the timers run, so one that starts a new pause adds it to the
    // next round. Nothing here cancels a timer: a model must notice for itself that its pause is
    // out of date.
    auto timers = std::exchange(timers_, {});
    for (auto& timer : timers) timer();
  }
  std::size_t waitingTimers() const { return timers_.size(); }

  std::vector<std::chrono::milliseconds> pauses;

 private:
  // Guards tasks_ alone. pauses and timers_ have no lock, so after, fireTimers and waitingTimers
  // belong on the test's own thread.
  std::mutex lock_;
  std::condition_variable posted_;
  std::deque<std::function<void()>> tasks_;
  std::vector<std::function<void()>> timers_;
};

std::vector<std::string> names(const std::vector<SearchHit>& hits) {
  std::vector<std::string> out;
  for (const auto& hit : hits) out.push_back(hit.name);
  return out;
}

// Holds what a model points to: the preferences, the kinds and the fake main thread. The tests
// keep their models in local variables, which go before these members do.
class SearchModelTest : public ::testing::Test {
 protected:
  SearchModelTest() : preferences(dir.file("preferences.json")) {
    std::filesystem::create_directories(dir.file("state"));
    std::filesystem::create_directories(dir.file("mount"));
  }

  // The catalog file is made on the first call and not in the constructor, so a test can begin
  // without one.
  search_test::DriveMirror& drive() {
    if (!mirror)
      mirror = std::make_unique<search_test::DriveMirror>(dir.file("state/catalog.sqlite"),
                                                          dir.file("mount"));
    return *mirror;
  }

  std::unique_ptr<SearchModel> makeModel(LanguageModel* model = nullptr) {
    SearchModel::Services services;
    services.preferences = &preferences;
    services.model = model;
    services.kinds = &kinds;
    services.stateDir = dir.file("state");
    services.post = [this](std::function<void()> task) { main.post(std::move(task)); };
    services.after = [this](std::chrono::milliseconds pause, std::function<void()> task) {
      main.after(pause, std::move(task));
    };
    services.now = [] { return kNow; };
    services.calendar = [] { return kUTC; };
    // Runs on each change the model reports. sawThinking stays set once thinking was seen, so a
    // test can catch a state that has already passed. current is null while the first model is
    // being built.
    services.changed = [this] {
      ++changes;
      if (current && current->thinking()) sawThinking = true;
    };
    auto made = std::make_unique<SearchModel>(std::move(services));
    current = made.get();
    return made;
  }

  // Types the text and runs the publishing of its search.
  void type(SearchModel& model, const std::string& text) {
    // runOne takes the oldest task, so the queue must be empty before the text is set, or an
    // earlier task would run in place of this search's.
    model.setQuery(text);
    ASSERT_TRUE(main.runOne());
  }

  // Must stay above preferences, whose path is taken from it during construction.
  testing_support::TempDir dir;
  drive::Preferences preferences;
  std::unique_ptr<search_test::DriveMirror> mirror;
  MimeKinds kinds;
  FakeMain main;
  SearchModel* current = nullptr;
  int changes = 0;
  bool sawThinking = false;
};

TEST_F(SearchModelTest, AStaleTicketNeverPublishesEvenWhenItArrivesLast) {
  drive().file("Work/alpha notes.txt", "a", 5 * kModelSecond);
  drive().file("Work/beta notes.txt", "b", 6 * kModelSecond);
  auto model = makeModel();
  model->setQuery("alpha");
  model->setQuery("beta");
  EXPECT_EQ(model->latest(), 2u);
  // Both results have to be queued before the order is turned round, or the stale one might not
  // come last.
  ASSERT_TRUE(main.waitFor(2));
  main.runBackwards();  // the second result first, then the stale first one
  EXPECT_THAT(names(model->hits()), ElementsAre("beta notes.txt"));
  EXPECT_EQ(model->selection(), 0);

  // The same text again starts nothing.
  model->setQuery("beta");
  EXPECT_EQ(model->latest(), 2u);
}

TEST_F(SearchModelTest, BlanksAndAMissingCatalogClearTheResultsUntilTheCatalogAppears) {
  auto model = makeModel();
  model->setQuery("notes");  // no catalog.sqlite yet: cleared at once, nothing queued
  EXPECT_THAT(model->hits(), IsEmpty());
  EXPECT_FALSE(std::filesystem::exists(dir.file("state/catalog.sqlite")));

  drive().file("Work/notes.txt", "n", 5 * kModelSecond);
  // The blank at the end makes this a different text from "notes"; the same text would start no
  // search.
  type(*model, "notes ");
  EXPECT_THAT(names(model->hits()), ElementsAre("notes.txt"));

  // Moves the selection off 0 so that the reset below can be seen.
  model->setSelection(3);
  model->setQuery(" \t ");
  EXPECT_THAT(model->hits(), IsEmpty());
  EXPECT_EQ(model->selection(), 0);
  EXPECT_FALSE(model->understood());
}

TEST_F(SearchModelTest, AShapedQueryIsUnderstoodByTheWordsAlone) {
  drive().file("Work/plan.pdf", "p", 5 * kModelSecond);
  drive().file("Work/plan.txt", "t", 6 * kModelSecond);
  auto model = makeModel();
  // The word is taken as a kind of file, which leaves out plan.txt although it is the newer one.
  // The model pointer is null here, so the reading can only come from the words.
  type(*model, "pdf");
  EXPECT_THAT(names(model->hits()), ElementsAre("plan.pdf"));
  ASSERT_TRUE(model->understood());
  EXPECT_THAT(model->understood()->chips, ElementsAre("PDFs"));
  EXPECT_FALSE(model->understood()->byModel);
  EXPECT_TRUE(model->smart());

  // A plain word asks for no kind, time or size, so there is nothing to show as understood.
  type(*model, "plan");
  EXPECT_FALSE(model->understood());
  EXPECT_FALSE(model->smart());
}

TEST_F(SearchModelTest, SectionsOrderAndSelection) {
  auto model = makeModel();
  auto hit = [](std::uint64_t id, const std::string& name) {
    SearchHit h;
    h.id = id;
    h.name = name;
    h.path = "Work/" + name;
    return h;
  };
  SearchHit folder = hit(1, "Trips");
  folder.isFolder = true;
  SearchHit inside = hit(6, "letter.txt");
  inside.inside = "\u201cdear\u201d";
  SearchHit picture = hit(7, "beach.png");
  picture.tags = std::vector<std::string>{"beach"};
  // The hits come in mixed order, so the order of the sections below is the model's own work.
  model->preset("trip", {hit(2, "trip.pdf"), folder, hit(3, "trip.mov"), hit(4, "trip.zzqx"),
                         hit(5, "trip.txt"), inside, picture});

  EXPECT_THAT(names(model->pictures()), ElementsAre("beach.png"));
  ASSERT_TRUE(model->topHit());
  EXPECT_EQ(model->topHit()->name, "trip.pdf");
  std::vector<std::string> titles;
  for (const auto& section : model->sections()) titles.push_back(section.first);
  // The top hit's "Documents" holds only trip.txt; no "Pictures" section.
  EXPECT_THAT(titles, ElementsAre("Folders", "Documents", "Video", "Other", "Inside Files"));
  // The order the selection counts in: pictures, then the top hit, then the sections. trip.pdf is
  // not repeated under "Documents".
  EXPECT_THAT(names(model->ordered()),
              ElementsAre("beach.png", "trip.pdf", "Trips", "trip.txt", "trip.mov", "trip.zzqx",
                          "letter.txt"));
  EXPECT_TRUE(model->smart());  // a picture hit

  // Seven hits have the indexes 0 to 6, so 1 is the top hit after the one picture, and 7 and -1
  // are just outside.
  model->setSelection(1);
  EXPECT_EQ(model->selected()->name, "trip.pdf");
  model->setSelection(7);
  EXPECT_FALSE(model->selected());
  model->setSelection(-1);
  EXPECT_FALSE(model->selected());
}

TEST_F(SearchModelTest, PresetShowsExactlyItsHitsAndClearEmptiesEverything) {
  // This file matches the preset's text, so if the search started by that text could publish, it
  // would show up in place of the sample.
  drive().file("Work/beach house.pdf", "p", 5 * kModelSecond);
  auto model = makeModel();
  SearchHit sample;
  sample.id = 900;
  sample.name = "sample.heic";
  sample.tags = std::vector<std::string>{"beach"};
  model->preset("beach", {sample});
  ASSERT_TRUE(main.waitFor(1));  // the search the text started
  main.runBackwards();
  EXPECT_THAT(names(model->hits()), ElementsAre("sample.heic"));

  model->clear();
  EXPECT_EQ(model->query(), "");
  EXPECT_THAT(model->hits(), IsEmpty());
  EXPECT_FALSE(model->thinking());
}

TEST_F(SearchModelTest, SearchNowSearchesOnTheCallingThreadAndMakesNoCatalog) {
  auto model = makeModel();
  // No posted task is run before the checks, so the hits must be in place when searchNow returns.
  model->searchNow("pdf");
  EXPECT_THAT(model->hits(), IsEmpty());
  EXPECT_FALSE(std::filesystem::exists(dir.file("state/catalog.sqlite")));

  drive().file("Work/plan.pdf", "p", 5 * kModelSecond);
  auto again = makeModel();
  again->searchNow("pdf");
  EXPECT_THAT(names(again->hits()), ElementsAre("plan.pdf"));
  ASSERT_TRUE(again->understood());
  EXPECT_THAT(again->understood()->chips, ElementsAre("PDFs"));
  // The search the text queued cannot publish over it.
  main.runBackwards();
  EXPECT_THAT(names(again->hits()), ElementsAre("plan.pdf"));
}

// A sentence with a kind and no time: the model is asked after the pause, and its dates find
// the catalog again.
class SearchReadingTest : public SearchModelTest {
 protected:
  SearchReadingTest() {
    // Without this preference no pause is started, as the next test but one shows.
    preferences.setBool("aiEnabled", true);
    // 2025-07-10 and 2024-07-10
    drive().file("Home/garden summer.pdf", "g", 1'752'105'600 * kModelSecond);
    drive().file("Home/garden old.pdf", "o", 1'720'569'600 * kModelSecond);
  }
  // The word "pdf" gives the kind and nothing gives a time, so the dates are left for the model,
  // and there are enough words to ask it.
  const std::string sentence = "pdf about the garden";
};

TEST_F(SearchReadingTest, TheModelReadsAfterThePauseAndItsReadingReplacesTheHits) {
  // Declared before the model that points to it, so that it is destroyed after it.
  testing_support::ScriptedModel scripted;
  scripted.script(R"({"kind":"any","from":"2025-06-01","to":"2025-08-31","size":"any"})");
  auto model = makeModel(&scripted);
  type(*model, sentence);
  // The word search publishes first, without waiting for the pause or the language model.
  EXPECT_THAT(names(model->hits()), ElementsAre("garden summer.pdf", "garden old.pdf"));
  ASSERT_EQ(main.waitingTimers(), 1u);
  EXPECT_THAT(main.pauses, ElementsAre(std::chrono::milliseconds(600)));
  EXPECT_THAT(scripted.recorded(), IsEmpty());

  main.fireTimers();
  EXPECT_TRUE(model->thinking());
  // The answer comes back through posted tasks, so they are run until the reading shows and not a
  // fixed number of times.
  ASSERT_TRUE(main.runUntil([&] { return model->understood() && model->understood()->byModel; }));
  EXPECT_FALSE(model->thinking());
  EXPECT_THAT(names(model->hits()), ElementsAre("garden summer.pdf"));
  // The answer's kind was "any", yet the kind found by the words stays.
  EXPECT_EQ(model->understood()->chips.front(), "PDFs");
  const auto asks = scripted.recorded();
  ASSERT_EQ(asks.size(), 1u);
  EXPECT_EQ(asks[0].prompt, sentence);
  EXPECT_EQ(asks[0].schema, "ModelReading");
  EXPECT_EQ(asks[0].temperature, 0);
  // The date comes from the fixture's fixed now and its UTC calendar, so this text is the same on
  // any day.
  EXPECT_THAT(asks[0].instructions,
              ::testing::StartsWith("You read one sentence about a file someone is looking for. "
                                    "Today is Thursday, 2026-01-01. Work out dates from today."));
}

TEST_F(SearchReadingTest, NoReadingWithoutTheModelTheSwitchOrEnoughWords) {
  NoModel none;
  auto model = makeModel(&none);
  type(*model, sentence);
  // No timer is fired in this test, so the count covers all three models: a pause started by one
  // would also fail the later checks.
  EXPECT_EQ(main.waitingTimers(), 0u);

  testing_support::ScriptedModel scripted;
  preferences.setBool("aiEnabled", false);
  auto off = makeModel(&scripted);
  type(*off, sentence);
  EXPECT_EQ(main.waitingTimers(), 0u);
  EXPECT_EQ(scripted.availabilityCalls, 0);  // the switch off: the model is not even asked

  preferences.setBool("aiEnabled", true);
  auto words = makeModel(&scripted);
  type(*words, "garden pdf");  // two words
  EXPECT_EQ(main.waitingTimers(), 0u);
  type(*words, "garden pdf yesterday");  // a kind and a time: nothing left open
  EXPECT_EQ(main.waitingTimers(), 0u);
}

// The panel's prewarm is still loading the model when the sentence comes: it is read once the
// model is ready, unless a newer search came first.
TEST_F(SearchReadingTest, ASentenceTypedWhileTheModelLoadsIsReadOnceItIsReady) {
  testing_support::ScriptedModel scripted;
  scripted.play(ModelAvailability::modelNotReady);
  scripted.script(R"({"kind":"any","from":"2025-06-01","to":"2025-08-31","size":"any"})");
  auto model = makeModel(&scripted);
  type(*model, sentence);
  EXPECT_EQ(main.waitingTimers(), 0u);
  scripted.change(ModelAvailability::available);
  // The news that the model is ready arrives as a posted task, and the pause starts only when that
  // task is run.
  ASSERT_TRUE(main.runOne());
  ASSERT_EQ(main.waitingTimers(), 1u);
  main.fireTimers();
  ASSERT_TRUE(main.runUntil([&] { return model->understood() && model->understood()->byModel; }));
  EXPECT_THAT(names(model->hits()), ElementsAre("garden summer.pdf"));

  scripted.play(ModelAvailability::modelNotReady);
  // The sentence is left waiting for the model, and then "garden" takes a newer ticket. The change
  // to available still posts a task, but that task must not start a pause for the old sentence.
  type(*model, sentence + " again");
  model->setQuery("garden");
  ASSERT_TRUE(main.runOne());
  scripted.change(ModelAvailability::available);
  ASSERT_TRUE(main.runOne());
  EXPECT_EQ(main.waitingTimers(), 0u) << "a stale sentence was read";
  // The window's model goes before the language model: it is told nothing after.
  model.reset();
  EXPECT_EQ(scripted.listeners(), 0u);
}

TEST_F(SearchReadingTest, TypingDuringThePauseCancelsTheReading) {
  testing_support::ScriptedModel scripted;
  scripted.script(R"({"kind":"any","from":"2025-06-01","to":"2025-08-31","size":"any"})");
  auto model = makeModel(&scripted);
  type(*model, sentence);
  // Only sets the text. The new search's task is not run, so the one timer that fires belongs to
  // the earlier sentence.
  model->setQuery(sentence + " x");
  main.fireTimers();
  // Checks every change the model reported, so even a brief start of thinking would be noticed.
  EXPECT_FALSE(sawThinking);
  EXPECT_THAT(scripted.recorded(), IsEmpty());
}

TEST_F(SearchReadingTest, AFailedOrUnchangedReadingKeepsTheWordSearch) {
  testing_support::ScriptedModel scripted;
  scripted.script("throw:busy");
  scripted.script(R"({"kind":"pdf","from":"","to":"","size":"any"})");  // the parse itself
  auto model = makeModel(&scripted);
  // The answers are used in order: the first round fails, the second brings back just what the
  // words had found. The blank in the second round makes the text new, since the same text would
  // start no search.
  for (int round = 0; round < 2; ++round) {
    type(*model, round == 0 ? sentence : sentence + " ");
    main.fireTimers();
    // Thinking begins as the timers fire, so this waits for the reading to end and does not pass
    // at once.
    ASSERT_TRUE(main.runUntil([&] { return !model->thinking(); }));
    EXPECT_EQ(model->hits().size(), 2u);
    ASSERT_TRUE(model->understood());
    EXPECT_FALSE(model->understood()->byModel);
  }
  EXPECT_EQ(scripted.recorded().size(), 2u);
}

TEST(UnderstandingTest, ChipsInTheirOrder) {
  DateWords words(kUTC, "en_GB");
  drive::SearchQuery query;
  query.kind = drive::SearchQuery::Kind::video;
  query.from = at(1'772'496'000);             // 3 March 2026
  // The end is exclusive: midnight to midnight of the next day is shown as the single day 3 Mar
  // 2026.
  query.until = at(1'772'496'000 + 86'400);   // 4 March 2026
  query.size = drive::SearchQuery::Size::large;
  query.words = {"lisbon", "tram"};
  EXPECT_THAT(Understanding(query, false, words).chips,
              ElementsAre("Videos", "3 Mar 2026", "Over 500 MB", "\u201clisbon\u201d",
                          "\u201ctram\u201d"));

  drive::SearchQuery before;
  // With an end alone the chip names the bound itself, because that day is no longer in the range.
  before.until = at(1'704'067'200);  // 1 January 2024
  EXPECT_THAT(Understanding(before, false, words).chips, ElementsAre("Before 1 Jan 2024"));
  drive::SearchQuery since;
  since.from = at(1'704'067'200);
  since.size = drive::SearchQuery::Size::small;
  EXPECT_THAT(Understanding(since, false, words).chips,
              ElementsAre("Since 1 Jan 2024", "Under 1 MB"));
  drive::SearchQuery range;
  range.from = at(1'704'067'200);
  // Three days from 1 January end at midnight on the 4th, and the chip shows the last day inside,
  // the 3rd.
  range.until = at(1'704'067'200 + 3 * 86'400);
  EXPECT_THAT(Understanding(range, false, words).chips, ElementsAre("1\u20133 Jan 2024"));
  EXPECT_THAT(Understanding(drive::SearchQuery{}, false, words).chips, IsEmpty());
}

TEST(UnderstandingTest, TheReadingFillsOnlyWhatTheWordsLeftOpen) {
  const std::int64_t day = 86'400;
  drive::SearchQuery video;
  video.kind = drive::SearchQuery::Kind::video;
  drive::SearchQuery timed;
  timed.from = at(1'767'225'600 - 7 * day);
  // An answer, the query the words gave, and the result of the two. An empty optional means that
  // the field must stay unset.
  struct Case {
    const char* answer;
    drive::SearchQuery parsed;
    std::optional<drive::SearchQuery::Kind> kind;
    std::optional<drive::SearchQuery::Size> size;
    std::optional<Date> from;
    std::optional<Date> until;
  };
  using K = drive::SearchQuery::Kind;
  // The answer's "to" is the last day included, while `until` is the midnight after it:
  // "2024-05-10" becomes 1,715,385,600, the start of 11 May. In the swapped case 2023-12-31 turns
  // into the end, 1 January 2024.
  const std::vector<Case> cases = {
      // The words' kind stays.
      {R"({"kind":"image","from":"","to":"","size":"any"})", video, K::video, {}, {}, {}},
      // The words' time stays; the model's dates are ignored.
      {R"({"kind":"any","from":"2023-01-01","to":"2023-12-31","size":"large"})", timed, {},
       drive::SearchQuery::Size::large, timed.from, {}},
      // Swapped dates.
      {R"({"kind":"any","from":"2023-12-31","to":"2023-01-01","size":"any"})", {}, {}, {},
       at(1'672'531'200), at(1'704'067'200)},
      // A start in the future sets no date.
      {R"({"kind":"any","from":"2026-02-01","to":"","size":"any"})", {}, {}, {}, {}, {}},
      // A range into the future keeps its end.
      {R"({"kind":"any","from":"2025-12-25","to":"2026-02-01","size":"any"})", {}, {}, {},
       at(1'767'225'600 - 7 * day), at(1'769'990'400)},
      // Only an end in the past.
      {R"({"kind":"any","from":"","to":"2024-05-10","size":"small"})", {}, {},
       drive::SearchQuery::Size::small, {}, at(1'715'385'600)},
      // Kinds compare exactly; dates that do not read count as absent.
      {R"({"kind":"Video","from":"May 2024","to":"2024-13-01","size":"huge"})", {}, {}, {}, {},
       {}},
      {R"({"kind":"videos","from":"","to":"","size":"any"})", {}, {}, {}, {}, {}},
  };
  for (const auto& c : cases) {
    testing_support::ScriptedModel model;
    model.script(c.answer);
    const auto result = Understanding::read("a sentence", c.parsed, kNow, model, kUTC);
    EXPECT_EQ(result.kind, c.kind) << c.answer;
    EXPECT_EQ(result.size, c.size) << c.answer;
    EXPECT_EQ(result.from, c.from) << c.answer;
    EXPECT_EQ(result.until, c.until) << c.answer;
    // The answer has no words of its own, so those of the parsed query must come through.
    EXPECT_EQ(result.words, c.parsed.words);
  }
}

TEST(UnderstandingTest, AReadingMissingAPropertyOrOfTheWrongTypeThrows) {
  // Unlike an unknown value such as "huge", which leaves its field open, a wrong shape is an
  // error: a missing size, a size that is a number, text that is not JSON, and an array in place
  // of an object.
  for (const char* answer :
       {R"({"kind":"pdf","from":"","to":""})", R"({"kind":"pdf","from":"","to":"","size":1})",
        "not json", "[]"}) {
    testing_support::ScriptedModel model;
    model.script(answer);
    EXPECT_THROW(Understanding::read("a", {}, kNow, model, kUTC), std::runtime_error) << answer;
  }
  // The model's own failure passes through unchanged.
  NoModel none;
  EXPECT_THROW(Understanding::read("a", {}, kNow, none, kUTC), SuggestUnavailable);
}

}  // namespace
}  // namespace brevanto::search
