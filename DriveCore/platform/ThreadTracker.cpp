#include "DriveCore/platform/ThreadTracker.h"

#include <syslog.h>

#include <condition_variable>
#include <list>
#include <mutex>
#include <thread>
#include <utility>

namespace drive {

// Shared with every thread, so a thread that outlives its tracker still has somewhere to
// report its end.
struct ThreadTracker::State {
  struct Entry {
    std::string name;
    std::thread thread;
    bool done = false;
  };

  std::mutex mutex;  // guards closed and entries
  std::condition_variable ended;
  bool closed = false;
  std::list<Entry> entries;

  // Takes the entries whose threads ended (caller holds mutex); they are joined outside it.
  std::vector<std::thread> takeEnded() {
    std::vector<std::thread> ended;
    for (auto it = entries.begin(); it != entries.end();) {
      if (it->done) {
        ended.push_back(std::move(it->thread));
        it = entries.erase(it);
      } else {
        ++it;
      }
    }
    return ended;
  }
};

namespace {
void joinAll(std::vector<std::thread>& threads) {
  for (std::thread& thread : threads) {
    // A tracker can be destroyed by the last of its own threads (the owner's last reference
    // dropped there); that thread is past its body and ends by itself.
    if (thread.get_id() == std::this_thread::get_id()) {
      thread.detach();
    } else if (thread.joinable()) {
      thread.join();
    }
  }
}
}  // namespace

ThreadTracker::ThreadTracker(std::shared_ptr<Clock> clock)
    : clock_(std::move(clock)), state_(std::make_shared<State>()) {}

ThreadTracker::~ThreadTracker() {
  std::vector<std::thread> ended;
  {
    std::lock_guard<std::mutex> guard(state_->mutex);
    state_->closed = true;
    ended = state_->takeEnded();
    for (State::Entry& entry : state_->entries) entry.thread.detach();
  }
  joinAll(ended);
}

bool ThreadTracker::start(std::string name, std::function<void()> body) {
  std::vector<std::thread> ended;
  {
    std::lock_guard<std::mutex> guard(state_->mutex);
    if (state_->closed) return false;
    ended = state_->takeEnded();
    auto entry = state_->entries.insert(state_->entries.end(),
                                        State::Entry{std::move(name), std::thread(), false});
    // The entry is filled under the mutex that the thread takes to mark its end.
    try {
      entry->thread = std::thread([state = state_, entry, body = std::move(body)] {
        try {
          body();
        } catch (...) {
          // Letting it escape would end the whole process. Its text is not logged: error
          // texts may carry names of the user's files.
          syslog(LOG_ERR, "a background task ended with an error");
        }
        std::lock_guard<std::mutex> guard(state->mutex);
        entry->done = true;
        state->ended.notify_all();
      });
    } catch (...) {
      state_->entries.erase(entry);  // no thread: nothing for close() to wait for
      throw;
    }
  }
  joinAll(ended);
  return true;
}

std::vector<std::string> ThreadTracker::close(Clock::Duration bound) {
  const std::thread::id self = std::this_thread::get_id();
  std::unique_lock<std::mutex> lock(state_->mutex);
  state_->closed = true;
  auto othersEnded = [&] {
    for (const State::Entry& entry : state_->entries) {
      if (!entry.done && entry.thread.get_id() != self) return false;
    }
    return true;
  };
  if (bound == Clock::Duration::max()) {
    state_->ended.wait(lock, othersEnded);
  } else {
    clock_->waitUntil(lock, state_->ended, clock_->now() + bound, othersEnded);
  }
  std::vector<std::thread> ended = state_->takeEnded();
  std::vector<std::string> stillRunning;
  for (State::Entry& entry : state_->entries) {
    if (entry.thread.get_id() != self) stillRunning.push_back(entry.name);
  }
  lock.unlock();
  joinAll(ended);
  return stillRunning;
}

std::size_t ThreadTracker::running() const {
  std::lock_guard<std::mutex> guard(state_->mutex);
  std::size_t count = 0;
  for (const State::Entry& entry : state_->entries) count += entry.done ? 0 : 1;
  return count;
}

}  // namespace drive
