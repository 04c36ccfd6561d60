/*
 * Builds whole-file operations from raw POSIX calls, turning failures into DriveError. A write
 * fills a randomly named temporary file, syncs and closes it, then renames it over the target.
 * Missing folders are created only after an open or rename has failed with ENOENT, so the usual
 * write pays for no folder checks. Transfers loop until complete, because the kernel may move
 * fewer bytes than asked or stop for a signal.
 */
#include "DriveCore/stores/FileIO.h"

#include <fcntl.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <system_error>

#include "DriveCore/common/Errors.h"
#include "DriveCore/common/Hex.h"

namespace drive::fileio {
namespace {

std::string randomName() {
  std::uint8_t bytes[12];
  std::size_t filled = 0;
  while (filled < sizeof bytes) {
    ssize_t got = getrandom(bytes + filled, sizeof bytes - filled, 0);
    if (got < 0) {
      if (errno == EINTR) continue;
      throwSystemError(errno);
    }
    filled += static_cast<std::size_t>(got);
  }
  return ".tmp-" + hexString(bytes, sizeof bytes);
}

// write() may take only part: of 10 bytes with 6 taken, the next turn starts at offset 6 with 4
// left. Empty data makes no call.
void writeAll(int fd, const Bytes& data) {
  const std::uint8_t* p = data.data();
  std::size_t left = data.size();
  while (left > 0) {
    ssize_t written = ::write(fd, p, left);
    if (written < 0) {
      if (errno == EINTR) continue;
      throwSystemError(errno);
    }
    p += written;
    left -= static_cast<std::size_t>(written);
  }
}

}  // namespace

UniqueFd& UniqueFd::operator=(UniqueFd&& other) noexcept {
  // Moving onto itself would otherwise close the descriptor and then keep its dead number.
  if (this != &other) {
    if (fd_ >= 0) ::close(fd_);
    fd_ = other.release();
  }
  return *this;
}

UniqueFd::~UniqueFd() {
  if (fd_ >= 0) ::close(fd_);
}

void throwSystemError(int err) {
  if (err == 0) err = EIO;
  throw DriveError(err, std::generic_category().message(err));
}

std::optional<Bytes> readFile(const std::string& path) {
  UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  if (!fd) {
    if (errno == ENOENT) return std::nullopt;
    throwSystemError(errno);
  }
  struct stat status {};
  if (::fstat(fd.get(), &status) != 0) throwSystemError(errno);
  // Opening a folder read-only succeeds, so it has to be told apart here, before its size is used
  // as a length.
  if (S_ISDIR(status.st_mode)) throwSystemError(EISDIR);

  // Files are replaced by rename, never rewritten in place, so the size of the open file is
  // final; a file that shrank anyway ends the read early.
  Bytes data(static_cast<std::size_t>(status.st_size));
  std::size_t filled = 0;
  while (filled < data.size()) {
    ssize_t got = ::read(fd.get(), data.data() + filled, data.size() - filled);
    if (got < 0) {
      if (errno == EINTR) continue;
      throwSystemError(errno);
    }
    if (got == 0) break;
    filled += static_cast<std::size_t>(got);
  }
  // Cuts the zero-filled rest when the file ended early: 60 bytes read of 100 give 60.
  data.resize(filled);
  return data;
}

void writeAtomically(const std::string& tempFolder, const std::string& target, const Bytes& data,
                     mode_t fileMode, mode_t folderMode) {
  std::string tempPath;
  UniqueFd fd;
  for (int attempt = 0;; ++attempt) {
    tempPath = tempFolder + "/" + randomName();
    fd = UniqueFd(::open(tempPath.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, fileMode));
    if (fd) break;
    // The folder is made once, on the first attempt only. A name already taken gets a new one, up
    // to ten opens (attempts 0 to 9).
    if (errno == ENOENT && attempt == 0) {
      makeDirectories(tempFolder, folderMode);
    } else if (errno != EEXIST || attempt > 8) {
      throwSystemError(errno);
    }
  }
  try {
    writeAll(fd.get(), data);
    // The data must be on disk before the name points at it, or a crash can leave an empty
    // or partial object under the final name.
    while (::fsync(fd.get()) != 0) {
      if (errno != EINTR) throwSystemError(errno);
    }
    // Released first, so that the destructor cannot close the number again after another thread
    // has been given it. A close error still stops the rename.
    if (::close(fd.release()) != 0) throwSystemError(errno);
    if (::rename(tempPath.c_str(), target.c_str()) != 0) {
      // Folders are made on demand: only a first write into a folder pays for creating it.
      if (errno != ENOENT) throwSystemError(errno);
      const std::size_t slash = target.find_last_of('/');
      if (slash == std::string::npos || slash == 0) throwSystemError(ENOENT);
      makeDirectories(target.substr(0, slash), folderMode);
      if (::rename(tempPath.c_str(), target.c_str()) != 0) throwSystemError(errno);
    }
  } catch (...) {
    ::unlink(tempPath.c_str());
    throw;
  }
}

// Tries the full path first and climbs only on ENOENT: with just "/a" there, "/a/b/c" fails, the
// recursion makes "/a/b", then the second mkdir makes "c".
void makeDirectories(const std::string& path, mode_t mode) {
  if (path.empty()) return;
  if (::mkdir(path.c_str(), mode) == 0) return;
  int err = errno;
  if (err == EEXIST) {
    struct stat status {};
    if (::stat(path.c_str(), &status) == 0 && S_ISDIR(status.st_mode)) return;
    throwSystemError(EEXIST);
  }
  if (err != ENOENT) throwSystemError(err);
  const std::size_t slash = path.find_last_of('/', path.size() - 1);
  if (slash == std::string::npos || slash == 0) throwSystemError(ENOENT);
  makeDirectories(path.substr(0, slash), mode);
  if (::mkdir(path.c_str(), mode) == 0) return;
  err = errno;
  // Also met with a trailing slash: for "a/b/" the recursion has already made "a/b".
  if (err == EEXIST) {
    struct stat status {};
    if (::stat(path.c_str(), &status) == 0 && S_ISDIR(status.st_mode)) return;
  }
  throwSystemError(err);
}

}  // namespace drive::fileio
