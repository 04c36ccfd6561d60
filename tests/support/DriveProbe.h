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

// Reaches through the Drive interface to the DriveImpl behind it, so that a test can read, set or
// drive one piece of engine state at a time. Helpers that touch the engine's locked state first
// take hold() and keep it until they return, and the engine methods that need the lock get it as
// an argument. Containers come back as copies made under the lock, so a test holds a snapshot that
// later engine work does not change. Helpers that call engine methods without a lock argument do
// not take hold() first.
struct DriveProbe {
  using TimePoint = Drive::TimePoint;

  // The engine behind the interface.
  static DriveImpl& engine(Drive& drive) { return static_cast<DriveImpl&>(drive); }

  // Working copies, failpoints and texts.
  static std::shared_ptr<FileState> fileState(Drive& drive, ItemID id) {
    // Called without hold(), unlike file() below, which only looks the id up under the lock and
    // gives null when there is no state for it.
    return engine(drive).fileState(id);
  }
  // The caller brings the lock it already has. The probe must not take hold() here as well,
  // because a std::mutex cannot be locked twice by one thread.
  static int openWorkingCopy(Drive& drive, FileState& state,
                             const std::unique_lock<std::mutex>& held) {
    return engine(drive).openWorkingCopy(state, held);
  }
  // Taken from DriveImpl instead of being written out again, so that a test's bounds follow the
  // engine's value when it changes.
  static constexpr std::size_t kOpenCopies = DriveImpl::kOpenCopies;
  // Names the points an upload passes to `hook` (see DriveImpl::setFailpointForTesting).
  static void setFailpoint(Drive& drive, std::function<void(std::string_view point)> hook) {
    engine(drive).setFailpointForTesting(std::move(hook));
  }
  // A static function of the engine, so it needs neither an open Drive nor the lock.
  static std::string limitErrorText(std::string text) {
    return DriveImpl::limitErrorText(std::move(text));
  }

