// The user's upload settings as the pacing of uploads sees them.
#include "DriveCore/engine/Drive.h"
#include "DriveCore/platform/Clock.h"

namespace drive {

void Drive::applyUploadSettings(const Held&, std::uint64_t limit, bool gentle) {
  if (limit == uploadLimit_ && gentle == uploadGentle_) return;
  uploadLimit_ = limit;
  uploadGentle_ = gentle;
  paceNext_.reset();  // no debt of the old pace carries over
  lastMeasure_ = clock_->now();
}

std::uint64_t Drive::pacedRate(const Held&) const {
  if (uploadLimit_ != 0) return uploadLimit_;
  if (!uploadGentle_ || measuredRate_ <= 0) return 0;
  if (clock_->now() < measureUntil_) return 0;
  return std::max<std::uint64_t>(static_cast<std::uint64_t>(measuredRate_ * 0.5), 65536);
}

}  // namespace drive
