// Per-item file states and their working copies in "staging".
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <charconv>
#include <system_error>

#include "DriveCore/common/Errors.h"
#include "DriveCore/engine/DriveImpl.h"
#include "DriveCore/engine/FileState.h"
#include "DriveCore/platform/FileSystem.h"
#include "DriveCore/platform/StopSignal.h"
#include "DriveCore/platform/ThreadTracker.h"

namespace drive {

using detail::DriveImpl;

std::shared_ptr<FileState> DriveImpl::fileState(ItemID id) {
  Held held = hold();
  auto& state = states_.byItem[id];
  if (!state) state = std::make_shared<FileState>(id);
  return state;
}

std::string DriveImpl::workingCopyPath(ItemID id) const {
  return stagingDir_ + "/" + std::to_string(id);
}

DriveImpl::StagingName DriveImpl::stagingName(ItemID id) const {
  if (stagingFd_ >= 0) return {stagingFd_, std::to_string(id)};
  return {AT_FDCWD, workingCopyPath(id)};
}

DriveImpl::StagingName DriveImpl::spareName(std::uint64_t name) const {
  if (sparesFd_ >= 0) return {sparesFd_, std::to_string(name)};
  return {AT_FDCWD, stagingDir_ + "/" + kSpareFolder + "/" + std::to_string(name)};
}

void DriveImpl::removeStagingFile(const std::string& path) noexcept {
  try {
    fs_.remove(AT_FDCWD, path);
  } catch (const DriveError&) {
    // Missing is normal; one that cannot go now stays until the sweep when the drive opens.
  }
}

void DriveImpl::retireWorkingCopy(FileState& state,
                                  const std::unique_lock<std::mutex>& held) noexcept {
  state.checkHeld(held);
  try {
    // Emptied before it is renamed: a crash never leaves a spare with some file's bytes, nor
    // a working copy made from one with bytes that no write put there.
    if (state.fd >= 0) {
      fs_.truncate(state.fd, 0);
    } else {
      fs_.truncate(fs_.open(AT_FDCWD, workingCopyPath(state.id), O_WRONLY | O_NOFOLLOW).get(),
                   0);
    }
    failpoint("upload.emptied");
  } catch (const DriveError&) {
    closeWorkingCopy(state, held);
    removeStagingFile(workingCopyPath(state.id));
    return;
  }
  spareWorkingCopy(state, held);
}

void DriveImpl::spareWorkingCopy(FileState& state,
                                 const std::unique_lock<std::mutex>& held) noexcept {
  state.checkHeld(held);
  std::uint64_t name = 0;
  bool kept = false;
  {
    std::lock_guard<std::mutex> guard(spares_.lock);
    if (spares_.names.size() < kSpareCopies) {
      name = spares_.next++;
      kept = true;
    }
  }
  closeWorkingCopy(state, held);
  if (kept) {
    try {
      const StagingName from = stagingName(state.id);
      const StagingName to = spareName(name);
      fs_.rename(from.dir, from.path, to.dir, to.path, FileSystem::Replace::no);
      std::lock_guard<std::mutex> guard(spares_.lock);
      spares_.names.push_back(name);
      return;
    } catch (const DriveError&) {
      // Not to be had as a spare: removed.
    }
  }
  removeStagingFile(workingCopyPath(state.id));
}

bool DriveImpl::takeSpareCopy(ItemID id) noexcept {
  for (;;) {
    std::uint64_t name = 0;
    bool have = false;
    bool fill = false;
    {
      std::lock_guard<std::mutex> guard(spares_.lock);
      if (!spares_.names.empty()) {
        name = spares_.names.back();
        spares_.names.pop_back();
        have = true;
      }
      if (runsWorker_ && !spares_.filling && spares_.names.size() < kSpareLow) {
        spares_.filling = fill = true;
      }
    }
    if (fill) {
      bool started = false;
      try {
        std::weak_ptr<DriveImpl> weak = weakSelf();
        started = threads_->start("drive.spares", [weak] {
          if (auto drive = weak.lock()) drive->fillSpareCopies();
        });
      } catch (const std::system_error&) {
        // No thread to be had: creates make their copies themselves.
      }
      if (!started) {
        std::lock_guard<std::mutex> guard(spares_.lock);
        spares_.filling = false;
      }
    }
    if (!have) return false;
    try {
      const StagingName from = spareName(name);
      const StagingName to = stagingName(id);
      fs_.rename(from.dir, from.path, to.dir, to.path, FileSystem::Replace::no);
      return true;
    } catch (const DriveError& error) {
      if (error.code() != EEXIST) continue;  // that spare is gone: the next one
      // The item has its working copy: the spare stays for the next.
      std::lock_guard<std::mutex> guard(spares_.lock);
      spares_.names.push_back(name);
      return false;
    }
  }
}

void DriveImpl::fillSpareCopies() {
  for (;;) {
    std::uint64_t name;
    {
      std::lock_guard<std::mutex> guard(spares_.lock);
      if (spares_.names.size() >= kSpareReady || stop_->stopped()) {
        spares_.filling = false;
        return;
      }
      name = spares_.next++;
    }
    try {
      const StagingName spare = spareName(name);
      fs_.open(spare.dir, spare.path, O_WRONLY | O_CREAT | O_EXCL, 0600);
    } catch (const DriveError&) {
      std::lock_guard<std::mutex> guard(spares_.lock);
      spares_.filling = false;  // a full disk, a folder gone: tried again at a later create
      return;
    }
    std::lock_guard<std::mutex> guard(spares_.lock);
    spares_.names.push_back(name);
  }
}

void DriveImpl::loadSpareCopies() {
  try {
    UniqueFd folder = fs_.makePrivateDirectories(
        stateDirFd_, std::string("staging/") + kSpareFolder, FileSystem::Resolve::plain);
    std::vector<std::uint64_t> found;
    for (const std::string& name : fs_.list(folder.get())) {
      std::uint64_t number = 0;
      auto [end, error] = std::from_chars(name.data(), name.data() + name.size(), number);
      if (error == std::errc() && end == name.data() + name.size() && found.size() < kSpareCopies) {
        found.push_back(number);
        continue;
      }
      try {
        fs_.remove(folder.get(), name);
      } catch (const DriveError&) {
        // Not ours: it stays, and is never taken.
      }
    }
    std::lock_guard<std::mutex> guard(spares_.lock);
    for (std::uint64_t number : found) spares_.next = std::max(spares_.next, number + 1);
    spares_.names = std::move(found);
    if (sparesFd_ < 0) sparesFd_ = folder.release();
  } catch (const DriveError&) {
    // No spares this time: working copies are made new.
  }
}

int DriveImpl::openWorkingCopy(FileState& state, const std::unique_lock<std::mutex>& held) {
  state.checkHeld(held);
  state.readied = false;  // the caller may write it: it is no longer a spare to give back
  if (state.fd >= 0) {
    std::lock_guard<std::mutex> copies(copies_.lock);
    if (state.listedOpen) copies_.open.splice(copies_.open.end(), copies_.open, state.openEntry);
    return state.fd;
  }
  takeSpareCopy(state.id);
  const StagingName copy = stagingName(state.id);
  const int fd = failingAs("cannot open working copy", [&] {
                   return fs_.open(copy.dir, copy.path, O_RDWR | O_CREAT, 0600);
                 }).release();
  state.fd = fd;
  std::lock_guard<std::mutex> copies(copies_.lock);
  state.openEntry = copies_.open.insert(copies_.open.end(), state.weak_from_this());
  state.listedOpen = true;
  // Closes the least recently used copies beyond the bound. A state whose lock is busy is in
  // use and passed over (its turn comes at a later open); waiting for it here could deadlock.
  auto entry = copies_.open.begin();
  while (copies_.open.size() > kOpenCopies && entry != copies_.open.end()) {
    std::shared_ptr<FileState> other = entry->lock();
    if (!other) {
      entry = copies_.open.erase(entry);  // gone: its destructor closed the copy
      continue;
    }
    if (other.get() == &state) {
      ++entry;
      continue;
    }
    FileState::Guard otherHeld = other->tryHold();
    if (!otherHeld.owns_lock()) {
      ++entry;
      continue;
    }
    if (other->fd >= 0) ::close(other->fd);
    other->fd = -1;
    other->readied = false;
    other->listedOpen = false;
    entry = copies_.open.erase(entry);
  }
  return fd;
}

void DriveImpl::readyWorkingCopy(ItemID id) noexcept {
  try {
    auto state = fileState(id);
    auto guard = state->hold();
    // A write or a fill that came first has its copy already; so does a stream. A clean file
    // without content has no bytes anywhere, so the copy readied here is no file's. Once the
    // last writer closed, nothing would give the copy back.
    if (state->writers == 0 || state->fd >= 0 || state->stream || state->materialize) return;
    const ItemRecord rec = record(id);
    if (rec.type != ItemType::file || rec.state != ItemState::clean || rec.contentID) return;
    const int fd = openWorkingCopy(*state, guard);
    // A copy found there with bytes (an id used before) is left to the writes as it is.
    state->readied = fs_.status(fd, "").size == 0;
  } catch (...) {
    // The first write opens the copy itself, and meets the same failure there.
  }
}

void DriveImpl::closeWorkingCopy(FileState& state, const std::unique_lock<std::mutex>& held) {
  state.checkHeld(held);
  state.readied = false;
  if (state.fd < 0) return;
  ::close(state.fd);
  state.fd = -1;
  std::lock_guard<std::mutex> copies(copies_.lock);
  if (state.listedOpen) copies_.open.erase(state.openEntry);
  state.listedOpen = false;
}

}  // namespace drive
