#include "DriveCore/platform/FileSecretStore.h"

#include <fcntl.h>
#include <openssl/rand.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <utility>

#include "DriveCore/common/Errors.h"
#include "DriveCore/common/Hex.h"
#include "DriveCore/platform/FileSystem.h"

namespace drive {

namespace {


[[noreturn]] void fail(int err, const std::string& text) {
  throw SecretError(err, text, std::strerror(err));
}

void checkName(const std::string& name, const std::string& text) {
  if (!SecretStore::isValidItemName(name)) {
    throw SecretError(EINVAL, text, "not a valid item name");
  }
}

void syncFd(int fd, const std::string& text) {
  while (::fsync(fd) != 0) {
    if (errno != EINTR) fail(errno, text);
  }
}

// The folder, opened without following a link at its last step and checked to be the user's
// alone. None when it does not exist and `create` is false.
UniqueFd openFolder(const std::filesystem::path& folder, bool create, const std::string& text) {
  UniqueFd fd(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  if (!fd && errno == ENOENT && create) {
    try {
      // Each folder made is synced in its parent, so it lasts.
      FileSystem::standard().makeDirectories(AT_FDCWD, folder.string(), 0700,
                                             FileSystem::Resolve::plain);
    } catch (const DriveError& error) {
      fail(error.code(), text);
    }
    fd = UniqueFd(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  }
  if (!fd) {
    if (errno == ENOENT && !create) return fd;
    fail(errno, text);
  }
  struct stat status {};
  if (::fstat(fd.get(), &status) != 0) fail(errno, text);
  if (status.st_uid != ::geteuid() || (status.st_mode & 077) != 0) {
    throw SecretError(EACCES, text, "the secrets folder is open to other users");
  }
  return fd;
}

std::string temporaryName() {
  std::uint8_t random[12];
  if (RAND_bytes(random, sizeof random) != 1) throw SecretError(EIO, "random", "no random source");
  // Starts with "." so it can never be an item's name.
  return ".tmp-" + hexString(random, sizeof random);
}

}  // namespace

FileSecretStore::FileSecretStore(std::filesystem::path folder) : folder_(std::move(folder)) {}

std::optional<SecretBytes> FileSecretStore::get(const std::string& name) const {
  const std::string text = "read " + name;
  checkName(name, text);
  UniqueFd folder = openFolder(folder_, /*create=*/false, text);
  if (!folder) return std::nullopt;
  UniqueFd fd(::openat(folder.get(), name.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC));
  if (!fd) {
    if (errno == ENOENT) return std::nullopt;
    fail(errno, text);
  }
  struct stat status {};
  if (::fstat(fd.get(), &status) != 0) fail(errno, text);
  if (!S_ISREG(status.st_mode)) fail(EINVAL, text);
  SecretBytes value(static_cast<std::size_t>(status.st_size));
  std::size_t filled = 0;
  while (filled < value.size()) {
    const ssize_t got = ::read(fd.get(), value.data() + filled, value.size() - filled);
    if (got < 0) {
      if (errno == EINTR) continue;
      fail(errno, text);
    }
    if (got == 0) break;  // items are replaced by rename, so a short file is one cut short
    filled += static_cast<std::size_t>(got);
  }
  value.resize(filled);
  return value;
}

void FileSecretStore::set(const std::string& name, const SecretBytes& value) const {
  const std::string text = "save " + name;
  checkName(name, text);
  UniqueFd folder = openFolder(folder_, /*create=*/true, text);
  const std::string temp = temporaryName();
  UniqueFd fd(::openat(folder.get(), temp.c_str(),
                       O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
  if (!fd) fail(errno, text);
  try {
    std::size_t written = 0;
    while (written < value.size()) {
      const ssize_t put = ::write(fd.get(), value.data() + written, value.size() - written);
      if (put < 0) {
        if (errno == EINTR) continue;
        fail(errno, text);
      }
      written += static_cast<std::size_t>(put);
    }
    // The bytes must be on disk before the name points at them, or a crash could leave an
    // empty key under the item's name.
    syncFd(fd.get(), text);
    if (::close(fd.release()) != 0) fail(errno, text);
    if (::renameat(folder.get(), temp.c_str(), folder.get(), name.c_str()) != 0) {
      fail(errno, text);
    }
  } catch (...) {
    ::unlinkat(folder.get(), temp.c_str(), 0);
    throw;
  }
  syncFd(folder.get(), text);
}

void FileSecretStore::remove(const std::string& name) const {
  const std::string text = "delete " + name;
  checkName(name, text);
  UniqueFd folder = openFolder(folder_, /*create=*/false, text);
  if (!folder) return;
  if (::unlinkat(folder.get(), name.c_str(), 0) != 0) {
    if (errno == ENOENT) return;
    fail(errno, text);
  }
  syncFd(folder.get(), text);
}

}  // namespace drive
