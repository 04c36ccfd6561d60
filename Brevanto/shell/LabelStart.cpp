/*
 * Holds a single due time: `begin` sets it when a window is wanted, and the first `poll` at or
 * after it runs the callback.
 */
#include "Brevanto/shell/LabelStart.h"

namespace brevanto {

LabelStart::LabelStart(const drive::Clock& clock, std::function<void()> openSetup)
    : clock_(clock), openSetup_(std::move(openSetup)) {}

std::optional<std::chrono::milliseconds> LabelStart::begin(bool commandRun, bool hasDrive,
                                                           bool signedIn) {
  if (commandRun || (hasDrive && signedIn)) return std::nullopt;
  due_ = clock_.now() + kWait;
  return kWait;
}

bool LabelStart::poll() {
  if (!due_ || clock_.now() < *due_) return false;
  // Cleared before the callback, so a poll from inside it does nothing.
  due_.reset();
  openSetup_();
  return true;
}

}  // namespace brevanto
