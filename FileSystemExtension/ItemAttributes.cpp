#include "FileSystemExtension/ItemAttributes.h"

#include <limits>

namespace mountelle {

namespace {
constexpr std::int64_t kBillion = 1'000'000'000;
}

timespec timespecOf(std::int64_t nanoseconds) {
  std::int64_t seconds = nanoseconds / kBillion;
  std::int64_t rest = nanoseconds % kBillion;
  if (rest < 0) {
    seconds -= 1;
    rest += kBillion;
  }
  timespec time{};
  time.tv_sec = static_cast<time_t>(seconds);
  time.tv_nsec = static_cast<long>(rest);
  return time;
}

std::optional<std::int64_t> nanosecondsOf(const timespec& time) {
  if (time.tv_nsec < 0 || time.tv_nsec >= kBillion) return std::nullopt;
  // Negative seconds with a positive remainder are scaled one second closer to zero, so the
  // earliest representable time does not overflow on the way.
  auto seconds = static_cast<std::int64_t>(time.tv_sec);
  auto rest = static_cast<std::int64_t>(time.tv_nsec);
  if (seconds < 0 && rest > 0) {
    seconds += 1;
    rest -= kBillion;
  }
  std::int64_t scaled = 0;
  std::int64_t total = 0;
  if (__builtin_mul_overflow(seconds, kBillion, &scaled) ||
      __builtin_add_overflow(scaled, rest, &total))
    return std::nullopt;
  return total;
}

}  // namespace mountelle
