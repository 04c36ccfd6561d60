/*
 * Runs runSlidingWindow on real threads to show that it keeps a bounded number of tasks going,
 * stops at the first failure and obeys the caller's cancellation token. Each task reports its
 * start and end to a Journal and may block there until enough others have started, which fixes the
 * interleaving without guessed delays. The assertions read the journal without taking its lock, so
 * they depend on runSlidingWindow returning or throwing after the tasks it started have ended.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <stdexcept>
#include <thread>
#include <vector>

#include "DriveCore/common/Errors.h"
#include "DriveCore/platform/CancellationToken.h"
#include "DriveCore/platform/SlidingWindow.h"

namespace drive {
namespace {

using namespace std::chrono_literals;

// What the tasks of one run did, for assertions after it.
struct Journal {
  std::mutex lock;
  std::condition_variable changed;
  std::vector<std::size_t> starts;
  // `most` is the peak of `running` and never falls, so it still shows the overlap after tasks
  // have ended.
  int running = 0, most = 0, finished = 0, cancelled = 0;

  void start(std::size_t index) {
    std::lock_guard<std::mutex> guard(lock);
    starts.push_back(index);
    most = std::max(most, ++running);
    changed.notify_all();
  }
  void end(bool wasCancelled) {
    std::lock_guard<std::mutex> guard(lock);
    --running;
    ++finished;
    if (wasCancelled) ++cancelled;
    changed.notify_all();
  }
  // Waits (bounded) until `count` tasks have run at once.
  bool waitRunning(int count) {
    std::unique_lock<std::mutex> guard(lock);
    // Testing the peak rather than `running` lets a late waiter succeed even if a task has ended
    // meanwhile. A window that is too narrow gives false after 10 s instead of hanging.
    return changed.wait_for(guard, 10s, [&] { return most >= count; });
  }
};

TEST(SlidingWindow, KeepsTheWindowFullAndRunsEachTaskOnce) {
  Journal journal;
  runSlidingWindow(20, 3, [&](std::size_t i) {
    journal.start(i);
    // The first three wait for each other: the window must really hold three at once.
    if (i < 3) journal.waitRunning(3);
    journal.end(false);
  });
  EXPECT_EQ(journal.most, 3);
  EXPECT_EQ(journal.finished, 20);
  // Threads may start in any order, so the indices are sorted first. Comparing them with 0 to 19
  // also catches one index run twice in place of another, which the count of 20 would miss.
  std::sort(journal.starts.begin(), journal.starts.end());
  std::vector<std::size_t> expected;
  for (std::size_t i = 0; i < 20; ++i) expected.push_back(i);
  EXPECT_EQ(journal.starts, expected) << "each task runs once";

  EXPECT_THROW(runSlidingWindow(3, 0, [](std::size_t) {}), DriveError);
}

TEST(SlidingWindow, FirstFailureCancelsTheRunningAndStartsNoMore) {
  Journal journal;
  try {
    runSlidingWindow(100, 4, [&](std::size_t i) {
      journal.start(i);
      // Task 3 throws once four tasks have started, so 0, 1 and 2 are the ones left to be
      // cancelled.
      if (i == 3) {
        journal.waitRunning(4);
        journal.end(false);
        throw std::runtime_error("task 3 failed");
      }
      // A pause such as a retry's: it must end when the run is cancelled.
      const bool cancelled = !CancellationToken::current()->sleepFor(10s);
      journal.end(cancelled);
      if (cancelled) throw CancelledError();
    });
    ADD_FAILURE() << "no error";
  } catch (const std::runtime_error& error) {
    EXPECT_STREQ(error.what(), "task 3 failed");
  }
  EXPECT_EQ(journal.starts.size(), 4u);
  EXPECT_EQ(journal.finished, 4) << "a started task was not waited for";
  EXPECT_EQ(journal.cancelled, 3);
}

TEST(SlidingWindow, CallersCancellationReachesTheRunningTasks) {
  const auto caller = std::make_shared<CancellationToken>();
  // Makes `caller` the current token of this thread, where runSlidingWindow finds it.
  CancellationToken::Scope scope(caller);
  Journal journal;
  std::jthread canceller([&] {
    journal.waitRunning(2);
    caller->cancel();
  });
  EXPECT_THROW(runSlidingWindow(50, 2,
                                [&](std::size_t i) {
                                  journal.start(i);
                                  const bool cancelled =
                                      !CancellationToken::current()->sleepFor(10s);
                                  journal.end(cancelled);
                                  if (cancelled) throw CancelledError();
                                }),
               CancelledError);
  EXPECT_EQ(journal.starts.size(), 2u);
  EXPECT_EQ(journal.cancelled, 2);

  // A token cancelled beforehand starts nothing, also one task at a time.
  std::size_t ran = 0;
  // The scope is still in force and its token stays cancelled.
  EXPECT_THROW(runSlidingWindow(5, 1, [&](std::size_t) { ++ran; }), CancelledError);
  EXPECT_EQ(ran, 0u);
}

}  // namespace
}  // namespace drive
