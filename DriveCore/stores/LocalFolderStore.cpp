#include "DriveCore/stores/LocalFolderStore.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <memory>
#include <string_view>

#include "DriveCore/common/Errors.h"
#include "DriveCore/stores/FileIO.h"
#include "DriveCore/stores/ObjectKeyCheck.h"

namespace drive {
namespace {

using fileio::throwSystemError;
using fileio::UniqueFd;

constexpr mode_t kFolderMode = 0777;  // less the umask, as any folder the user makes
constexpr mode_t kFileMode = 0666;

// Keys come partly from outside (shares, files sent through the web site): none may reach
// outside the root or into the folder of writes in progress.
void checkKey(const std::string& key) {
  checkObjectKey(key);
  if (key == LocalFolderStore::kPartialFolder ||
      key.starts_with(std::string(LocalFolderStore::kPartialFolder) + "/")) {
    throw invalidObjectKey();
  }
}

// "/a/b/" and "/a/./b" become "/a/b", so that ".lock" lands beside the folder.
std::filesystem::path standardForm(const std::filesystem::path& root) {
  std::filesystem::path path = std::filesystem::absolute(root).lexically_normal();
  std::string text = path.string();
  while (text.size() > 1 && text.back() == '/') text.pop_back();
  return text;
}

struct DirCloser {
  void operator()(DIR* dir) const { ::closedir(dir); }
};

// Walks the folder open at `fd` (taking ownership), adding regular files whose key begins
// with `prefix`. `relative` is the folder's key prefix ("" at the root, else "a/b/").
// Entries that vanish during the walk are skipped; any other failure throws.
void walk(int fd, const std::string& relative, const std::string& prefix,
          std::vector<BlobInfo>& found) {
  std::unique_ptr<DIR, DirCloser> dir(::fdopendir(fd));
  if (!dir) {
    int err = errno;
    ::close(fd);
    throwSystemError(err);
  }
  for (;;) {
    errno = 0;
    const dirent* entry = ::readdir(dir.get());
    if (entry == nullptr) {
      if (errno != 0) throwSystemError(errno);
      return;
    }
    const std::string_view name = entry->d_name;
    if (name == "." || name == "..") continue;
    if (relative.empty() && name == LocalFolderStore::kPartialFolder) continue;

    struct stat status {};
    if (::fstatat(::dirfd(dir.get()), entry->d_name, &status, AT_SYMLINK_NOFOLLOW) != 0) {
      if (errno == ENOENT) continue;
      throwSystemError(errno);
    }
    std::string key = relative;
    key += name;
    if (S_ISREG(status.st_mode)) {
      if (key.starts_with(prefix)) found.push_back({std::move(key), std::uint64_t(status.st_size)});
    } else if (S_ISDIR(status.st_mode)) {
      key += '/';
      // Every key below starts with the folder's: skip folders that cannot match.
      if (!key.starts_with(prefix) && !prefix.starts_with(key)) continue;
      int child = ::openat(::dirfd(dir.get()), entry->d_name,
                           O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
      if (child < 0) {
        if (errno == ENOENT) continue;
        throwSystemError(errno);
      }
      walk(child, key, prefix, found);
    }
  }
}

}  // namespace

LocalFolderStore::LocalFolderStore(const std::filesystem::path& root)
    : root_(standardForm(root)), lockPath_(root_.string() + ".lock") {
  fileio::makeDirectories(root_.string(), kFolderMode);
}

void LocalFolderStore::put(const std::string& key, const Bytes& data) {
  checkKey(key);
  fileio::writeAtomically(root_.string() + "/" + kPartialFolder, root_.string() + "/" + key, data,
                          kFileMode, kFolderMode);
}

Bytes LocalFolderStore::get(const std::string& key) {
  checkKey(key);
  std::optional<Bytes> data = fileio::readFile(root_.string() + "/" + key);
  if (!data) throw BlobError::notFound(key);
  return std::move(*data);
}

void LocalFolderStore::remove(const std::string& key) {
  checkKey(key);
  const std::string path = root_.string() + "/" + key;
  if (::unlink(path.c_str()) != 0 && errno != ENOENT) throwSystemError(errno);
}

std::vector<BlobInfo> LocalFolderStore::list(const std::string& prefix) {
  std::vector<BlobInfo> found;
  int fd = ::open(root_.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) {
    if (errno == ENOENT) return found;
    throwSystemError(errno);
  }
  walk(fd, "", prefix, found);
  std::sort(found.begin(), found.end(),
            [](const BlobInfo& a, const BlobInfo& b) { return a.key < b.key; });
  return found;
}

std::optional<std::string> LocalFolderStore::putIfUnchanged(const std::string& key,
                                                            const Bytes& data,
                                                            const std::optional<std::string>& tag) {
  checkKey(key);
  // One descriptor per call: flock excludes other descriptors, so two calls of one process
  // exclude each other just as two processes do. Closing the descriptor releases the lock.
  UniqueFd lock(::open(lockPath_.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600));
  if (!lock) throw DriveError(errno != 0 ? errno : EIO, "cannot lock the store");
  while (::flock(lock.get(), LOCK_EX) != 0) {
    if (errno != EINTR) throw DriveError(errno != 0 ? errno : EIO, "cannot lock the store");
  }

  const std::string path = root_.string() + "/" + key;
  // Only a missing file is an absent object: one that exists but cannot be read must not be
  // taken for absent and overwritten.
  const std::optional<Bytes> current = fileio::readFile(path);
  if (current.has_value() != tag.has_value()) return std::nullopt;
  if (current && sha256Tag(*current) != *tag) return std::nullopt;
  fileio::writeAtomically(root_.string() + "/" + kPartialFolder, path, data, kFileMode,
                          kFolderMode);
  return sha256Tag(data);
}

}  // namespace drive
