// Rename and replace: moves within the drive, earlier versions of replaced files, and the
// bookkeeping of moves into and out of "Recently Deleted".
#include "DriveCore/common/Errors.h"
#include "DriveCore/common/NameKey.h"
#include "DriveCore/engine/DriveImpl.h"
#include "DriveCore/engine/FileState.h"
#include "DriveCore/platform/Clock.h"

namespace drive {

using detail::DriveImpl;

namespace {

constexpr std::size_t kMaxVersionKeys = 4096;
constexpr int kMaxAncestors = 4096;

bool hasLocalOnlyName(std::string_view name) {
  return Drive::localOnlyNames().count(name) != 0 || name.substr(0, 2) == "._";
}

}  // namespace

Catalog::RenameResult DriveImpl::rename(ItemID id, ItemID toParent, std::string_view name,
                                        bool keepReplacedUntilReclaim) {
  std::optional<ItemID> trashRoot;
  if (options_.trashRetention > 0) {
    std::unique_lock<std::mutex> trashHeld(trashSetup_);
    trashRoot = setUpTrash(trashHeld, false);
  }
  if (trashRoot == id) {
    throw DriveError(EPERM, "The Recently Deleted folder cannot be moved or renamed");
  }
  const auto source = catalog_->item(id);
  const auto target = catalog_->lookup(toParent, name);
  // A folder into itself or below would make a cycle. The catalog refuses it too, but only
  // after the steps below touched the replaced file and the folders above the new parent.
  if (source && source->isDirectory() && catalog_->isInside(toParent, id)) {
    throw DriveError::invalid();
  }

  const bool replacesFile = target && target->id != id && target->type == ItemType::file;
  std::optional<Removal> keptVersion;
  bool targetUnlinked = false;
  if (replacesFile) {
    if (source && source->type == ItemType::file &&
        shouldKeepReplacedVersion(*target, toParent, name)) {
      keptVersion = removeItem(target->id, true);  // its failure fails the rename unmoved
    } else {
      Held held = hold();
      states_.unlinked[target->id] = *target;  // readable until reclaim
      targetUnlinked = true;
    }
  }

  // Other machines never receive local-only folders: an ordinary item moved into one would
  // reach them without its parent. Its folders become ordinary instead (their local-only
  // files stay local-only), before the move so that no crash leaves such an item behind.
  std::vector<ItemRecord> madeOrdinary;
  Catalog::RenameResult result;
  try {
    if (source && source->state != ItemState::localOnly)
      makeFoldersOrdinary(toParent, madeOrdinary);
    result = catalog_->rename(id, toParent, name);
  } catch (...) {
    if (targetUnlinked) {
      Held held = hold();
      states_.unlinked.erase(target->id);
    }
    for (const ItemRecord& folder : madeOrdinary) {
      try {
        update(folder);  // back to local-only
      } catch (const std::exception&) {
        // An ordinary folder too many is harmless: it only gets published.
      }
    }
    if (keptVersion) {
      try {
        bool free = true;
        try {
          free = !catalog_->lookup(toParent, name);
        } catch (const std::exception&) {
        }
        if (free && keptVersion->trashed) {
          catalog_->rename(keptVersion->trashed->id, toParent, name);
          catalog_->removeTrash(keptVersion->trashed->id);
          Held held = hold();
          health_.quotaGrowth.bytes = 0;
        }
      } catch (const std::exception&) {
        // The earlier version then stays in the trash, where the user still finds it.
      }
      reclaim(keptVersion->removed.id);
    }
    throw;
  }

  ItemRecord moved = result.moved;
  std::optional<ItemRecord> replaced = keptVersion ? keptVersion->removed : result.replaced;
  {
    Held held = hold();
    health_.quotaGrowth.bytes = 0;
    if (!keeping_.pins.empty()) keeping_.scanNeeded = true;
    if (target && target->id != id && (!replaced || replaced->id != target->id)) {
      states_.unlinked.erase(target->id);
    }
  }
  if (replaced && replaced->type == ItemType::file && !keepReplacedUntilReclaim) {
    reclaim(replaced->id);
  }

  // A move within one folder cannot enter or leave the trash.
  if (trashRoot && source && source->parent != toParent) {
    const bool wasInTrash = isInsideTrash(source->parent, *trashRoot);
    const bool isInTrash = isInsideTrash(toParent, *trashRoot);
    if (isInTrash && !wasInTrash) {
      catalog_->setTrashed(id, clock_->wallNanoseconds());
    } else if (wasInTrash && !isInTrash) {
      catalog_->setTrashed(id, std::nullopt);  // restored
    }
  }

  if (moved.type == ItemType::file && moved.state == ItemState::localOnly) {
    auto folder = catalog_->item(toParent);
    if (folder && folder->state != ItemState::localOnly && !hasLocalOnlyName(name)) {
      moved = makeUploadable(id);
    }
  }
  return {std::move(moved), std::move(replaced)};
}

// Ordinary folders never lie below local-only ones (this is what keeps it so), so the walk
// ends at the first ordinary folder.
void DriveImpl::makeFoldersOrdinary(ItemID folder, std::vector<ItemRecord>& changed) {
  ItemID current = folder;
  for (int step = 0; step < kMaxAncestors; ++step) {
    if (current == Catalog::rootID) return;
    auto row = catalog_->item(current);
    // A missing folder is the catalog's rename to report.
    if (!row || row->state != ItemState::localOnly) return;
    changed.push_back(*row);
    ItemRecord ordinary = *row;
    ordinary.state = ItemState::clean;
    update(ordinary);
    current = row->parent;
  }
  throw DriveError(EIO, "folder chain too deep");
}

ItemRecord DriveImpl::makeUploadable(ItemID id) {
  auto state = fileState(id);
  auto guard = state->hold();
  ItemRecord record = this->record(id);
  record.state = ItemState::dirty;
  update(record);
  state->generation += 1;
  state->lastWrite = clock_->now();
  Held held = hold();
  markDirty(held, id);
  return record;
}

bool DriveImpl::shouldKeepReplacedVersion(const ItemRecord& replaced, ItemID toParent,
                                          std::string_view name) {
  if (options_.versionInterval < 0 || options_.trashRetention <= 0) return false;
  if (replaced.state == ItemState::localOnly || !replaced.contentID || replaced.contentSize == 0) {
    return false;
  }
  try {
    auto folder = catalog_->item(toParent);
    if (!folder || folder->state == ItemState::localOnly) return false;
  } catch (const std::exception&) {
    return false;
  }
  if (hasLocalOnlyName(name)) return false;
  try {
    std::optional<ItemID> trashRoot;
    {
      std::unique_lock<std::mutex> trashHeld(trashSetup_);
      trashRoot = setUpTrash(trashHeld, false);
    }
    if (trashRoot && isInsideTrash(toParent, *trashRoot)) return false;
  } catch (const std::exception&) {
    // Unknown whether it lies in the trash: the remaining tests decide.
  }
  if (options_.enforceQuota &&
      totals().bytes + replaced.contentSize > options_.quotaBytes / 10 * 9) {
    return false;
  }
  const std::string key = std::to_string(toParent) + "/" + nameKey(name);
  Held held = hold();
  return mayKeepVersion(held, key, clock_->now());
}

bool DriveImpl::mayKeepVersion(const Held&, const std::string& pathKey, TimePoint now) {
  auto found = versionKept_.find(pathKey);
  if (found != versionKept_.end() &&
      now - found->second < std::chrono::duration_cast<Clock::Duration>(
                                std::chrono::duration<double>(options_.versionInterval))) {
    return false;
  }
  if (versionKept_.size() > kMaxVersionKeys) versionKept_.clear();
  versionKept_[pathKey] = now;
  return true;
}

}  // namespace drive
