// The app's estimate of one file's upload: the bytes sent so far noted at each reading of the
// engine's status give a rate over the last seconds, the time left, and words for it. A plain
// value without locking.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace drive {

class UploadPace {
 public:
  struct Sample {
    double at = 0;  // seconds since 2001-01-01 00:00:00 UTC
    std::uint64_t sent = 0;
  };

  UploadPace() = default;

  // Notes the bytes sent so far at `at`; a count or time that goes back starts a new series.
  void note(std::uint64_t sent, std::chrono::system_clock::time_point at);
  // Bytes per second over the kept samples, once they span `least` seconds and grew.
  std::optional<double> rate() const;
  std::optional<double> secondsLeft(std::uint64_t remaining) const;
  // "less than a minute left", "about N min left", "about N hr left", "more than a day left".
  static std::string words(double seconds);

  std::vector<Sample> samples;
  double window = 20;  // seconds of history kept
  double least = 4;    // seconds the samples must span before a rate is given
};

}  // namespace drive
