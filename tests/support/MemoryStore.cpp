#include "support/MemoryStore.h"

#include "DriveCore/common/Errors.h"

namespace testing_support {

void MemoryStore::put(const std::string& key, const drive::Bytes& data) {
  std::lock_guard<std::mutex> guard(lock_);
  objects_[key] = data;
}

drive::Bytes MemoryStore::get(const std::string& key) {
  std::lock_guard<std::mutex> guard(lock_);
  auto found = objects_.find(key);
  if (found == objects_.end()) throw drive::BlobError::notFound(key);
  return found->second;
}

void MemoryStore::remove(const std::string& key) {
  std::lock_guard<std::mutex> guard(lock_);
  objects_.erase(key);
}

std::vector<drive::BlobInfo> MemoryStore::list(const std::string& prefix) {
  std::lock_guard<std::mutex> guard(lock_);
  std::vector<drive::BlobInfo> found;
  for (auto it = objects_.lower_bound(prefix); it != objects_.end(); ++it) {
    if (!it->first.starts_with(prefix)) break;
    found.push_back({it->first, it->second.size()});
  }
  return found;
}

std::map<std::string, drive::Bytes> MemoryStore::snapshot() const {
  std::lock_guard<std::mutex> guard(lock_);
  return objects_;
}

bool MemoryStore::contains(const std::string& key) const {
  std::lock_guard<std::mutex> guard(lock_);
  return objects_.count(key) > 0;
}

}  // namespace testing_support
