#include "DriveCore/platform/ManualClock.h"

namespace drive {

namespace {
// Far enough from steady_clock's epoch that deadlines computed as now() - x stay valid.
constexpr std::chrono::hours kStart{24 * 365};
}  // namespace

ManualClock::ManualClock(std::int64_t wallStart) : wallStart_(wallStart) {}

Clock::TimePoint ManualClock::now() const {
  return TimePoint(kStart) + std::chrono::nanoseconds(elapsed_.load());
}

std::int64_t ManualClock::wallNanoseconds() const { return wallStart_ + elapsed_.load(); }

bool ManualClock::waitUntil(std::unique_lock<std::mutex>& lock, std::condition_variable& wakeup,
                            TimePoint deadline, const std::function<bool()>& done) {
  if (done()) return true;
  if (now() >= deadline) return false;
  // Registration happens with the caller's mutex released so that the lock order stays
  // registry_ before any waiter's mutex; done() is checked again once it is held.
  lock.unlock();
  std::list<Waiter>::iterator entry;
  {
    std::lock_guard<std::mutex> guard(registry_);
    entry = waiters_.emplace(waiters_.end(), lock.mutex(), &wakeup);
  }
  lock.lock();
  // advance() changes the time first and then notifies with this mutex held, so a check
  // made just before an advance is followed by a notification this wait receives.
  for (;;) {
    const std::int64_t seen = advances_.load();
    if (done() || now() >= deadline) break;
    entry->asleepAt.store(seen);
    // Not under registry_, which is never taken with this mutex held: awaitWaiting() looks
    // again often enough to see a notification it missed.
    registryChanged_.notify_all();
    wakeup.wait(lock);
  }
  lock.unlock();
  {
    std::lock_guard<std::mutex> guard(registry_);
    waiters_.erase(entry);
  }
  registryChanged_.notify_all();
  lock.lock();
  return done();
}

void ManualClock::advance(Duration step) {
  std::lock_guard<std::mutex> guard(registry_);
  elapsed_ += std::chrono::duration_cast<std::chrono::nanoseconds>(step).count();
  ++advances_;
  // A waiter cannot leave waitUntil while registry_ is held here, so its mutex and
  // condition variable are alive.
  for (const Waiter& waiter : waiters_) {
    std::lock_guard<std::mutex> held(*waiter.mutex);
    waiter.wakeup->notify_all();
  }
}

std::size_t ManualClock::waiting() const {
  std::lock_guard<std::mutex> guard(registry_);
  return waiters_.size();
}

bool ManualClock::awaitWaiting(std::size_t count, std::chrono::milliseconds limit) const {
  const auto giveUp = std::chrono::steady_clock::now() + limit;
  std::unique_lock<std::mutex> lock(registry_);
  auto asleep = [&] {
    // advances_ changes only under registry_, which is held here.
    const std::int64_t present = advances_.load();
    std::size_t n = 0;
    for (const Waiter& waiter : waiters_) n += waiter.asleepAt.load() == present ? 1 : 0;
    return n >= count;
  };
  while (!asleep()) {
    if (std::chrono::steady_clock::now() >= giveUp) return false;
    registryChanged_.wait_for(lock, std::chrono::milliseconds(1));
  }
  return true;
}

}  // namespace drive
