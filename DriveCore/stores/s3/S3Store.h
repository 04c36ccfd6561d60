// The object store of a drive kept in an S3-compatible bucket: every object is one S3 object
// under the configured prefix, reached with requests signed with AWS Signature Version 4.
// Built by the drive configuration (or a storage move) and shared by every thread of the
// engine; all operations may run concurrently.
#pragma once

#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "DriveCore/stores/BlobStore.h"
#include "DriveCore/stores/s3/S3Config.h"

namespace drive {

class HttpClient;
namespace detail {
class S3Requests;
}

class S3Store : public BlobStore {
 public:
  // The time requests are signed with; the system clock unless a test gives another.
  using Clock = std::function<std::chrono::system_clock::time_point()>;

  // Without a session the store makes its own client (8 connections per host, 30 s without
  // data, 300 s per attempt). Sends nothing.
  S3Store(S3Config config, S3Credentials credentials, std::shared_ptr<HttpClient> session = nullptr,
          Clock clock = nullptr);
  ~S3Store() override;

  const S3Config& config() const;

  // BlobStore. Keys are the caller's, relative to the prefix; a key that breaks the rule of
  // checkObjectKey() is refused with DriveError(EINVAL) before anything is sent.
  void put(const std::string& key, const Bytes& data) override;
  Bytes get(const std::string& key) override;
  void remove(const std::string& key) override;
  // Multi-Object Delete in batches of 1,000; single deletes where the bucket refuses that.
  // Throws BlobError::http(200, ...) when the answer reports keys that were not deleted.
  void deleteMany(const std::vector<std::string>& keys) override;
  // ListObjectsV2, page by page. A page that claims more keys follow but gives no
  // continuation token fails with BlobError::invalidResponse rather than end the listing,
  // and so does an answer that is not a ListBucketResult or a server going round in circles
  // (see BlobStore::listEach).
  std::vector<BlobInfo> list(const std::string& prefix) override;
  void listEach(const std::string& prefix, const ListingPage& page) override;
  // "the bucket listing", whatever the prefix.
  std::string listingName(const std::string& prefix) const override;
  bool usesNetwork() const override { return true; }
  // The tag is the answer's ETag exactly as received.
  TaggedBlob getTagged(const std::string& key) override;
  // If-Match / If-None-Match: * on PUT. Before the first one the store checks once that the
  // bucket honours these conditions; where it ignores them every conditional put fails with
  // BlobError::invalidResponse instead of overwriting silently. A caller waiting for another
  // thread's check ends with CancelledError when its current token is cancelled.
  std::optional<std::string> putIfUnchanged(const std::string& key, const Bytes& data,
                                            const std::optional<std::string>& tag) override;
  // The same check on its own, with no object written but its probes.
  void requireConditionalWrites() override;

 private:
  // Set once the bucket refused a batch deletion; never cleared.
  class BatchFlag {
   public:
    bool isSet() const {
      std::lock_guard<std::mutex> guard(lock_);
      return value_;
    }
    void set() {
      std::lock_guard<std::mutex> guard(lock_);
      value_ = true;
    }

   private:
    mutable std::mutex lock_;
    bool value_ = false;
  };

  // Runs the conditional-write check once (later callers wait for the first); throws when the
  // bucket ignores conditions or the check itself failed. `askedKey` is the caller's key,
  // which a failure names.
  void requireConditionalWritesFor(const std::string& askedKey);
  // The check itself: whether the bucket honours conditions. Throws when it cannot tell.
  bool probeConditionalWrites(const std::string& askedKey);

  std::unique_ptr<detail::S3Requests> requests_;
  BatchFlag batchDeleteRefused_;

  std::mutex probeLock_;
  std::condition_variable probeEnded_;
  bool probeRunning_ = false;              // guarded by probeLock_
  std::optional<bool> honoursConditions_;  // guarded by probeLock_
};

}  // namespace drive
