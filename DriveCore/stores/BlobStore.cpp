#include "DriveCore/stores/BlobStore.h"

#include "DriveCore/common/Errors.h"
#include "DriveCore/common/Hex.h"
#include "DriveCore/common/Sha256.h"
#include "DriveCore/platform/SlidingWindow.h"

namespace drive {

void BlobStore::deleteMany(const std::vector<std::string>& keys) { deleteOneByOne(*this, keys, 8); }

TaggedBlob BlobStore::getTagged(const std::string& key) {
  Bytes data = get(key);
  std::string tag = sha256Tag(data);
  return TaggedBlob{std::move(data), std::move(tag)};
}

std::optional<std::string> BlobStore::putIfUnchanged(const std::string& key, const Bytes& data,
                                                     const std::optional<std::string>& tag) {
  std::optional<TaggedBlob> current;
  try {
    current = getTagged(key);
  } catch (const BlobError& error) {
    if (!error.isNotFound()) throw;
  }
  if (current.has_value() != tag.has_value()) return std::nullopt;
  if (current && current->tag != *tag) return std::nullopt;
  put(key, data);
  return sha256Tag(data);
}

void deleteOneByOne(BlobStore& store, const std::vector<std::string>& keys, int parallel) {
  runSlidingWindow(keys.size(), parallel, [&](std::size_t i) { store.remove(keys[i]); });
}

std::string chunkKey(const Bytes& contentID, std::uint64_t index) {
  return "c/" + hexString(contentID) + "/" + std::to_string(index);
}

std::string sha256Tag(const Bytes& data) { return hexString(Sha256::digest(data)); }

}  // namespace drive
