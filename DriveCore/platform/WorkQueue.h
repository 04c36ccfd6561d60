// Long-lived workers for tasks that must run (never dropped): started on first need, at most
// `workers` of them, each a thread of the owner's ThreadTracker so that shutdown waits for it.
// An idle worker waits for the next task instead of ending, so a steady stream of short tasks
// (one per uploaded file) starts no thread each. Tasks must not wait for each other.
// Thread-safe; the owner closes the queue before it closes its tracker.
#pragma once

#include <cstddef>
#include <functional>
#include <memory>
#include <string>

namespace drive {

class ThreadTracker;

class WorkQueue {
 public:
  WorkQueue(ThreadTracker& threads, std::string name, std::size_t workers);
  // Closes: the idle workers end, a running task finishes, queued tasks are dropped.
  ~WorkQueue();
  WorkQueue(const WorkQueue&) = delete;
  WorkQueue& operator=(const WorkQueue&) = delete;

  // Queues `task` for the next free worker, starting one when none is idle. False, with
  // nothing queued, once the queue or its tracker is closed. Throws std::system_error when
  // no thread can be made and no worker runs.
  bool submit(std::function<void()> task);
  // Refuses new tasks and drops the queued ones; idle workers end at once.
  void close();

 private:
  struct State;
  ThreadTracker& threads_;
  const std::string name_;
  const std::size_t workers_;
  std::shared_ptr<State> state_;
};

}  // namespace drive
