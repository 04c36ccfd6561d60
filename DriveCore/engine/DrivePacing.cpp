// Upload pacing: the user's limit or gentle mode on one clock shared by every piece put,
// and the measurement of the upload rate kept in "upload-rate".
#include <algorithm>

#include "DriveCore/engine/DriveImpl.h"
#include "DriveCore/platform/Clock.h"
#include "DriveCore/platform/FileSystem.h"

namespace drive {

using detail::DriveImpl;

namespace {

// A window carrying less than this says too little about the connection.
constexpr std::uint64_t kSampleBytes = 2097152;

}  // namespace

void DriveImpl::applyUploadSettings(const Held&, std::uint64_t limit, bool gentle) {
  if (limit == pacing_.limit && gentle == pacing_.gentle) return;
  pacing_.limit = limit;
  pacing_.gentle = gentle;
  pacing_.next.reset();  // no debt of the old pace carries over
  pacing_.lastMeasure = clock_->now();
}

std::uint64_t DriveImpl::pacedRate(const Held&) const {
  if (pacing_.limit != 0) return pacing_.limit;
  if (!pacing_.gentle || pacing_.measuredRate <= 0) return 0;
  if (clock_->now() < pacing_.measureUntil) return 0;
  return std::max<std::uint64_t>(static_cast<std::uint64_t>(pacing_.measuredRate * 0.5), 65536);
}

void DriveImpl::apply(const DriveSettings& settings) { applySettings(settings); }

double DriveImpl::paceDelay(const Held& held, std::int64_t bytes) {
  auto now = clock_->now();
  if (pacing_.gentle && pacing_.limit == 0 &&
      now - pacing_.lastMeasure > std::chrono::seconds(900)) {
    // A full-speed phase now and then measures what the connection carries today.
    pacing_.measureUntil = now + std::chrono::seconds(6);
    pacing_.lastMeasure = pacing_.measureUntil;
  }
  std::uint64_t rate = pacedRate(held);
  if (rate == 0) return 0;
  // Idle time is not saved up: a clock in the past restarts at now.
  TimePoint start = pacing_.next && *pacing_.next > now ? *pacing_.next : now;
  pacing_.next =
      start +
      std::chrono::duration_cast<Clock::Duration>(std::chrono::duration<double>(
          static_cast<double>(std::max<std::int64_t>(bytes, 0)) / static_cast<double>(rate)));
  return std::chrono::duration<double>(start - now).count();
}

void DriveImpl::notePutStarted(const Held&) {
  auto now = clock_->now();
  if (pacing_.inFlight == 0 && pacing_.pausedAt &&
      now - *pacing_.pausedAt > std::chrono::milliseconds(200)) {
    pacing_.window.idle = true;  // the connection sat unused: this window says nothing of it
  }
  pacing_.pausedAt.reset();
  ++pacing_.inFlight;
}

std::optional<double> DriveImpl::notePutEnded(const Held&, std::int64_t bytes) {
  if (pacing_.inFlight > 0) --pacing_.inFlight;
  auto now = clock_->now();
  bool counting = pacing_.limit == 0 &&
                  (!pacing_.gentle || pacing_.measuredRate == 0 || now < pacing_.measureUntil);
  pacing_.window.bytes += static_cast<std::uint64_t>(std::max<std::int64_t>(bytes, 0));
  double elapsed = std::chrono::duration<double>(now - pacing_.window.start).count();
  std::optional<double> measured;
  if (elapsed >= options_.rateWindow) {
    if (counting && !pacing_.window.idle && pacing_.window.bytes >= kSampleBytes &&
        elapsed < 3 * options_.rateWindow) {
      double sample = static_cast<double>(pacing_.window.bytes) / elapsed;
      // A rise is believed at once; a fall moves a fifth of the way per window.
      pacing_.measuredRate =
          sample > pacing_.measuredRate ? sample : 0.8 * pacing_.measuredRate + 0.2 * sample;
      pacing_.lastMeasure = now;
      measured = pacing_.measuredRate;
    }
    pacing_.window = RateWindow{now, 0, false};
  }
  if (pacing_.inFlight == 0) pacing_.pausedAt = now;
  return measured;
}

void DriveImpl::saveUploadRate(std::int64_t bytes) {
  std::optional<double> measured;
  {
    Held held = hold();
    measured = notePutEnded(held, bytes);
  }
  if (!measured) return;
  std::string text = std::to_string(static_cast<std::uint64_t>(std::max(*measured, 0.0)));
  try {
    fs_.writeAtomically(stateDirFd_, stateDirFd_, "upload-rate", bytesOf(text), 0600);
  } catch (const std::exception&) {
    // The next measurement writes it again.
  }
}

}  // namespace drive
