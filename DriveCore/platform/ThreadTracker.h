// Owns the threads an object starts. Nothing is detached untracked: the owner's shutdown
// closes its tracker, which refuses new threads and waits for the running ones with a bound,
// naming those that did not end. Thread-safe; close() may run on one of the tracked threads.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "DriveCore/platform/Clock.h"

namespace drive {

class ThreadTracker {
 public:
  // The bound of close() is measured on `clock`.
  explicit ThreadTracker(std::shared_ptr<Clock> clock = Clock::system());
  // Joins threads that ended and leaves the others to end on their own; never blocks.
  // Their bodies must therefore hold nothing the owner frees except through std::weak_ptr.
  ~ThreadTracker();
  ThreadTracker(const ThreadTracker&) = delete;
  ThreadTracker& operator=(const ThreadTracker&) = delete;

  // Runs `body` on a new thread. Returns false, starting nothing, once close() has begun;
  // throws std::system_error when no thread can be made. An exception escaping `body` is
  // logged (without its text) and ends only that thread.
  bool start(std::string name, std::function<void()> body);

  // Refuses new threads, then waits until every running thread ended or `bound` passed.
  // Returns the names of the threads still running then (left to end on their own); the
  // calling thread, when it is a tracked one, is neither waited for nor reported.
  // Duration::max() waits without a bound.
  std::vector<std::string> close(Clock::Duration bound);

  // Threads started and not yet ended.
  std::size_t running() const;

 private:
  struct State;
  std::shared_ptr<Clock> clock_;
  std::shared_ptr<State> state_;
};

}  // namespace drive
