// Following the other machines: the sync pass reads the head, follows a head another machine
// wrote, merges its catalog three-way, and then lets this machine publish.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <thread>

#include "DriveCore/catalog/Catalog.h"
#include "DriveCore/common/Errors.h"
#include "DriveCore/engine/CatalogBase.h"
#include "DriveCore/engine/DriveImpl.h"
#include "DriveCore/engine/SnapshotHead.h"
#include "DriveCore/engine/UploadErrorText.h"
#include "DriveCore/keys/KeyHierarchy.h"
#include "DriveCore/platform/Clock.h"
#include "DriveCore/platform/FileSystem.h"
#include "DriveCore/stores/BlobStore.h"

namespace drive {

using detail::DriveImpl;

namespace {

constexpr int kHeadReadsPerPass = 4;
constexpr std::size_t kConflictCopiesKept = 20;
constexpr std::size_t kFolderChangesKept = 64;
constexpr double kOlderHeadSlack = 600;  // seconds a head without serial may lag

}  // namespace

bool DriveImpl::snapshotDue(Publishing publishing) {
  if (publishing == Publishing::always) return true;
  if (publishing == Publishing::no) return false;
  auto state = catalog_->changeState();
  Held held = hold();
  auto now = clock_->now();
  if (publishing_.off) return false;
  noteUnpublished(held, state.count);
  if (state.count == publishing_.snapshotCount) return false;
  // An eject does not wait out a failed publication's back-off: it is the last chance.
  if (publishing == Publishing::pending) return true;
  if (now < publishing_.retryAt) return false;
  // Writes that never pause for snapshotDelay still reach the other machines.
  if (publishOverdue(held, now)) return true;
  // In double: a catalog never written reports the earliest time point.
  double last = std::chrono::duration<double>(state.last.time_since_epoch()).count();
  // The catalog stamps its writes with the system's real-time clock; age is read on the same.
  double age =
      std::chrono::duration<double>(std::chrono::system_clock::now().time_since_epoch()).count() -
      last;
  return age >= options_.snapshotDelay;
}

void DriveImpl::markHeadChecked(const Held&) {
  publishing_.nextHeadCheck = clock_->now() + Clock::fromSeconds(options_.syncInterval);
  publishing_.lastHeadCheck = clock_->wallNanoseconds();
}

void DriveImpl::noteProbeFailed(const Held&) {
  if (health_.networkDownAt) health_.networkDownAt = clock_->now();
}

void DriveImpl::noteSyncSucceeded(const Held& held) {
  if (health_.lastError && health_.lastError->rfind("Catalog backup:", 0) == 0)
    setLastError(held, std::nullopt);
}

void DriveImpl::notePublishFailed(const Held& held, const std::exception& error) {
  if (isConditionalWritesIgnored(error)) {
    publishing_.off = true;
    return;
  }
  // Without a network the offline probe decides when the store is tried again.
  if (isNetworkDown(error)) return;
  int count = ++publishing_.failures;
  double wait = count >= 9 ? 300.0 : std::min(std::ldexp(1.0, count), 300.0);
  publishing_.retryAt = clock_->now() + Clock::fromSeconds(wait);
}

void DriveImpl::noteSyncFailed(const Held& held, const std::exception& error) {
  auto now = clock_->now();
  auto* blobError = dynamic_cast<const BlobError*>(&error);
  if (isConditionalWritesIgnored(error)) {
    setLastError(held, std::string(publishOffMessage));
  } else if (isNetworkDown(error)) {
    health_.networkDownAt = now;
  } else if (blobError && blobError->kind() == BlobError::Kind::http &&
             blobError->status() == 401) {
    health_.signedOutAt = now;
    setLastError(held, std::string(signedOutMessage));
  } else if (blobError && blobError->kind() == BlobError::Kind::http &&
             blobError->status() == 507) {
    health_.storageFullAt = now;
    setLastError(held, std::string(storageFullMessage));
  } else {
    setLastError(held, "Catalog backup: " + uploadErrorText(error));
  }
  publishing_.nextHeadCheck = std::min(
      publishing_.nextHeadCheck, now + Clock::fromSeconds(std::min(5.0, options_.syncInterval)));
}

void DriveImpl::appendFolderChanges(const Held&, const std::vector<std::string>& paths) {
  auto millis =
      static_cast<std::uint64_t>(std::max<std::int64_t>(0, clock_->wallNanoseconds()) / 1000000);
  std::uint64_t base = std::max<std::uint64_t>(
      millis, publishing_.folderChanges.empty() ? 1 : publishing_.folderChanges.back().serial + 1);
  for (std::size_t i = 0; i < paths.size(); ++i)
    publishing_.folderChanges.push_back({base + i, paths[i]});
  if (publishing_.folderChanges.size() > kFolderChangesKept) {
    publishing_.folderChanges.erase(
        publishing_.folderChanges.begin(),
        publishing_.folderChanges.end() - static_cast<std::ptrdiff_t>(kFolderChangesKept));
  }
}

void DriveImpl::noteFolderChanges(const std::vector<ItemID>& ids) {
  std::vector<std::string> paths;
  const std::string trash = trashFolderName;
  for (ItemID id : ids) {
    auto record = catalog_->item(id);
    if (!record || record->type != ItemType::directory || record->state == ItemState::localOnly) {
      continue;
    }
    std::string path = catalog_->path(id);
    if (!path.empty() && path.front() == '/') path.erase(0, 1);
    if (path == trash || path.rfind(trash + "/", 0) == 0) continue;
    paths.push_back(std::move(path));
  }
  if (paths.empty()) return;
  Held held = hold();
  appendFolderChanges(held, paths);
}

std::pair<Bytes, SnapshotHead> DriveImpl::readRemoteHead(const Bytes& sealed) {
  Bytes json = keys_->openHead(sealed);
  SnapshotHead remote = SnapshotHead::decode(json);
  if (remote.v > SnapshotHead::version) throw NewerCatalogError();
  auto stored = catalog_->meta("snapshot_head");
  std::optional<SnapshotHead> local = stored ? SnapshotHead::tryDecode(*stored) : std::nullopt;
  if (local && local->latestContentID() != remote.latestContentID() && local->serial) {
    bool older = remote.serial ? *remote.serial < *local->serial
                               : remote.written < local->written - kOlderHeadSlack;
    if (older) throw OlderCatalogError();
  }
  return {std::move(json), std::move(remote)};
}

void DriveImpl::mergeRemote(const SnapshotHead& head, const Bytes& json, const std::string& tag) {
  const std::string remotePath = statePath("remote.tmp");
  const std::string basePath = statePath("base.sqlite");
  const std::string asidePath = statePath(kBaseAside);
  const bool hadBase = fs_.statusIfExists(AT_FDCWD, basePath).has_value();
  // Without a base, the remote is its own base when this machine already has its head.
  bool remoteIsBase = false;
  std::optional<Catalog::ChangedKeys> baseChanges;
  // The trail of the base's state becomes the remote's, which becomes the base once merged.
  Catalog::FingerprintTrail trail = hadBase ? baseTrail_ : Catalog::FingerprintTrail();
  try {
    baseChanges = fetchCatalog(head, remotePath,
                               hadBase ? std::optional<std::string>(basePath) : std::nullopt,
                               stateDir_, *store_, *keys_, &trail);
    if (!hadBase) {
      auto stored = catalog_->meta("snapshot_head");
      auto local = stored ? SnapshotHead::tryDecode(*stored) : std::nullopt;
      remoteIsBase = local && local->latestContentID() == head.latestContentID();
    }
    auto digest = head.latestDigest();
    stampBase(remotePath,
              {head.latestContentID(), digest ? *digest : Catalog::fingerprint(remotePath)});
    // The merged remote state becomes the base before the merge commits; the merge records
    // the head in its own transaction, and until it has, the old base stays aside.
    replaceBase(fs_, basePath, asidePath, remotePath);
  } catch (...) {
    removeDatabaseFiles(fs_, remotePath);
    throw;
  }
  failpoint("follow.based");

  std::uint64_t before = catalog_->changeState().count;
  std::uint64_t published = 0;
  {
    Held held = hold();
    published = publishing_.snapshotCount;
  }
  std::optional<std::string> label;
  if (!head.device || *head.device != catalog_->deviceID()) label = head.deviceName;

  std::optional<std::string> mergeBase;
  if (hadBase) {
    mergeBase = asidePath;
  } else if (remoteIsBase) {
    mergeBase = basePath;
  }
  MergeResult result;
  try {
    // Built from the old base with change files: it differs from it in their keys only.
    result = catalog_->merge(basePath, mergeBase, label,
                             {{"snapshot_head", json}, {"sync_tag", bytesOf(tag)}},
                             hadBase && baseChanges ? &*baseChanges : nullptr);
  } catch (...) {
    try {
      putBackBase(fs_, basePath, asidePath);
    } catch (const DriveError&) {
      // Still aside: the next pass settles it first; the merge's failure is the one to report.
    }
    throw;
  }
  failpoint("follow.merged");
  baseTrail_ = std::move(trail);
  removeDatabaseFiles(fs_, asidePath);
  // The rows the base took from the remote are noted, so the next publication still finds
  // every row in which the catalog differs from its base.
  const bool stillCovered = notesCoverBase_ && hadBase && baseChanges;
  notesCoverBase_ = false;
  if (stillCovered) {
    catalog_->noteChanged(*baseChanges);
    notesCoverBase_ = true;
  }

  bool changed = !result.isEmpty();
  bool quiet = !changed && !result.keptLocal;
  std::uint64_t expected = quiet ? before : before + 1;
  bool mayBeClean = before == published && !result.keptLocal;
  bool clean = false;
  if (mayBeClean) clean = catalog_->markCleanIf(expected, notesCoverBase_);
  {
    Held held = hold();
    publishing_.syncTag = tag;
    if (head.devices) {
      publishing_.devices.clear();
      for (const auto& device : *head.devices) {
        publishing_.devices.push_back(
            {device.id, device.name,
             StatusDate(std::chrono::duration_cast<StatusDate::duration>(
                 std::chrono::nanoseconds(headNanoseconds(device.seen))))});
      }
    }
    // A head another machine wrote over this machine's newest one proves that it merged it.
    const std::uint64_t self = catalog_->deviceID();
    if (head.device && *head.device != self && head.devices && publishing_.lastSnapshot) {
      for (const auto& device : *head.devices) {
        if (device.id == self && device.seen == headSeconds(*publishing_.lastSnapshot)) {
          publishing_.confirmedBy[*head.device] = publishing_.snapshotTakenAt;
        }
      }
    }
    // This machine's own head, written by a run cut off before it recorded it: its
    // publication happened, and the status says so.
    if (head.device && *head.device == self)
      publishing_.lastSnapshot = headNanoseconds(head.written);
    if (clean) {
      publishing_.snapshotCount = expected;
      publishing_.cleanMarked = true;
      publishing_.unpublishedSince.reset();
    }
    if (changed) {
      health_.quotaGrowth.bytes = 0;
      keeping_.scanNeeded = true;
      trash_.openBatch.reset();
      trash_.batchFolders.clear();
      publishing_.conflictCopies.insert(publishing_.conflictCopies.end(),
                                        result.conflictCopies.begin(), result.conflictCopies.end());
      if (publishing_.conflictCopies.size() > kConflictCopiesKept) {
        publishing_.conflictCopies.erase(
            publishing_.conflictCopies.begin(),
            publishing_.conflictCopies.end() - static_cast<std::ptrdiff_t>(kConflictCopiesKept));
      }
    }
  }
  if (changed) {
    RemoteChange callback;
    {
      Held held = hold();
      callback = publishing_.onRemoteChange;
    }
    if (callback) callback(result.staleIDs, result.removedIDs);
    noteFolderChanges(result.staleIDs);
  }
}

void DriveImpl::syncPass(Publishing publishing) {
  for (;;) {
    {
      Held held = hold();
      if (!publishing_.syncBusy) {
        publishing_.syncBusy = true;
        break;
      }
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  struct Release {
    DriveImpl& drive;
    ~Release() {
      Held held = drive.hold();
      drive.publishing_.syncBusy = false;
    }
  } release{*this};

  markCatalogDirty();
  {
    // A pass cut off between replacing the base and recording its head left the old base aside.
    auto stored = catalog_->meta("snapshot_head");
    auto local = stored ? SnapshotHead::tryDecode(*stored) : std::nullopt;
    if (settleBase(fs_, statePath("base.sqlite"), statePath(kBaseAside),
                   local ? std::optional<std::string>(local->latestContentID()) : std::nullopt,
                   statePath(kBaseAsideJournal))) {
      notesCoverBase_ = false;
    }
  }
  int attempts = 0;
  std::exception_ptr retryError;
  for (;;) {
    bool due = snapshotDue(publishing);
    if (!due) {
      Held held = hold();
      due = clock_->now() >= publishing_.nextHeadCheck;
    }
    if (!due) return;

    std::optional<TaggedBlob> current;
    try {
      current = store_->getTagged("catalog/head");
    } catch (const BlobError& error) {
      if (!error.isNotFound()) throw;
    }
    {
      Held held = hold();
      noteStoreReachable(held);
      markHeadChecked(held);
    }

    std::exception_ptr attemptError;
    bool retry = false;
    std::optional<std::string> currentTag;
    if (current) currentTag = current->tag;
    std::optional<std::string> known;
    {
      Held held = hold();
      known = publishing_.syncTag;
    }
    if (current && known != current->tag) {
      try {
        auto [json, head] = readRemoteHead(current->data);
        mergeRemote(head, json, current->tag);
        retryError = nullptr;
      } catch (const BlobError& error) {
        if (!error.isNotFound()) throw;
        attemptError = std::current_exception();
        retry = true;
      }
    }
    if (!retry) {
      if (!snapshotDue(publishing)) return;
      bool published = false;
      try {
        published = publishSnapshot(currentTag, publishing == Publishing::always);
      } catch (const std::exception& error) {
        Held held = hold();
        notePublishFailed(held, error);
        throw;
      }
      if (published) {
        Held held = hold();
        publishing_.failures = 0;
        publishing_.retryAt = {};
        return;
      }
      attemptError = retryError;  // a refused write brings no error of its own
      retry = true;
    }

    {
      Held held = hold();
      publishing_.nextHeadCheck = TimePoint::min();
    }
    if (attempts == kHeadReadsPerPass - 1) {
      {
        Held held = hold();
        publishing_.nextHeadCheck = clock_->now() + Clock::fromSeconds(options_.syncInterval);
      }
      if (attemptError) std::rethrow_exception(attemptError);
      return;
    }
    ++attempts;
    retryError = attemptError;
  }
}

void DriveImpl::probeStore() noexcept {
  {
    Held held = hold();
    if (!health_.networkDownAt) return;
    double wait = 3 * std::max(0.05, options_.offlineProbeInterval);
    if (clock_->now() - *health_.networkDownAt < Clock::fromSeconds(wait)) return;
  }
  try {
    store_->getTagged("catalog/head");
  } catch (const BlobError& error) {
    if (!error.isNotFound()) {
      Held held = hold();
      noteProbeFailed(held);
      return;
    }
  } catch (const std::exception&) {
    Held held = hold();
    noteProbeFailed(held);
    return;
  }
  Held held = hold();
  noteStoreReachable(held);
}

}  // namespace drive
