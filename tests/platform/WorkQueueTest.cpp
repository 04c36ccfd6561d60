/*
 * Checks that WorkQueue runs many tasks on a bounded set of workers taken from a ThreadTracker,
 * and what happens to tasks when either of the two is closed. The queue is closed before the
 * tracker, because idle workers wait for work and end only when the queue closes.
 */
#include "DriveCore/platform/WorkQueue.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <future>
#include <mutex>
#include <thread>
#include <vector>

#include "DriveCore/platform/ThreadTracker.h"

namespace {

using drive::Clock;
using drive::ThreadTracker;
using drive::WorkQueue;

TEST(WorkQueueTest, ManyShortTasksRunOnAFewLongLivedWorkers) {
  ThreadTracker threads;
  WorkQueue queue(threads, "worker", 3);
  std::mutex lock;
  std::vector<std::thread::id> ran;
  std::atomic<int> done{0};
  for (int i = 0; i < 500; ++i) {
    ASSERT_TRUE(queue.submit([&] {
      {
        std::lock_guard<std::mutex> locked(lock);
        ran.push_back(std::this_thread::get_id());
      }
      ++done;
    }));
  }
  // The polling is bounded, so a lost task fails the count below instead of hanging the test.
  const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  while (done.load() < 500 && std::chrono::steady_clock::now() < limit)
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  ASSERT_EQ(done.load(), 500);
  std::sort(ran.begin(), ran.end());
  // Sorting brings equal ids together, so unique and erase leave one entry for each worker that
  // ran something.
  ran.erase(std::unique(ran.begin(), ran.end()), ran.end());
  EXPECT_LE(ran.size(), 3u) << "a thread per task";
  EXPECT_LE(threads.running(), 3u);

  // Idle workers wait for work; closing ends them, and the tracker's close need not wait.
  queue.close();
  EXPECT_TRUE(threads.close(std::chrono::duration_cast<Clock::Duration>(std::chrono::seconds(10)))
                  .empty());
  EXPECT_FALSE(queue.submit([] {}));
}

TEST(WorkQueueTest, BusyWorkersLeaveNewTasksWaitingUpToTheLimit) {
  ThreadTracker threads;
  WorkQueue queue(threads, "worker", 2);
  std::promise<void> gate;
  std::shared_future<void> opened = gate.get_future().share();
  std::atomic<int> started{0};
  // Each task copies the shared future, so the two running ones can wait on the same gate.
  for (int i = 0; i < 5; ++i) ASSERT_TRUE(queue.submit([&, opened] {
    ++started;
    opened.wait();
  }));
  const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (started.load() < 2 && std::chrono::steady_clock::now() < limit)
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  // Gives a third worker time to show itself before the count is checked.
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  EXPECT_EQ(started.load(), 2) << "no more workers than allowed";
  EXPECT_EQ(threads.running(), 2u);
  // Closing drops the three waiting tasks; the two running ones finish.
  queue.close();
  // The gate opens after the queue has closed. In the other order the freed workers could take the
  // waiting tasks, and `started` would pass 2.
  gate.set_value();
  EXPECT_TRUE(threads.close(std::chrono::duration_cast<Clock::Duration>(std::chrono::seconds(10)))
                  .empty());
  EXPECT_EQ(started.load(), 2);
}

TEST(WorkQueueTest, ATrackerThatIsClosedTakesNoTask) {
  ThreadTracker threads;
  // Nothing is running yet, so a bound of zero is enough.
  threads.close(Clock::Duration::zero());
  WorkQueue queue(threads, "worker", 2);
  // The queue needs a thread from the tracker, and the tracker's refusal comes back as false from
  // submit.
  EXPECT_FALSE(queue.submit([] {}));
}

}  // namespace
