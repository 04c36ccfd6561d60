/*
 * Estimates the time an upload still needs from readings of its byte counter: note collects the
 * readings, rate divides the growth between the first and last kept one by the seconds between
 * them, and secondsLeft divides the open bytes by that rate.
 */
#include "DriveCore/engine/UploadPace.h"

#include <cmath>

namespace drive {

namespace {

// Seconds from 1970-01-01 to 2001-01-01, the reference date of the samples.
constexpr double kReferenceDate = 978307200.0;

}  // namespace

void UploadPace::note(std::uint64_t sent, std::chrono::system_clock::time_point at) {
  double t = std::chrono::duration<double>(at.time_since_epoch()).count() - kReferenceDate;
  // Clearing here keeps time and count from falling within a series, which the unsigned
  // subtraction in rate relies on.
  if (!samples.empty() && (sent < samples.back().sent || t < samples.back().at)) samples.clear();
  samples.push_back({t, sent});
  while (samples.size() > 2 && t - samples[1].at >= window) samples.erase(samples.begin());
}

std::optional<double> UploadPace::rate() const {
  if (samples.size() < 2) return std::nullopt;
  const Sample& first = samples.front();
  const Sample& last = samples.back();
  double span = last.at - first.at;
  // The growth test keeps the result above zero, so secondsLeft cannot divide by zero.
  if (span < least || last.sent <= first.sent) return std::nullopt;
  return static_cast<double>(last.sent - first.sent) / span;
}

std::optional<double> UploadPace::secondsLeft(std::uint64_t remaining) const {
  if (remaining == 0) return std::nullopt;
  auto perSecond = rate();
  if (!perSecond) return std::nullopt;
  return static_cast<double>(remaining) / *perSecond;
}

std::string UploadPace::words(double seconds) {
  if (seconds < 45) return "less than a minute left";
  double minutes = std::round(seconds / 60);  // halves away from zero
  // 3270 s is 54.5 min, which rounds to 55 and so reads "about 1 hr left".
  if (minutes <= 54) {
    return "about " + std::to_string(static_cast<long long>(std::max(minutes, 1.0))) + " min left";
  }
  double hours = std::round(seconds / 3600);
  if (hours <= 23) {
    return "about " + std::to_string(static_cast<long long>(std::max(hours, 1.0))) + " hr left";
  }
  return "more than a day left";
}

}  // namespace drive
