// Upload pacing on the manual clock: the user's limit and gentle mode on one clock shared by
// all uploads, the measured rate and its file, and the app's estimate of the time left.
#include <gtest/gtest.h>

#include <thread>

#include "DriveCore/engine/UploadPace.h"
#include "engine/UploadTestKit.h"
#include "support/EngineFixture.h"

using drive::DriveSettings;
using drive::ItemID;
using drive::ItemState;
using drive::UploadPace;
using drive::detail::DriveProbe;
using Op = testing_support::MemoryStore::Op;
using namespace testing_support;
using namespace std::chrono_literals;

namespace {

constexpr std::int64_t kSealedPiece = 1048592;  // a full piece and its tag

DriveSettings settings(std::uint64_t limit, bool gentle) {
  DriveSettings value;
  value.uploadLimit = limit;
  value.uploadGentle = gentle;
  return value;
}

// One put of `bytes` that takes `seconds` on the manual clock.
void put(EngineFixture& f, std::int64_t bytes, std::chrono::milliseconds took) {
  DriveProbe::notePutStarted(f.drive());
  f.clock->advance(took);
  DriveProbe::saveUploadRate(f.drive(), bytes);
}

TEST(DrivePacing, ALimitBooksTheSharedClockPieceByPiece) {
  EngineFixture f;
  auto& d = f.open(testOptions());
  d.apply(settings(1048576, false));
  for (int i = 0; i < 5; ++i) {
    EXPECT_NEAR(DriveProbe::paceDelay(d, kSealedPiece), i * 1.0000153, 1e-5) << i;
  }
  EXPECT_NEAR(DriveProbe::paceDelay(d, 0), 5.0000763, 1e-5);  // the clock is ~5 s ahead
  // Idle time is not saved up.
  f.clock->advance(60s);
  EXPECT_DOUBLE_EQ(DriveProbe::paceDelay(d, kSealedPiece), 0);
}

TEST(DrivePacing, ChangedSettingsDropTheOldDebtAndTheSameSettingsChangeNothing) {
  EngineFixture f;
  auto& d = f.open(testOptions());
  d.apply(settings(100000, false));
  DriveProbe::paceDelay(d, 1000000);  // books 10 s
  d.apply(settings(100000, false));
  EXPECT_NEAR(DriveProbe::paceDelay(d, 0), 10, 1e-9);
  d.apply(settings(500000, false));
  EXPECT_DOUBLE_EQ(DriveProbe::paceDelay(d, 1000000), 0);
  EXPECT_NEAR(DriveProbe::paceDelay(d, 0), 2, 1e-9);
  d.apply(settings(0, false));
  EXPECT_DOUBLE_EQ(DriveProbe::paceDelay(d, 1000000), 0);
  EXPECT_EQ(DriveProbe::pacedRate(d), 0u);
}

TEST(DrivePacing, GentleModeKeepsHalfTheMeasuredRateAndMeasuresAgainNowAndThen) {
  EngineFixture f;
  auto& d = f.open(testOptions());
  d.apply(settings(0, true));
  EXPECT_EQ(DriveProbe::pacedRate(d), 0u);  // nothing measured yet
  DriveProbe::setMeasuredRate(d, 100000);
  EXPECT_EQ(DriveProbe::pacedRate(d), 65536u);
  DriveProbe::setMeasuredRate(d, 8000000);
  EXPECT_EQ(DriveProbe::pacedRate(d), 4000000u);

  // 900 s after the last change, the next piece opens a 6 s phase at full speed.
  f.clock->advance(901s);
  EXPECT_DOUBLE_EQ(DriveProbe::paceDelay(d, 4000000), 0);
  EXPECT_EQ(DriveProbe::pacedRate(d), 0u);
  f.clock->advance(6s);
  EXPECT_EQ(DriveProbe::pacedRate(d), 4000000u);
}

TEST(DrivePacing, WindowsMeasureTheRateAndTheFileKeepsIt) {
  EngineFixture f;
  auto& d = f.open(testOptions());
  const std::string rateFile = f.stateDir() + "/upload-rate";
  put(f, kSealedPiece, 4000ms);  // the first window began idle at open: no sample
  EXPECT_EQ(DriveProbe::measuredRate(d), 0);

  put(f, 40000000, 4000ms);
  EXPECT_DOUBLE_EQ(DriveProbe::measuredRate(d), 10000000);
  EXPECT_EQ(readText(rateFile), "10000000");
  put(f, 20000000, 4000ms);  // a fall moves a fifth of the way
  EXPECT_DOUBLE_EQ(DriveProbe::measuredRate(d), 9000000);
  put(f, 80000000, 4000ms);  // a rise is believed at once
  EXPECT_DOUBLE_EQ(DriveProbe::measuredRate(d), 20000000);

  // Windows that say nothing: too slow, too small, or with a pause.
  put(f, 40000000, 13000ms);
  put(f, 1048576, 4000ms);
  put(f, 10000000, 2000ms);
  f.clock->advance(300ms);  // nothing in flight
  put(f, 10000000, 2000ms);
  EXPECT_DOUBLE_EQ(DriveProbe::measuredRate(d), 20000000);
  EXPECT_EQ(readText(rateFile), "20000000");

  // A fixed limit measures nothing.
  d.apply(settings(1000000, false));
  put(f, 1, 4000ms);
  put(f, 400000000, 4000ms);
  EXPECT_DOUBLE_EQ(DriveProbe::measuredRate(d), 20000000);

  // The next engine starts from the file.
  f.close();
  auto& again = f.open(testOptions());
  EXPECT_DOUBLE_EQ(DriveProbe::measuredRate(again), 20000000);
}

TEST(DrivePacing, TheLimitHoldsForAllUploadsTogether) {
  EngineFixture f;
  auto& d = f.open(testOptions());
  d.apply(settings(kSealedPiece, false));  // one sealed piece a second
  ItemID a = writeFile(d, "a", patternBytes(2 * kMiB, 1));
  ItemID b = writeFile(d, "b", patternBytes(2 * kMiB, 2));
  f.clock->advance(2s);
  d.runWorkerPass();
  for (std::size_t stored = 1; stored <= 3; ++stored) {
    ASSERT_TRUE(f.clock->awaitWaiting(4 - stored));
    auto deadline = std::chrono::steady_clock::now() + 10s;
    while (f.store->count(Op::put) < stored && std::chrono::steady_clock::now() < deadline) {
      std::this_thread::sleep_for(1ms);
    }
    EXPECT_EQ(f.store->count(Op::put), stored);
    f.clock->advance(1s);
  }
  awaitUploads(d);
  EXPECT_EQ(f.store->count(Op::put), 4u);
  EXPECT_EQ(d.item(a).state, ItemState::clean);
  EXPECT_EQ(d.item(b).state, ItemState::clean);
}

TEST(UploadPace, TimeLeftInWords) {
  const std::pair<double, const char*> cases[] = {
      {44, "less than a minute left"}, {45, "about 1 min left"},  {90, "about 2 min left"},
      {3269, "about 54 min left"},     {3270, "about 1 hr left"}, {82799, "about 23 hr left"},
      {84600, "more than a day left"},
  };
  for (const auto& [seconds, words] : cases)
    EXPECT_EQ(UploadPace::words(seconds), words) << seconds;
}

TEST(UploadPace, RateOverTheKeptSamples) {
  auto at = [](double seconds) {
    return std::chrono::system_clock::time_point(std::chrono::seconds(1767225600)) +
           std::chrono::duration_cast<std::chrono::system_clock::duration>(
               std::chrono::duration<double>(seconds));
  };
  UploadPace pace;
  pace.note(0, at(0));
  pace.note(3000000, at(3));
  EXPECT_FALSE(pace.rate());  // the samples span less than 4 s
  pace.note(5000000, at(5));
  ASSERT_TRUE(pace.rate());
  EXPECT_DOUBLE_EQ(*pace.rate(), 1000000);
  EXPECT_DOUBLE_EQ(*pace.secondsLeft(10000000), 10);
  EXPECT_FALSE(pace.secondsLeft(0));

  pace.note(1000, at(6));  // fewer bytes: a new series
  EXPECT_EQ(pace.samples.size(), 1u);
  pace.note(2000, at(30));
  pace.note(3000, at(40));
  pace.note(4000, at(55));  // the oldest fell out of the 20 s window
  EXPECT_EQ(pace.samples.size(), 3u);
  EXPECT_DOUBLE_EQ(*pace.rate(), 2000.0 / 25);
}

}  // namespace
