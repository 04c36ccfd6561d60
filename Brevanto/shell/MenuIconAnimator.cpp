/*
 * Picks the cloud's look frame by frame from a little kept state. `update` and `gulp` record
 * counts, a target and start times, and `tick` turns them into a look, trying gulp, upload, finish
 * and idle in that order. Starting a stopped timer runs a tick at once, and reaching idle stops it
 * again.
 */
#include "Brevanto/shell/MenuIconAnimator.h"

#include <algorithm>
#include <cmath>

#include "DriveCore/engine/DriveStatus.h"

namespace brevanto {

MenuIconAnimator::MenuIconAnimator(const drive::Clock& clock) : clock_(clock) {}

double MenuIconAnimator::secondsSince(drive::Clock::TimePoint start) const {
  return std::chrono::duration<double>(clock_.now() - start).count();
}

void MenuIconAnimator::update(const drive::DriveStatus& status) {
  const long long n =
      std::max<long long>(status.pending, static_cast<long long>(status.uploading.size()));
  if (n <= 0) {
    // Further empty statuses leave the finish pop's start time alone, so they cannot prolong it.
    if (!busy_) return;
    busy_ = false;
    doneSince_ = clock_.now();
  } else {
    if (!busy_) {
      busy_ = true;
      peak_ = 0;
      level_ = 0;
      doneSince_.reset();
    }
    peak_ = std::max(peak_, n);
    double sum = 0;
    for (const auto& entry : status.uploading) {
      if (entry.size == 0) continue;
      sum += std::min(1.0, static_cast<double>(entry.uploaded) / static_cast<double>(entry.size));
    }
    // Files gone from the count are whole, the rest add their fractions: with a peak of 4, 2 left
    // and one half sent, (2 + 0.5) / 4 = 0.625.
    const double t = (static_cast<double>(peak_ - n) + sum) / static_cast<double>(peak_);
    target_ = std::isnan(t) ? 0 : std::clamp(t, 0.0, 1.0);
  }
  startTimer();
}

void MenuIconAnimator::gulp() {
  gulpSince_ = clock_.now();
  startTimer();
}

void MenuIconAnimator::startTimer() {
  if (timerRunning_) return;
  timerRunning_ = true;
  if (onTimer) onTimer(true);
  tick();
}

void MenuIconAnimator::stopTimer() {
  if (!timerRunning_) return;
  timerRunning_ = false;
  if (onTimer) onTimer(false);
}

void MenuIconAnimator::tick() {
  if (gulpSince_) {
    const double t = secondsSince(*gulpSince_) / kGulpSeconds;
    if (t < 1 && !busy_) {
      setLook(MenuIconLook::gulp(t));
      return;
    }
    gulpSince_.reset();
  }
  if (busy_) {
    // Each tick closes 9% of the gap: from 0 towards 1 the level goes 0.09, then 0.1719.
    level_ += (target_ - level_) * 0.09;
    if (!reduceMotion_) phase_ += 0.19;
    setLook(MenuIconLook::uploading(level_, phase_));
    return;
  }
  if (doneSince_) {
    const double t = secondsSince(*doneSince_) / kDoneSeconds;
    if (t < 1) {
      setLook(MenuIconLook::done(t));
      return;
    }
    doneSince_.reset();
  }
  setLook(MenuIconLook::idle());
  stopTimer();
}

void MenuIconAnimator::setFull(bool full) {
  full_ = full;
  if (onLookChanged) onLookChanged();
}

void MenuIconAnimator::setLook(const MenuIconLook& look) {
  look_ = look;
  if (onLookChanged) onLookChanged();
}

}  // namespace brevanto
