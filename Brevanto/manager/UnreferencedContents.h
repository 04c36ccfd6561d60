// The contents stored under "c/" that this machine's catalog no longer names. Reads the
// catalog of the state directory (read-only) and lists the store; changes nothing. What the
// listing finds is kept in a scratch file in the state directory, not in memory, so a store
// that holds millions of such objects costs disk. Blocks on the store; any thread, then the
// result one thread at a time.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace drive {
class BlobStore;
class ScratchFile;
}  // namespace drive

namespace brevanto {

// What the listing found. Move-only.
class UnreferencedContents {
 public:
  UnreferencedContents(UnreferencedContents&&) noexcept;
  UnreferencedContents& operator=(UnreferencedContents&&) noexcept;
  ~UnreferencedContents();

  // How many contents, their chunk objects and those objects' total size.
  std::int64_t contents() const { return contents_; }
  std::int64_t objects() const { return objects_; }
  std::uint64_t bytes() const { return bytes_; }
  // The chunk objects' keys, content by content in ascending order of id and each content's
  // in listing order, at most `batch` (>= 1) at a time. What `take` throws is passed on.
  void forEachKeys(const std::function<void(std::vector<std::string>& keys)>& take,
                   std::size_t batch = 1000) const;

 private:
  friend UnreferencedContents unreferencedContents(const std::filesystem::path& stateDir,
                                                   drive::BlobStore& store);
  UnreferencedContents();

  std::unique_ptr<drive::ScratchFile> file_;
  std::int64_t contents_ = 0;
  std::int64_t objects_ = 0;
  std::uint64_t bytes_ = 0;
};

// A state directory without a catalog throws DriveError(ENOENT): with no catalog to hold
// against, every content would look unreferenced. A listing that does not end fails as
// drive::walkListing says.
UnreferencedContents unreferencedContents(const std::filesystem::path& stateDir,
                                          drive::BlobStore& store);

// A chunk's key: exactly three non-empty pieces split at "/", the first "c"; gives the content
// id, or an empty string for any other key.
std::string chunkContentID(const std::string& key);

}  // namespace brevanto
