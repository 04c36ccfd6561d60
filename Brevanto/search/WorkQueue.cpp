/*
 * Runs posted tasks and timer ticks one after another on a single thread. Callers change the state
 * under `lock_`, and `run` sleeps until there is a stop, a task or a due tick, in that order of
 * precedence. Tasks still waiting when the queue is destroyed are dropped.
 */
#include "Brevanto/search/WorkQueue.h"

#include <future>

namespace brevanto::search {

WorkQueue::WorkQueue(std::shared_ptr<drive::Clock> clock) : clock_(std::move(clock)) {
  thread_ = std::thread([this] { run(); });
}

WorkQueue::~WorkQueue() {
  {
    std::lock_guard<std::mutex> guard(lock_);
    stopping_ = true;
  }
  wakeup_.notify_all();
  thread_.join();
}

void WorkQueue::post(std::function<void()> task) {
  {
    std::lock_guard<std::mutex> guard(lock_);
    tasks_.push_back(std::move(task));
  }
  wakeup_.notify_all();
}

void WorkQueue::sync(const std::function<void()>& task) {
  std::promise<void> done;
  auto future = done.get_future();
  // Capturing locals by reference works because `future.get()` holds this frame until the task has
  // finished.
  post([&] {
    try {
      task();
      done.set_value();
    } catch (...) {
      done.set_exception(std::current_exception());
    }
  });
  future.get();
}

void WorkQueue::startTimer(Duration first, Duration every, std::function<void()> tick) {
  std::lock_guard<std::mutex> guard(lock_);
  // Nothing is notified: on the queue's own thread, `run` computes a new deadline before it next
  // waits.
  timer_ = Timer{clock_->now() + first, every, std::move(tick)};
}

void WorkQueue::cancelTimer() {
  std::lock_guard<std::mutex> guard(lock_);
  timer_.reset();
}

bool WorkQueue::hasTimer() const {
  std::lock_guard<std::mutex> guard(lock_);
  return timer_.has_value();
}

void WorkQueue::run() {
  std::unique_lock<std::mutex> lock(lock_);
  while (true) {
    auto due = [&] { return timer_ && clock_->now() >= timer_->next; };
    // Without a timer the wait is re-armed once a day; a post or the stop wakes it at once.
    auto deadline = timer_ ? timer_->next : clock_->now() + std::chrono::hours(24);
    clock_->waitUntil(lock, wakeup_, deadline,
                      [&] { return stopping_ || !tasks_.empty() || due(); });
    if (stopping_) return;
    std::function<void()> job;
    if (!tasks_.empty()) {
      job = std::move(tasks_.front());
      tasks_.pop_front();
    } else if (due()) {
      // Copied, because the tick may cancel or replace the timer while it runs.
      job = timer_->tick;
      // Missed ticks are not made up: with a period of 10 s, one due at 100 but taken at 125 is
      // followed by 135.
      timer_->next = clock_->now() + timer_->every;
    } else {
      continue;
    }
    lock.unlock();
    job();
    lock.lock();
  }
}

}  // namespace brevanto::search
