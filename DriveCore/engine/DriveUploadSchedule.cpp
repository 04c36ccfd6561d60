// Which dirty items upload now: quiet time, at most a few files at once, lowest ids first;
// the slot an ending upload hands to the next file, and the states let go once idle.
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <optional>
#include <system_error>
#include <utility>
#include <vector>

#include "DriveCore/engine/DriveImpl.h"
#include "DriveCore/engine/FileState.h"
#include "DriveCore/platform/Clock.h"
#include "DriveCore/platform/StopSignal.h"
#include "DriveCore/platform/WorkQueue.h"

namespace drive {

using detail::DriveImpl;

namespace {

// Uploads run at a low priority, below the writers whose bytes they carry: on a busy machine
// a file being copied in must not slow down because its own pieces are sealed beside it.
// Threads started from an upload (its pieces) inherit it.
constexpr int kUploadNice = 10;

void lowerUploadThreadPriority() {
  const pid_t thread = ::gettid();
  errno = 0;
  const int current = ::getpriority(PRIO_PROCESS, static_cast<id_t>(thread));
  if (errno != 0 || current >= kUploadNice) return;
  // A refusal only costs the writers some speed.
  (void)::setpriority(PRIO_PROCESS, static_cast<id_t>(thread), kUploadNice);
}

}  // namespace

void DriveImpl::markDirty(const Held&, ItemID id) {
  uploading_.dirty.insert(id);
  if (!uploading_.active.count(id)) uploading_.queue.add(id);
}

void DriveImpl::unmarkDirty(const Held&, ItemID id) {
  uploading_.dirty.erase(id);
  uploading_.queue.remove(id);
}

void DriveImpl::clearRetryWaits(const Held&) {
  uploading_.retryAfter.clear();
  uploading_.queue.releaseAll();
}

void DriveImpl::schedule(bool force) {
  std::size_t slots = 0;
  const auto limit = static_cast<std::size_t>(std::max(options_.concurrentFileUploads, 0));
  const TimePoint now = clock_->now();
  {
    Held held = hold();
    if (stopped_) return;
    if (force) {
      uploading_.queue.releaseAll();
    } else {
      uploading_.queue.release(now);
    }
    const std::size_t active =
        uploading_.active.size() -
        std::min(uploading_.handingOver + uploading_.finishesHanded, uploading_.active.size());
    slots = limit > active ? limit - active : 0;
  }
  // (id, ready): ready items upload whole, the others take a round of their stream. Only the
  // waiting items are looked at, lowest ids first and only as far as the free slots reach; one
  // that is not ready is held back until it can be, so a pass costs what it starts, however
  // many files wait, upload or are being finished.
  constexpr std::size_t kWindow = 64;
  // Ending uploads hand their slots over on their own threads, and may take the same first
  // candidates at the same moment: a few more are taken, so that a slot is never left empty
  // for the one that got there first.
  const std::size_t wanted = slots == 0 ? 0 : slots + limit;
  std::vector<std::pair<ItemID, bool>> taken;
  std::optional<ItemID> after;
  std::vector<std::pair<ItemID, TimePoint>> notReady;
  while (taken.size() < wanted) {
    std::vector<ItemID> window;
    {
      Held held = hold();
      if (stopped_) return;
      window = uploading_.queue.waiting(after, kWindow);
    }
    if (window.empty()) break;
    after = window.back();
    notReady.clear();
    for (ItemID id : window) {
      if (taken.size() >= wanted) break;
      const Readiness readiness = uploadReadiness(id, force, now);
      if (readiness.ready) {
        taken.emplace_back(id, true);
      } else if (isStreamRoundDue(id)) {
        taken.emplace_back(id, false);
      } else {
        notReady.emplace_back(id, readiness.recheck);
      }
    }
    Held held = hold();
    // Taken or changed meanwhile by another step: only a file still waiting is held back.
    for (auto [id, until] : notReady) {
      if (uploading_.queue.isWaiting(id)) uploading_.queue.holdUntil(id, until);
    }
  }
  for (auto [id, ready] : taken) {
    if (slots == 0) break;
    {
      Held held = hold();
      // Tested without the lock: an upload of the item that ended since may have failed and
      // set a wait, which a second attempt now would only lengthen.
      auto waiting = uploading_.retryAfter.find(id);
      if (!force && waiting != uploading_.retryAfter.end() && now < waiting->second) {
        if (uploading_.queue.isWaiting(id)) uploading_.queue.holdUntil(id, waiting->second);
        continue;
      }
      if (!uploading_.active.insert(id).second) continue;
      uploading_.queue.remove(id);
    }
    bool started = false;
    try {
      std::weak_ptr<DriveImpl> weak = weakSelf();
      started = uploads_->submit([weak, id = id, ready = ready, force] {
        if (auto drive = weak.lock()) drive->runUploadTask(id, ready, force);
      });
    } catch (const std::system_error&) {
      // No thread to be had: the next pass tries again.
    }
    if (!started) {
      Held held = hold();
      uploading_.active.erase(id);
      if (uploading_.dirty.count(id)) uploading_.queue.add(id);
      continue;
    }
    --slots;
  }
}

DriveImpl::Readiness DriveImpl::uploadReadiness(ItemID id, bool force, TimePoint now) {
  readinessTests_.fetch_add(1, std::memory_order_relaxed);
  // What only the next step can tell (a writer that may cross the stream's threshold, a
  // download or a wait for space that ends) is looked at again by the next step.
  const Readiness nextStep{false, now};
  if (!force) {
    Held held = hold();
    auto found = uploading_.retryAfter.find(id);
    if (found != uploading_.retryAfter.end() && now < found->second) return {false, found->second};
  }
  auto state = fileState(id);
  auto guard = state->hold();
  if (state->uploading) return nextStep;
  if (state->materialize) return nextStep;
  if (force) return {true, now};
  if (state->waitingForSpace > 0) return nextStep;
  // A state made fresh (after a restart) has never been written: quiet at once.
  if (state->lastWrite == std::chrono::steady_clock::time_point::min()) return {true, now};
  const auto quiet = Clock::fromSeconds(options_.quietInterval);
  if (now - state->lastWrite < quiet) {
    return state->writers > 0 ? nextStep : Readiness{false, state->lastWrite + quiet};
  }
  if (state->writers > 0) {
    const auto open = Clock::fromSeconds(std::max(15 * options_.quietInterval, 30.0));
    return now - state->lastWrite >= open ? Readiness{true, now} : nextStep;
  }
  return {true, now};
}

void DriveImpl::yieldToCreates() {
  // A folder copied in creates its files one after the other while the first of them are
  // already quiet: their uploads, each a few syncs and catalog commits, would take the disk
  // and the catalog from every create. The copy goes first; an upload still starts now and
  // then, so that a copy that never ends does not stop them.
  const Clock::TimePoint latest = clock_->now() + kCreateYieldMost;
  for (;;) {
    const Clock::TimePoint last{Clock::Duration(lastCreate_.load(std::memory_order_relaxed))};
    const Clock::TimePoint resume = std::min(last + kCreatePause, latest);
    if (clock_->now() >= resume) return;
    if (!stop_->sleepUntil(resume)) return;  // stopping: the upload ends at its first step
  }
}

void DriveImpl::runUploadTask(ItemID id, bool ready, bool force) {
  lowerUploadThreadPriority();
  bool handed = false;
  try {
    // A stream round is not held back: its file is still being written, and the pieces it
    // stores may be what gives a waiting writer its disk space back.
    if (ready && !force) yieldToCreates();
    handed = uploadItem(id, ready);
  } catch (...) {
    // uploadItem records its own failures; nothing else may end the task early.
  }
  bool others = false;
  {
    Held held = hold();
    if (!handed) ++uploading_.handingOver;  // a handed finish freed the slot already
    if (!stopped_) others = uploading_.queue.hasWork(clock_->now());
  }
  // The slot is handed to the next quiet file at once: waiting for the worker's next tick
  // would cap many small files at a few uploads a second.
  try {
    if (others) schedule(false);
  } catch (...) {
    // The worker's next pass fills the slot instead.
  }
  // A handed finish ends the upload on the finisher's thread, maybe while this one still held
  // the state: whichever of the two comes last lets it go.
  endUpload(id, handed ? nullptr : &Uploading::handingOver);
}

void DriveImpl::endUpload(ItemID id, std::size_t Uploading::*slot) {
  // The item's state goes with the slot once nothing needs it (closed, uploaded, not in use),
  // so that what a mount keeps per file does not grow with the number of files it made.
  std::shared_ptr<FileState> state;
  {
    Held held = hold();
    auto found = states_.byItem.find(id);
    if (found != states_.byItem.end()) state = found->second;
  }
  // Declared after `state`, so the lock is released before the last owner lets go.
  FileState::Guard guard;
  if (state) guard = state->tryHold();  // busy: in use, and its user's end of work comes later
  bool idle = guard.owns_lock() && isIdleState(*state, guard);
  Held held = hold();
  if (slot) {
    --(uploading_.*slot);
    uploading_.active.erase(id);
    if (uploading_.dirty.count(id)) {
      // Still changed: it waits again, after the wait a failure set when there is one.
      auto waiting = uploading_.retryAfter.find(id);
      if (waiting != uploading_.retryAfter.end() && clock_->now() < waiting->second) {
        uploading_.queue.holdUntil(id, waiting->second);
      } else {
        uploading_.queue.add(id);
      }
    }
  } else if (uploading_.active.count(id)) {
    return;  // still to be ended, or uploading again
  }
  if (!idle || uploading_.dirty.count(id)) return;
  forgetUnusedState(held, state);
}

void DriveImpl::forgetUnusedState(const Held& held, const std::shared_ptr<FileState>& state) {
  if (isUnlinked(held, state->id)) return;
  auto found = states_.byItem.find(state->id);
  // Every other owner takes its share from the table under this lock, so with none left but
  // the caller's nobody is about to use the state; a later use makes a fresh one.
  if (found != states_.byItem.end() && found->second == state && state.use_count() == 2) {
    states_.byItem.erase(found);
  }
}

void DriveImpl::releaseSettledStates() {
  const TimePoint now = clock_->now();
  const auto quiet = Clock::fromSeconds(options_.quietInterval);
  for (;;) {
    std::shared_ptr<FileState> state;
    {
      Held held = hold();
      if (states_.settling.empty() || now - states_.settling.front().second < quiet) return;
      auto found = states_.byItem.find(states_.settling.front().first);
      states_.settling.pop_front();
      if (found == states_.byItem.end()) continue;
      state = found->second;
    }
    // Declared after `state`, so the lock is released before the last owner lets go.
    FileState::Guard guard = state->tryHold();
    if (!guard.owns_lock()) continue;  // in use: its user's end of work comes later
    // Written again since: a later close is queued.
    if (state->lastWrite != TimePoint::min() && now - state->lastWrite < quiet) continue;
    if (isBusyState(*state, guard)) continue;
    closeWorkingCopy(*state, guard);
    Held held = hold();
    forgetUnusedState(held, state);
  }
}

bool DriveImpl::isBusyState(const FileState& state, const FileState::Guard& guard) const {
  state.checkHeld(guard);
  return state.uploading || state.writers > 0 || state.stream || state.materialize ||
         state.waitingForSpace > 0;
}

bool DriveImpl::isIdleState(FileState& state, const FileState::Guard& guard) {
  if (state.fd >= 0 || isBusyState(state, guard)) return false;
  std::lock_guard<std::mutex> copies(copies_.lock);
  return !state.listedOpen;
}

}  // namespace drive
