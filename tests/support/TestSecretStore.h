// A keychain stand-in: items in memory, or a failure to report on every read. Thread-safe.
#pragma once

#include <map>
#include <mutex>
#include <optional>
#include <string>

#include "DriveCore/platform/SecretStore.h"

namespace testing_support {

class TestSecretStore : public drive::SecretStore {
 public:
  void set(const std::string& name, const drive::Bytes& bytes) {
    std::lock_guard<std::mutex> guard(lock_);
    items_[name] = bytes;
  }
  void erase(const std::string& name) {
    std::lock_guard<std::mutex> guard(lock_);
    items_.erase(name);
  }
  // Every read fails with this keychain status.
  void failWith(int status) {
    std::lock_guard<std::mutex> guard(lock_);
    failure_ = status;
  }

  std::optional<drive::SecretBytes> get(const std::string& name) const override {
    std::lock_guard<std::mutex> guard(lock_);
    if (failure_) throw drive::SecretError(*failure_, "read " + name);
    auto found = items_.find(name);
    if (found == items_.end()) return std::nullopt;
    return drive::SecretBytes(found->second.begin(), found->second.end());
  }

 private:
  mutable std::mutex lock_;
  std::map<std::string, drive::Bytes> items_;
  std::optional<int> failure_;
};

}  // namespace testing_support
