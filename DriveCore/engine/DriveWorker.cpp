// The worker: one thread that runs a pass every tick (dirty mark, settings, keeper, uploads,
// status), and the engine's threads' start and end.
#include <fcntl.h>
#include <malloc.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cmath>

#include "DriveCore/cache/ChunkCache.h"
#include "DriveCore/common/Errors.h"
#include "DriveCore/engine/DriveImpl.h"
#include "DriveCore/engine/FileState.h"
#include "DriveCore/keys/KeyHierarchy.h"
#include "DriveCore/platform/Clock.h"
#include "DriveCore/platform/FileSystem.h"
#include "DriveCore/platform/OwnerTasks.h"
#include "DriveCore/platform/StopSignal.h"
#include "DriveCore/platform/ThreadTracker.h"
#include "DriveCore/platform/WorkQueue.h"

namespace drive {

using detail::DriveImpl;

namespace {

constexpr std::uint64_t kSmallestCacheBudget = 268435456;  // 256 MiB
// Giving memory back walks the allocator's free lists under its locks: a few ms, now and then.
constexpr auto kTrimWhileBusy = std::chrono::seconds(30);

}  // namespace

DriveImpl::~DriveImpl() {
  // Releasing the engine only stops its threads and lets its fields go; closing is
  // shutdown()'s. This may run on the worker itself when it held the last reference.
  stopThreads();
  stopNetworkWatch();
  releaseStateLock();
  // Only now: a pass that outlived shutdown's bound may still write into the folder, and
  // it holds the engine while it runs.
  if (sparesFd_ >= 0) ::close(sparesFd_);
  if (stagingFd_ >= 0) ::close(stagingFd_);
  if (stateDirFd_ >= 0) ::close(stateDirFd_);
}

void DriveImpl::startWorker() {
  if (!runsWorker_) return;
  if (!std::isfinite(options_.tick) || options_.tick < 0) std::abort();  // a programming error
  auto period =
      std::chrono::duration_cast<Clock::Duration>(std::chrono::duration<double>(options_.tick));
  startOwnerLoop(*threads_, "drive.worker", weakSelf(), stop_, period, [](DriveImpl& drive) {
    drive.runWorkerPass();
    return true;
  });
}

void DriveImpl::stopThreads() {
  stop_->stop();
  uploads_->close();  // its idle workers end, so that the tracker need not wait for them
  threads_->close(std::chrono::duration_cast<Clock::Duration>(shutdownBound_));
}

void DriveImpl::runWorkerPass() {
  {
    Held held = hold();
    if (stopped_) return;
  }
  markCatalogDirty();
  reloadSettings();
  kickKeeper();
  releaseSettledStates();
  schedule(false);
  giveBackFreedMemory();
  // The maintenance step follows the uploads this pass started.
  startMaintenance();
  writeStatus();
}

void DriveImpl::giveBackFreedMemory() {
  const TimePoint now = clock_->now();
  bool trim;
  {
    Held held = hold();
    const bool backlog = !uploading_.dirty.empty() || !uploading_.active.empty();
    // A burst of uploads leaves freed memory in the allocator's pools, which it does not give
    // back on its own: tens of MB after 100,000 files. Given back once they drain, and now and
    // then while a long copy keeps them going.
    trim = (uploading_.hadBacklog && !backlog) ||
           (backlog && (!uploading_.lastTrim || now - *uploading_.lastTrim >= kTrimWhileBusy));
    uploading_.hadBacklog = backlog;
    if (trim || !backlog) uploading_.lastTrim = now;
  }
  if (trim) ::malloc_trim(0);
}

void DriveImpl::markCatalogDirty() {
  std::uint64_t count = 0;
  try {
    count = catalog_->changeState().count;
  } catch (const std::exception&) {
    return;
  }
  {
    Held held = hold();
    noteUnpublished(held, count);
    if (!publishing_.cleanMarked || publishing_.snapshotCount == count) return;
  }
  try {
    catalog_->setMeta("snapshot_dirty", Bytes{0x01});
  } catch (const std::exception&) {
    return;  // the next pass tries again
  }
  Held held = hold();
  publishing_.cleanMarked = false;
}

void DriveImpl::noteUnpublished(const Held&, std::uint64_t count) {
  if (count == publishing_.snapshotCount) {
    publishing_.unpublishedSince.reset();
  } else if (!publishing_.unpublishedSince) {
    publishing_.unpublishedSince = clock_->now();
  }
}

bool DriveImpl::publishOverdue(const Held&, TimePoint now) const {
  return publishing_.unpublishedSince &&
         now - *publishing_.unpublishedSince >= Clock::fromSeconds(options_.snapshotMaxDelay);
}

void DriveImpl::reloadSettings() {
  std::string path = DriveSettings::url(stateDir_);
  FileStamp stamp;
  try {
    const auto info = fs_.status(AT_FDCWD, path, FileSystem::FinalLink::followed);
    stamp.inode = info.inode;
    stamp.mtime = info.modified;
    stamp.size = static_cast<std::int64_t>(info.size);
  } catch (const DriveError&) {
    // Missing or out of reach: the empty stamp, which applies nothing.
  }
  {
    Held held = hold();
    if (settingsStamp_ == stamp) return;
    settingsStamp_ = stamp;
  }
  if (stamp == FileStamp{}) return;  // a removed file changes nothing that was applied
  // A file that does not decode waits until it changes again: its stamp is already taken.
  if (auto settings = DriveSettings::load(stateDir_)) applySettings(*settings);
}

void DriveImpl::applySettings(const DriveSettings& settings) {
  std::uint64_t budget =
      std::max(settings.cacheBudget.value_or(options_.cacheBudget), kSmallestCacheBudget);
  if (budget != cache_->budget()) cache_->setBudget(budget);
  Held held = hold();
  applyUploadSettings(held, settings.uploadLimit, settings.uploadGentle);
}

void DriveImpl::writeStatus() {
  std::string data;
  try {
    data = status().encode();
  } catch (const std::exception&) {
    return;
  }
  {
    Held held = hold();
    if (data == health_.lastStatusData) return;
    health_.lastStatusData = data;
  }
  try {
    fs_.writeAtomically(stateDirFd_, stateDirFd_, "status.json", bytesOf(data), 0600);
  } catch (const std::exception&) {
    // Written again with the next change of the status.
  }
}

}  // namespace drive
