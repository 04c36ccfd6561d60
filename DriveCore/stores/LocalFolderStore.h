// The object store of a local folder: the object of key K is the file at relative path K
// under the root. Keeps no state beyond the root, so any number of threads and processes
// may use one folder at once; conditional puts exclude each other through a lock file
// beside the root. Keys are resolved beneath the root without following symbolic links, so
// a link placed inside the root can neither lead a read or write outside it nor stand for
// an object.
//
// Concurrent puts into one folder (the pieces of one content) share the folder's fsync: a
// put returns once a sync of its folder that began after its own rename has succeeded, so
// each put is as durable as if it had synced the folder itself.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "DriveCore/platform/FileSystem.h"
#include "DriveCore/stores/BlobStore.h"

namespace drive {

class LocalFolderStore : public BlobStore {
 public:
  // Creates the folder and its missing parents. A file-system failure throws DriveError with
  // the system's error number. Temporary files that a crashed writer left in the folder of
  // writes in progress are removed once they are a day old (younger ones may belong to a
  // writer in another process). `files` must outlive the store.
  explicit LocalFolderStore(const std::filesystem::path& root,
                            FileSystem& files = FileSystem::standard());

  const std::filesystem::path& root() const { return root_; }
  // The device of the root folder, as it was when the store was made.
  std::optional<dev_t> localDevice() const override { return device_; }
  // The root's path with ".lock" appended: beside the root, so never listed.
  const std::filesystem::path& lockPath() const { return lockPath_; }

  // Every operation that takes a key refuses, with DriveError::invalid() and before touching
  // the file system, a key that is empty, starts with "/", has an empty, "." or ".."
  // segment, holds a NUL, or starts with the folder of writes in progress. File-system
  // failures throw DriveError with the system's error number. A symbolic link on the way to
  // the object, or as the object, is refused with DriveError(ELOOP); a file that is neither
  // regular nor a folder (a FIFO, a socket, a device) is never opened for reading in a way
  // that could block and is refused with DriveError(EINVAL, "not a regular file").

  // Writes to a temporary file, syncs it, renames it over the object's file and syncs the
  // folder (or waits for a sync of it that another put began after this rename), so a
  // reader sees the old object or the new one, never a mix, and the new one lasts once this
  // returns.
  void put(const std::string& key, const Bytes& data) override;
  // The same writes without their syncs, each remembered until syncPuts() makes it durable:
  // the data of every file started at once, then each file, its folder and the parents of a
  // folder it made synced. On a journalling file system the first of those syncs carries the
  // others, which then cost next to nothing.
  void putUnsynced(const std::string& key, const Bytes& data) override;
  void syncPuts(const std::vector<std::string>& keys) override;
  // BlobError::notFound(key) when the file does not exist.
  Bytes get(const std::string& key) override;
  void remove(const std::string& key) override;
  // Regular files only (links are not followed), sorted by key; writes in progress never
  // show. A root that is gone lists as empty.
  std::vector<BlobInfo> list(const std::string& prefix) override;
  // Read, compare and write under an exclusive lock of the lock file. A lock that cannot be
  // taken throws DriveError(errno, "cannot lock the store"). Only an object that does not
  // exist counts as absent; one that exists but cannot be read is an error, never replaced.
  std::optional<std::string> putIfUnchanged(const std::string& key, const Bytes& data,
                                            const std::optional<std::string>& tag) override;

  // The root-level folder that holds writes in progress; list() skips it and no key may
  // start with it.
  static constexpr const char* kPartialFolder = ".partial";

 private:
  // The root, open; an absent root throws ENOENT.
  UniqueFd openRoot();
  // The root as reads see it: opened once and shared; `fresh` opens it again from its path.
  std::shared_ptr<const UniqueFd> readRoot(bool fresh);
  // The object's file, open for reading (a link is refused with ELOOP).
  UniqueFd openObject(int rootFd, const std::string& key);
  // Returns whether the object's folder had to be made.
  bool write(int rootFd, const std::string& key, const Bytes& data, bool durable);
  void sweepPartial();
  // Returns once a sync of `folder` (its key path `folderKey`) that began after the caller's
  // rename into it has succeeded; runs that sync itself when none is running. Throws the
  // sync's error when the caller's own sync fails.
  void syncFolder(const std::string& folderKey, int folder);

  std::filesystem::path root_;
  std::filesystem::path lockPath_;
  std::optional<dev_t> device_;
  FileSystem& files_;

  // The folder syncs of running puts, by folder key; an entry lives while puts use it.
  struct FolderSync {
    std::uint64_t renamed = 0;  // puts that renamed into the folder and asked for a sync
    std::uint64_t synced = 0;   // the first `synced` of them are durable
    bool running = false;
    int users = 0;
  };
  std::mutex readRootMutex_;
  std::shared_ptr<const UniqueFd> readRoot_;  // guarded by readRootMutex_

  std::mutex syncMutex_;
  std::condition_variable syncEnded_;
  std::map<std::string, FolderSync> folderSyncs_;  // guarded by syncMutex_

  // Keys written by putUnsynced() and not yet synced, each with whether a put of it made the
  // object's folder, whose parents then need a sync too.
  std::mutex unsyncedMutex_;
  std::map<std::string, bool> unsynced_;  // guarded by unsyncedMutex_
};

}  // namespace drive
