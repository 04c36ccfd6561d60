// The activity timeline in a fixed zone and locale: the events of each source, their order,
// the day titles and the made-up events.
#include "Brevanto/activity/ActivityEvents.h"

#include <gtest/gtest.h>
#include <unicode/locid.h>
#include <unicode/timezone.h>

#include <cstdlib>
#include <ctime>

#include "Brevanto/manager/AppHelpers.h"

namespace brevanto {
namespace {

using Kind = ActivityEvent::Kind;
using namespace std::chrono;

// Paths below this folder are told without it: /home/ann/Documents/x is "x" from Documents.
const std::string kHome = "/home/ann";

// Berlin, English as written in Britain: the calendar and the texts of these tests.
class ActivityEventsTest : public ::testing::Test {
 protected:
  // Runs once, before the first fixture is made. The C library and ICU each keep a default zone,
  // and mktime in at() reads the one from TZ, so both must be set to the same place.
  static void SetUpTestSuite() {
    ::setenv("TZ", "Europe/Berlin", 1);
    ::tzset();
    // ICU takes ownership of the zone, so it must not be deleted here.
    icu::TimeZone::adoptDefault(icu::TimeZone::createTimeZone("Europe/Berlin"));
    UErrorCode status = U_ZERO_ERROR;
    icu::Locale::setDefault(icu::Locale("en_GB"), status);
  }

  // A local time in Berlin.
  static ActivityDate at(int year, int month, int day, int hour, int minute, int second = 0) {
    std::tm parts{};
    // A tm counts years from 1900 and months from 0, so March 2026 is 126 and 2.
    parts.tm_year = year - 1900;
    parts.tm_mon = month - 1;
    parts.tm_mday = day;
    parts.tm_hour = hour;
    parts.tm_min = minute;
    parts.tm_sec = second;
    // Minus one lets mktime decide whether summer time holds on that date. A fixed 0 would move
    // the summer dates by an hour.
    parts.tm_isdst = -1;
    return system_clock::from_time_t(std::mktime(&parts));
  }

  // A finished move that began a minute before its end. Tests that need another stage change it
  // afterwards, and then both times are still set.
  static OffloadRecord done(const std::string& path, std::uint64_t bytes, ActivityDate finished) {
    OffloadRecord record;
    record.original = path;
    record.bytes = bytes;
    record.stage = OffloadRecord::Stage::done;
    record.started = finished - minutes(1);
    record.finished = finished;
    return record;
  }

  // The first moment of the local day in whole seconds since 1970, the form in which the ids of
  // freed events carry their day.
  static std::string dayNumber(ActivityDate date) {
    return std::to_string(floor<seconds>(startOfDay(date)).time_since_epoch().count());
  }

