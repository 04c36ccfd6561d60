// Fixtures of the move tests: a drive laid out in a store, and a store wrapper that counts
// calls and fails the k-th write.
#pragma once

#include <atomic>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "DriveCore/common/Errors.h"
#include "DriveCore/move/StoreMove.h"
#include "DriveCore/stores/BlobStore.h"

namespace drive::move_test {

inline const std::string kDrive = "6F9619FF-8B86-D011-B42D-00C04FC964FF";
inline const std::string kOtherDrive = "0E984725-C51C-4BF4-9960-E1C80E27ABA0";

inline Bytes filled(std::size_t size, std::uint8_t seed) {
  Bytes data(size);
  for (std::size_t i = 0; i < size; ++i) data[i] = static_cast<std::uint8_t>(seed + i * 7);
  return data;
}

// A drive of `chunks` chunk objects of varied sizes, its head and a foreign object.
inline void layOutDrive(BlobStore& store, int chunks, std::size_t chunkSize = 100) {
  for (int i = 0; i < chunks; ++i)
    store.put("c/" + std::to_string(1000 + i) + "/" + std::to_string(i % 3),
              filled(chunkSize + static_cast<std::size_t>(i), static_cast<std::uint8_t>(i)));
  store.put("catalog/head", bytesOf("head of the drive"));
  store.put("people/book", bytesOf("people"));
}

// Passes every call to `inner`; counts them, and fails the `failAt`-th put of a drive object
// (1-based; 0 never) and every later one.
class FaultyStore : public BlobStore {
 public:
  explicit FaultyStore(BlobStore& inner, int failAt = 0) : inner_(inner), failAt_(failAt) {}

  void put(const std::string& key, const Bytes& data) override {
    if (key != "move/started") {
      const int n = ++puts_;
      if (failAt_ > 0 && n >= failAt_) throw BlobError::http(503, "injected failure");
    }
    inner_.put(key, data);
  }
  Bytes get(const std::string& key) override {
    ++gets_;
    return inner_.get(key);
  }
  void remove(const std::string& key) override { inner_.remove(key); }
  void deleteMany(const std::vector<std::string>& keys) override {
    std::lock_guard<std::mutex> guard(lock_);
    deletes_.push_back(keys);
    inner_.deleteMany(keys);
  }
  std::vector<BlobInfo> list(const std::string& prefix) override { return inner_.list(prefix); }

  int puts() const { return puts_; }
  int gets() const { return gets_; }
  std::vector<std::vector<std::string>> deletes() const {
    std::lock_guard<std::mutex> guard(lock_);
    return deletes_;
  }

 private:
  BlobStore& inner_;
  const int failAt_;
  std::atomic<int> puts_{0}, gets_{0};
  mutable std::mutex lock_;
  std::vector<std::vector<std::string>> deletes_;
};

inline std::vector<std::string> keysOf(const std::vector<BlobInfo>& objects) {
  std::vector<std::string> keys;
  for (const BlobInfo& object : objects) keys.push_back(object.key);
  return keys;
}

inline std::vector<std::string> keysOf(const StoreMove::Objects& objects) {
  std::vector<std::string> keys;
  objects.forEach([&](std::vector<BlobInfo>& batch) {
    for (const BlobInfo& object : batch) keys.push_back(object.key);
  });
  return keys;
}

// A list of a plan made by hand.
inline StoreMove::Objects objectsOf(const std::vector<BlobInfo>& objects) {
  StoreMove::Objects list;
  for (const BlobInfo& object : objects) list.push_back(object);
  return list;
}

}  // namespace drive::move_test
