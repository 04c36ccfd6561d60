/*
 * Reads the real-time clock, which can step backwards when the system time is set.
 */
#include "DriveCore/common/Clock.h"

#include <time.h>

namespace drive {

std::int64_t currentNanoseconds() {
  timespec now{};
  clock_gettime(CLOCK_REALTIME, &now);
  return static_cast<std::int64_t>(now.tv_sec) * 1'000'000'000 + now.tv_nsec;
}

}  // namespace drive
