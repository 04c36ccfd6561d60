// Whether the store can be reached: the errors that mean "no connection", what a successful
// store call clears, and the network watch's updates.
#include "DriveCore/common/Errors.h"
#include "DriveCore/engine/DriveImpl.h"
#include "DriveCore/platform/Clock.h"
#include "DriveCore/platform/HttpError.h"
#include "DriveCore/platform/NetworkMonitor.h"
#include "DriveCore/stores/BlobStore.h"

namespace drive {

using detail::DriveImpl;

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

void DriveImpl::startNetworkWatch(std::shared_ptr<NetworkMonitor> monitor) {
  if (!options_.watchNetwork || !store_->usesNetwork()) return;
  if (!monitor) monitor = makeNetlinkNetworkMonitor();
  auto link = std::make_shared<NetworkLink>();
  link->drive = this;
  try {
    monitor->start([link](bool satisfied) {
      std::lock_guard<std::mutex> linked(link->mutex);
      if (!link->drive) return;
      Held held = link->drive->hold();
      link->drive->notePath(held, satisfied);
    });
  } catch (const DriveError&) {
    // Without a watch the drive still works: store calls that fail for lack of network mark
    // it down, and the next one that succeeds clears the mark.
    return;
  }
  networkLink_ = std::move(link);
  pathMonitor_ = std::move(monitor);
}

void DriveImpl::stopNetworkWatch() {
  if (networkLink_) {
    std::lock_guard<std::mutex> linked(networkLink_->mutex);
    networkLink_->drive = nullptr;
  }
  if (pathMonitor_) pathMonitor_->cancel();
}

void DriveImpl::noteStoreReachable(const Held& held) {
  if (!health_.networkDownAt && !health_.signedOutAt) return;
  if (health_.signedOutAt && health_.lastError == signedOutMessage) health_.lastError.reset();
  health_.networkDownAt.reset();
  health_.signedOutAt.reset();
  clearRetryWaits(held);
}

void DriveImpl::notePath(const Held& held, bool satisfied) {
  if (satisfied) {
    health_.networkDownAt.reset();
    clearRetryWaits(held);
  } else {
    health_.networkDownAt = clock_->now();
  }
}

}  // namespace drive
