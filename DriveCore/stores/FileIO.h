// Small POSIX file helpers shared by the local folder store and the chunk cache: owned
// descriptors, whole-file reads, atomic whole-file writes and folder creation. Failures are
// DriveError with the system's error number. Stateless; any thread.
#pragma once

#include <sys/types.h>

#include <optional>
#include <string>

#include "DriveCore/common/Bytes.h"

namespace drive::fileio {

// Owns one file descriptor and closes it when it goes.
class UniqueFd {
 public:
  UniqueFd() = default;
  explicit UniqueFd(int fd) : fd_(fd) {}
  UniqueFd(UniqueFd&& other) noexcept : fd_(other.release()) {}
  UniqueFd& operator=(UniqueFd&& other) noexcept;
  UniqueFd(const UniqueFd&) = delete;
  UniqueFd& operator=(const UniqueFd&) = delete;
  ~UniqueFd();

  int get() const { return fd_; }
  explicit operator bool() const { return fd_ >= 0; }
  int release() {
    int fd = fd_;
    fd_ = -1;
    return fd;
  }

 private:
  int fd_ = -1;
};

// DriveError(err, the system's text for err); err 0 becomes EIO.
[[noreturn]] void throwSystemError(int err);

// The whole file, or none when it does not exist (ENOENT). Any other failure, including a
// folder at the path, throws.
std::optional<Bytes> readFile(const std::string& path);

// Writes `data` to a new file with a random name in `tempFolder`, syncs it and renames it to
// `target`, so a reader sees the old file or the new one, never a mix. Missing folders (the
// temporary folder, the target's parents) are created with `folderMode`; `fileMode` goes
// through the process's umask. The temporary file is removed on failure. `tempFolder` must
// be on the target's file system.
void writeAtomically(const std::string& tempFolder, const std::string& target, const Bytes& data,
                     mode_t fileMode, mode_t folderMode);

// mkdir -p: creates the folder and its missing parents with `mode`; a folder that exists
// (or appears meanwhile) is fine.
void makeDirectories(const std::string& path, mode_t mode);

}  // namespace drive::fileio
