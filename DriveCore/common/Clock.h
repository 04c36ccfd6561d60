// Wall-clock time in the catalog's unit.
#pragma once

#include <cstdint>

namespace drive {

// Nanoseconds since 1970-01-01 00:00 UTC from the real-time clock.
std::int64_t currentNanoseconds();

}  // namespace drive
