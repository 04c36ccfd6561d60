// What the extension's tests share: a clock moved by hand and the owner's thread of a file
// manager, played by the test thread draining a queue.
#pragma once

#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>

#include "FinderExtension/Clock.h"
#include "FinderExtension/FinderSync.h"

namespace finder_test {

class ManualClock : public glimmark::Clock {
 public:
  TimePoint now() const override {
    std::lock_guard<std::mutex> held(lock_);
    return now_;
  }
  void advance(std::chrono::steady_clock::duration by) {
    std::lock_guard<std::mutex> held(lock_);
    now_ += by;
  }

 private:
  mutable std::mutex lock_;
  TimePoint now_{std::chrono::hours(1)};
};

// Jobs posted from any thread, run when the test drains them.
class OwnerQueue {
 public:
  void post(std::function<void()> job) {
    {
      std::lock_guard<std::mutex> held(lock_);
      jobs_.push_back(std::move(job));
    }
    wakeup_.notify_all();
  }
  // Runs `count` jobs, waiting up to `wait` for each; whether they all came.
  bool run(int count = 1, std::chrono::milliseconds wait = std::chrono::seconds(10)) {
    for (int i = 0; i < count; ++i) {
      std::function<void()> job;
      {
        std::unique_lock<std::mutex> held(lock_);
        if (!wakeup_.wait_for(held, wait, [this] { return !jobs_.empty(); })) return false;
        job = std::move(jobs_.front());
        jobs_.pop_front();
      }
      job();
    }
    return true;
  }
  glimmark::FinderSync::Post poster() {
    return [this](std::function<void()> job) { post(std::move(job)); };
  }

 private:
  std::mutex lock_;
  std::condition_variable wakeup_;
  std::deque<std::function<void()>> jobs_;
};

}  // namespace finder_test
