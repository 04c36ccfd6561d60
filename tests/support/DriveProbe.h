// The engine tests' view of a Drive's private state (the DriveImpl behind it), for assertions
// and for setting up states that only a long run would reach. Test code only; call from the
// test thread.
#pragma once

#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "DriveCore/engine/DriveImpl.h"
#include "DriveCore/engine/FileState.h"
#include "DriveCore/platform/Clock.h"
#include "DriveCore/platform/ThreadTracker.h"

namespace drive::detail {

struct DriveProbe {
  using TimePoint = Drive::TimePoint;

  // The engine behind the interface.
  static DriveImpl& engine(Drive& drive) { return static_cast<DriveImpl&>(drive); }

  // Working copies, failpoints and texts.
  static std::shared_ptr<FileState> fileState(Drive& drive, ItemID id) {
    return engine(drive).fileState(id);
  }
  static int openWorkingCopy(Drive& drive, FileState& state,
                             const std::unique_lock<std::mutex>& held) {
    return engine(drive).openWorkingCopy(state, held);
  }
  static constexpr std::size_t kOpenCopies = DriveImpl::kOpenCopies;
  // Names the points an upload passes to `hook` (see DriveImpl::setFailpointForTesting).
  static void setFailpoint(Drive& drive, std::function<void(std::string_view point)> hook) {
    engine(drive).setFailpointForTesting(std::move(hook));
  }
  static std::string limitErrorText(std::string text) {
    return DriveImpl::limitErrorText(std::move(text));
  }

