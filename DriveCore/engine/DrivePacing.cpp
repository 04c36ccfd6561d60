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
  if (limit == uploadLimit_ && gentle == uploadGentle_) return;
  uploadLimit_ = limit;
  uploadGentle_ = gentle;
  paceNext_.reset();  // no debt of the old pace carries over
  lastMeasure_ = clock_->now();
}

std::uint64_t DriveImpl::pacedRate(const Held&) const {
  if (uploadLimit_ != 0) return uploadLimit_;
  if (!uploadGentle_ || measuredRate_ <= 0) return 0;
  if (clock_->now() < measureUntil_) return 0;
  return std::max<std::uint64_t>(static_cast<std::uint64_t>(measuredRate_ * 0.5), 65536);
}

void DriveImpl::apply(const DriveSettings& settings) { applySettings(settings); }

double DriveImpl::paceDelay(const Held& held, std::int64_t bytes) {
  auto now = clock_->now();
  if (uploadGentle_ && uploadLimit_ == 0 && now - lastMeasure_ > std::chrono::seconds(900)) {
    // A full-speed phase now and then measures what the connection carries today.
    measureUntil_ = now + std::chrono::seconds(6);
    lastMeasure_ = measureUntil_;
  }
  std::uint64_t rate = pacedRate(held);
  if (rate == 0) return 0;
  // Idle time is not saved up: a clock in the past restarts at now.
  TimePoint start = paceNext_ && *paceNext_ > now ? *paceNext_ : now;
  paceNext_ =
      start +
      std::chrono::duration_cast<Clock::Duration>(std::chrono::duration<double>(
          static_cast<double>(std::max<std::int64_t>(bytes, 0)) / static_cast<double>(rate)));
  return std::chrono::duration<double>(start - now).count();
}

void DriveImpl::notePutStarted(const Held&) {
  auto now = clock_->now();
  if (uploadsInFlight_ == 0 && uploadsPausedAt_ &&
      now - *uploadsPausedAt_ > std::chrono::milliseconds(200)) {
    rateWindow_.idle = true;  // the connection sat unused: this window says nothing of it
  }
  uploadsPausedAt_.reset();
  ++uploadsInFlight_;
}

std::optional<double> DriveImpl::notePutEnded(const Held&, std::int64_t bytes) {
  if (uploadsInFlight_ > 0) --uploadsInFlight_;
  auto now = clock_->now();
  bool counting =
      uploadLimit_ == 0 && (!uploadGentle_ || measuredRate_ == 0 || now < measureUntil_);
  rateWindow_.bytes += static_cast<std::uint64_t>(std::max<std::int64_t>(bytes, 0));
  double elapsed = std::chrono::duration<double>(now - rateWindow_.start).count();
  std::optional<double> measured;
  if (elapsed >= options_.rateWindow) {
    if (counting && !rateWindow_.idle && rateWindow_.bytes >= kSampleBytes &&
        elapsed < 3 * options_.rateWindow) {
      double sample = static_cast<double>(rateWindow_.bytes) / elapsed;
      // A rise is believed at once; a fall moves a fifth of the way per window.
      measuredRate_ = sample > measuredRate_ ? sample : 0.8 * measuredRate_ + 0.2 * sample;
      lastMeasure_ = now;
      measured = measuredRate_;
    }
    rateWindow_ = RateWindow{now, 0, false};
  }
  if (uploadsInFlight_ == 0) uploadsPausedAt_ = now;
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
