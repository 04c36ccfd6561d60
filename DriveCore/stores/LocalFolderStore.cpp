#include "DriveCore/stores/LocalFolderStore.h"

#include <fcntl.h>
#include <sys/random.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <set>
#include <string_view>

#include "DriveCore/common/Clock.h"
#include "DriveCore/common/Errors.h"
#include "DriveCore/common/Hex.h"
#include "DriveCore/stores/ObjectKeyCheck.h"

namespace drive {
namespace {

using Resolve = FileSystem::Resolve;

constexpr mode_t kStoreFolderMode = 0777;  // less the umask, as any folder the user makes
constexpr mode_t kStoreFileMode = 0666;
// A write in progress older than this was left by a crash: no put takes a day.
constexpr std::int64_t kStoreAbandonedAfter = 24LL * 3600 * 1'000'000'000;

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

// "a/b/c" -> {"a/b", "c"}; "c" -> {"", "c"}.
std::pair<std::string, std::string> splitKey(const std::string& key) {
  const std::size_t slash = key.find_last_of('/');
  if (slash == std::string::npos) return {"", key};
  return {key.substr(0, slash), key.substr(slash + 1)};
}

bool isMissing(const DriveError& error) { return error.code() == ENOENT; }

// Adds the regular files below the open folder `folder` whose key begins with `prefix`.
// `relative` is the folder's key prefix ("" at the root, else "a/b/"). Entries that vanish
// during the walk are skipped; any other failure throws.
void walk(FileSystem& files, int folder, const std::string& relative, const std::string& prefix,
          std::vector<BlobInfo>& found) {
  for (const std::string& name : files.list(folder)) {
    if (relative.empty() && name == LocalFolderStore::kPartialFolder) continue;
    FileSystem::Status status;
    try {
      status = files.status(folder, name);
    } catch (const DriveError& error) {
      if (isMissing(error)) continue;
      throw;
    }
    std::string key = relative + name;
    if (status.kind == FileSystem::Kind::file) {
      if (key.starts_with(prefix)) found.push_back({std::move(key), status.size});
    } else if (status.kind == FileSystem::Kind::directory) {
      key += '/';
      // Every key below starts with the folder's: skip folders that cannot match.
      if (!key.starts_with(prefix) && !prefix.starts_with(key)) continue;
      UniqueFd child;
      try {
        child = files.open(folder, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW);
      } catch (const DriveError& error) {
        if (isMissing(error)) continue;
        throw;
      }
      walk(files, child.get(), key, prefix, found);
    }
  }
}

}  // namespace

LocalFolderStore::LocalFolderStore(const std::filesystem::path& root, FileSystem& files)
    : root_(standardForm(root)), lockPath_(root_.string() + ".lock"), files_(files) {
  // The root is the user's choice: links on the way to it are followed. One it has to make
  // is the owner's alone, as the state folder it usually lies in; one that exists keeps the
  // access its owner gave it.
  files_.makeDirectories(AT_FDCWD, root_.string(), 0700, Resolve::plain);
  struct stat info {};
  if (::stat(root_.c_str(), &info) == 0) device_ = info.st_dev;
  sweepPartial();
}

UniqueFd LocalFolderStore::openRoot() {
  return files_.openDirectory(AT_FDCWD, root_, Resolve::plain);
}

void LocalFolderStore::sweepPartial() {
  try {
    UniqueFd root = openRoot();
    UniqueFd partial = files_.openDirectory(root.get(), kPartialFolder, Resolve::beneath);
    const std::int64_t cutoff = currentNanoseconds() - kStoreAbandonedAfter;
    for (const std::string& name : files_.list(partial.get())) {
      try {
        const FileSystem::Status status = files_.status(partial.get(), name);
        if (status.kind != FileSystem::Kind::directory && status.modified < cutoff) {
          files_.remove(partial.get(), name);
        }
      } catch (const DriveError&) {
        // Gone meanwhile, or not ours to remove: the store works without the sweep.
      }
    }
  } catch (const DriveError&) {
    // No folder of writes in progress yet, or it cannot be read: nothing to sweep.
  }
}

bool LocalFolderStore::write(int rootFd, const std::string& key, const Bytes& data,
                             bool durable) {
  UniqueFd partial =
      files_.makeDirectories(rootFd, kPartialFolder, kStoreFolderMode, Resolve::beneath);
  const auto [parentPath, name] = splitKey(key);
  bool made = false;
  UniqueFd parent;
  if (parentPath.empty()) {
    parent = files_.open(rootFd, ".", O_RDONLY | O_DIRECTORY);
  } else if (durable) {
    parent = files_.makeDirectories(rootFd, parentPath, kStoreFolderMode, Resolve::beneath);
  } else {
    try {
      parent = files_.openDirectory(rootFd, parentPath, Resolve::beneath);
    } catch (const DriveError& error) {
      if (!isMissing(error)) throw;
      made = true;
      parent = files_.makeDirectories(rootFd, parentPath, kStoreFolderMode, Resolve::beneath,
                                      false);
    }
  }
  // The rename would replace a link rather than write through it, but a link where an object
  // should be is refused like everywhere else.
  try {
    if (files_.status(parent.get(), name).kind == FileSystem::Kind::link) {
      throwSystemError(ELOOP);
    }
  } catch (const DriveError& error) {
    if (!isMissing(error)) throw;
  }
  // The four steps of a durable atomic write (write, sync the file, rename, sync the
  // folder), the last one shared with the puts into the same folder; an unsynced put leaves
  // the syncs to syncPuts().
  files_.writeAndRename(partial.get(), parent.get(), name, data, kStoreFileMode,
                        FileSystem::Replace::yes, durable);
  if (durable) syncFolder(parentPath, parent.get());
  return made;
}

void LocalFolderStore::syncFolder(const std::string& folderKey, int folder) {
  std::unique_lock<std::mutex> locked(syncMutex_);
  FolderSync& state = folderSyncs_[folderKey];
  ++state.users;
  // This put's rename is done: any sync that begins from now on covers it.
  const std::uint64_t ticket = ++state.renamed;
  std::exception_ptr failure;
  while (state.synced < ticket) {
    if (state.running) {
      syncEnded_.wait(locked);
      continue;
    }
    // A sync that fails covers nobody: each waiter then runs one of its own, so every put
    // reports its own folder's failure.
    state.running = true;
    const std::uint64_t covers = state.renamed;
    locked.unlock();
    try {
      files_.sync(folder);
    } catch (...) {
      failure = std::current_exception();
    }
    locked.lock();
    state.running = false;
    if (!failure) state.synced = std::max(state.synced, covers);
    syncEnded_.notify_all();
    if (failure) break;
  }
  if (--state.users == 0) folderSyncs_.erase(folderKey);
  if (failure) std::rethrow_exception(failure);
}

void LocalFolderStore::put(const std::string& key, const Bytes& data) {
  checkKey(key);
  UniqueFd root = openRoot();
  write(root.get(), key, data, true);
}

void LocalFolderStore::putUnsynced(const std::string& key, const Bytes& data) {
  checkKey(key);
  UniqueFd root = openRoot();
  const bool made = write(root.get(), key, data, false);
  std::lock_guard<std::mutex> guard(unsyncedMutex_);
  bool& madeFolder = unsynced_[key];
  madeFolder = madeFolder || made;
}

UniqueFd LocalFolderStore::openObject(int rootFd, const std::string& key) {
  const auto [parentPath, name] = splitKey(key);
  UniqueFd parent = parentPath.empty()
                        ? files_.open(rootFd, ".", O_RDONLY | O_DIRECTORY)
                        : files_.openDirectory(rootFd, parentPath, Resolve::beneath);
  return files_.open(parent.get(), name, O_RDONLY | O_NOFOLLOW);
}

void LocalFolderStore::syncPuts(const std::vector<std::string>& keys) {
  std::vector<std::pair<std::string, bool>> batch;  // (key, made its folder)
  {
    std::lock_guard<std::mutex> guard(unsyncedMutex_);
    for (const std::string& key : keys) {
      auto found = unsynced_.find(key);
      if (found == unsynced_.end()) continue;  // synced already, or put durably
      batch.emplace_back(found->first, found->second);
      unsynced_.erase(found);
    }
  }
  if (batch.empty()) return;
  try {
    UniqueFd root = openRoot();
    std::set<std::string> folders;
    // A few at a time, so that a long burst never holds more descriptors than that.
    constexpr std::size_t kOpenAtOnce = 64;
    for (std::size_t from = 0; from < batch.size(); from += kOpenAtOnce) {
      const std::size_t to = std::min(batch.size(), from + kOpenAtOnce);
      std::vector<UniqueFd> files;
      for (std::size_t i = from; i < to; ++i) {
        // An object removed since needs no sync: only a content nobody names any more goes.
        try {
          files.push_back(openObject(root.get(), batch[i].first));
        } catch (const DriveError& error) {
          if (!isMissing(error)) throw;
          continue;
        }
        // Every file's writing starts before the first sync waits, so that one commit of the
        // file system's journal can carry them all.
        (void)::sync_file_range(files.back().get(), 0, 0, SYNC_FILE_RANGE_WRITE);
      }
      for (UniqueFd& file : files) files_.sync(file.get());
      for (std::size_t i = from; i < to; ++i) {
        std::string folder = splitKey(batch[i].first).first;
        if (batch[i].second) {
          for (std::string above = folder; !above.empty();) {
            above = splitKey(above).first;
            folders.insert(above);
          }
        }
        folders.insert(std::move(folder));
      }
    }
    for (const std::string& folder : folders) {
      if (folder.empty()) {
        files_.sync(root.get());
        continue;
      }
      try {
        files_.sync(files_.openDirectory(root.get(), folder, Resolve::beneath).get());
      } catch (const DriveError& error) {
        if (!isMissing(error)) throw;
      }
    }
  } catch (...) {
    // Not known to last: the next call that names them syncs them again.
    std::lock_guard<std::mutex> guard(unsyncedMutex_);
    for (const auto& [key, made] : batch) {
      bool& madeFolder = unsynced_[key];
      madeFolder = madeFolder || made;
    }
    throw;
  }
}

std::shared_ptr<const UniqueFd> LocalFolderStore::readRoot(bool fresh) {
  std::lock_guard<std::mutex> guard(readRootMutex_);
  if (!readRoot_ || fresh) readRoot_ = std::make_shared<const UniqueFd>(openRoot());
  return readRoot_;
}

Bytes LocalFolderStore::get(const std::string& key) {
  checkKey(key);
  // A read through the root held open costs one open of the object instead of a walk of the
  // root's whole path first. The object is missing there, or the read fails, also when the
  // root was removed or replaced since or its disk was taken away and put back: a fresh look
  // at the path decides.
  for (bool fresh : {false, true}) {
    std::shared_ptr<const UniqueFd> root;
    try {
      root = readRoot(fresh);
    } catch (const DriveError& error) {
      if (isMissing(error)) throw BlobError::notFound(key);
      throw;
    }
    std::optional<Bytes> data;
    try {
      data = files_.readFile(root->get(), key, Resolve::beneath);
    } catch (const DriveError&) {
      if (fresh) throw;
      continue;
    }
    if (data) return std::move(*data);
  }
  throw BlobError::notFound(key);
}

void LocalFolderStore::remove(const std::string& key) {
  checkKey(key);
  try {
    UniqueFd root = openRoot();
    const auto [parentPath, name] = splitKey(key);
    UniqueFd parent = parentPath.empty()
                          ? files_.open(root.get(), ".", O_RDONLY | O_DIRECTORY)
                          : files_.openDirectory(root.get(), parentPath, Resolve::beneath);
    if (files_.status(parent.get(), name).kind == FileSystem::Kind::link) throwSystemError(ELOOP);
    files_.remove(parent.get(), name);
  } catch (const DriveError& error) {
    if (!isMissing(error)) throw;
  }
}

std::vector<BlobInfo> LocalFolderStore::list(const std::string& prefix) {
  std::vector<BlobInfo> found;
  UniqueFd root;
  try {
    root = openRoot();
  } catch (const DriveError& error) {
    if (isMissing(error)) return found;
    throw;
  }
  walk(files_, root.get(), "", prefix, found);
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
  UniqueFd lock;
  try {
    lock = files_.open(AT_FDCWD, lockPath_, O_RDWR | O_CREAT, 0600);
    files_.lockExclusive(lock.get());
  } catch (const DriveError& error) {
    throw DriveError(error.code(), "cannot lock the store");
  }

  UniqueFd root = openRoot();
  // Only a missing file is an absent object: one that exists but cannot be read must not be
  // taken for absent and overwritten.
  const std::optional<Bytes> current = files_.readFile(root.get(), key, Resolve::beneath);
  if (current.has_value() != tag.has_value()) return std::nullopt;
  if (current && sha256Tag(*current) != *tag) return std::nullopt;
  write(root.get(), key, data, true);
  return sha256Tag(data);
}

}  // namespace drive
