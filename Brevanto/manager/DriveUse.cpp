/*
 * Counts reads and closings under one mutex: enter refuses while a closing is counted, and close
 * waits until the last leave wakes it.
 */
#include "Brevanto/manager/DriveUse.h"

namespace brevanto {

std::optional<DriveUse::Hold> DriveUse::enter() {
  std::lock_guard<std::mutex> guard(lock_);
  if (closings_ > 0) return std::nullopt;
  ++readers_;
  return std::optional<Hold>(std::in_place, *this, &DriveUse::leave);
}

DriveUse::Closing DriveUse::close() {
  std::unique_lock<std::mutex> guard(lock_);
  // Counted before the wait, so no new read can prolong it.
  ++closings_;
  ended_.wait(guard, [this] { return readers_ == 0; });
  return Closing(*this, &DriveUse::open);
}

void DriveUse::leave() {
  std::lock_guard<std::mutex> guard(lock_);
  if (--readers_ == 0) ended_.notify_all();
}

void DriveUse::open() {
  std::lock_guard<std::mutex> guard(lock_);
  --closings_;
}

}  // namespace brevanto
