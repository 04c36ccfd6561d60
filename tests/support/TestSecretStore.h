// A keychain stand-in: items in memory, and failures to report for chosen operations and
// items. Thread-safe.
#pragma once

#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "DriveCore/common/Bytes.h"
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
  // Operations ("read", "save", "delete") on `name` fail with this status.
  void failOn(const std::string& operation, const std::string& name, int status) {
    std::lock_guard<std::mutex> guard(lock_);
    failures_[{operation, name}] = status;
  }
  std::map<std::string, drive::Bytes> items() const {
    std::lock_guard<std::mutex> guard(lock_);
    return items_;
  }
  // "read x", "save x" and "delete x" in the order they were asked.
  std::vector<std::string> calls() const {
    std::lock_guard<std::mutex> guard(lock_);
    return calls_;
  }

  std::optional<drive::SecretBytes> get(const std::string& name) const override {
    std::lock_guard<std::mutex> guard(lock_);
    check("read", name);
    if (failure_) throw drive::SecretError(*failure_, "read " + name);
    auto found = items_.find(name);
    if (found == items_.end()) return std::nullopt;
    return drive::SecretBytes(found->second.begin(), found->second.end());
  }
  void set(const std::string& name, const drive::SecretBytes& value) const override {
    std::lock_guard<std::mutex> guard(lock_);
    check("save", name);
    items_[name] = drive::Bytes(value.begin(), value.end());
  }
  void remove(const std::string& name) const override {
    std::lock_guard<std::mutex> guard(lock_);
    check("delete", name);
    items_.erase(name);
  }

 private:
  void check(const std::string& operation, const std::string& name) const {
    calls_.push_back(operation + " " + name);
    auto found = failures_.find({operation, name});
    if (found != failures_.end()) throw drive::SecretError(found->second, operation + " " + name);
  }

  mutable std::mutex lock_;
  mutable std::map<std::string, drive::Bytes> items_;
  mutable std::vector<std::string> calls_;
  std::map<std::pair<std::string, std::string>, int> failures_;
  std::optional<int> failure_;
};

}  // namespace testing_support
