/*
 * Passes jobs to one thread through a queue and a stop flag that share a lock, with the condition
 * variable waking the thread when either changes.
 */
#include "FinderExtension/Worker.h"

namespace glimmark {

Worker::Worker() : thread_([this] { run(); }) {}

Worker::~Worker() {
  {
    std::lock_guard<std::mutex> held(lock_);
    // Set under the lock: otherwise the thread could test the flag, miss the notification and
    // sleep while join() waits forever.
    stopping_ = true;
    jobs_.clear();
  }
  wakeup_.notify_all();
  thread_.join();
}

void Worker::submit(std::function<void()> job) {
  {
    std::lock_guard<std::mutex> held(lock_);
    if (stopping_) return;
    jobs_.push_back(std::move(job));
  }
  wakeup_.notify_one();
}

std::size_t Worker::waiting() const {
  std::lock_guard<std::mutex> held(lock_);
  return jobs_.size();
}

void Worker::run() {
  for (;;) {
    std::function<void()> job;
    {
      std::unique_lock<std::mutex> held(lock_);
      wakeup_.wait(held, [this] { return stopping_ || !jobs_.empty(); });
      if (stopping_) return;
      // Moved out so that the job runs without the lock and submit() need not wait for it.
      job = std::move(jobs_.front());
      jobs_.pop_front();
    }
    try {
      job();
    } catch (...) {
      // A job reports through its own callbacks; one that fails leaves the others to run.
    }
  }
}

}  // namespace glimmark
