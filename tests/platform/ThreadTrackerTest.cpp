/*
 * Checks how ThreadTracker starts, counts and closes named threads, and how startOwnerLoop and
 * startOwnerTask run work for an owner they reference weakly. Promises serve as gates that hold a
 * thread at a known point, and ManualClock moves time only when a test advances it. Tests with
 * timed sleeps first call awaitWaiting, so that the sleeper is already on the clock when time
 * moves.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <stdexcept>
#include <thread>

#include "DriveCore/platform/ManualClock.h"
#include "DriveCore/platform/OwnerTasks.h"
#include "DriveCore/platform/ThreadTracker.h"

namespace {

using namespace std::chrono_literals;
using drive::Clock;
using drive::ManualClock;
using drive::StopSignal;
using drive::ThreadTracker;

TEST(ThreadTrackerTest, CloseWaitsForRunningThreadsAndRefusesNewOnes) {
  ThreadTracker threads;
  std::promise<void> gate;
  std::shared_future<void> opened = gate.get_future().share();
  std::atomic<int> finished{0};
  for (int i = 0; i < 4; ++i) {
    ASSERT_TRUE(threads.start("worker", [&, opened] {
      opened.wait();
      ++finished;
    }));
  }
  EXPECT_EQ(threads.running(), 4u);
  // close blocks until the four workers end, so it runs on another thread while this one opens the
  // gate.
  auto closing =
      std::async(std::launch::async, [&] { return threads.close(Clock::Duration::max()); });
  gate.set_value();
  EXPECT_TRUE(closing.get().empty());
  EXPECT_EQ(finished.load(), 4);
  // start reports a closed tracker by returning false, not by throwing.
  EXPECT_FALSE(threads.start("late", [] {}));
}

TEST(ThreadTrackerTest, CloseReturnsAfterItsBoundNamingThreadsThatDidNotEnd) {
  auto clock = std::make_shared<ManualClock>();
  ThreadTracker threads(clock);
  std::promise<void> gate;
  std::shared_future<void> opened = gate.get_future().share();
  ASSERT_TRUE(threads.start("quick", [] {}));
  ASSERT_TRUE(threads.start("stuck", [opened] { opened.wait(); }));

  while (threads.running() > 1) std::this_thread::yield();  // "quick" has ended
  auto closing = std::async(std::launch::async, [&] { return threads.close(5s); });
  // Advancing before close is asleep could move time before its deadline is set, and the 5 s would
  // then never pass.
  ASSERT_TRUE(clock->awaitWaiting(1));
  clock->advance(5s);
  EXPECT_EQ(closing.get(), std::vector<std::string>{"stuck"});

  gate.set_value();
  // The stuck thread stays tracked after the bounded close, so a second close can still wait for
  // it once the gate is open.
  EXPECT_TRUE(threads.close(Clock::Duration::max()).empty());
  EXPECT_EQ(threads.running(), 0u);
}

TEST(ThreadTrackerTest, ThreadMayCloseItsOwnTrackerAndAThrowingBodyEndsOnlyItself) {
  ThreadTracker threads;
  std::promise<std::vector<std::string>> fromInside;
  // An exception that leaves a thread's function ends the whole program, so the tracker has to
  // stop it inside the thread.
  ASSERT_TRUE(threads.start("thrower", [] { throw std::runtime_error("boom"); }));
  // The closer is itself a running thread of this tracker. The empty result shows that close
  // neither waits for its caller nor names it.
  ASSERT_TRUE(threads.start("closer", [&] { fromInside.set_value(threads.close(1h)); }));
  EXPECT_TRUE(fromInside.get_future().get().empty());
  EXPECT_TRUE(threads.close(Clock::Duration::max()).empty());
}

// An owner whose tasks run on its own tracker, as the engine does.
struct Owner {
  // The stop signal and the tracker share one clock, so advancing it wakes loops and bounded
  // closes alike. `stop` is declared before `threads`, so the tracker is destroyed first.
  explicit Owner(std::shared_ptr<Clock> clock)
      : stop(std::make_shared<StopSignal>(clock)), threads(clock) {}
  ~Owner() {
    if (onDestroy) onDestroy();
  }
  std::shared_ptr<StopSignal> stop;
  ThreadTracker threads;
  std::atomic<int> passes{0};
  // Called at the start of destruction, while the other members still exist.
  std::function<void()> onDestroy;
};

TEST(OwnerTasksTest, LoopRunsOnePassPerPeriodAndEndsWhenItsOwnerIsGone) {
  auto clock = std::make_shared<ManualClock>();
  // The loop runs on a tracker apart from the owner's, so it can still be closed and checked after
  // the owner is destroyed.
  ThreadTracker outside(clock);
  auto owner = std::make_shared<Owner>(clock);
  ASSERT_TRUE(drive::startOwnerLoop(outside, "loop", std::weak_ptr<Owner>(owner), owner->stop,
                                    500ms, [](Owner& o) {
                                      ++o.passes;
                                      return true;
                                    }));
  // The first pass runs at once and the sleep follows it, so the count is 1 while the clock has
  // not moved.
  ASSERT_TRUE(clock->awaitWaiting(1));
  EXPECT_EQ(owner->passes.load(), 1);
  clock->advance(499ms);
  EXPECT_EQ(owner->passes.load(), 1);
  // 499 ms and 1 ms complete the 500 ms period, which brings the second pass.
  clock->advance(1ms);
  // The pass ran once it woke; wait for it to fall asleep again.
  while (owner->passes.load() < 2) std::this_thread::yield();
  // The count rises inside the pass, while the loop still holds the owner. Only when it sleeps
  // again is the test's reference the last one.
  ASSERT_TRUE(clock->awaitWaiting(1));

  // Not held while asleep: releasing it here destroys it, and the next wake ends the loop.
  std::weak_ptr<Owner> weak = owner;
  owner.reset();
  EXPECT_TRUE(weak.expired());
  clock->advance(500ms);
  EXPECT_TRUE(outside.close(Clock::Duration::max()).empty());
}

TEST(OwnerTasksTest, StopEndsALoopWithoutWaitingForItsPeriod) {
  auto clock = std::make_shared<ManualClock>();
  auto owner = std::make_shared<Owner>(clock);
  ASSERT_TRUE(drive::startOwnerLoop(owner->threads, "loop", std::weak_ptr<Owner>(owner),
                                    owner->stop, 1h, [](Owner&) { return true; }));
  ASSERT_TRUE(clock->awaitWaiting(1));
  // The manual clock never moves here, so the stop signal alone must wake the loop from its
  // one-hour sleep.
  owner->stop->stop();
  EXPECT_TRUE(owner->threads.close(Clock::Duration::max()).empty());
}

TEST(OwnerTasksTest, OwnerReleasedDuringAPassIsDestroyedOnItsOwnThread) {
  auto clock = std::make_shared<ManualClock>();
  auto owner = std::make_shared<Owner>(clock);
  std::promise<void> inPass, released, destroyed;
  owner->onDestroy = [&] { destroyed.set_value(); };
  ASSERT_TRUE(drive::startOwnerTask(owner->threads, "task", std::weak_ptr<Owner>(owner),
                                    [&, gate = released.get_future().share()](Owner&) {
                                      inPass.set_value();
                                      gate.wait();
                                    }));
  inPass.get_future().wait();
  owner.reset();  // the task now holds the last reference
  released.set_value();
  // The last reference is dropped on the task's thread, so the owner's tracker is destroyed on a
  // thread it started itself. Waiting there for that thread would never end.
  destroyed.get_future().wait();
}

TEST(OwnerTasksTest, TaskOfAnOwnerAlreadyGoneDoesNothing) {
  ThreadTracker threads;
  std::atomic<bool> ran{false};
  auto owner = std::make_shared<int>(0);
  std::weak_ptr<int> weak = owner;
  owner.reset();
  // Starting succeeds even though the owner is gone. The task finds the weak reference expired
  // when it runs and skips the body.
  ASSERT_TRUE(drive::startOwnerTask(threads, "task", weak, [&](int&) { ran = true; }));
  // Waits for the thread to end, otherwise `ran` could be read too early.
  threads.close(Clock::Duration::max());
  EXPECT_FALSE(ran.load());
}

}  // namespace
