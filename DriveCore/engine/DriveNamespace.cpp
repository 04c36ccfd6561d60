// Look-up, listing, create, remove and reclaim: the tree operations the volume calls, the
// drive's totals and the quota.
#include <unistd.h>

#include "DriveCore/common/Errors.h"
#include "DriveCore/engine/DriveImpl.h"
#include "DriveCore/engine/FileState.h"
#include "DriveCore/engine/StreamMap.h"
#include "DriveCore/platform/Clock.h"

namespace drive {

using detail::DriveImpl;

namespace {

// Long enough for a write's new size to reach its record, which drops the growth sooner.
constexpr auto kQuotaGrowthLifetime = std::chrono::seconds(2);

// substr clamps to the text's length, so a name shorter than the prefix compares unequal instead
// of throwing: "." against "._" gives false.
bool startsWith(std::string_view text, std::string_view prefix) {
  return text.substr(0, prefix.size()) == prefix;
}

}  // namespace

std::optional<ItemRecord> DriveImpl::lookup(ItemID parent, std::string_view name) {
  closeOpenBatch(parent);
  return catalog_->lookup(parent, name);
}

std::vector<ItemRecord> DriveImpl::children(ItemID folder, ItemID after, std::int64_t limit) {
  closeOpenBatch(folder);
  return catalog_->children(folder, after, limit);
}

// The state is decided in a callback that the catalog's insert calls with the parent folder's row.
// Local-only is inherited, so everything made below such a folder stays local too. Otherwise the
// type matters: a directory ".fseventsd" is local-only directly under the root but clean in a
// subfolder, while a file "._a" is local-only anywhere. Types other than file and directory only
// inherit.
ItemRecord DriveImpl::create(ItemID parent, std::string_view name, ItemType type,
                             std::uint32_t mode, const std::optional<std::string>& linkTarget) {
  auto stateIn = [&](const ItemRecord& folder) {
    if (folder.state == ItemState::localOnly) return ItemState::localOnly;
    if (type == ItemType::directory) {
      if (parent == Catalog::rootID && localOnlyRootFolders().count(name))
        return ItemState::localOnly;
    } else if (type == ItemType::file) {
      if (localOnlyNames().count(name) || startsWith(name, "._")) return ItemState::localOnly;
    }
    return ItemState::clean;
  };
  auto made = catalog_->insert(parent, name, type, mode, linkTarget, stateIn);
  // Reached only when the insert did not throw. Relaxed order is enough for a lone timestamp that
  // publishes no other data.
  lastCreate_.store(clock_->now().time_since_epoch().count(), std::memory_order_relaxed);
  return made;
}

ItemRecord DriveImpl::remove(ItemID id, bool keepUntilReclaim) {
  return removeItem(id, keepUntilReclaim).removed;
}

// A file's record is copied to states_.unlinked before its catalog row changes, so record() can
// answer for it throughout. The item then moves to the trash or leaves the catalog. With
// keepUntilReclaim the copy stays until reclaim() is called; otherwise that happens here.
DriveImpl::Removal DriveImpl::removeItem(ItemID id, bool keepUntilReclaim) {
  auto row = catalog_->item(id);
  if (!row) return {catalog_->remove(id), std::nullopt};  // throws the catalog's ENOENT

  if (row->isDirectory()) {
    Held held = hold();
    if (trash_.rootID == id) {
      throw DriveError(EPERM, "The Recently Deleted folder cannot be removed");
    }
  }
  bool isFile = row->type == ItemType::file;
  if (isFile) {
    Held held = hold();
    states_.unlinked[id] = *row;  // stays readable and writable until reclaim
  }
  Removal removal;
  try {
    if (auto trashRoot = trashRootForRemoval(*row)) {
      // trashRootForRemoval has released this mutex by now. It is held again across choosing the
      // batch folder and moving the item into it.
      std::unique_lock<std::mutex> trashHeld(trashSetup_);
      ItemID batch = trashBatchFolder(trashHeld, *trashRoot);
      auto moved = catalog_->moveToTrash(id, batch, clock_->wallNanoseconds());
      {
        Held held = hold();
        trash_.batchFolders.insert(moved.folders.begin(), moved.folders.end());
      }
      removal = {std::move(moved.removed), std::move(moved.trashed)};
    } else {
      removal = {catalog_->remove(id), std::nullopt};
    }
  } catch (...) {
    if (isFile) {
      // The item was not removed, and record() and update() look in unlinked before the catalog: a
      // copy left here would hide the live row and swallow its updates.
      Held held = hold();
      states_.unlinked.erase(id);
    }
    throw;
  }
  {
    Held held = hold();
    health_.quotaGrowth.bytes = 0;
  }
  if (isFile && !keepUntilReclaim) reclaim(id);
  return removal;
}

// No value means the item is removed outright: retention is off, it is not a file, it is
// local-only, or it has no stored content to bring back, as with a file created but never
// uploaded.
std::optional<ItemID> DriveImpl::trashRootForRemoval(const ItemRecord& record) {
  if (options_.trashRetention <= 0 || record.type != ItemType::file ||
      record.state == ItemState::localOnly || !record.contentID || record.contentSize == 0) {
    return std::nullopt;
  }
  std::optional<ItemID> root;
  {
    std::unique_lock<std::mutex> trashHeld(trashSetup_);
    root = setUpTrash(trashHeld, true);
  }
  // Removing something already in the trash deletes it for good instead of moving it there again.
  if (!root || isInsideTrash(record.parent, *root)) return std::nullopt;
  return root;
}

// Climbs the parent links, testing for the trash before the root. A chain 5, 3, root returns false
// on the third step. A missing row also ends the climb as outside.
bool DriveImpl::isInsideTrash(ItemID folder, ItemID trashRoot) {
  ItemID current = folder;
  for (int step = 0; step < 4096; ++step) {
    if (current == trashRoot) return true;
    if (current == Catalog::rootID) return false;
    auto row = catalog_->item(current);
    if (!row) return false;
    current = row->parent;
  }
  // Deeper than any tree the catalog allows: a cycle, which must not pass for "outside".
  throw DriveError(EIO, "folder chain too deep");
}

// Works in two ways. With an entry in unlinked, the item is gone and its copies, session and
// bookkeeping are cleared. Without one, only an idle FileState is dropped and the file itself is
// untouched.
void DriveImpl::reclaim(ItemID id) noexcept {
  try {
    std::optional<ItemRecord> record;
    std::shared_ptr<FileState> state;
    {
      Held held = hold();
      auto found = states_.unlinked.find(id);
      if (found != states_.unlinked.end()) {
        // Taking the entry out under the lock means a second reclaim of the same item finds no
        // record and skips the cleanup.
        record = std::move(found->second);
        states_.unlinked.erase(found);
      }
      auto file = states_.byItem.find(id);
      if (file != states_.byItem.end()) state = file->second;
    }
    bool uploading = false, materializing = false;
    if (state) {
      // The engine lock was released above, so here the two locks are taken in turn, not nested.
      auto guard = state->hold();
      if (record) {
        closeWorkingCopy(*state, guard);
        if (state->stream) state->stream->map->close();
        state->stream.reset();
      }
      uploading = state->uploading;
      // A wait of zero only polls: anything but ready means the materialize has not finished.
      materializing = state->materialize && state->materialize->wait_for(std::chrono::seconds(0)) !=
                                                std::future_status::ready;
    }
    if (record) {
      removeStagingFile(workingCopyPath(id));
      removeStagingFile(workingCopyPath(id) + ".map");
      try {
        // A failure here is swallowed on its own so that the steps below still run.
        catalog_->discardUploadSession(id);
      } catch (const std::exception&) {
      }
      if (record->contentID) dropContentIfUnreferenced(*record->contentID, record->contentSize);
      Held held = hold();
      uploading_.sessions.erase(id);
      unmarkDirty(held, id);
      uploading_.progress.erase(id);
      uploading_.retryAfter.erase(id);
      uploading_.failures.erase(id);
      uploading_.stoppedUnchanged.erase(id);
      if (!uploading) states_.byItem.erase(id);  // a running upload ends on its own
    } else if (state) {
      Held held = hold();
      // A dirty, uploading or materializing file still needs its state, so it stays in the map.
      if (!uploading_.dirty.count(id) && !uploading_.active.count(id) && !materializing)
        states_.byItem.erase(id);
    }
  } catch (...) {
    // Reclaim never fails: what it could not clean up is found again at the next opening.
  }
}

Catalog::Totals DriveImpl::totals() {
  // The catalog keeps them with every change: one row, whatever the size of the drive.
  try {
    return catalog_->totals();
  } catch (const std::exception&) {
    return {};
  }
}

// Growth already granted is added to the catalog's totals, which may not show it yet. With a quota
// of 100 and totals of 90, growing one file by 6 passes (96); another 6 right after is refused,
// since 90 + 6 + 6 is 102. Reaching the quota exactly is allowed.
void DriveImpl::refuseIfFull(ItemID id, std::uint64_t newSize) {
  if (!options_.enforceQuota) return;  // spares every write a catalog read
  std::uint64_t current = 0;
  try {
    // If the record cannot be read, current stays 0 and the whole new size counts as growth.
    current = record(id).size;
  } catch (const std::exception&) {
  }
  // Shrinking or rewriting in place passes even on a full drive.
  if (newSize <= current) return;
  std::uint64_t growth = newSize - current;
  auto sums = totals();
  auto now = clock_->now();
  Held held = hold();
  // The lifetime runs from the first growth of a window; later ones do not extend it. Growth
  // granted at 0 s and 1.5 s is dropped together at 2 s.
  if (now - health_.quotaGrowth.at >= kQuotaGrowthLifetime) health_.quotaGrowth = {now, 0};
  if (sums.bytes + health_.quotaGrowth.bytes + growth > options_.quotaBytes) {
    throw DriveError(ENOSPC, "The drive is full");
  }
  health_.quotaGrowth.bytes += growth;
}

// The writer mark is set to 1, not incremented, and closed() puts it back to 0: it tells whether
// the file is open for writing, not how often.
void DriveImpl::opened(ItemID id, bool forWriting) {
  if (!forWriting) return;
  auto state = fileState(id);
  auto guard = state->hold();
  state->writers = 1;
}

void DriveImpl::closed(ItemID id, bool forWriting) {
  if (!forWriting) return;
  {
    auto state = fileState(id);
    auto guard = state->hold();
    state->writers = 0;
    // Nothing wrote the readied copy: it goes back among the spares, not left to the sweep.
    if (state->readied) spareWorkingCopy(*state, guard);
  }
  Held held = hold();
  // Added after the file's guard is released. Each close after writing appends an entry, so one
  // item can appear several times with different times.
  states_.settling.emplace_back(id, clock_->now());
}

}  // namespace drive
