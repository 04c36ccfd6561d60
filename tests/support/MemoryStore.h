// An in-memory BlobStore for tests: a map under a mutex, with the interface's defaults for
// everything it does not need to bring (usesNetwork, getTagged, putIfUnchanged,
// deleteMany). Safe for concurrent calls.
#pragma once

#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "DriveCore/stores/BlobStore.h"

namespace testing_support {

class MemoryStore : public drive::BlobStore {
 public:
  void put(const std::string& key, const drive::Bytes& data) override;
  drive::Bytes get(const std::string& key) override;
  void remove(const std::string& key) override;
  // Sorted by key.
  std::vector<drive::BlobInfo> list(const std::string& prefix) override;

  // Direct view for assertions, bypassing the interface.
  std::map<std::string, drive::Bytes> snapshot() const;
  bool contains(const std::string& key) const;

 private:
  mutable std::mutex lock_;
  std::map<std::string, drive::Bytes> objects_;
};

}  // namespace testing_support
