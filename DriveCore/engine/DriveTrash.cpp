// "Recently Deleted": the trash folder, its batch folders, the purge after the retention,
// and the steps that hand content and unfinished uploads to garbage.
#include <charconv>
#include <ctime>

#include "DriveCore/common/Errors.h"
#include "DriveCore/engine/DriveImpl.h"
#include "DriveCore/platform/Clock.h"

namespace drive {

using detail::DriveImpl;

namespace {

// Keeps removed items in a trash folder under dated batch folders and later purges them, and hands
// unused content to garbage. A removal passes from setUpTrash, which finds or makes the root, to
// trashBatchFolder, which picks the folder to move into; both need trashSetup_ held. purgeTrash
// looks the root up without creating it and works through the catalog's due entries. The trash_
// state is guarded by hold(), taken after trashSetup_ and released around catalog calls.
constexpr std::int64_t kSecond = 1000000000;
constexpr auto kBatchLifetime = std::chrono::seconds(300);
constexpr int kBatchNameTries = 120;

// The whole text must be one number that fits an ItemID: "42" gives 42, while "42x", an empty
// value or an overflow gives nullopt.
std::optional<ItemID> decimalID(const Bytes& text) {
  ItemID value = 0;
  auto begin = reinterpret_cast<const char*>(text.data());
  auto [end, error] = std::from_chars(begin, begin + text.size(), value);
  if (text.empty() || error != std::errc() || end != begin + text.size()) return std::nullopt;
  return value;
}

}  // namespace

std::string DriveImpl::batchName(std::int64_t wallNanoseconds) const {
  std::time_t seconds = static_cast<std::time_t>(wallNanoseconds / kSecond);
  std::tm parts{};
  localtime_r(&seconds, &parts);
  char name[32];
  std::strftime(name, sizeof name, "%Y-%m-%d %H.%M.%S", &parts);
  return name;
}

std::optional<ItemID> DriveImpl::setUpTrash(const std::unique_lock<std::mutex>& trashHeld,
                                            bool create) {
  if (trashHeld.mutex() != &trashSetup_ || !trashHeld.owns_lock()) std::abort();
  std::optional<ItemID> known;
  {
    Held held = hold();
    known = trash_.rootID;
  }
  // The id in memory goes first, then the saved one. Either is trusted only once the catalog still
  // shows a directory under it.
  if (!known) {
    if (auto value = catalog_->meta("trash_root")) known = decimalID(*value);
  }
  if (known) {
    auto row = catalog_->item(*known);
    if (row && row->isDirectory()) {
      Held held = hold();
      trash_.rootID = *known;
      return known;
    }
  }
  {
    Held held = hold();
    trash_.rootID.reset();
  }
  if (!create) return std::nullopt;

  std::optional<ItemID> chosen;
  // Tries the plain name, then " 2" up to " 50". A directory that is not localOnly is adopted as
  // the root; a file or a localOnly directory makes the search go on to the next number.
  for (int number = 1; number <= 50 && !chosen; ++number) {
    std::string name = trashFolderName;
    if (number > 1) name += " " + std::to_string(number);
    auto existing = catalog_->lookup(Catalog::rootID, name);
    if (!existing) {
      chosen = catalog_
                   ->insert(Catalog::rootID, name, ItemType::directory, 0755, std::nullopt,
                            ItemState::clean)
                   .id;
    } else if (existing->isDirectory() && existing->state != ItemState::localOnly) {
      chosen = existing->id;
    }
  }
  if (!chosen) return std::nullopt;  // every name taken: removals delete at once
  catalog_->setMeta("trash_root", bytesOf(std::to_string(*chosen)));
  Held held = hold();
  trash_.rootID = *chosen;
  health_.quotaGrowth.bytes = 0;
  return chosen;
}

ItemID DriveImpl::trashBatchFolder(const std::unique_lock<std::mutex>& trashHeld,
                                   ItemID trashRoot) {
  if (trashHeld.mutex() != &trashSetup_ || !trashHeld.owns_lock()) std::abort();
  auto now = clock_->now();
  std::optional<Batch> open;
  std::int64_t last;
  {
    Held held = hold();
    open = trash_.openBatch;
    last = trash_.lastBatchTime;
  }
  // The age counts from the batch's start and later removals don't extend it: a batch opened at 0
  // s takes removals at 299 s, but not at 300 s.
  if (open && now - open->started < kBatchLifetime) {
    // Found by its place, not only by its id: a batch folder the person moved away (out of
    // the trash or into one of its folders) is theirs now and takes no more removals.
    auto folder = catalog_->item(open->id);
    if (folder && folder->isDirectory() && folder->parent == trashRoot) return open->id;
  }

  std::int64_t nameTime = clock_->wallNanoseconds();
  // Names have whole seconds, so each batch is put at least one second after the last: with the
  // last at 10.4 s and now 10.9 s, the name uses 11.4 s. This also keeps names rising when the
  // wall clock is set back. INT64_MIN means no batch yet and must not reach the subtraction.
  if (last != INT64_MIN && nameTime - last < kSecond) nameTime = last + kSecond;
  for (int tries = 0; tries < kBatchNameTries; ++tries, nameTime += kSecond) {
    try {
      auto folder = catalog_->insert(trashRoot, batchName(nameTime), ItemType::directory, 0755,
                                     std::nullopt, ItemState::clean);
      Held held = hold();
      trash_.openBatch = Batch{folder.id, now};
      trash_.batchFolders = {folder.id};
      trash_.lastBatchTime = nameTime;
      return folder.id;
    } catch (const DriveError& error) {
      // Only a taken name moves on to the next second; any other error goes to the caller at once.
      if (!(error == DriveError::exists())) throw;
    }
  }
  throw DriveError::ioError();
}

void DriveImpl::closeOpenBatch(ItemID lookingInto) {
  {
    Held held = hold();
    // Checked before taking trashSetup_, so that looking into any other folder never waits for
    // trash work in progress.
    if (!trash_.batchFolders.count(lookingInto)) return;
  }
  std::lock_guard<std::mutex> trashHeld(trashSetup_);
  Held held = hold();
  trash_.openBatch.reset();
  trash_.batchFolders.clear();
}

void DriveImpl::purgeTrash() noexcept {
  try {
    if (options_.trashRetention <= 0) return;
    // A quarter of the retention, within limits: 40 s of retention gives 10 s between purges, a
    // day gives 60 s.
    double interval = std::clamp(options_.trashRetention / 4, 0.05, 60.0);
    auto now = clock_->now();
    {
      Held held = hold();
      if (trash_.lastPurge && now - *trash_.lastPurge < std::chrono::duration<double>(interval)) {
        return;
      }
      // Set before the work starts, so a purge that fails also waits out the interval.
      trash_.lastPurge = now;
    }
    std::optional<ItemID> trashRoot;
    {
      std::unique_lock<std::mutex> trashHeld(trashSetup_);
      trashRoot = setUpTrash(trashHeld, false);
    }
    if (!trashRoot) return;
    std::int64_t cutoff =
        clock_->wallNanoseconds() - static_cast<std::int64_t>(options_.trashRetention * 1e9);
    bool removedAny = false;
    for (;;) {
      std::vector<TrashEntry> entries;
      try {
        // Every pass asks for the first 64 due entries again. The loop moves forward only because
        // each entry handled has its row removed below.
        entries = catalog_->trashEntries(cutoff, 64);
      } catch (const std::exception&) {
        break;
      }
      if (entries.empty()) break;
      for (const auto& entry : entries) {
        std::optional<ItemRecord> row;
        try {
          row = catalog_->item(entry.item);
        } catch (const std::exception&) {
        }
        if (row && !row->isDirectory()) {
          try {
            // A file moved out of the trash is kept and loses only its trash row.
            if (isInsideTrash(row->parent, *trashRoot)) {
              removeItem(entry.item, false);
              removedAny = true;
            }
          } catch (const std::exception&) {
            // The row goes below all the same; the file stays where it is.
          }
        }
        catalog_->removeTrash(entry.item);  // a failure ends the purge (caught below)
      }
    }
    if (removedAny) {
      try {
        catalog_->pruneEmptyFolders(*trashRoot);
      } catch (const std::exception&) {
      }
      Held held = hold();
      health_.quotaGrowth.bytes = 0;
    }
  } catch (...) {
    // The purge runs again after its interval.
  }
}

void DriveImpl::dropContentIfUnreferenced(const Bytes& contentID, std::uint64_t size) noexcept {
  try {
    // Content that something still refers to must stay, so it becomes garbage only after this
    // check.
    if (!catalog_->contentIsReferenced(contentID)) catalog_->addGarbage(contentID, size);
  } catch (...) {
    // Unreferenced content left behind is found by the listing of unreferenced contents.
  }
}

void DriveImpl::discardUploadSession(ItemID id) {
  {
    Held held = hold();
    // The sessions in memory decide: with none there for the item, the catalog isn't touched.
    if (!uploading_.sessions.count(id)) return;
  }
  // The catalog goes first: if it throws, the session stays in memory and a later call tries
  // again.
  catalog_->discardUploadSession(id);
  Held held = hold();
  uploading_.sessions.erase(id);
}

}  // namespace drive
