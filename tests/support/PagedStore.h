// A store that hands its listings out a few objects a page and refuses to gather them whole:
// proves that a walk of a whole store goes page by page. Passes every other call to the store
// it wraps; as thread-safe as that store.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "DriveCore/common/Errors.h"
#include "DriveCore/stores/BlobStore.h"

namespace testing_support {

class PagedStore : public drive::BlobStore {
 public:
  PagedStore(drive::BlobStore& inner, std::size_t pageSize) : inner_(inner), pageSize_(pageSize) {}

  void put(const std::string& key, const drive::Bytes& data) override { inner_.put(key, data); }
  drive::Bytes get(const std::string& key) override { return inner_.get(key); }
  void remove(const std::string& key) override { inner_.remove(key); }
  void deleteMany(const std::vector<std::string>& keys) override { inner_.deleteMany(keys); }
  std::vector<drive::BlobInfo> list(const std::string& prefix) override {
    ADD_FAILURE() << "the listing of \"" << prefix << "\" was gathered whole";
    throw drive::BlobError::invalidResponse("gathered whole");
  }
  void listEach(const std::string& prefix, const drive::ListingPage& take) override {
    const std::vector<drive::BlobInfo> all = inner_.list(prefix);
    for (std::size_t start = 0; start < all.size(); start += pageSize_) {
      std::vector<drive::BlobInfo> page(
          all.begin() + static_cast<std::ptrdiff_t>(start),
          all.begin() + static_cast<std::ptrdiff_t>(std::min(all.size(), start + pageSize_)));
      take(page);
    }
  }

 private:
  drive::BlobStore& inner_;
  std::size_t pageSize_;
};

}  // namespace testing_support