  // A Thursday afternoon. It is set anew for each test, after the suite's set-up, so it is already
  // Berlin time.
  const ActivityDate now = at(2026, 3, 12, 15, 0);
};

TEST_F(ActivityEventsTest, FreedSpaceGroupsByDayAndPlace) {
  const ActivityDate morning = at(2026, 3, 12, 9, 30);
  {
    const auto events = freedEvents({done(kHome + "/Documents/Projects/cache", 5'000'000, morning)}, kHome);
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0].title, "You freed 5 MB on this computer");
    EXPECT_EQ(events[0].detail, "\u201c" "cache\u201d moved to your drive from Documents.");
    // The id joins the start of the day and the path below the home folder, so it stays the same
    // when the events are built again.
    EXPECT_EQ(events[0].id, "freed-" + dayNumber(morning) + "-Documents/Projects/cache");
    EXPECT_EQ(events[0].kind, Kind::freed);
    EXPECT_EQ(events[0].colour, kFreedColour);
  }
  {
    // Single items of one name from two folders on one day come together, newest first.
    const auto a = done(kHome + "/Code/one/build", 1000, morning);
    // The later move is passed second, so the newest-first order checked below cannot come from
    // the input order.
    const auto b = done(kHome + "/Work/two/build", 2000, morning + minutes(5));
    const auto events = freedEvents({a, b}, kHome);
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0].detail, "2 things named build moved to your drive.");
    EXPECT_EQ(events[0].moves, (std::vector<OffloadRecord>{b, a}));
    // The group takes the time of its newest move, 9:35 and not 9:30.
    EXPECT_EQ(events[0].date, b.finished);
    // On different days they stay apart.
    const auto c = done(kHome + "/Work/two/build", 2000, morning - hours(24));
    // The name is the same, but c finished 24 hours earlier and so belongs to another day.
    EXPECT_EQ(freedEvents({a, c}, kHome).size(), 2u);
  }
  {
    // Items with different names in one folder are told by their number and that folder. "From
    // Movies" is added only when there is a folder above it to name; Applications sits at the root
    // and has none.
    std::vector<OffloadRecord> home, root;
    for (int i = 0; i < 3; ++i) {
      home.push_back(done(kHome + "/Movies/Backups/b" + std::to_string(i), 10, morning));
      root.push_back(done("/Applications/App" + std::to_string(i), 10, morning));
    }
    EXPECT_EQ(freedEvents(home, kHome)[0].detail, "3 items in Backups moved to your drive from Movies.");
    EXPECT_EQ(freedEvents(root, kHome)[0].detail, "3 items in Applications moved to your drive.");
  }
  {
    // Moves that are not done are never grouped: these two share a day and a folder but give an
    // event each.
    OffloadRecord failed = done(kHome + "/Movies/raw.mov", 1, morning);
    failed.stage = OffloadRecord::Stage::failed;
    OffloadRecord moving = done(kHome + "/Movies/cut.mov", 1, morning);
    moving.stage = OffloadRecord::Stage::uploading;
    const auto events = freedEvents({failed, moving}, kHome);
    ASSERT_EQ(events.size(), 2u);
    EXPECT_TRUE(events[0].trouble);
    EXPECT_EQ(events[0].colour, kTroubleColour);
    // A failed move is dated by its start, although done() also gave this record a finish time.
    EXPECT_EQ(events[0].date, failed.started);
    EXPECT_EQ(events[0].detail, "It stopped. The original is still on this computer.");
    EXPECT_EQ(events[1].title, "Moving \u201c" "cut.mov\u201d to your drive");
    EXPECT_TRUE(events[1].busy);
    // The id of a running move is built from its full original path, without the day.
    EXPECT_EQ(events[1].id, "move-" + moving.original);
  }
}

// Two groups of several items, one day, two folders, whose newest items share a name: one id
// each, so opening one does not open the other.
TEST_F(ActivityEventsTest, TwoGroupsOfOneDayWithTheSameNewestNameHaveTwoIds) {
  // In each folder "build" is the newest item, two and three minutes after the other one. Day and
  // newest name are therefore equal for both groups, and the ids have to differ by something more.
  const ActivityDate morning = at(2026, 3, 12, 9, 30);
  const std::vector<OffloadRecord> records = {
      done(kHome + "/Code/app/notes.txt", 1, morning),
      done(kHome + "/Code/app/build", 1, morning + minutes(2)),
      done(kHome + "/Work/site/todo.txt", 1, morning),
      done(kHome + "/Work/site/build", 1, morning + minutes(3)),
  };
  const auto events = freedEvents(records, kHome);
  ASSERT_EQ(events.size(), 2u);
  EXPECT_NE(events[0].id, events[1].id);
}

