// An in-memory BlobStore for tests: a map under a mutex. It counts calls by kind, fails
// chosen calls, holds calls at gates a test opens, and fails the running test when a key
// under a guarded prefix ("c/" by default: chunk keys) is ever written with bytes other than
// its first. Safe for concurrent calls.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <exception>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "DriveCore/stores/BlobStore.h"

namespace testing_support {

// A barrier that calls wait at until the test opens it. Thread-safe.
class Gate {
 public:
  void open();
  // Blocks until opened.
  void pass();
  // Calls blocked at the gate now.
  std::size_t waiting() const;
  // Blocks (in real time, at most `limit`) until `count` calls are blocked. False on timeout.
  bool awaitWaiting(std::size_t count,
                    std::chrono::milliseconds limit = std::chrono::seconds(10)) const;

 private:
  mutable std::mutex lock_;
  mutable std::condition_variable changed_;
  bool open_ = false;
  std::size_t waiting_ = 0;
};

class MemoryStore : public drive::BlobStore {
 public:
  enum class Op { put, get, remove, deleteMany, list, getTagged, putIfUnchanged };

  MemoryStore();

  void put(const std::string& key, const drive::Bytes& data) override;
  drive::Bytes get(const std::string& key) override;
  void remove(const std::string& key) override;
  // Counts once as deleteMany, and each key again as a remove.
  void deleteMany(const std::vector<std::string>& keys) override;
  // Sorted by key.
  std::vector<drive::BlobInfo> list(const std::string& prefix) override;
  // These two keep the interface's defaults (so their inner get, getTagged and put calls
  // count, fail and wait too) and add their own count, failures and gates.
  drive::TaggedBlob getTagged(const std::string& key) override;
  std::optional<std::string> putIfUnchanged(const std::string& key, const drive::Bytes& data,
                                            const std::optional<std::string>& tag) override;

  // Direct view for assertions, bypassing the interface (and its counts, faults and gates).
  std::map<std::string, drive::Bytes> snapshot() const;
  bool contains(const std::string& key) const;

  // Calls of the kind made since construction or the last resetCounts(), failed ones too.
  std::size_t count(Op op) const;
  // The same, only on keys starting with `prefix` (deleteMany counts under its first key,
  // list under its prefix).
  std::size_t count(Op op, const std::string& prefix) const;
  void resetCounts();

  // The `n`-th call of the kind from now (1: the next) throws `error` instead of acting.
  void failNth(Op op, std::size_t n, std::exception_ptr error);
  // Every call of the kind on a key starting with `prefix` throws `error`, until cleared.
  // list() matches its prefix argument.
  void failKeys(Op op, const std::string& prefix, std::exception_ptr error);
  void clearFailures();

  // Calls of the kind on a key starting with `prefix` block at the returned gate (before
  // acting) until the test opens it. The store's lock is not held while they wait.
  std::shared_ptr<Gate> holdKeys(Op op, const std::string& prefix);

  // Keys under `prefix` must never be written twice with different bytes, even after a
  // remove. "c/" is guarded from the start.
  void guardPrefix(const std::string& prefix);
  // Replaces an object's bytes past every rule and guard: damage done outside the system.
  void tamper(const std::string& key, const drive::Bytes& data);

 private:
  struct NthFailure {
    Op op;
    std::size_t remaining;  // calls of the kind until the failing one, that one included
    std::exception_ptr error;
  };
  struct KeyRule {
    Op op;
    std::string prefix;
    std::exception_ptr error;    // for failures
    std::shared_ptr<Gate> gate;  // for holds
  };

  // Counts the call, waits at matching gates, then throws a matching failure.
  void enter(Op op, const std::string& key);
  // Reports a guarded key written with new bytes (caller holds lock_).
  void checkRewrite(const std::string& key, const drive::Bytes& data);

  mutable std::mutex lock_;  // guards every member below
  std::map<std::string, drive::Bytes> objects_;
  std::map<Op, std::size_t> counts_;
  std::map<std::pair<Op, std::string>, std::size_t> keyCounts_;
  std::vector<NthFailure> nthFailures_;
  std::vector<KeyRule> keyFailures_;
  std::vector<KeyRule> holds_;
  std::vector<std::string> guarded_;
  std::map<std::string, std::string> firstWritten_;  // guarded key -> tag of its first bytes
};

}  // namespace testing_support
