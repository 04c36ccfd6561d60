// Whether the store can be reached: the errors that mean "no connection", what a successful
// store call clears, and the network watch's updates.
#include "DriveCore/common/Errors.h"
#include "DriveCore/engine/Drive.h"
#include "DriveCore/platform/Clock.h"
#include "DriveCore/platform/HttpError.h"

namespace drive {

bool Drive::isNetworkDown(const std::exception& error) {
  if (auto* driveError = dynamic_cast<const DriveError*>(&error)) {
    return driveError->code() == ENETDOWN;
  }
  if (auto* transport = dynamic_cast<const HttpError*>(&error)) {
    switch (transport->kind()) {
      case HttpError::Kind::offline:
      case HttpError::Kind::timedOut:
      case HttpError::Kind::hostNotFound:
      case HttpError::Kind::cannotConnect:
      case HttpError::Kind::connectionLost:
        return true;
      default:
        return false;
    }
  }
  return false;
}

void Drive::noteStoreReachable(const Held&) {
  if (!networkDownAt_ && !signedOutAt_) return;
  if (signedOutAt_ && lastError_ == signedOutMessage) lastError_.reset();
  networkDownAt_.reset();
  signedOutAt_.reset();
  retryAfter_.clear();
}

void Drive::notePath(const Held&, bool satisfied) {
  if (satisfied) {
    networkDownAt_.reset();
    retryAfter_.clear();
  } else {
    networkDownAt_ = clock_->now();
  }
}

}  // namespace drive
