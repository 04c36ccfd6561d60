// The contents stored under "c/" that this machine's catalog no longer names. Reads the
// catalog of the state directory (read-only) and lists the store; changes nothing. Blocks on
// the store; any thread.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

namespace drive {
class BlobStore;
}

namespace brevanto {

struct UnreferencedContent {
  std::string id;                 // the content id as the keys write it
  std::vector<std::string> keys;  // its chunk objects
  std::uint64_t bytes = 0;        // their total size
  friend bool operator==(const UnreferencedContent&, const UnreferencedContent&) = default;
};

// Contents in key order. A state directory without a catalog throws DriveError(ENOENT):
// with no catalog to hold against, every content would look unreferenced.
std::vector<UnreferencedContent> unreferencedContents(const std::filesystem::path& stateDir,
                                                      drive::BlobStore& store);

// A chunk's key: exactly three non-empty pieces split at "/", the first "c"; gives the content
// id, or an empty string for any other key.
std::string chunkContentID(const std::string& key);

}  // namespace brevanto
