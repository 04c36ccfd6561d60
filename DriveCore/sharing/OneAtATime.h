// Runs jobs strictly one after another, in the order they were queued, on one worker
// thread of its own: each job starts after the previous one has ended, and a job that
// throws hands its exception to its own future without stopping later ones. The sharing
// engine owns one for all its online work. Thread-safe. Destruction drops jobs that have
// not started and waits for the running one, so jobs may use their owner.
#pragma once

#include <functional>
#include <future>
#include <memory>
#include <utility>

#include "DriveCore/platform/ThreadTracker.h"
#include "DriveCore/platform/WorkQueue.h"

namespace drive {

class OneAtATime {
 public:
  OneAtATime();
  ~OneAtATime();
  OneAtATime(const OneAtATime&) = delete;
  OneAtATime& operator=(const OneAtATime&) = delete;

  // Queues the job; its result (or exception) arrives through the future. After close()
  // (or destruction) nothing is queued and the future holds std::future_error.
  template <class Job>
  auto run(Job job) -> std::future<decltype(job())> {
    using Value = decltype(job());
    auto task = std::make_shared<std::packaged_task<Value()>>(std::move(job));
    std::future<Value> result = task->get_future();
    if (!submit([task] { (*task)(); })) {
      // Dropping the task breaks its promise: the caller's future reports that.
      task.reset();
    }
    return result;
  }

  // Refuses new jobs and drops the queued ones; waits for a running job to end.
  void close();

 private:
  bool submit(std::function<void()> body);

  ThreadTracker threads_;
  WorkQueue queue_;
};

}  // namespace drive
