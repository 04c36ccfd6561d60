// Maintenance jobs: one at a time, on a task of their own; a full job while the drive is idle
// (probe, trash purge, sync pass, garbage), a head check while it is busy.
#include "DriveCore/common/Errors.h"
#include "DriveCore/engine/Drive.h"
#include "DriveCore/platform/Clock.h"
#include "DriveCore/platform/OwnerTasks.h"
#include "DriveCore/platform/ThreadTracker.h"

namespace drive {

namespace {

// A drive that is never idle (a file rewritten every few seconds) still purges its trash and
// collects its garbage this often.
constexpr double kBusyFullJobInterval = 600;

}  // namespace

Drive::MaintenanceJob Drive::planMaintenance(const Held&) {
  if (maintenanceRunning_) return MaintenanceJob::none;
  auto now = clock_->now();
  if (!lastFullJob_) lastFullJob_ = now;
  auto full = [&] {
    maintenanceRunning_ = true;
    lastFullJob_ = now;
    return MaintenanceJob::full;
  };
  if (dirty_.empty() && activeUploads_.empty()) return full();
  if (storageFullAt_ && activeUploads_.empty() && now >= nextFullClean_) {
    nextFullClean_ = now + Clock::fromSeconds(options_.fullCleanInterval);
    return full();
  }
  if (now - *lastFullJob_ >= Clock::fromSeconds(kBusyFullJobInterval)) return full();
  if (now >= nextHeadCheck_) {
    maintenanceRunning_ = true;
    return MaintenanceJob::headCheck;
  }
  return MaintenanceJob::none;
}

void Drive::startMaintenance() {
  MaintenanceJob job = MaintenanceJob::none;
  {
    Held held = hold();
    if (stopped_) return;
    job = planMaintenance(held);
  }
  if (job == MaintenanceJob::none) return;
  bool idle = job == MaintenanceJob::full;
  bool started =
      startOwnerTask(*threads_, "drive.maintenance", weak_from_this(), [idle](Drive& drive) {
        drive.runMaintenance(idle);
        Held held = drive.hold();
        drive.maintenanceRunning_ = false;
      });
  if (!started) {
    Held held = hold();
    maintenanceRunning_ = false;
  }
}

void Drive::runMaintenance(bool idle) noexcept {
  probeStore();
  if (idle) purgeTrash();
  bool publish = idle;
  {
    Held held = hold();
    publish =
        publish || clock_->now() - lastUpload_ >= Clock::fromSeconds(options_.busySyncInterval);
  }
  try {
    syncPass(false, publish);
    Held held = hold();
    noteSyncSucceeded(held);
  } catch (const std::exception& error) {
    Held held = hold();
    noteSyncFailed(held, error);
  } catch (...) {
    Held held = hold();
    noteSyncFailed(held, DriveError(EIO, "sync failed"));
  }
  if (idle) collectGarbage();
}

}  // namespace drive
