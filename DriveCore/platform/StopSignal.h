// A one-way stop flag with sleeps that it ends at once: an owner shares one with its tasks,
// sets it when it shuts down, and every task sleeping on it wakes and ends without waiting
// for its period. Sleeps run on an injectable Clock. Thread-safe.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>

#include "DriveCore/platform/Clock.h"

namespace drive {

class StopSignal {
 public:
  explicit StopSignal(std::shared_ptr<Clock> clock = Clock::system());

  // Sets the flag for good and ends every sleep at once.
  void stop();
  bool stopped() const;

  // Ends the sleeps running now early without stopping (a caller wants a pass sooner).
  void wake();

  // Sleeps for `duration` (or until `deadline`) on the clock. Returns false when stopped,
  // at once if it already was; true when the time passed or wake() ended the sleep.
  bool sleepFor(Clock::Duration duration);
  bool sleepUntil(Clock::TimePoint deadline);

  Clock& clock() const { return *clock_; }
  const std::shared_ptr<Clock>& sharedClock() const { return clock_; }

 private:
  const std::shared_ptr<Clock> clock_;
  mutable std::mutex mutex_;  // guards stopped_ and wakes_
  std::condition_variable changed_;
  bool stopped_ = false;
  std::uint64_t wakes_ = 0;
};

}  // namespace drive
