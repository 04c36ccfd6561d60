// Publishing the catalog: a change file on top of the last published state or a new full
// snapshot, uploaded as an ordinary content, then a head written only over the tag just read.
#include <fcntl.h>

#include <algorithm>
#include <cstdlib>
#include <nlohmann/json.hpp>
#include <future>
#include <set>

#include "DriveCore/catalog/Catalog.h"
#include "DriveCore/common/Errors.h"
#include "DriveCore/common/Hex.h"
#include "DriveCore/engine/CatalogBase.h"
#include "DriveCore/engine/DriveImpl.h"
#include "DriveCore/engine/FileState.h"
#include "DriveCore/engine/SnapshotHead.h"
#include "DriveCore/keys/ContentRef.h"
#include "DriveCore/keys/KeyHierarchy.h"
#include "DriveCore/platform/Clock.h"
#include "DriveCore/platform/FileSystem.h"
#include "DriveCore/platform/OwnerTasks.h"
#include "DriveCore/sqlite/SQLiteDB.h"
#include "DriveCore/stores/BlobStore.h"

namespace drive {

using detail::DriveImpl;

namespace {

// A change file is only worth it while the chain stays within a third of the snapshot.
constexpr std::uint64_t kSmallestChainLimit = 524288;

std::uint64_t fileSize(FileSystem& fs, const std::string& path) {
  return failingAs("cannot read size",
                   [&] { return fs.status(AT_FDCWD, path, FileSystem::FinalLink::followed).size; });
}

}  // namespace

std::vector<std::string> DriveImpl::startedSnapshots() {
  try {
    auto value = catalog_->meta("snapshots_started");
    if (!value) return {};
    auto json = nlohmann::json::parse(value->begin(), value->end(), nullptr, false);
    if (!json.is_array()) return {};
    std::vector<std::string> list;
    for (const auto& entry : json) {
      if (!entry.is_string()) return {};
      list.push_back(entry.get<std::string>());
    }
    return list;
  } catch (const std::exception&) {
    return {};
  }
}

bool DriveImpl::publishSnapshot(const std::optional<std::string>& tag, bool force) {
  const std::string snapshotPath = statePath("snapshot.tmp");
  const std::string comparePath = statePath("compare.tmp");
  const std::string changesPath = statePath("changes.tmp");
  const std::string basePath = statePath("base.sqlite");
  auto removeTemporaries = [&] {
    removeDatabaseFiles(fs_, changesPath);
    removeDatabaseFiles(fs_, comparePath);
    removeDatabaseFiles(fs_, snapshotPath);
  };

  const std::uint64_t deviceID = catalog_->deviceID();
  bool listed = options_.deviceName.empty();
  if (!listed) {
    Held held = hold();
    for (const auto& device : publishing_.devices) listed = listed || device.id == deviceID;
  }

  std::optional<SnapshotHead> stored;
  std::optional<std::string> baseDigestWanted;  // the state a change file would build on
  bool baseExists = false;
  try {
    if (auto json = catalog_->meta("snapshot_head")) stored = SnapshotHead::tryDecode(*json);
    baseExists = fs_.statusIfExists(AT_FDCWD, basePath).has_value();
    if (tag && baseExists && stored) {
      std::size_t chain = stored->changeCount();
      if (chain == 0) {
        baseDigestWanted = stored->digest;
      } else if (chain < SnapshotHead::maxChanges) {
        baseDigestWanted = stored->changes->back().digest;
      }
      if (baseDigestWanted && baseDigest(basePath) != *baseDigestWanted) baseDigestWanted.reset();
    }
  } catch (...) {
    removeTemporaries();
    throw;
  }
  auto chainLimitHolds = [&](std::uint64_t changeSize) {
    std::uint64_t total = changeSize;
    if (stored->changes) {
      for (const auto& change : *stored->changes) total += change.size;
    }
    return total <= std::max(stored->size / 3, kSmallestChainLimit);
  };

  std::uint64_t captured = 0;
  TimePoint capturedAt{};
  std::int64_t takenAt = 0;
  std::uint64_t mark = 0;  // the catalog's noted changes the new state holds
  std::string digest;
  bool asChange = false;
  bool same = false;  // other machines would see nothing new
  // The short way, when the catalog's notes cover every row in which it differs from the
  // base and a change file can follow: only the noted rows are compared, and the new state is
  // the base with the change file applied, not a fresh prepared copy of the whole catalog.
  if (notesCoverBase_ && baseDigestWanted) {
    try {
      captured = catalog_->changeState().count;
      capturedAt = clock_->now();
      takenAt = clock_->wallNanoseconds();
      auto noted = catalog_->writeNotedChanges(basePath, changesPath);
      mark = noted.mark;
      same = noted.sameForOtherMacs;
      // Nothing to upload, or a change file within the chain's limit; else a snapshot.
      asChange = (same && !force && listed) || chainLimitHolds(fileSize(fs_, changesPath));
      if (!asChange) {
        removeDatabaseFiles(fs_, changesPath);
        baseDigestWanted.reset();  // the same changes would not fit the long way either
      }
    } catch (...) {
      removeTemporaries();
      throw;
    }
  }
  if (!asChange) {
    try {
      captured = catalog_->changeState().count;
      capturedAt = clock_->now();
      takenAt = clock_->wallNanoseconds();
      mark = catalog_->snapshot(snapshotPath);
      removeDatabaseFiles(fs_, comparePath);
      copyWholeFile(fs_, snapshotPath, comparePath, "cannot copy catalog");
      Catalog::prepareForComparing(comparePath);
      same =
          baseExists && tag && !force && listed && Catalog::sameForOtherMacs(comparePath, basePath);
    } catch (...) {
      removeTemporaries();
      throw;
    }
  }

  auto settle = [&](const Held&, bool clean) {
    publishing_.snapshotCount = captured;
    publishing_.cleanMarked = clean;
    // Changes made while this state was captured and sent wait for the next publication
    // from the capture on, not from when they are next noticed.
    if (clean) {
      publishing_.unpublishedSince.reset();
    } else {
      publishing_.unpublishedSince = capturedAt;
    }
    for (auto it = publishing_.uncovered.begin(); it != publishing_.uncovered.end();) {
      it = it->second < takenAt ? publishing_.uncovered.erase(it) : std::next(it);
    }
    publishing_.uncoveredSinceStart = false;
  };
  auto markCleanIfUnchanged = [&] { return catalog_->markCleanIf(captured, notesCoverBase_); };

  try {
    if (!force && tag && listed && baseExists && same) {
      bool clean = markCleanIfUnchanged();
      {
        Held held = hold();
        settle(held, clean);
      }
      removeTemporaries();
      return true;
    }
  } catch (...) {
    removeTemporaries();
    throw;
  }

  // Change file or full snapshot.
  std::uint64_t uploadSize = 0;
  // The new state, for a change file found from the notes: the base itself, brought up to
  // date in a transaction that commits only once the head is written.
  std::unique_ptr<BaseUpdate> update;
  Catalog::FingerprintTrail trail;  // of the new state
  try {
    if (asChange) {
      update = std::make_unique<BaseUpdate>(fs_, basePath, changesPath);
      digest = update->fingerprint(
          baseTrail_.digest() == *baseDigestWanted ? baseTrail_ : Catalog::FingerprintTrail(),
          trail);
    } else {
      digest = Catalog::fingerprint(comparePath, trail);
      if (baseDigestWanted) {
        Catalog::writeChanges(basePath, comparePath, changesPath);
        asChange = chainLimitHolds(fileSize(fs_, changesPath));
        if (!asChange) removeDatabaseFiles(fs_, changesPath);
      }
    }
    uploadSize = fileSize(fs_, asChange ? changesPath : snapshotPath);
  } catch (...) {
    removeTemporaries();
    throw;
  }

  // Listed before the first chunk is put, so a content cut off anywhere is never forgotten.
  const Bytes contentID = ContentRef::newID();
  Bytes wrappedKey;
  // A head that surely was not written leaves the content to nobody: garbage at once, not at
  // the next publish, which may be long in coming. Never fails.
  auto abandonUpload = [&] {
    try {
      catalog_->addGarbage(contentID, uploadSize, 0);
      auto started = startedSnapshots();
      const std::string entry = hexString(contentID) + ":" + std::to_string(uploadSize);
      started.erase(std::remove(started.begin(), started.end(), entry), started.end());
      catalog_->setMeta("snapshots_started", bytesOf(nlohmann::json(started).dump()));
    } catch (const std::exception&) {
      // Still listed as started: the next publish records it.
    }
  };
  try {
    // Only a conditional write can finish a publish: without one, nothing is uploaded.
    store_->requireConditionalWrites();
    auto started = startedSnapshots();
    started.push_back(hexString(contentID) + ":" + std::to_string(uploadSize));
    catalog_->setMeta("snapshots_started", bytesOf(nlohmann::json(started).dump()));
    wrappedKey = uploadFile(asChange ? changesPath : snapshotPath, uploadSize, contentID).second;
  } catch (...) {
    removeTemporaries();
    throw;
  }

  // The head.
  const std::int64_t nowNanos = clock_->wallNanoseconds();
  const double now = headSeconds(nowNanos);
  std::vector<HeadDevice> devices;
  SnapshotHead head;
  Bytes json;
  std::string newTag;
  try {
    {
      Held held = hold();
      for (const auto& device : publishing_.devices) {
        if (device.id == deviceID) continue;
        devices.push_back({device.id, device.name,
                           headSeconds(std::chrono::duration_cast<std::chrono::nanoseconds>(
                                           device.seen.time_since_epoch())
                                           .count())});
      }
    }
    if (!options_.deviceName.empty()) devices.push_back({deviceID, options_.deviceName, now});
    std::sort(devices.begin(), devices.end(),
              [](const HeadDevice& a, const HeadDevice& b) { return a.id < b.id; });

    std::string hexID = hexString(contentID);
    if (asChange) {
      head = *stored;
      if (!head.changes) head.changes.emplace();
      head.changes->push_back({hexID, wrappedKey, uploadSize, digest});
    } else {
      head.contentID = hexID;
      head.wrappedKey = wrappedKey;
      head.size = uploadSize;
      head.digest = digest;
      head.changes.reset();
    }
    head.v = SnapshotHead::version;
    head.written = now;
    head.takenAt = takenAt;
    head.device = deviceID;
    head.deviceName = options_.deviceName;
    head.devices = devices;
    head.serial = (stored ? stored->serial.value_or(0) : 0) + 1;
    json = head.encode();
    Bytes sealed = keys_->sealHead(json);
    auto written = store_->putIfUnchanged("catalog/head", sealed, tag);
    if (written) {
      newTag = *written;
    } else {
      // "Not stored" may still mean that an earlier attempt of this very write landed.
      std::optional<std::string> landed;
      bool named = true;
      try {
        auto current = store_->getTagged("catalog/head");
        auto opened = SnapshotHead::decode(keys_->openHead(current.data));
        if (opened.latestContentID() == head.latestContentID()) landed = current.tag;
        named = false;
        for (const auto& [id, size] : opened.contents()) named = named || id == hexID;
      } catch (const std::exception&) {
      }
      if (!landed) {
        if (!named) abandonUpload();
        removeTemporaries();
        return false;
      }
      newTag = *landed;
    }
  } catch (const std::exception& error) {
    if (isConditionalWritesIgnored(error)) abandonUpload();
    removeTemporaries();
    throw;
  } catch (...) {
    removeTemporaries();
    throw;
  }

  failpoint("publish.written");
  // Finishing, in an order that a cut at any step leaves recoverable: the new base first
  // (the old one aside, or the undo of the update kept), then the record of the head it
  // belongs to, in one transaction.
  try {
    const std::string asidePath = statePath(update ? kBaseAsideJournal : kBaseAside);
    if (update) {
      update->commit({head.latestContentID(), digest}, asidePath);
    } else {
      stampBase(comparePath, {head.latestContentID(), digest});
      replaceBase(fs_, basePath, asidePath, comparePath);
    }
    failpoint("publish.based");
    try {
      catalog_->setMeta({{"snapshot_head", json},
                         {"sync_tag", bytesOf(newTag)},
                         {"own_taken_at", bytesOf(std::to_string(takenAt))}});
    } catch (...) {
      try {
        if (update) {
          undoBaseUpdate(fs_, basePath, asidePath);
        } else {
          putBackBase(fs_, basePath, asidePath);
        }
      } catch (const std::exception&) {
        // Still aside: the next sync pass settles the base before it looks at it.
      }
      throw;
    }
    if (update) {
      try {
        fs_.removeIfExists(AT_FDCWD, asidePath);
      } catch (const DriveError&) {
        // The next sync pass's settleBase removes it: the base is that of the recorded head.
      }
    } else {
      removeDatabaseFiles(fs_, asidePath);
    }
    baseTrail_ = trail;
    // The base now holds the state of the mark: later changes are the ones still noted.
    catalog_->forgetNotedChanges(mark);
    notesCoverBase_ = true;
    std::set<std::string> named;
    for (const auto& [id, size] : head.contents()) named.insert(id);
    std::set<std::string> storedNames;
    if (stored) {
      for (const auto& [id, size] : stored->contents()) {
        storedNames.insert(id);
        if (named.count(id)) continue;
        if (auto bytes = dataFromHex(id)) catalog_->addGarbage(*bytes, size, 0);
      }
    }
    for (const auto& entry : startedSnapshots()) {
      auto colon = entry.find(':');
      std::string id = entry.substr(0, colon);
      if (named.count(id) || storedNames.count(id)) continue;
      auto bytes = dataFromHex(id);
      if (!bytes) continue;
      std::uint64_t size = uploadSize;
      if (colon != std::string::npos) {
        std::string text = entry.substr(colon + 1);
        char* end = nullptr;
        errno = 0;
        unsigned long long value = std::strtoull(text.c_str(), &end, 10);
        if (!text.empty() && *end == '\0' && errno == 0 && text[0] != '-') size = value;
      }
      catalog_->addGarbage(*bytes, size, 0);
    }
    catalog_->setMeta("snapshots_started", bytesOf("[]"));
    bool clean = markCleanIfUnchanged();
    Held held = hold();
    settle(held, clean);
    publishing_.lastSnapshot = nowNanos;
    publishing_.snapshotTakenAt = takenAt;
    publishing_.syncTag = newTag;
    publishing_.devices.clear();
    for (const auto& device : devices) {
      publishing_.devices.push_back({device.id, device.name,
                                     StatusDate(std::chrono::duration_cast<StatusDate::duration>(
                                         std::chrono::nanoseconds(headNanoseconds(device.seen))))});
    }
    uploading_.lastUpload = clock_->now();
  } catch (...) {
    removeTemporaries();
    throw;
  }
  removeTemporaries();
  return true;
}

}  // namespace drive

