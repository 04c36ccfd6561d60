/*
 * Tasks sleep on one condition variable until their deadline, a stop or a wake; the mutex guards
 * the flag and the counter that end a sleep early.
 */
#include "DriveCore/platform/StopSignal.h"

#include <utility>

namespace drive {

StopSignal::StopSignal(std::shared_ptr<Clock> clock) : clock_(std::move(clock)) {}

void StopSignal::stop() {
  std::lock_guard<std::mutex> guard(mutex_);
  stopped_ = true;
  changed_.notify_all();
}

bool StopSignal::stopped() const {
  std::lock_guard<std::mutex> guard(mutex_);
  return stopped_;
}

void StopSignal::wake() {
  std::lock_guard<std::mutex> guard(mutex_);
  ++wakes_;
  changed_.notify_all();
}

bool StopSignal::sleepFor(Clock::Duration duration) { return sleepUntil(clock_->now() + duration); }

bool StopSignal::sleepUntil(Clock::TimePoint deadline) {
  std::unique_lock<std::mutex> lock(mutex_);
  // Comparing counts lets one wake() end every sleep under way, while a later sleep starts from
  // the new count.
  const std::uint64_t wakesAtStart = wakes_;
  clock_->waitUntil(lock, changed_, deadline, [&] { return stopped_ || wakes_ != wakesAtStart; });
  return !stopped_;
}

}  // namespace drive
