#include "DriveCore/platform/WorkQueue.h"

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <mutex>
#include <system_error>
#include <utility>

#include "DriveCore/platform/ThreadTracker.h"

namespace drive {

struct WorkQueue::State {
  std::mutex mutex;  // guards everything below
  std::condition_variable changed;
  std::deque<std::pair<std::uint64_t, std::function<void()>>> tasks;  // (number, task)
  std::uint64_t submitted = 0;
  std::size_t running = 0;  // workers started and not ended
  std::size_t idle = 0;     // of those, waiting for a task
  bool closed = false;

  // A worker's life: tasks until the queue closes. Holds the state, never the queue.
  static void work(const std::shared_ptr<State>& state) {
    std::unique_lock<std::mutex> locked(state->mutex);
    for (;;) {
      ++state->idle;
      state->changed.wait(locked, [&] { return state->closed || !state->tasks.empty(); });
      --state->idle;
      if (state->closed) break;
      std::function<void()> task = std::move(state->tasks.front().second);
      state->tasks.pop_front();
      locked.unlock();
      task();  // ThreadTracker logs and drops what escapes a thread; a task must not throw
      task = nullptr;
      locked.lock();
    }
    --state->running;
  }
};

WorkQueue::WorkQueue(ThreadTracker& threads, std::string name, std::size_t workers)
    : threads_(threads),
      name_(std::move(name)),
      workers_(workers > 0 ? workers : 1),
      state_(std::make_shared<State>()) {}

WorkQueue::~WorkQueue() { close(); }

bool WorkQueue::submit(std::function<void()> task) {
  std::uint64_t number;
  {
    std::lock_guard<std::mutex> locked(state_->mutex);
    if (state_->closed) return false;
    number = ++state_->submitted;
    state_->tasks.emplace_back(number, std::move(task));
    // Every worker busy and room for one more: it takes this task.
    if (state_->idle >= state_->tasks.size() || state_->running >= workers_) {
      state_->changed.notify_one();
      return true;
    }
    ++state_->running;
  }
  bool started = false;
  std::exception_ptr failure;
  try {
    started = threads_.start(name_, [state = state_] { State::work(state); });
  } catch (...) {
    failure = std::current_exception();
  }
  if (started) return true;
  std::lock_guard<std::mutex> locked(state_->mutex);
  --state_->running;
  if (state_->running > 0) return true;  // the workers there are take it in turn
  // No worker to run it: the task goes again, so that the caller knows it never ran.
  for (auto it = state_->tasks.begin(); it != state_->tasks.end(); ++it) {
    if (it->first == number) {
      state_->tasks.erase(it);
      break;
    }
  }
  if (failure) std::rethrow_exception(failure);
  return false;
}

void WorkQueue::close() {
  std::lock_guard<std::mutex> locked(state_->mutex);
  state_->closed = true;
  state_->tasks.clear();
  state_->changed.notify_all();
}

}  // namespace drive