  static std::set<ItemID> dirty(Drive& drive) {
    DriveImpl& d = engine(drive);
    auto held = d.hold();
    return std::set<ItemID>(d.dirty_.begin(), d.dirty_.end());
  }
  static void markDirty(Drive& drive, ItemID id) {
    DriveImpl& d = engine(drive);
    auto held = d.hold();
    d.markDirty(held, id);
  }
  static std::map<ItemID, UploadSession> sessions(Drive& drive) {
    DriveImpl& d = engine(drive);
    auto held = d.hold();
    return d.sessions_;
  }
  static void releaseSettledStates(Drive& drive) { engine(drive).releaseSettledStates(); }
  static std::shared_ptr<FileState> file(Drive& drive, ItemID id) {
    DriveImpl& d = engine(drive);
    auto held = d.hold();
    auto found = d.files_.find(id);
    return found == d.files_.end() ? nullptr : found->second;
  }
  static bool isUnlinked(Drive& drive, ItemID id) {
    DriveImpl& d = engine(drive);
    auto held = d.hold();
    return d.isUnlinked(held, id);
  }
  static std::optional<std::string> lastError(Drive& drive) {
    DriveImpl& d = engine(drive);
    auto held = d.hold();
    return d.lastError_;
  }
  static void setLastError(Drive& drive, std::string text) {
    DriveImpl& d = engine(drive);
    auto held = d.hold();
    d.setLastError(held, std::move(text));
  }
  // As a committed upload does.
  static void clearLastError(Drive& drive) {
    DriveImpl& d = engine(drive);
    auto held = d.hold();
    d.setLastError(held, std::nullopt);
  }
  static std::optional<ItemID> trashRoot(Drive& drive) {
    DriveImpl& d = engine(drive);
    auto held = d.hold();
    return d.trashRootID_;
  }
  static std::optional<TimePoint> networkDownAt(Drive& drive) {
    DriveImpl& d = engine(drive);
    auto held = d.hold();
    return d.networkDownAt_;
  }
  static void setNetworkDown(Drive& drive, std::optional<TimePoint> at) {
    DriveImpl& d = engine(drive);
    auto held = d.hold();
    d.networkDownAt_ = at;
  }
  static void setSignedOut(Drive& drive, std::optional<TimePoint> at) {
    DriveImpl& d = engine(drive);
    auto held = d.hold();
    d.signedOutAt_ = at;
  }
  static std::map<ItemID, TimePoint> retryAfter(Drive& drive) {
    DriveImpl& d = engine(drive);
    auto held = d.hold();
    return d.retryAfter_;
  }
  static void setRetryAfter(Drive& drive, ItemID id, TimePoint at) {
    DriveImpl& d = engine(drive);
    auto held = d.hold();
    d.retryAfter_[id] = at;
    d.uploadQueue_.releaseAll();  // looked at again by the next step, whatever the wait was
  }
  static void noteStoreReachable(Drive& drive) {
    DriveImpl& d = engine(drive);
    auto held = d.hold();
    d.noteStoreReachable(held);
  }
  static void notePath(Drive& drive, bool satisfied) {
    DriveImpl& d = engine(drive);
    auto held = d.hold();
    d.notePath(held, satisfied);
  }
  static void setProgress(Drive& drive, ItemID id, std::uint64_t size, std::uint64_t done) {
    DriveImpl& d = engine(drive);
    auto held = d.hold();
    d.progress_[id] = {size, done};
  }
  static std::uint64_t uploadLimit(Drive& drive) {
    DriveImpl& d = engine(drive);
    auto held = d.hold();
    return d.uploadLimit_;
  }
  static bool uploadGentle(Drive& drive) {
    DriveImpl& d = engine(drive);
    auto held = d.hold();
    return d.uploadGentle_;
  }
  static std::size_t runningThreads(Drive& drive) {
    DriveImpl& d = engine(drive);
    return d.threads_->running();
  }
  static void setLastSnapshot(Drive& drive, std::int64_t nanoseconds) {
    DriveImpl& d = engine(drive);
    auto held = d.hold();
    d.lastSnapshot_ = nanoseconds;
  }
  static void setFlags(Drive& drive, bool down) {
    DriveImpl& d = engine(drive);
    auto held = d.hold();
    auto now = d.clock_->now();
    d.networkDownAt_ = down ? std::optional<TimePoint>(now) : std::nullopt;
    d.lowSpace_ = down;
    d.storageFullAt_ = down ? std::optional<TimePoint>(now) : std::nullopt;
    d.signedOutAt_ = down ? std::optional<TimePoint>(now) : std::nullopt;
  }
  static std::int64_t snapshotTakenAt(Drive& drive) {
    DriveImpl& d = engine(drive);
    auto held = d.hold();
    return d.snapshotTakenAt_;
  }
  static bool cleanMarked(Drive& drive) {
    DriveImpl& d = engine(drive);
    auto held = d.hold();
    return d.cleanMarked_;
  }
  // Reading and writing.
  static int chunkWaiters(Drive& drive, const std::string& name) {
    DriveImpl& d = engine(drive);
    auto held = d.hold();
    auto found = d.inflight_.find(name);
    return found == d.inflight_.end() ? 0 : found->second.waiting;
  }
  static std::size_t chunksInMemory(Drive& drive) {
    DriveImpl& d = engine(drive);
    auto held = d.hold();
    return d.memory_.size();
  }
  static bool lowSpace(Drive& drive) {
    DriveImpl& d = engine(drive);
    auto held = d.hold();
    return d.lowSpace_;
  }
  static void addSpaceFreed(Drive& drive) {
    DriveImpl& d = engine(drive);
    auto held = d.hold();
    d.spaceFreed_ += 1;
  }
  // Uploads, failures and pacing.
  static constexpr std::size_t kUploadedRefsKept = DriveImpl::kUploadedRefsKept;
  static constexpr auto kCreatePause = DriveImpl::kCreatePause;
  static constexpr auto kCreateYieldMost = DriveImpl::kCreateYieldMost;
  static constexpr std::size_t kSpareReady = DriveImpl::kSpareReady;
  static std::size_t refCacheSize(Drive& drive) {
    DriveImpl& d = engine(drive);
    auto held = d.hold();
    return d.refCache_.size();
  }
  // Remembers keys of `count` made-up contents, as reads and uploads of as many files would.
  static void fillRefCache(Drive& drive, std::size_t count) {
    DriveImpl& d = engine(drive);
    auto held = d.hold();
    for (std::size_t i = 0; i < count; ++i) {
      Bytes id(16, 0xee);
      for (int b = 0; b < 8; ++b) id[b] = static_cast<std::uint8_t>(i >> (8 * b));
      d.refCache_.insert_or_assign(id, DriveImpl::CachedRef{SymmetricKey::random(), std::nullopt});
    }
  }
  // Downloads read ahead that wait for an awaited one to arrive first.
  static int loadsWaitingTurn(Drive& drive) {
    DriveImpl& d = engine(drive);
    auto held = d.hold();
    return d.loadsWaitingTurn_;
  }
  // Readiness tests the upload steps have made.
  static std::uint64_t readinessTests(Drive& drive) { return engine(drive).readinessTests_.load(); }
  static void schedule(Drive& drive, bool force) { engine(drive).schedule(force); }
  static std::set<ItemID> activeUploads(Drive& drive) {
    DriveImpl& d = engine(drive);
    auto held = d.hold();
    return d.activeUploads_;
  }
  static std::map<ItemID, std::pair<std::uint64_t, std::uint64_t>> progress(Drive& drive) {
    DriveImpl& d = engine(drive);
    auto held = d.hold();
    return d.progress_;
  }
  static std::map<ItemID, int> failures(Drive& drive) {
    DriveImpl& d = engine(drive);
    auto held = d.hold();
    return d.failures_;
  }
  static void uploadFailed(Drive& drive, ItemID id, const std::exception& error, bool offline) {
    DriveImpl& d = engine(drive);
    auto held = d.hold();
    d.uploadFailed(held, id, error, offline);
  }
  static bool storageFull(Drive& drive) {
    DriveImpl& d = engine(drive);
    auto held = d.hold();
    return d.storageFullAt_.has_value();
  }
  static bool signedOut(Drive& drive) {
    DriveImpl& d = engine(drive);
    auto held = d.hold();
    return d.signedOutAt_.has_value();
  }
  static double paceDelay(Drive& drive, std::int64_t bytes) {
    DriveImpl& d = engine(drive);
    auto held = d.hold();
    return d.paceDelay(held, bytes);
  }
  static std::uint64_t pacedRate(Drive& drive) {
    DriveImpl& d = engine(drive);
    auto held = d.hold();
    return d.pacedRate(held);
  }
  static void notePutStarted(Drive& drive) {
    DriveImpl& d = engine(drive);
    auto held = d.hold();
    d.notePutStarted(held);
  }
  static void saveUploadRate(Drive& drive, std::int64_t bytes) {
    DriveImpl& d = engine(drive);
    d.saveUploadRate(bytes);
  }
  static double measuredRate(Drive& drive) {
    DriveImpl& d = engine(drive);
    auto held = d.hold();
    return d.measuredRate_;
  }
  static void setMeasuredRate(Drive& drive, double rate) {
    DriveImpl& d = engine(drive);
    auto held = d.hold();
    d.measuredRate_ = rate;
  }
  static std::pair<Bytes, Bytes> uploadFile(Drive& drive, const std::string& path,
                                            std::uint64_t size, const Bytes& contentID) {
    DriveImpl& d = engine(drive);
    return d.uploadFile(path, size, contentID);
  }
  // Streaming.
  static std::uint64_t spaceFreed(Drive& drive) {
    DriveImpl& d = engine(drive);
    auto held = d.hold();
    return d.spaceFreed_;
  }
  static std::vector<std::int64_t> choosePiecesToStream(std::uint64_t writtenThrough,
                                                        std::uint64_t size, bool ready,
                                                        int tailHold, const DriveOptions& options,
                                                        StreamMap& map) {
    return DriveImpl::choosePiecesToStream(writtenThrough, size, ready, tailHold, options, map);
  }
  // Keeping.
  static void runKeeper(Drive& drive) {
    DriveImpl& d = engine(drive);
    d.runKeeper();
  }
  static bool keeperRunning(Drive& drive) {
    DriveImpl& d = engine(drive);
    auto held = d.hold();
    return d.keeperRunning_;
  }
  static std::vector<ItemID> keepPending(Drive& drive) {
    DriveImpl& d = engine(drive);
    auto held = d.hold();
    std::vector<ItemID> items;
    for (const auto& entry : d.keepPending_) items.push_back(entry.item);
    return items;
  }
  static std::set<Bytes> keptObjects(Drive& drive) {
    DriveImpl& d = engine(drive);
    auto held = d.hold();
    return d.keptObjects_;
  }
  static std::set<ItemID> pins(Drive& drive) {
    DriveImpl& d = engine(drive);
    auto held = d.hold();
    return d.pins_;
  }
  // (content id, index, isLast) of each piece the keeper would fetch for the content.
  struct KeptPiece {
    Bytes id;
    std::int64_t index;
    bool isLast;
    friend bool operator==(const KeptPiece&, const KeptPiece&) = default;
  };
  static std::vector<KeptPiece> keptPieces(const ContentRef& ref) {
    std::vector<KeptPiece> pieces;
    for (const auto& piece : DriveImpl::keptPieces(ref)) {
      pieces.push_back({piece.id, piece.index, piece.isLast});
    }
    return pieces;
  }
  static void clearDirty(Drive& drive) {
    DriveImpl& d = engine(drive);
    auto held = d.hold();
    for (ItemID id : std::set<ItemID>(d.dirty_.begin(), d.dirty_.end())) d.unmarkDirty(held, id);
  }
  static void setUncovered(Drive& drive, bool sinceStart,
                           std::map<ItemID, std::int64_t> uncovered) {
    DriveImpl& d = engine(drive);
    auto held = d.hold();
    d.uncoveredSinceStart_ = sinceStart;
    d.uncovered_ = std::move(uncovered);
  }
  // As an upload task that stopped with "file changed during upload" reports it.
  static void stoppedByChange(Drive& drive, ItemID id) {
    DriveImpl& d = engine(drive);
    d.noteStoppedByChange(id);
  }
  static bool maintenanceRunning(Drive& drive) {
    DriveImpl& d = engine(drive);
    auto held = d.hold();
    return d.maintenanceRunning_;
  }
  // The maintenance job the worker would start now: 0 none, 1 full, 2 head check.
  static int planMaintenance(Drive& drive) {
    DriveImpl& d = engine(drive);
    auto held = d.hold();
    auto job = d.planMaintenance(held);
    d.maintenanceRunning_ = false;
    return static_cast<int>(job);
  }
};

}  // namespace drive::detail
