// The time the badges' re-checks are scheduled by: monotonic, injectable so that tests move it
// by hand. Implementations are thread-safe.
#pragma once

#include <chrono>

namespace glimmark {

class Clock {
 public:
  using TimePoint = std::chrono::steady_clock::time_point;
  virtual ~Clock() = default;
  virtual TimePoint now() const = 0;
};

class SteadyClock : public Clock {
 public:
  TimePoint now() const override { return std::chrono::steady_clock::now(); }
};

}  // namespace glimmark