// The trail holds the folders above an item from the top down, without the item itself, so "/x"
// has none. Outside the home folder it starts at the root. The ending ".localized" is dropped from
// a folder's name.
TEST_F(ActivityEventsTest, FolderTrailLeavesOutTheHomeFolder) {
  EXPECT_EQ(folderTrail(kHome + "/Documents/Projects/app/x", kHome),
            (std::vector<std::string>{"Documents", "Projects", "app"}));
  EXPECT_EQ(folderTrail("/Applications/Tool", kHome), (std::vector<std::string>{"Applications"}));
  EXPECT_EQ(folderTrail("/srv/data/x", kHome), (std::vector<std::string>{"srv", "data"}));
  EXPECT_EQ(folderTrail("/x", kHome), std::vector<std::string>{});
  EXPECT_EQ(folderTrail(kHome + "/Music.localized/x", kHome), std::vector<std::string>{"Music"});
}

TEST_F(ActivityEventsTest, SharesRequestsLinksAndDrops) {
  ActivitySources sources;
  sources.incoming.push_back({"item-1", "Trip", "bo@example.com", std::string(""), at(2026, 3, 12, 8, 0), "/d/Shared with Me"});
  ShareRecord person{"r1", "Plan", at(2026, 3, 12, 7, 0), 0, {}, 0, 0, "cy@example.com", {}};
  sources.personShares = {person};
  // Stands in for the lookup of shares still waiting for their code. Answering true for every
  // share brings out the "not typed the share code yet" detail.
  sources.waitsForCode = [](const ShareRecord&) { return true; };
  // A request that has received no file gives no event. The next one has a file of 1000 bytes,
  // told as 1 KB because the units are decimal.
  ShareRecord none{"q0", "Empty", at(2026, 3, 12, 6, 0)};
  ShareRecord one{"q1", "Tax", at(2026, 3, 12, 6, 0), 0, {}, 1, 1000, "", at(2026, 3, 12, 6, 30)};
  sources.requests = {none, one};
  ShareRecord openedOnce{"l1", "Deck", at(2026, 3, 12, 5, 0), 1, at(2026, 3, 12, 5, 30)};
  // It counts four openings but has no time for the last one, so it gives no event.
  ShareRecord noDate{"l2", "Old", at(2026, 3, 12, 5, 0), 4, {}};
  sources.links = {openedOnce, noDate};
  // A label that is a count, "3 items", goes into the title bare, while a file name such as
  // "cat.jpg" is put in quotes.
  DropRecord items{"D1", "Photos", "3 items", 999, at(2026, 3, 12, 4, 0), DropRecord::State::uploaded};
  DropRecord named{"D2", "Photos", "cat.jpg", 1, at(2026, 3, 12, 3, 0), DropRecord::State::failed};
  sources.drops = {items, named};

  ActivityInputs inputs;
  // The inputs only point at the sources, which must outlive them. This is also why a change to
  // sources further down counts without setting the inputs again.
  inputs.sources = &sources;
  inputs.mountPoint = "/d";
  inputs.now = now;
  inputs.home = kHome;
  auto events = activityEvents(inputs);
  std::vector<std::string> titles;
  for (const auto& e : events) titles.push_back(e.title);
  // Six events from eight records, newest first. The request "Empty" and the link "Old" are
  // missing.
  EXPECT_EQ(titles, (std::vector<std::string>{
                        " shared \u201cTrip\u201d with you",
                        "You shared \u201cPlan\u201d with cy@example.com",
                        "1 file arrived in \u201cTax\u201d",
                        "Somebody opened \u201c" "Deck\u201d",
                        "You added 3 items to Photos",
                        "You added \u201c" "cat.jpg\u201d to Photos",
                    }));
  EXPECT_EQ(events[0].finder, "/d/Shared with Me/Trip");
  EXPECT_EQ(events[1].detail, "They have not typed the share code yet.");
  EXPECT_EQ(events[2].detail, "From your file request. 1 KB, in Requests.");
  EXPECT_EQ(events[2].finder, "/d/Requests/Tax");
  EXPECT_EQ(events[3].detail, "Through its link. Opened once so far.");
  EXPECT_EQ(events[4].detail, "999 bytes. Safely in the cloud.");
  EXPECT_EQ(events[5].detail, "It could not be added.");
  EXPECT_TRUE(events[5].trouble);

  // Without password links no opened-link event; shares with people stay.
  sources.passwordLinks = false;
  events = activityEvents(inputs);
  // Only the opened link "Deck" is gone from the six.
  EXPECT_EQ(events.size(), 5u);
  EXPECT_EQ(events[1].id, "out-r1");
}

