/*
 * Checks a log that remembers when application folders were last opened: which paths it takes,
 * when a stored date moves, what reaches the disk and what an unreadable file leads to. The tests
 * pass their own times in, so no result depends on the clock. They look at the outcome twice,
 * through the log object and through the JSON file, whose presence shows whether a call wrote
 * anything. A log starts without a file, and the first recorded change creates it.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <thread>

#include "DriveCore/appbackup/AppLaunchLog.h"
#include "space/SpaceTestKit.h"
#include "support/TempDir.h"

using drive::AppLaunchLog;
using space_test::exists;
using space_test::readFile;
using space_test::writeFile;
using Date = AppLaunchLog::Date;

namespace {

// 2025-01-01 10:00:00 UTC plus `seconds`.
Date at(double seconds) {
  // Negative and fractional offsets work too. Equal inputs convert to equal dates, which is why
  // the tests can compare most dates exactly.
  return Date(std::chrono::duration_cast<Date::duration>(std::chrono::duration<double>(1735725600.0 + seconds)));
}

// The temporary folder is declared before the path because members are initialised in that order
// and the path is built from it. Calling make again on the same Log opens the same file, which is
// how a restart is played out.
struct Log {
  testing_support::TempDir dir;
  std::string file = dir.file("data/App Launches.json");
  AppLaunchLog make(Date now = at(-86400)) const { return AppLaunchLog(file, now, {"/opt", "/apps"}); }
};

// "/optical/Foo" starts with the characters "/opt" but is not inside that folder, so a bare prefix
// comparison would wrongly take it.
TEST(AppLaunchLog, KeepsOnlyFoldersStraightInsideAnApplicationsFolderUnderTheirKey) {
  struct Case {
    std::string recorded;
    std::optional<std::string> stored;
  } cases[] = {
      {"/opt/Foo", "/opt/Foo"},      {"/opt/Foo//", "/opt/Foo"}, {"/apps/Bar", "/apps/Bar"},
      {"/usr/bin/tool", std::nullopt}, {"/opt/Foo/bin", std::nullopt}, {"/opt", std::nullopt},
      {"/opt/", std::nullopt},        {"/optical/Foo", std::nullopt}, {"/opt/..", std::nullopt},
  };
  for (const Case& c : cases) {
    // A new folder for each case, so the file can only come from this case's path.
    Log log;
    AppLaunchLog made = log.make();
    made.record({c.recorded}, at(0));
    EXPECT_EQ(exists(log.file), c.stored.has_value()) << c.recorded;
    if (!c.stored) continue;
    EXPECT_EQ(made.last(*c.stored), at(0)) << c.recorded;
    EXPECT_EQ(made.last(*c.stored + "/"), at(0)) << "found with a trailing slash too";
  }
}

// The hour is counted from the stored date, not from the last call: 3599 seconds after 0 is one
// short, 3600 is enough, and then 3600 becomes the date to beat.
TEST(AppLaunchLog, MovesADateOnlyWhenAnHourOrMoreLaterAndWritesOnlyThen) {
  struct Step {
    double seconds;
    double stored;
    bool writes;
  } steps[] = {
      {0, 0, true},          // first sight
      {3599, 0, false},      // 10:59:59
      {-60, 0, false},       // earlier than the stored date
      {3600, 3600, true},    // 11:00:00
      {3600, 3600, false},   // the same again
  };
  Log log;
  AppLaunchLog made = log.make();
  for (const Step& step : steps) {
    // With the file gone before each step, its presence afterwards means that this very step wrote
    // it. The dates stay in the object's memory, so the next question is still answered.
    std::filesystem::remove(log.file);
    made.record({"/opt/Foo"}, at(step.seconds));
    EXPECT_EQ(made.last("/opt/Foo"), at(step.stored)) << step.seconds;
    EXPECT_EQ(exists(log.file), step.writes) << step.seconds;
  }
  // The time is far more than an hour on, so only the empty list can explain that nothing is
  // written.
  made.record({}, at(99999));
  EXPECT_FALSE(exists(log.file)) << "an empty list writes nothing";
}

TEST(AppLaunchLog, WritesOneSortedLineAndReadsItBack) {
  Log log;
  {
    // The block ends this log before the file is read, and the names are recorded out of order, so
    // the order found below comes from the writing.
    AppLaunchLog made = log.make(at(-0.5));
    EXPECT_FALSE(exists(log.file)) << "creation writes nothing";
    made.record({"/opt/zed", "/opt/Alpha", "/opt/beta"}, at(0.25));
  }
  const std::string text = readFile(log.file);
  EXPECT_EQ(text.find('\n'), std::string::npos);
  const auto opened = text.find("\"opened\""), since = text.find("\"since\"");
  const auto alpha = text.find("/opt/Alpha"), beta = text.find("/opt/beta"), zed = text.find("/opt/zed");
  EXPECT_TRUE(opened < since && alpha < beta && beta < zed) << text;
  // Seconds since 2001 with the fraction kept.
  const auto decoded = AppLaunchLog::decode(text);
  ASSERT_TRUE(decoded);
  // A date passes through a number of seconds in text, so a microsecond of rounding is allowed
  // here.
  EXPECT_NEAR(std::chrono::duration<double>(decoded->since - at(0)).count(), -0.5, 1e-6);

  // Opened with a different time on purpose: had the log used that instead of the file, it would
  // answer 5000.
  AppLaunchLog reread = log.make(at(5000));
  EXPECT_EQ(reread.since(), decoded->since) << "since lives in the file";
  EXPECT_EQ(reread.last("/opt/beta"), decoded->opened.at("/opt/beta"));
}

TEST(AppLaunchLog, StartsAfreshFromAFileItCannotRead) {
  // In turn: no JSON at all, a start date given as text, no list of opened folders, and a date
  // that is not a number. One bad entry is enough to give up the whole file.
  for (const std::string& text :
       {std::string("not json"), std::string(R"({"opened":{},"since":"2025-01-01T00:00:00Z"})"),
        std::string(R"({"since":3})"), std::string(R"({"opened":{"/opt/a":"x"},"since":3})")}) {
    Log log;
    writeFile(log.file, text);
    AppLaunchLog made = log.make(at(7));
    EXPECT_EQ(made.since(), at(7)) << text;
    made.record({"/opt/Foo"}, at(8));
    EXPECT_EQ(AppLaunchLog::decode(readFile(log.file))->since, at(7)) << "replaced at the next change";
  }
  Log log;
  writeFile(log.file, R"({"extra":1,"opened":{"/opt/a":100},"since":3})");
  EXPECT_TRUE(log.make().last("/opt/a")) << "other keys are ignored";
}

TEST(AppLaunchLog, LastOpenedIsTheLaterOfTheDesktopsDateAndTheRecord) {
  Log log;
  AppLaunchLog made = log.make();
  made.record({"/opt/Recorded", "/opt/Both"}, at(0));
  const AppLaunchLog::LastUsed system = [](const std::string& path) -> std::optional<Date> {
    if (path == "/opt/Both") return at(100);
    if (path == "/opt/System") return at(5);
    return std::nullopt;
  };
  EXPECT_EQ(made.lastOpened("/opt/Both", system), at(100));
  EXPECT_EQ(made.lastOpened("/opt/System", system), at(5));
  EXPECT_EQ(made.lastOpened("/opt/Recorded", system), at(0));
  EXPECT_EQ(made.lastOpened("/opt/Neither", system), std::nullopt);
}

// The names run from app0 to app199 without a repeat, since t * 50 + i differs for each pair. If
// an older state were written after a newer one, the file would hold fewer than 200.
TEST(AppLaunchLog, OverlappingRecordsLeaveTheNewestSnapshotInTheFile) {
  Log log;
  AppLaunchLog made = log.make();
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t)
    threads.emplace_back([&made, t] {
      for (int i = 0; i < 50; ++i) made.record({"/opt/app" + std::to_string(t * 50 + i)}, at(0));
    });
  for (auto& thread : threads) thread.join();
  EXPECT_EQ(AppLaunchLog::decode(readFile(log.file))->opened.size(), 200u);
}

}  // namespace
