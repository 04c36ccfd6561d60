// The end of an upload: the finishes of small files handed to one finisher, which syncs
// their pieces, commits them together and lets their working copies go; and the marks a
// committed upload clears.
#include <cstddef>
#include <exception>
#include <iterator>
#include <limits>
#include <mutex>
#include <string>
#include <vector>

#include "DriveCore/engine/DriveImpl.h"
#include "DriveCore/engine/FileState.h"
#include "DriveCore/stores/BlobStore.h"

namespace drive {

using detail::DriveImpl;

namespace {

// A batched finish holds the lock of every file in it at once. ThreadSanitizer follows at
// most 64 locks held by one thread and stops the program past them: under it, batches stay
// below that. Elsewhere a batch takes every finish handed over.
#if defined(__SANITIZE_THREAD__)
constexpr std::size_t kFinishBatchMost = 48;
#else
constexpr std::size_t kFinishBatchMost = std::numeric_limits<std::size_t>::max();
#endif

}  // namespace

std::optional<Catalog::FinishedUpload> DriveImpl::prepareFinish(FileState& state,
                                                                const FileState::Guard& guard,
                                                                ItemID id,
                                                                const UploadStart& start) {
  state.checkHeld(guard);
  state.uploading = false;
  {
    Held held = hold();
    if (isUnlinked(held, id)) return std::nullopt;
  }
  ItemRecord record;
  try {
    record = this->record(id);
  } catch (const std::exception&) {
    return std::nullopt;
  }
  if (record.state != ItemState::dirty) return std::nullopt;
  if (state.generation != start.generation || record.size != start.size) return std::nullopt;
  ItemRecord next = record;
  next.contentID = start.session ? std::optional<Bytes>(start.session->contentID) : std::nullopt;
  next.wrappedKey = start.session ? std::optional<Bytes>(start.session->wrappedKey) : std::nullopt;
  next.contentSize = record.size;
  next.state = ItemState::clean;
  std::optional<Catalog::ReplacedContent> replaced;
  if (record.contentID) replaced = Catalog::ReplacedContent{*record.contentID, record.contentSize};
  return Catalog::FinishedUpload{std::move(next), std::move(replaced)};
}

bool DriveImpl::finishUpload(FileState& state, const FileState::Guard& guard, ItemID id,
                             const UploadStart& start) {
  std::optional<Catalog::FinishedUpload> finish = prepareFinish(state, guard, id, start);
  if (!finish) return false;
  catalog_->finishUploads({*finish});
  {
    Held held = hold();
    uploading_.sessions.erase(id);
  }
  retireWorkingCopy(state, guard);
  return true;
}

void DriveImpl::handFinish(ItemID id, const std::shared_ptr<FileState>& state,
                           const UploadStart& start) {
  {
    std::lock_guard<std::mutex> finishes(finishes_.lock);
    finishes_.handed.push_back({id, state, start});
    {
      Held held = hold();
      ++uploading_.finishesHanded;
      // Its bytes are stored; what is left is the commit. A burst of small files hands over
      // thousands of finishes, which are not uploads under way.
      uploading_.progress.erase(id);
    }
    if (finishes_.finishing) return;  // the running finisher takes it
    finishes_.finishing = true;
  }
  for (;;) {
    std::vector<HandedFinish> batch;
    {
      std::lock_guard<std::mutex> finishes(finishes_.lock);
      if (finishes_.handed.empty()) {
        finishes_.finishing = false;
        return;
      }
      if (finishes_.handed.size() <= kFinishBatchMost) {
        batch.swap(finishes_.handed);
      } else {
        const auto from = finishes_.handed.end() - static_cast<std::ptrdiff_t>(kFinishBatchMost);
        batch.assign(std::make_move_iterator(from),
                     std::make_move_iterator(finishes_.handed.end()));
        finishes_.handed.erase(from, finishes_.handed.end());
      }
    }
    finishHanded(batch);
  }
}

void DriveImpl::finishHanded(std::vector<HandedFinish>& batch) noexcept {
  // Per finish: committed, or failed with its error, or neither (the file changed meanwhile).
  std::vector<char> committed(batch.size(), 0);
  std::vector<std::exception_ptr> errors(batch.size());
  std::exception_ptr synced;
  // Every piece of the batch lasts before a finish that names it is written: once committed,
  // the log's pages may reach the disk at any moment.
  try {
    std::vector<std::string> pieces;
    for (const HandedFinish& handed : batch) {
      if (handed.start.session) pieces.push_back(chunkKey(handed.start.session->contentID, 0));
    }
    store_->syncPuts(pieces);
  } catch (...) {
    synced = std::current_exception();
  }
  std::vector<std::size_t> alone;  // in use now: finished on their own after the batch
  {
    // Each file's lock is held from its checks until its working copy is gone, so that no
    // change comes between; one that is busy is not waited for while others are held.
    std::vector<FileState::Guard> guards(batch.size());
    std::vector<Catalog::FinishedUpload> finishes;
    std::vector<std::size_t> finishing;  // where in the batch each of `finishes` is
    for (std::size_t i = 0; i < batch.size(); ++i) {
      guards[i] = batch[i].state->tryHold();
      if (!guards[i].owns_lock()) {
        alone.push_back(i);
        continue;
      }
      if (synced) {
        batch[i].state->uploading = false;
        errors[i] = synced;
        continue;
      }
      try {
        auto finish = prepareFinish(*batch[i].state, guards[i], batch[i].id, batch[i].start);
        if (!finish) continue;
        finishes.push_back(std::move(*finish));
        finishing.push_back(i);
      } catch (...) {
        errors[i] = std::current_exception();
      }
    }
    try {
      catalog_->finishUploads(finishes);
      for (std::size_t i : finishing) committed[i] = 1;
    } catch (...) {
      for (std::size_t i : finishing) errors[i] = std::current_exception();
    }
    for (std::size_t i : finishing) {
      if (!committed[i]) continue;
      {
        Held held = hold();
        uploading_.sessions.erase(batch[i].id);
      }
      retireWorkingCopy(*batch[i].state, guards[i]);
    }
  }
  for (std::size_t i : alone) {
    try {
      auto guard = batch[i].state->hold();
      if (synced) {
        batch[i].state->uploading = false;
        errors[i] = synced;
      } else {
        committed[i] = finishUpload(*batch[i].state, guard, batch[i].id, batch[i].start);
      }
    } catch (...) {
      errors[i] = std::current_exception();
    }
  }
  for (std::size_t i = 0; i < batch.size(); ++i) {
    const ItemID id = batch[i].id;
    try {
      if (committed[i]) {
        failpoint("upload.committed");
        Held held = hold();
        noteUploaded(held, batch[i].start, id);
      } else if (errors[i]) {
        uploadFailed(id, errors[i]);
      } else {
        Held held = hold();
        uploading_.progress.erase(id);
      }
    } catch (...) {
      // Noted or not, the upload ends: its file is clean or waits for another.
    }
    batch[i].state.reset();  // so that the upload's end can let the state go
    try {
      endUpload(id, &Uploading::finishesHanded);
    } catch (...) {
      // endUpload takes only locks and erases: nothing it does is expected to fail.
    }
  }
}

void DriveImpl::noteUploaded(const Held& held, const UploadStart& start, ItemID id) {
  if (start.session && start.key) {
    // The same bound as the reads keep: a mount that uploads a million files would otherwise
    // hold a key for each of them.
    if (reads_.refCache.size() > kUploadedRefsKept) reads_.refCache.clear();
    reads_.refCache.insert_or_assign(start.session->contentID, CachedRef{*start.key, std::nullopt});
  }
  noteCommitted(held, id);
}

void DriveImpl::noteCommitted(const Held& held, ItemID id) {
  keeping_.scanNeeded = true;
  unmarkDirty(held, id);
  uploading_.progress.erase(id);
  uploading_.retryAfter.erase(id);
  uploading_.failures.erase(id);
  uploading_.stoppedUnchanged.erase(id);
  health_.lastError.reset();
  health_.storageFullAt.reset();
  health_.signedOutAt.reset();
  health_.quotaGrowth.bytes = 0;
}

}  // namespace drive
