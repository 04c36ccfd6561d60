#include "DriveCore/platform/BoundedPool.h"

#include <syslog.h>

#include <algorithm>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <utility>

#include "DriveCore/platform/ThreadTracker.h"

namespace drive {

struct BoundedPool::State {
  explicit State(std::shared_ptr<Clock> clock) : threads(std::move(clock)) {}

  std::mutex mutex;  // guards closed and queue
  std::condition_variable changed;
  bool closed = false;
  std::deque<std::function<void()>> queue;
  std::size_t capacity = 0;
  ThreadTracker threads;

  void closeQueue() {
    std::lock_guard<std::mutex> guard(mutex);
    closed = true;
    queue.clear();
    changed.notify_all();
  }
};

BoundedPool::BoundedPool(std::string name, std::size_t threads, std::size_t capacity,
                         std::shared_ptr<Clock> clock)
    : state_(std::make_shared<State>(std::move(clock))) {
  state_->capacity = capacity;
  try {
    startWorkers(name, std::max<std::size_t>(threads, 1));
  } catch (...) {
    state_->closeQueue();  // the workers already started end
    throw;
  }
}

void BoundedPool::startWorkers(const std::string& name, std::size_t count) {
  for (std::size_t i = 0; i < count; ++i) {
    // Each worker shares the state, so a pool destroyed while work runs leaves that worker a
    // queue to find closed.
    state_->threads.start(name, [state = state_] {
      for (;;) {
        std::function<void()> work;
        {
          std::unique_lock<std::mutex> lock(state->mutex);
          state->changed.wait(lock, [&] { return state->closed || !state->queue.empty(); });
          if (state->closed) return;
          work = std::move(state->queue.front());
          state->queue.pop_front();
        }
        try {
          work();
        } catch (...) {
          // Hints may be lost; the text is not logged, as it may carry names of files.
          syslog(LOG_ERR, "background work failed");
        }
      }
    });
  }
}

BoundedPool::~BoundedPool() { state_->closeQueue(); }

bool BoundedPool::trySubmit(std::function<void()> work) {
  std::lock_guard<std::mutex> guard(state_->mutex);
  if (state_->closed || state_->queue.size() >= state_->capacity) return false;
  state_->queue.push_back(std::move(work));
  state_->changed.notify_one();
  return true;
}

std::vector<std::string> BoundedPool::close(Clock::Duration bound) {
  state_->closeQueue();
  return state_->threads.close(bound);
}

}  // namespace drive
