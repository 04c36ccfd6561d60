// A clock that moves only when a test advances it. Advancing wakes every wait whose deadline
// it passes, so code that sleeps or waits with a time-out is tested without real waiting.
// Thread-safe: waits run on the code's threads while the test advances from its own.
#pragma once

#include <atomic>
#include <chrono>
#include <cstddef>
#include <list>

#include "DriveCore/platform/Clock.h"

namespace drive {

class ManualClock final : public Clock {
 public:
  // Starts at an arbitrary monotonic point and at `wallStart` on the real-time scale
  // (default 2026-01-01 00:00 UTC).
  explicit ManualClock(std::int64_t wallStart = 1'767'225'600'000'000'000);

  TimePoint now() const override;
  std::int64_t wallNanoseconds() const override;
  bool waitUntil(std::unique_lock<std::mutex>& lock, std::condition_variable& wakeup,
                 TimePoint deadline, const std::function<bool()>& done) override;

  // Moves both scales forward and wakes every waiter so that those past their deadline end.
  void advance(Duration step);

  // How many waits are blocked on this clock right now.
  std::size_t waiting() const;
  // Blocks (in real time, at most `limit`) until at least `count` waits are asleep at the
  // clock's present time, so that a test advances only once the code under test is asleep. A
  // wait woken by an advance counts again only once it has looked at the new time and gone
  // back to sleep: until then its code may still be running. False on timeout.
  bool awaitWaiting(std::size_t count,
                    std::chrono::milliseconds limit = std::chrono::seconds(10)) const;

 private:
  struct Waiter {
    Waiter(std::mutex* m, std::condition_variable* w) : mutex(m), wakeup(w) {}
    std::mutex* mutex;
    std::condition_variable* wakeup;
    // The advances the wait had seen when it last went to sleep; -1 before its first sleep.
    std::atomic<std::int64_t> asleepAt{-1};
  };

  const std::int64_t wallStart_;
  // Read by waiters while they hold their own mutex, so it is atomic rather than under
  // registry_: registry_ is never taken with a waiter's mutex held (advance() takes them in
  // the order registry_, then each waiter's).
  std::atomic<std::int64_t> elapsed_{0};
  std::atomic<std::int64_t> advances_{0};
  mutable std::mutex registry_;  // guards waiters_
  mutable std::condition_variable registryChanged_;
  std::list<Waiter> waiters_;
};

}  // namespace drive
