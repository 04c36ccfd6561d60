// Maintenance jobs: one at a time, on a task of their own; a full job while the drive is idle
// (probe, trash purge, sync pass, garbage), a head check while it is busy.
#include "DriveCore/common/Errors.h"
#include "DriveCore/engine/DriveImpl.h"
#include "DriveCore/platform/Clock.h"
#include "DriveCore/platform/OwnerTasks.h"
#include "DriveCore/platform/ThreadTracker.h"

namespace drive {

using detail::DriveImpl;

namespace {

// A drive that is never idle (a file rewritten every few seconds) still purges its trash and
// collects its garbage this often.
constexpr double kBusyFullJobInterval = 600;
// Spacing of the jobs that publish an overdue change while the drive is busy, should one fail
// to (a store out of reach, a head that keeps changing).
constexpr double kOverdueJobSpacing = 5;

}  // namespace

DriveImpl::MaintenanceJob DriveImpl::planMaintenance(const Held& held) {
  if (publishing_.maintenanceRunning) return MaintenanceJob::none;
  auto now = clock_->now();
  if (!publishing_.lastFullJob) publishing_.lastFullJob = now;
  auto full = [&] {
    publishing_.maintenanceRunning = true;
    publishing_.lastFullJob = now;
    return MaintenanceJob::full;
  };
  if (uploading_.dirty.empty() && uploading_.active.empty()) return full();
  if (health_.storageFullAt && uploading_.active.empty() && now >= publishing_.nextFullClean) {
    publishing_.nextFullClean = now + Clock::fromSeconds(options_.fullCleanInterval);
    return full();
  }
  if (now - *publishing_.lastFullJob >= Clock::fromSeconds(kBusyFullJobInterval)) return full();
  if (now >= publishing_.nextHeadCheck) {
    publishing_.maintenanceRunning = true;
    return MaintenanceJob::headCheck;
  }
  // A change that waited its longest is published now, not at the next head check.
  if (publishOverdue(held, now) && !publishing_.off && now >= publishing_.retryAt &&
      now >= publishing_.nextOverdueJob) {
    publishing_.nextOverdueJob = now + Clock::fromSeconds(kOverdueJobSpacing);
    publishing_.maintenanceRunning = true;
    return MaintenanceJob::headCheck;
  }
  return MaintenanceJob::none;
}

void DriveImpl::startMaintenance() {
  MaintenanceJob job = MaintenanceJob::none;
  {
    Held held = hold();
    if (stopped_) return;
    job = planMaintenance(held);
  }
  if (job == MaintenanceJob::none) return;
  bool idle = job == MaintenanceJob::full;
  bool started =
      startOwnerTask(*threads_, "drive.maintenance", weakSelf(), [idle](DriveImpl& drive) {
        drive.runMaintenance(idle);
        Held held = drive.hold();
        drive.publishing_.maintenanceRunning = false;
      });
  if (!started) {
    Held held = hold();
    publishing_.maintenanceRunning = false;
  }
}

void DriveImpl::runMaintenance(bool idle) noexcept {
  probeStore();
  if (idle) purgeTrash();
  bool publish = idle;
  {
    Held held = hold();
    auto now = clock_->now();
    // While files keep uploading the catalog goes out at most once per busySyncInterval,
    // unless a change has waited its longest.
    publish = publish ||
              now - uploading_.lastUpload >= Clock::fromSeconds(options_.busySyncInterval) ||
              publishOverdue(held, now);
  }
  try {
    syncPass(publish ? Publishing::whenDue : Publishing::no);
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
