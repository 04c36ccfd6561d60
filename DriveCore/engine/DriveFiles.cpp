// Per-item file states and their working copies in "staging".
#include <fcntl.h>

#include "DriveCore/common/Errors.h"
#include "DriveCore/engine/Drive.h"
#include "DriveCore/engine/FileState.h"

namespace drive {

std::shared_ptr<FileState> Drive::fileState(ItemID id) {
  Held held = hold();
  auto& state = files_[id];
  if (!state) state = std::make_shared<FileState>(id);
  return state;
}

std::string Drive::workingCopyPath(ItemID id) const {
  return stagingDir_ + "/" + std::to_string(id);
}

int Drive::openWorkingCopy(FileState& state, const std::unique_lock<std::mutex>& held) {
  state.checkHeld(held);
  if (state.fd >= 0) return state.fd;
  int fd = ::open(workingCopyPath(state.id).c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
  if (fd < 0) {
    int err = errno;
    throw DriveError(err > 0 ? err : EIO, "cannot open working copy");
  }
  state.fd = fd;
  return fd;
}

}  // namespace drive
