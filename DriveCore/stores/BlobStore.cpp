// Temporary defaults of the object-store interface, so that the network stores link; the
// real ones arrive with the local folder store.
#include "DriveCore/stores/BlobStore.h"

#include <algorithm>
#include <atomic>
#include <exception>
#include <mutex>
#include <thread>

#include "DriveCore/common/Errors.h"
#include "DriveCore/common/Hex.h"
#include "DriveCore/common/Sha256.h"

namespace drive {

void BlobStore::deleteMany(const std::vector<std::string>& keys) {
  deleteOneByOne(*this, keys, 8);
}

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
  if (!current) {
    if (tag) return std::nullopt;
  } else if (!tag || current->tag != *tag) {
    return std::nullopt;
  }
  put(key, data);
  return sha256Tag(data);
}

void deleteOneByOne(BlobStore& store, const std::vector<std::string>& keys, int parallel) {
  if (keys.empty()) return;
  if (parallel < 1) parallel = 1;
  std::atomic<std::size_t> next{0};
  std::atomic<bool> failed{false};
  std::mutex errorLock;
  std::exception_ptr firstError;
  auto work = [&] {
    while (!failed.load()) {
      std::size_t index = next.fetch_add(1);
      if (index >= keys.size()) return;
      try {
        store.remove(keys[index]);
      } catch (...) {
        std::lock_guard<std::mutex> guard(errorLock);
        if (!firstError) firstError = std::current_exception();
        failed = true;
      }
    }
  };
  std::vector<std::thread> workers;
  std::size_t count = std::min<std::size_t>(static_cast<std::size_t>(parallel), keys.size());
  for (std::size_t i = 0; i < count; ++i) workers.emplace_back(work);
  for (auto& worker : workers) worker.join();
  if (firstError) std::rethrow_exception(firstError);
}

std::string chunkKey(const Bytes& contentID, std::uint64_t index) {
  return "c/" + hexString(contentID) + "/" + std::to_string(index);
}

std::string sha256Tag(const Bytes& data) { return hexString(Sha256::digest(data)); }

}  // namespace drive
