/*
 * Checks how sleeps end: by time passing, by a wake or by a stop. Sleepers run on threads of their
 * own through std::async, and the future carries sleepFor's answer, which is false only after a
 * stop. With the manual clock, a test first waits until the sleepers are counted as waiting;
 * advancing earlier could let a sleep start late and measure its deadline from the moved time.
 */
#include <gtest/gtest.h>

#include <future>
#include <thread>

#include "DriveCore/platform/ManualClock.h"
#include "DriveCore/platform/StopSignal.h"

namespace {

using namespace std::chrono_literals;
using drive::ManualClock;
using drive::StopSignal;

// A wait of zero only polls, so a sleeper that is still asleep does not block the test.
bool ready(const std::future<bool>& f) { return f.wait_for(0s) == std::future_status::ready; }

TEST(ManualClockTest, AdvancingWakesExactlyTheSleepersWhoseDeadlinePassed) {
  auto clock = std::make_shared<ManualClock>();
  StopSignal signal(clock);
  auto sleep = [&](auto d) {
    // The duration is captured by value because the parameter is gone once the outer lambda
    // returns, while the thread may still need it.
    return std::async(std::launch::async, [&, d] { return signal.sleepFor(d); });
  };
  auto short1 = sleep(100ms);
  auto middle = sleep(200ms);
  auto long1 = sleep(300ms);
  ASSERT_TRUE(clock->awaitWaiting(3));

  // The clock stands at 99, 100, 250 and 300 ms in turn: nobody wakes at 99, then the sleeps of
  // 100, 200 and 300 ms end one by one.
  clock->advance(99ms);
  EXPECT_EQ(clock->waiting(), 3u);
  clock->advance(1ms);
  EXPECT_TRUE(short1.get());
  clock->advance(150ms);
  EXPECT_TRUE(middle.get());
  ASSERT_TRUE(clock->awaitWaiting(1));
  EXPECT_EQ(clock->waiting(), 1u);
  EXPECT_FALSE(ready(long1));
  clock->advance(50ms);
  EXPECT_TRUE(long1.get());
}

TEST(ManualClockTest, WallTimeMovesWithTheMonotonicTime) {
  ManualClock clock(1'000);
  const auto start = clock.now();
  clock.advance(2s);
  EXPECT_EQ(clock.now() - start, 2s);
  EXPECT_EQ(clock.wallNanoseconds(), 1'000 + 2'000'000'000);
}

TEST(StopSignalTest, StopEndsSleepsAtOnceAndLaterSleepsReturnAtOnce) {
  for (bool manual : {true, false}) {
    SCOPED_TRACE(manual ? "manual clock" : "system clock");
    std::shared_ptr<drive::Clock> clock =
        manual ? std::make_shared<ManualClock>() : drive::Clock::system();
    StopSignal signal(clock);
    auto sleeper = std::async(std::launch::async, [&] { return signal.sleepFor(24h); });
    // Only the manual clock can tell that the sleeper has arrived. On the system clock the stop
    // may come first, and the sleep then returns false at once, so both orders give the same
    // result.
    if (manual) {
      ASSERT_TRUE(static_cast<ManualClock&>(*clock).awaitWaiting(1));
    }
    signal.stop();
    EXPECT_FALSE(sleeper.get());
    EXPECT_TRUE(signal.stopped());
    EXPECT_FALSE(signal.sleepFor(24h));
  }
}

TEST(StopSignalTest, WakeEndsTheCurrentSleepWithoutStopping) {
  auto clock = std::make_shared<ManualClock>();
  StopSignal signal(clock);
  auto sleeper = std::async(std::launch::async, [&] { return signal.sleepFor(1h); });
  ASSERT_TRUE(clock->awaitWaiting(1));
  signal.wake();
  // A wake gives true, just like a sleep that ran its full time.
  EXPECT_TRUE(sleeper.get());
  EXPECT_FALSE(signal.stopped());
  // A wake that came before a sleep does not shorten it.
  auto next = std::async(std::launch::async, [&] { return signal.sleepFor(1s); });
  ASSERT_TRUE(clock->awaitWaiting(1));
  EXPECT_FALSE(ready(next));
  clock->advance(1s);
  EXPECT_TRUE(next.get());
}

}  // namespace
