// A serial queue on a thread of its own, with at most one repeating timer, measured on an
// injectable clock so that tests advance time instead of sleeping. Tasks and ticks run one
// at a time, in order, on the queue's thread. Any thread may post; sync() must not be called
// on the queue itself. The destructor ends the thread after the running task.
#pragma once

#include <condition_variable>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>

#include "DriveCore/platform/Clock.h"

namespace brevanto::search {

class WorkQueue {
 public:
  using Duration = drive::Clock::Duration;

  explicit WorkQueue(std::shared_ptr<drive::Clock> clock);
  ~WorkQueue();
  WorkQueue(const WorkQueue&) = delete;
  WorkQueue& operator=(const WorkQueue&) = delete;

  void post(std::function<void()> task);
  // Runs the task on the queue and returns once it ran (rethrowing what it threw).
  void sync(const std::function<void()>& task);
  // Only on the queue: ticks `first` from now, then every `every`. Replaces a timer.
  void startTimer(Duration first, Duration every, std::function<void()> tick);
  void cancelTimer();
  bool hasTimer() const;
  bool onQueue() const { return std::this_thread::get_id() == thread_.get_id(); }

 private:
  void run();

  std::shared_ptr<drive::Clock> clock_;
  mutable std::mutex lock_;  // guards everything below but thread_
  std::condition_variable wakeup_;
  std::deque<std::function<void()>> tasks_;
  struct Timer {
    drive::Clock::TimePoint next;
    Duration every;
    std::function<void()> tick;
  };
  std::optional<Timer> timer_;
  bool stopping_ = false;
  std::thread thread_;
};

}  // namespace brevanto::search
