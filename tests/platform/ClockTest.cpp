/*
 * Checks how sleeps end on a StopSignal and on a ManualClock: by time, by a wake or by a stop.
 * Sleepers run on threads of their own while the test thread moves the manual time, first calling
 * awaitWaiting so that their deadlines are set before it moves. sleepFor gives true when its time
 * has passed or a wake ends it, and false once the signal is stopped.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <future>
#include <mutex>
#include <thread>

#include "DriveCore/platform/ManualClock.h"
#include "DriveCore/platform/StopSignal.h"

namespace {

using namespace std::chrono_literals;
using drive::ManualClock;
using drive::StopSignal;

bool ready(const std::future<bool>& f) { return f.wait_for(0s) == std::future_status::ready; }

TEST(ManualClockTest, AdvancingWakesExactlyTheSleepersWhoseDeadlinePassed) {
  auto clock = std::make_shared<ManualClock>();
  StopSignal signal(clock);
  // Needs std::launch::async: a deferred sleep would start only in get(), so awaitWaiting(3) would
  // not see it. The length is copied because d is gone once this lambda returns.
  auto sleep = [&](auto d) {
    return std::async(std::launch::async, [&, d] { return signal.sleepFor(d); });
  };
  auto short1 = sleep(100ms);
  auto middle = sleep(200ms);
  auto long1 = sleep(300ms);
  ASSERT_TRUE(clock->awaitWaiting(3));

  clock->advance(99ms);
  EXPECT_EQ(clock->waiting(), 3u);
  clock->advance(1ms);
  EXPECT_TRUE(short1.get());
  // From 100 ms to 250 ms: past middle's deadline at 200, short of long1's at 300. long1 may still
  // be looking at the new time, hence the awaitWaiting below.
  clock->advance(150ms);
  EXPECT_TRUE(middle.get());
  ASSERT_TRUE(clock->awaitWaiting(1));
  EXPECT_EQ(clock->waiting(), 1u);
  EXPECT_FALSE(ready(long1));
  clock->advance(50ms);
  EXPECT_TRUE(long1.get());
}

// A test that advances as soon as a wait is registered would outrun code that an advance
// woke and that has not yet looked at the new time: it counts again once asleep again.
TEST(ManualClockTest, AWaitWokenByAnAdvanceCountsAgainOnlyOnceBackAsleep) {
  ManualClock clock;
  std::mutex mutex;
  std::condition_variable wakeup;
  bool stop = false;
  std::atomic<int> checks{0};
  std::promise<void> release;
  std::shared_future<void> released = release.get_future().share();
  std::thread sleeper([&] {
    std::unique_lock<std::mutex> lock(mutex);
    clock.waitUntil(lock, wakeup, clock.now() + 1h, [&] {
      // The first look after the advance below is held up by the test.
      if (checks.fetch_add(1) + 1 == 3) released.wait();
      return stop;
    });
  });
  ASSERT_TRUE(clock.awaitWaiting(1));
  // Two looks come before the first sleep, so the third is the one the advance causes.
  ASSERT_EQ(checks.load(), 2);
  clock.advance(1s);
  while (checks.load() < 3) std::this_thread::yield();
  // waiting() still counts the held sleeper; awaitWaiting() does not, and gives false after 50 ms.
  EXPECT_EQ(clock.waiting(), 1u);
  EXPECT_FALSE(clock.awaitWaiting(1, 50ms));
  release.set_value();
  EXPECT_TRUE(clock.awaitWaiting(1));
  {
    // Changed under the sleeper's mutex, or the notify could fall between its look at stop and its
    // sleep and be lost.
    std::lock_guard<std::mutex> held(mutex);
    stop = true;
  }
  wakeup.notify_all();
  sleeper.join();
  EXPECT_EQ(clock.waiting(), 0u);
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
    // With the system clock the stop may come before the sleep begins; the result is false either
    // way.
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
