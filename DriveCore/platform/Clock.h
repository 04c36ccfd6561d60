// The clock that everything which waits or schedules reads: a monotonic time for intervals
// and deadlines, the real-time clock for stored times, and the wait itself, so that a test
// clock can end waits when it is advanced. Implementations are thread-safe.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>

namespace drive {

class Clock {
 public:
  using Duration = std::chrono::steady_clock::duration;
  using TimePoint = std::chrono::steady_clock::time_point;

  virtual ~Clock() = default;

  // Monotonic time for intervals, deadlines and back-off.
  virtual TimePoint now() const = 0;
  // Nanoseconds since 1970-01-01 00:00 UTC, for times that are stored.
  virtual std::int64_t wallNanoseconds() const = 0;

  // Blocks on `wakeup` until `done()` holds or this clock reaches `deadline`; `lock` (a lock
  // of the mutex that guards whatever `done` reads, and that notifiers of `wakeup` hold) is
  // held on entry and on return, released while blocked, as condition_variable::wait does.
  // Returns done() as last evaluated. Spurious wakeups are absorbed.
  virtual bool waitUntil(std::unique_lock<std::mutex>& lock, std::condition_variable& wakeup,
                         TimePoint deadline, const std::function<bool()>& done) = 0;

  // The process's real clocks: steady_clock and CLOCK_REALTIME.
  static std::shared_ptr<Clock> system();

  // A count of seconds (as settings give intervals) in this clock's unit.
  static Duration fromSeconds(double seconds) {
    return std::chrono::duration_cast<Duration>(std::chrono::duration<double>(seconds));
  }
};

}  // namespace drive
