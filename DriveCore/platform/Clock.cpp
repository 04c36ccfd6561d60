/*
 * Binds the Clock interface to the process's steady and real-time clocks and hands out one shared
 * instance of that binding.
 */
#include "DriveCore/platform/Clock.h"

#include "DriveCore/common/Clock.h"

namespace drive {

namespace {

class SystemClock final : public Clock {
 public:
  TimePoint now() const override { return std::chrono::steady_clock::now(); }
  std::int64_t wallNanoseconds() const override { return currentNanoseconds(); }
  bool waitUntil(std::unique_lock<std::mutex>& lock, std::condition_variable& wakeup,
                 TimePoint deadline, const std::function<bool()>& done) override {
    return wakeup.wait_until(lock, deadline, done);
  }
};

}  // namespace

std::shared_ptr<Clock> Clock::system() {
  // Initialised once, on the first call, even when several threads race to make it.
  static const std::shared_ptr<Clock> clock = std::make_shared<SystemClock>();
  return clock;
}

}  // namespace drive