TEST_F(ActivityEventsTest, BurstsNearAMoveOrDropAreToldOnce) {
  // A drop hides an upload burst that ended near it, since both tell of the same files.
  const ActivityDate drop = at(2026, 3, 11, 12, 0);
  ActivitySources sources;
  sources.drops = {{"D1", "Photos", "3 items", 1, drop, DropRecord::State::uploaded}};
  DropRecord demo{"D2", "Photos", "demo", 1, at(2026, 3, 10, 12, 0), DropRecord::State::uploaded};
  // A drop marked as demo hides nothing, so the burst a minute after it is still listed.
  demo.demo = true;
  sources.drops.push_back(demo);
  struct Case {
    ActivityDate ended;
    bool listed;
  };
  // The hidden span lies between 2 minutes before the drop and 30 minutes after it, both ends
  // excluded: a burst at exactly -2 or +30 minutes is listed, one at -1 or +10 is not.
  const std::vector<Case> cases = {
      {drop + minutes(10), false}, {drop + minutes(31), true}, {drop + minutes(30), true},
      {drop - minutes(2), true},   {drop - minutes(1), false}, {demo.date + minutes(1), true},
  };
  for (const Case& c : cases) {
    const std::vector<UploadLog::Burst> bursts = {{"B", c.ended, 1, 0}};
    ActivityInputs inputs{&sources, &bursts, 0, "/d", now, kHome};
    const auto events = activityEvents(inputs);
    const bool listed = std::any_of(events.begin(), events.end(), [](const auto& e) { return e.id == "burst-B"; });
    // On failure this prints the distance from the drop in seconds, 600 for the first case.
    EXPECT_EQ(listed, c.listed) << duration_cast<seconds>(c.ended - drop).count();
  }
  // The older burst comes first here and last in the result. It has 0 bytes, so its detail leaves
  // the size out.
  const std::vector<UploadLog::Burst> bursts = {{"Z", at(2026, 3, 1, 9, 0), 214, 0},
                                                {"Y", at(2026, 3, 2, 9, 0), 1, 2'900'000'000}};
  // Without sources only the uploads are told. The 1 is the number of files still uploading.
  ActivityInputs inputs{nullptr, &bursts, 1, "/d", now, kHome};
  const auto events = activityEvents(inputs);
  ASSERT_EQ(events.size(), 3u);
  EXPECT_EQ(events[0].title, "Uploading 1 file");
  EXPECT_TRUE(events[0].busy);
  // A running upload is dated now, which puts it above the finished bursts.
  EXPECT_EQ(events[0].date, now);
  EXPECT_EQ(events[1].title, "1 file finished uploading");
  EXPECT_EQ(events[1].detail, "2.9 GB. Everything in your drive is safely in the cloud.");
  EXPECT_EQ(events[2].detail, "Everything in your drive is safely in the cloud.");
}

// Both events have the same time, so sorting by date alone cannot place them: freed space has to
// stay ahead of drops.
TEST_F(ActivityEventsTest, EventsOfOneMomentKeepTheirStepsOrder) {
  const ActivityDate moment = at(2026, 3, 12, 10, 0);
  ActivitySources sources;
  sources.moves = {done(kHome + "/Movies/a", 1, moment)};
  sources.drops = {{"D1", "Photos", "x", 1, moment, DropRecord::State::uploaded}};
  ActivityInputs inputs{&sources, nullptr, 0, "/d", now, kHome};
  const auto events = activityEvents(inputs);
  ASSERT_EQ(events.size(), 2u);
  EXPECT_EQ(events[0].kind, Kind::freed);
  EXPECT_EQ(events[1].id, "drop-D1");
}

TEST_F(ActivityEventsTest, DayTitles) {
  struct Case {
    ActivityDate date;
    std::string title;
  };
  // Titles count calendar days, not spans of 24 hours: 23:50 on the 11th is only 15 hours 10
  // minutes before now and is still "Yesterday". Up to 6 days back the weekday is used, from 7
  // days the date, and the year is added when it is not the current one.
  const std::vector<Case> cases = {
      {at(2026, 3, 12, 0, 5), "Today"},
      {at(2026, 3, 11, 23, 50), "Yesterday"},  // less than a day old
      {at(2026, 3, 11, 0, 10), "Yesterday"},
      {at(2026, 3, 6, 12, 0), "Friday"},       // 6 days
      {at(2026, 3, 5, 12, 0), "5 March"},      // 7 days
      {at(2025, 12, 30, 12, 0), "30 December 2025"},
      // Across the change to summer time (29 March in Berlin).
  };
  for (const Case& c : cases) EXPECT_EQ(dayTitle(c.date, now), c.title);
  // 29 March has only 23 hours in Berlin. From 1:00 that day to 0:30 on the next is 22.5 hours,
  // yet a new day has begun.
  EXPECT_EQ(dayTitle(at(2026, 3, 29, 1, 0), at(2026, 3, 30, 0, 30)), "Yesterday");
  // Only 24.5 hours have passed, but two midnights lie between, so dividing the elapsed time by 24
  // hours would wrongly give "Yesterday".
  EXPECT_EQ(dayTitle(at(2026, 3, 28, 23, 0), at(2026, 3, 30, 0, 30)), "Saturday");

  const std::vector<ActivityEvent> events = {
      {"a", Kind::uploads, at(2026, 3, 12, 9, 0)},
      {"b", Kind::uploads, at(2026, 3, 11, 9, 0)},
      {"c", Kind::uploads, at(2026, 3, 12, 8, 0)},
  };
  // The events are keyed by their day title. "c" joins "a" under "Today" although "b" of the day
  // before stands between them, and the order within a day is kept.
  const auto days = eventsByDay(events, now);
  ASSERT_EQ(days.size(), 2u);
  EXPECT_EQ(days.at("Today").size(), 2u);
  EXPECT_EQ(days.at("Today")[1].id, "c");
}

TEST_F(ActivityEventsTest, SampleEvents) {
  const auto events = sampleEvents(now, kHome);
  ASSERT_EQ(events.size(), 5u);
  std::vector<std::string> ids;
  for (const auto& e : events) ids.push_back(e.id);
  EXPECT_EQ(ids, (std::vector<std::string>{"s1", "s2", "s3", "s4", "s5"}));
  // Sample times follow the given now: this one is 19 minutes before 15:00, and the third is 20
  // hours 9 minutes before it, on the day before.
  EXPECT_EQ(events[0].date, at(2026, 3, 12, 14, 41));
  EXPECT_EQ(events[2].date, at(2026, 3, 11, 18, 51));
  EXPECT_EQ(events[2].title, "You freed 125 MB on this computer");
  EXPECT_EQ(events[3].moves.size(), 12u);
  // Twelve moves of 3,850,000 bytes make 46,200,000. The expected text uses the same formatter as
  // the app, so only the sum is tested here, not its wording.
  EXPECT_EQ(events[3].title, "You freed " + byteCountText(12 * 3'850'000) + " on this computer");
  EXPECT_EQ(events[4].detail, "2.9 GB. Everything in your drive is safely in the cloud.");
  // Each event is compared with the one before it. Equal times are allowed.
  for (std::size_t i = 1; i < events.size(); ++i) EXPECT_GE(events[i - 1].date, events[i].date);
}

}  // namespace
}  // namespace brevanto
