// One thread that runs jobs in the order they came, so that reads of a slow mount hold up
// only this thread, never the caller. Owned by its user; destruction drops the jobs not yet
// started, waits for the running one and joins. Any thread may submit.
#pragma once

#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>

namespace glimmark {

class Worker {
 public:
  Worker();
  ~Worker();
  Worker(const Worker&) = delete;
  Worker& operator=(const Worker&) = delete;

  // Queues `job`; a job that throws ends only itself.
  void submit(std::function<void()> job);
  // Jobs queued and not yet started.
  std::size_t waiting() const;

 private:
  void run();

  mutable std::mutex lock_;
  std::condition_variable wakeup_;
  std::deque<std::function<void()>> jobs_;  // guarded by lock_
  bool stopping_ = false;                   // guarded by lock_
  std::thread thread_;                      // last: starts once the rest exists
};

}  // namespace glimmark
