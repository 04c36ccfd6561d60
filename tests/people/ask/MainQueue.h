// The app's main thread in the tests of the people views' models: a queue the test thread
// runs.
#pragma once

#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>

namespace brevanto {

// The main thread's queue.
class MainQueue {
 public:
  void post(std::function<void()> task) {
    std::lock_guard<std::mutex> guard(lock_);
    tasks_.push_back(std::move(task));
    changed_.notify_all();
  }
  // Runs queued tasks until `done` holds or 20 s pass.
  bool runUntil(const std::function<bool()>& done) {
    auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (!done()) {
      std::function<void()> task;
      {
        std::unique_lock<std::mutex> guard(lock_);
        if (!changed_.wait_until(guard, limit, [&] { return !tasks_.empty(); })) return false;
        task = std::move(tasks_.front());
        tasks_.pop_front();
      }
      task();
    }
    return true;
  }

 private:
  std::mutex lock_;
  std::condition_variable changed_;
  std::deque<std::function<void()>> tasks_;
};

}  // namespace brevanto