  // Copies the ids into an ordered set, so tests can compare them with a literal set whatever
  // container the engine uses. The result is built before `held` goes out of scope, so the copy is
  // made entirely under the lock.
  static std::set<ItemID> dirty(Drive& drive) {
    DriveImpl& d = engine(drive);
    auto held = d.hold();
    return std::set<ItemID>(d.uploading_.dirty.begin(), d.uploading_.dirty.end());
  }
  // Goes through the engine's own markDirty rather than adding to the dirty ids directly, so the
  // bookkeeping of a real change happens too. clearDirty() below does the reverse for all items.
  static void markDirty(Drive& drive, ItemID id) {
    DriveImpl& d = engine(drive);
    auto held = d.hold();
    d.markDirty(held, id);
  }
  static std::map<ItemID, UploadSession> sessions(Drive& drive) {
    DriveImpl& d = engine(drive);
    auto held = d.hold();
    return d.uploading_.sessions;
  }
  static void releaseSettledStates(Drive& drive) { engine(drive).releaseSettledStates(); }
  // Only looks: an id without a state gives null and adds nothing to the map. The returned pointer
  // shares ownership, so the state outlives its removal from the map, but its contents are no
  // longer covered by the lock once this returns.
  static std::shared_ptr<FileState> file(Drive& drive, ItemID id) {
    DriveImpl& d = engine(drive);
    auto held = d.hold();
    auto found = d.states_.byItem.find(id);
    return found == d.states_.byItem.end() ? nullptr : found->second;
  }
  static bool isUnlinked(Drive& drive, ItemID id) {
    DriveImpl& d = engine(drive);
    auto held = d.hold();
    return d.isUnlinked(held, id);
  }
  static std::optional<std::string> lastError(Drive& drive) {
    DriveImpl& d = engine(drive);
    auto held = d.hold();
    return d.health_.lastError;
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
    return d.trash_.rootID;
  }
  // Empty while no outage is noted; otherwise the time at which it was noted.
  static std::optional<TimePoint> networkDownAt(Drive& drive) {
    DriveImpl& d = engine(drive);
    auto held = d.hold();
    return d.health_.networkDownAt;
  }
  // Writes the one field and leaves the other health flags alone. It does not go through
  // notePath() or noteStoreReachable(), so nothing those do happens here. An empty `at` clears the
  // outage.
  static void setNetworkDown(Drive& drive, std::optional<TimePoint> at) {
    DriveImpl& d = engine(drive);
    auto held = d.hold();
    d.health_.networkDownAt = at;
  }
  static void setSignedOut(Drive& drive, std::optional<TimePoint> at) {
    DriveImpl& d = engine(drive);
    auto held = d.hold();
    d.health_.signedOutAt = at;
  }
  static std::map<ItemID, TimePoint> retryAfter(Drive& drive) {
    DriveImpl& d = engine(drive);
    auto held = d.hold();
    return d.uploading_.retryAfter;
  }
  // The new time and the release of the queue happen under one hold, so the next step cannot look
  // at the item again with its old time still in place. A time already noted for the item is
  // replaced.
  static void setRetryAfter(Drive& drive, ItemID id, TimePoint at) {
    DriveImpl& d = engine(drive);
    auto held = d.hold();
    d.uploading_.retryAfter[id] = at;
    d.uploading_.queue.releaseAll();  // looked at again by the next step, whatever the wait was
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
  // The pair is the total first and the part done second: size 100 with 40 done is stored as {100,
  // 40}, and progress() returns it in the same order. An earlier entry for the item is replaced.
  static void setProgress(Drive& drive, ItemID id, std::uint64_t size, std::uint64_t done) {
    DriveImpl& d = engine(drive);
    auto held = d.hold();
    d.uploading_.progress[id] = {size, done};
  }
  static std::uint64_t uploadLimit(Drive& drive) {
    DriveImpl& d = engine(drive);
    auto held = d.hold();
    return d.pacing_.limit;
  }
  static bool uploadGentle(Drive& drive) {
    DriveImpl& d = engine(drive);
    auto held = d.hold();
    return d.pacing_.gentle;
  }
  // Asks the thread tracker without taking hold(). A thread can start or end right after the
  // answer, so a test that waits for threads to go must ask repeatedly.
  static std::size_t runningThreads(Drive& drive) {
    DriveImpl& d = engine(drive);
    return d.threads_->running();
  }
  // Sets lastSnapshot only. snapshotTakenAt() below reads a different field, so it does not show
  // what was set here.
  static void setLastSnapshot(Drive& drive, std::int64_t nanoseconds) {
    DriveImpl& d = engine(drive);
    auto held = d.hold();
    d.publishing_.lastSnapshot = nanoseconds;
  }
  // Switches all four troubles on or off together: network down, low space, storage full and
  // signed out. Passing false also clears any that another helper had set one by one.
  static void setFlags(Drive& drive, bool down) {
    DriveImpl& d = engine(drive);
    auto held = d.hold();
    // Read once, so that the three times set below are equal.
    auto now = d.clock_->now();
    d.health_.networkDownAt = down ? std::optional<TimePoint>(now) : std::nullopt;
    d.health_.lowSpace = down;
    d.health_.storageFullAt = down ? std::optional<TimePoint>(now) : std::nullopt;
    d.health_.signedOutAt = down ? std::optional<TimePoint>(now) : std::nullopt;
  }
  static std::int64_t snapshotTakenAt(Drive& drive) {
    DriveImpl& d = engine(drive);
    auto held = d.hold();
    return d.publishing_.snapshotTakenAt;
  }
  static bool cleanMarked(Drive& drive) {
    DriveImpl& d = engine(drive);
    auto held = d.hold();
    return d.publishing_.cleanMarked;
  }
  // Reading and writing.
  static int chunkWaiters(Drive& drive, const std::string& name) {
    // Counts the readers waiting for the download in flight under this name. Zero can mean that
    // nobody waits or that no such download is running.
    DriveImpl& d = engine(drive);
    auto held = d.hold();
    // Uses find and not operator[], which would add an entry for a name that is not being fetched
    // and so change the state under test.
    auto found = d.reads_.inflight.find(name);
    return found == d.reads_.inflight.end() ? 0 : found->second.waiting;
  }
  static std::size_t chunksInMemory(Drive& drive) {
    DriveImpl& d = engine(drive);
    auto held = d.hold();
    return d.reads_.memory.size();
  }
  static bool lowSpace(Drive& drive) {
    DriveImpl& d = engine(drive);
    auto held = d.hold();
    return d.health_.lowSpace;
  }
  // Adds one to a counter, not a number of bytes. spaceFreed() below reads the same counter, so a
  // test can compare it before and after.
  static void addSpaceFreed(Drive& drive) {
    DriveImpl& d = engine(drive);
    auto held = d.hold();
    d.health_.spaceFreed += 1;
  }
  // Uploads, failures and pacing.
  static constexpr std::size_t kUploadedRefsKept = DriveImpl::kUploadedRefsKept;
  // The type is deduced, so the unit of the pause stays the engine's own.
  static constexpr auto kCreatePause = DriveImpl::kCreatePause;
  static constexpr auto kCreateYieldMost = DriveImpl::kCreateYieldMost;
  static constexpr std::size_t kSpareReady = DriveImpl::kSpareReady;
  static std::size_t refCacheSize(Drive& drive) {
    DriveImpl& d = engine(drive);
    auto held = d.hold();
    return d.reads_.refCache.size();
  }
  // Remembers keys of `count` made-up contents, as reads and uploads of as many files would.
  static void fillRefCache(Drive& drive, std::size_t count) {
    DriveImpl& d = engine(drive);
    auto held = d.hold();
    // Each id is 16 bytes: the first eight hold i, lowest byte first, and the rest stay 0xee. For
    // i = 258 the id starts 02 01 00, so ids within one call never collide. A second call starts
    // again at 0 and assigns new keys to the same ids; filling 10 and then 20 names 20 contents,
    // not 30.
    for (std::size_t i = 0; i < count; ++i) {
      Bytes id(16, 0xee);
      for (int b = 0; b < 8; ++b) id[b] = static_cast<std::uint8_t>(i >> (8 * b));
      d.reads_.refCache.insert_or_assign(
          id, DriveImpl::CachedRef{SymmetricKey::random(), std::nullopt});
    }
  }
  // Downloads read ahead that wait for an awaited one to arrive first.
  static int loadsWaitingTurn(Drive& drive) {
    DriveImpl& d = engine(drive);
    auto held = d.hold();
    return d.reads_.loadsWaitingTurn;
  }
  // Readiness tests the upload steps have made.
  static std::uint64_t readinessTests(Drive& drive) { return engine(drive).readinessTests_.load(); }
  // Passes `force` straight on and takes no lock, as schedule() has no lock argument.
  static void schedule(Drive& drive, bool force) { engine(drive).schedule(force); }
  // Whether a waiting file, or one held back until now, would start at the next pass.
  static bool uploadsDue(Drive& drive) {
    DriveImpl& d = engine(drive);
    auto held = d.hold();
    // Judged by the engine's own clock, so with a manual clock a test can bring a held-back file
    // due by moving time, without sleeping.
    return d.uploading_.queue.hasWork(d.clock_->now());
  }
  static std::set<ItemID> activeUploads(Drive& drive) {
    DriveImpl& d = engine(drive);
    auto held = d.hold();
    return d.uploading_.active;
  }
  // Each value is (size, done), in the order that setProgress() stores.
  static std::map<ItemID, std::pair<std::uint64_t, std::uint64_t>> progress(Drive& drive) {
    DriveImpl& d = engine(drive);
    auto held = d.hold();
    return d.uploading_.progress;
  }
  static std::map<ItemID, int> failures(Drive& drive) {
    DriveImpl& d = engine(drive);
    auto held = d.hold();
    return d.uploading_.failures;
  }
  // Runs the engine's real failure handling on an error the test makes up, with no upload needed.
  // `offline` is passed on as given; nothing here derives it from the error.
  static void uploadFailed(Drive& drive, ItemID id, const std::exception& error, bool offline) {
    DriveImpl& d = engine(drive);
    auto held = d.hold();
    d.uploadFailed(held, id, error, offline);
  }
  // The engine keeps the time of the refusal, not a flag, so any set time counts as full.
  // signedOut() below works the same way on its own field.
  static bool storageFull(Drive& drive) {
    DriveImpl& d = engine(drive);
    auto held = d.hold();
    return d.health_.storageFullAt.has_value();
  }
  static bool signedOut(Drive& drive) {
    DriveImpl& d = engine(drive);
    auto held = d.hold();
    return d.health_.signedOutAt.has_value();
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
  // The engine method has no lock argument, so it is called without hold(), unlike the pacing
  // helpers around it.
  static void saveUploadRate(Drive& drive, std::int64_t bytes) {
    DriveImpl& d = engine(drive);
    d.saveUploadRate(bytes);
  }
  static double measuredRate(Drive& drive) {
    DriveImpl& d = engine(drive);
    auto held = d.hold();
    return d.pacing_.measuredRate;
  }
  // Overwrites the measured rate, so that a test can start from a known one without timing real
  // transfers.
  static void setMeasuredRate(Drive& drive, double rate) {
    DriveImpl& d = engine(drive);
    auto held = d.hold();
    d.pacing_.measuredRate = rate;
  }
  // Runs the upload on the calling thread and without hold(). The size and content id are the
  // test's own; the probe does not compare them with the file at `path`.
  static std::pair<Bytes, Bytes> uploadFile(Drive& drive, const std::string& path,
                                            std::uint64_t size, const Bytes& contentID) {
    DriveImpl& d = engine(drive);
    return d.uploadFile(path, size, contentID);
  }
  // Streaming.
  static std::uint64_t spaceFreed(Drive& drive) {
    DriveImpl& d = engine(drive);
    auto held = d.hold();
    return d.health_.spaceFreed;
  }
  // Needs no Drive, as the choice depends on the arguments alone. `map` is passed by non-const
  // reference and may come back changed, so a test that uses one map for several calls carries its
  // state from call to call.
  static std::vector<std::int64_t> choosePiecesToStream(std::uint64_t writtenThrough,
                                                        std::uint64_t size, bool ready,
                                                        int tailHold, const DriveOptions& options,
                                                        StreamMap& map) {
    return DriveImpl::choosePiecesToStream(writtenThrough, size, ready, tailHold, options, map);
  }
  // Keeping.
  static void runKeeper(Drive& drive) {
    // Runs the keeper on the calling thread, so the test goes on only after runKeeper() has
    // returned. hold() is not taken around it.
    DriveImpl& d = engine(drive);
    d.runKeeper();
  }
  static bool keeperRunning(Drive& drive) {
    DriveImpl& d = engine(drive);
    auto held = d.hold();
    return d.keeping_.keeperRunning;
  }
  // Gives the item ids alone, in the order the engine holds its pending entries. It is a list and
  // not a set, so order and repeated items stay visible to the test.
  static std::vector<ItemID> keepPending(Drive& drive) {
    DriveImpl& d = engine(drive);
    auto held = d.hold();
    std::vector<ItemID> items;
    for (const auto& entry : d.keeping_.pending) items.push_back(entry.item);
    return items;
  }
  // This set belongs to the reading state, not to keeping_, where the pins are.
  static std::set<Bytes> keptObjects(Drive& drive) {
    DriveImpl& d = engine(drive);
    auto held = d.hold();
    return d.reads_.keptObjects;
  }
  static std::set<ItemID> pins(Drive& drive) {
    DriveImpl& d = engine(drive);
    auto held = d.hold();
    return d.keeping_.pins;
  }
  // (content id, index, isLast) of each piece the keeper would fetch for the content.
  struct KeptPiece {
    Bytes id;
    std::int64_t index;
    bool isLast;
    // Compares all three members, so two lists of pieces are equal only when every piece matches
    // in the same order.
    friend bool operator==(const KeptPiece&, const KeptPiece&) = default;
  };
  // Copies the engine's pieces into the plain type above, which tests can write out and compare.
  // It needs no Drive and no lock.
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
    // Walks a copy of the ids, because unmarkDirty() changes the dirty ids and would upset a loop
    // running over them directly.
    for (ItemID id : std::set<ItemID>(d.uploading_.dirty.begin(), d.uploading_.dirty.end()))
      d.unmarkDirty(held, id);
  }
  // Sets both fields under one hold, so the engine cannot see one without the other. The given map
  // replaces the old one; nothing is merged.
  static void setUncovered(Drive& drive, bool sinceStart,
                           std::map<ItemID, std::int64_t> uncovered) {
    DriveImpl& d = engine(drive);
    auto held = d.hold();
    d.publishing_.uncoveredSinceStart = sinceStart;
    d.publishing_.uncovered = std::move(uncovered);
  }
  // As an upload task that stopped with "file changed during upload" reports it.
  static void stoppedByChange(Drive& drive, ItemID id) {
    // Called without hold(), as the engine method has no lock argument.
    DriveImpl& d = engine(drive);
    d.noteStoppedByChange(id);
  }
  static bool maintenanceRunning(Drive& drive) {
    DriveImpl& d = engine(drive);
    auto held = d.hold();
    return d.publishing_.maintenanceRunning;
  }
  // The maintenance job the worker would start now: 0 none, 1 full, 2 head check.
  static int planMaintenance(Drive& drive) {
    DriveImpl& d = engine(drive);
    auto held = d.hold();
    auto job = d.planMaintenance(held);
    // Nothing is started here that could end and reset the flag, so it is put back to false
    // whatever planning did to it. It is false afterwards even if it was true before the call.
    d.publishing_.maintenanceRunning = false;
    // The numbers named above are the enum's own values, so a test's 0, 1 or 2 depends on the
    // order of its enumerators.
    return static_cast<int>(job);
  }
};

}  // namespace drive::detail
