/*
 * Checks two ways of limiting work: BoundedPool drops what its queue cannot hold, and SharedWork
 * lets callers with the same key share one run. Gates keep the first item or run busy until the
 * test has put the others in place, so the outcome doesn't depend on timing.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <latch>
#include <stdexcept>
#include <thread>
#include <vector>

#include "DriveCore/platform/BoundedPool.h"
#include "DriveCore/platform/SharedWork.h"

namespace {

using namespace std::chrono_literals;
using drive::BoundedPool;
using drive::SharedWork;

TEST(BoundedPoolTest, DropsWorkThatFindsTheQueueFullAndRunsTheRest) {
  // One worker and room for two waiting items.
  BoundedPool pool("read-ahead", 1, 2);
  std::promise<void> started, gate;
  std::shared_future<void> opened = gate.get_future().share();
  // Counted down by the first and third items. The second one throws and doesn't count.
  std::latch done(2);
  ASSERT_TRUE(pool.trySubmit([&] {
    started.set_value();
    opened.wait();
    done.count_down();
  }));
  started.get_future().wait();  // the one worker is busy and the queue empty
  EXPECT_TRUE(pool.trySubmit([] { throw std::runtime_error("lost hint"); }));
  EXPECT_TRUE(pool.trySubmit([&] { done.count_down(); }));
  // The two items above fill the queue, so this one is turned away at once and must never run.
  EXPECT_FALSE(pool.trySubmit([] { ADD_FAILURE() << "dropped work ran"; }));
  gate.set_value();
  done.wait();  // reached only if the worker outlived the throwing item
  EXPECT_TRUE(pool.close(drive::Clock::Duration::max()).empty());
  EXPECT_FALSE(pool.trySubmit([] { ADD_FAILURE() << "work ran after close"; }));
}

TEST(SharedWorkTest, CallersArrivingWhileTheWorkRunsShareItsOneResult) {
  SharedWork<std::string, int> work;
  std::atomic<int> runs{0};
  std::promise<void> gate, firstRunning;
  std::shared_future<void> opened = gate.get_future().share();
  auto body = [&]() -> int {
    // The result tells which run made it: 10 for the first, 20 for the second.
    int run = ++runs;
    if (run == 1) {
      firstRunning.set_value();
      opened.wait();
    }
    return run * 10;
  };
  auto first = std::async(std::launch::async, [&] { return work.run("c/1", body); });
  firstRunning.get_future().wait();
  std::vector<std::future<int>> later;
  for (int i = 0; i < 4; ++i) {
    later.push_back(std::async(std::launch::async, [&] { return work.run("c/1", body); }));
  }
  while (work.waiting("c/1") < 4) std::this_thread::yield();
  // The four callers are attached by now, so opening the gate cannot leave one of them to start a
  // run of its own.
  EXPECT_EQ(work.run("c/2", [] { return 7; }), 7);  // other keys are not held up
  gate.set_value();
  EXPECT_EQ(first.get(), 10);
  for (auto& result : later) EXPECT_EQ(result.get(), 10);
  // The key must be free again once the result is out, or the next call would get the old 10.
  EXPECT_FALSE(work.running("c/1"));
  EXPECT_EQ(work.run("c/1", body), 20);  // ended work runs again
}

TEST(SharedWorkTest, WaitersReceiveTheFailureAndTheNextCallRetries) {
  SharedWork<int, int> work;
  std::promise<void> gate, running;
  std::shared_future<void> opened = gate.get_future().share();
  auto failing = std::async(std::launch::async, [&] {
    return work.run(1, [&]() -> int {
      running.set_value();
      opened.wait();
      throw std::runtime_error("store down");
    });
  });
  running.get_future().wait();
  // This caller's own body would return 0, so the exception below proves that it joined the
  // failing run.
  auto waiter = std::async(std::launch::async, [&] { return work.run(1, [] { return 0; }); });
  while (work.waiting(1) < 1) std::this_thread::yield();
  gate.set_value();
  EXPECT_THROW(failing.get(), std::runtime_error);
  EXPECT_THROW(waiter.get(), std::runtime_error);
  // A failure is not kept for the key: the next call runs its own body.
  EXPECT_EQ(work.run(1, [] { return 5; }), 5);
}

}  // namespace