namespace drive {

bool DriveImpl::allPublished() {
  const std::uint64_t count = catalog_->changeState().count;
  Held held = hold();
  return count == publishing_.snapshotCount;
}

bool DriveImpl::publishPending(double timeout) noexcept {
  try {
    if (allPublished()) return true;
    // On a thread of its own, so that a store that stops answering holds the caller (an
    // unmount) no longer than the timeout; the pass goes on until the engine shuts down.
    auto done = std::make_shared<std::promise<void>>();
    std::future<void> passed = done->get_future();
    const bool started =
        startOwnerTask(*threads_, "drive.publish", weakSelf(), [done](DriveImpl& drive) {
          try {
            drive.syncPass(Publishing::pending);
            Held held = drive.hold();
            drive.noteSyncSucceeded(held);
          } catch (const std::exception& error) {
            Held held = drive.hold();
            drive.noteSyncFailed(held, error);
          } catch (...) {
            Held held = drive.hold();
            drive.noteSyncFailed(held, DriveError(EIO, "sync failed"));
          }
          done->set_value();
        });
    if (!started) return false;
    if (passed.wait_for(std::chrono::duration<double>(std::max(0.0, timeout))) !=
        std::future_status::ready) {
      return false;
    }
    return allPublished();
  } catch (...) {
    return false;
  }
}

}  // namespace drive
