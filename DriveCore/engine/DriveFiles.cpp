// Per-item file states and their working copies in "staging".
#include <fcntl.h>
#include <unistd.h>

#include "DriveCore/common/Errors.h"
#include "DriveCore/engine/DriveImpl.h"
#include "DriveCore/engine/FileState.h"
#include "DriveCore/platform/FileSystem.h"

namespace drive {

using detail::DriveImpl;

std::shared_ptr<FileState> DriveImpl::fileState(ItemID id) {
  Held held = hold();
  auto& state = files_[id];
  if (!state) state = std::make_shared<FileState>(id);
  return state;
}

std::string DriveImpl::workingCopyPath(ItemID id) const {
  return stagingDir_ + "/" + std::to_string(id);
}

void DriveImpl::removeStagingFile(const std::string& path) noexcept {
  try {
    fs_.remove(AT_FDCWD, path);
  } catch (const DriveError&) {
    // Missing is normal; one that cannot go now stays until the sweep when the drive opens.
  }
}

int DriveImpl::openWorkingCopy(FileState& state, const std::unique_lock<std::mutex>& held) {
  state.checkHeld(held);
  if (state.fd >= 0) {
    std::lock_guard<std::mutex> copies(copiesLock_);
    if (state.listedOpen) openCopies_.splice(openCopies_.end(), openCopies_, state.openEntry);
    return state.fd;
  }
  const int fd = failingAs("cannot open working copy", [&] {
                   return fs_.open(AT_FDCWD, workingCopyPath(state.id), O_RDWR | O_CREAT, 0600);
                 }).release();
  state.fd = fd;
  std::lock_guard<std::mutex> copies(copiesLock_);
  state.openEntry = openCopies_.insert(openCopies_.end(), state.weak_from_this());
  state.listedOpen = true;
  // Closes the least recently used copies beyond the bound. A state whose lock is busy is in
  // use and passed over (its turn comes at a later open); waiting for it here could deadlock.
  auto entry = openCopies_.begin();
  while (openCopies_.size() > kOpenCopies && entry != openCopies_.end()) {
    std::shared_ptr<FileState> other = entry->lock();
    if (!other) {
      entry = openCopies_.erase(entry);  // gone: its destructor closed the copy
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
    other->listedOpen = false;
    entry = openCopies_.erase(entry);
  }
  return fd;
}

void DriveImpl::closeWorkingCopy(FileState& state, const std::unique_lock<std::mutex>& held) {
  state.checkHeld(held);
  if (state.fd < 0) return;
  ::close(state.fd);
  state.fd = -1;
  std::lock_guard<std::mutex> copies(copiesLock_);
  if (state.listedOpen) openCopies_.erase(state.openEntry);
  state.listedOpen = false;
}

}  // namespace drive
