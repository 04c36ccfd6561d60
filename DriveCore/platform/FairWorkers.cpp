/*
 * Runs queued jobs on a fixed set of threads, one job per key and turn. submit() files a job under
 * its key, and a worker takes the key at the front of `turns`, runs that key's oldest job outside
 * the lock and has already put the key back at the end if more wait. One mutex guards the queues,
 * the turns, the count and the stop flag, which must change together.
 */
#include "DriveCore/platform/FairWorkers.h"

#include <pthread.h>
#include <syslog.h>

#include <algorithm>
#include <condition_variable>
#include <deque>
#include <map>
#include <mutex>
#include <thread>
#include <utility>
#include <vector>

namespace drive {

struct FairWorkers::State {
  struct Job {
    std::uint64_t id;
    std::function<void()> run;
  };
  mutable std::mutex mutex;  // guards everything below but `threads`
  std::condition_variable changed;
  bool stopped = false;
  std::map<Key, std::deque<Job>> queues;  // only keys with waiting jobs
  std::deque<Key> turns;                  // each key of `queues` once, next first
  std::size_t waiting = 0;
  std::vector<std::thread> threads;  // made and joined by the owner's thread only

  void work() {
    for (;;) {
      Job job;
      {
        std::unique_lock<std::mutex> lock(mutex);
        // Stopping is tested before work, so a worker woken by stop() leaves without taking
        // another job.
        changed.wait(lock, [&] { return stopped || !turns.empty(); });
        if (stopped) return;
        const Key key = turns.front();
        turns.pop_front();
        std::deque<Job>& queue = queues[key];
        job = std::move(queue.front());
        queue.pop_front();
        --waiting;
        // With A1, A2, A3 queued before B1, the order taken is A1, B1, A2, A3.
        if (queue.empty())
          queues.erase(key);
        else
          turns.push_back(key);
      }
      try {
        job.run();
      } catch (...) {
        // The text is not logged: it may carry names of files or shares.
        syslog(LOG_ERR, "page server: a job failed");
      }
    }
  }
};

FairWorkers::FairWorkers(std::string name, std::size_t threads)
    : state_(std::make_shared<State>()) {
  name.resize(std::min<std::size_t>(name.size(), 15));  // the system's limit on thread names
  try {
    for (std::size_t i = 0; i < std::max<std::size_t>(threads, 1); ++i) {
      // The raw pointer is enough: stop() joins the threads before the owner lets go of the state.
      state_->threads.emplace_back([state = state_.get()] { state->work(); });
      ::pthread_setname_np(state_->threads.back().native_handle(), name.c_str());
    }
  } catch (...) {
    // No destructor runs for a constructor that throws, and destroying a joinable thread would
    // terminate the process.
    stop();
    throw;
  }
}

FairWorkers::~FairWorkers() { stop(); }

bool FairWorkers::submit(Key key, std::uint64_t id, std::function<void()> job) {
  std::lock_guard<std::mutex> guard(state_->mutex);
  if (state_->stopped) return false;
  std::deque<State::Job>& queue = state_->queues[key];
  // An empty queue here is a new one, so its key has no turn yet.
  if (queue.empty()) state_->turns.push_back(key);
  queue.push_back(State::Job{id, std::move(job)});
  ++state_->waiting;
  state_->changed.notify_one();
  return true;
}

bool FairWorkers::withdraw(Key key, std::uint64_t id) {
  std::lock_guard<std::mutex> guard(state_->mutex);
  auto found = state_->queues.find(key);
  if (found == state_->queues.end()) return false;
  std::deque<State::Job>& queue = found->second;
  const auto job = std::find_if(queue.begin(), queue.end(),
                                [id](const State::Job& j) { return j.id == id; });
  if (job == queue.end()) return false;
  queue.erase(job);
  --state_->waiting;
  if (queue.empty()) {
    state_->queues.erase(found);
    // A turn left without a queue would send a worker to the front of an empty one.
    state_->turns.erase(std::find(state_->turns.begin(), state_->turns.end(), key));
  }
  return true;
}

void FairWorkers::stop() {
  {
    std::lock_guard<std::mutex> guard(state_->mutex);
    state_->stopped = true;
    state_->queues.clear();
    state_->turns.clear();
    state_->waiting = 0;
    state_->changed.notify_all();
  }
  // Joined without the mutex, which the workers need in order to see the flag and leave.
  for (std::thread& thread : state_->threads)
    if (thread.joinable()) thread.join();
  state_->threads.clear();
}

std::size_t FairWorkers::waiting() const {
  std::lock_guard<std::mutex> guard(state_->mutex);
  return state_->waiting;
}

}  // namespace drive
