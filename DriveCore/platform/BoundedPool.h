// A fixed set of tracked threads that run work from a queue of bounded length. Work that
// finds the queue full is dropped, never waited for: the pool is for hints whose loss costs
// only speed (read-ahead). Work must never wait for other work of the same pool; shared work
// is awaited through SharedWork instead. Thread-safe.
#pragma once

#include <cstddef>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "DriveCore/platform/Clock.h"

namespace drive {

class BoundedPool {
 public:
  // `threads` >= 1 workers named `name`, at most `capacity` items waiting. Throws
  // std::system_error when the threads cannot be made.
  BoundedPool(std::string name, std::size_t threads, std::size_t capacity,
              std::shared_ptr<Clock> clock = Clock::system());
  // Closes without waiting: queued work is dropped, running work ends on its own.
  ~BoundedPool();
  BoundedPool(const BoundedPool&) = delete;
  BoundedPool& operator=(const BoundedPool&) = delete;

  // Queues `work`; false when it was dropped (queue full or pool closed). An exception
  // escaping `work` is logged and dropped.
  bool trySubmit(std::function<void()> work);

  // Drops the queued work and waits up to `bound` for the running work; returns the names
  // of the workers still busy then.
  std::vector<std::string> close(Clock::Duration bound);

 private:
  struct State;
  void startWorkers(const std::string& name, std::size_t count);
  std::shared_ptr<State> state_;
};

}  // namespace drive
