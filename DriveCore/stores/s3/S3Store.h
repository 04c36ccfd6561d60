// The object store of a drive kept in an S3-compatible bucket: every object is one S3 object
// under the configured prefix, reached with requests signed with AWS Signature Version 4.
// Built by the drive configuration (or a storage move) and shared by every thread of the
// engine; all operations may run concurrently.
#pragma once

#include <chrono>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "DriveCore/platform/HttpClient.h"
#include "DriveCore/stores/BlobStore.h"
#include "DriveCore/stores/s3/S3Config.h"

namespace drive {

class S3Store : public BlobStore {
 public:
  using QueryItems = std::vector<std::pair<std::string, std::string>>;

  // Set once the bucket refused a batch deletion; never cleared. Thread-safe.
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

  struct Timestamps {
    std::string time;  // yyyyMMdd'T'HHmmss'Z' in UTC
    std::string date;  // its first 8 characters
  };

  // Everything one signature covers.
  struct SigningInput {
    std::string method;
    std::string path;  // unencoded, starting with "/"
    QueryItems query;  // in the caller's order
    HttpHeaders headers;
    std::string payloadHash;
    std::string region;
    std::string service = "s3";
    S3Credentials credentials;
    std::chrono::system_clock::time_point time;
  };

  // Without a session the store makes its own client (8 connections per host, 30 s without
  // data, 300 s per attempt). Sends nothing.
  S3Store(S3Config config, S3Credentials credentials,
          std::shared_ptr<HttpClient> session = nullptr);

  const S3Config& config() const { return config_; }

  // BlobStore. Keys are the caller's, relative to the prefix; a key that breaks the rule of
  // checkObjectKey() is refused with DriveError(EINVAL) before anything is sent.
  void put(const std::string& key, const Bytes& data) override;
  Bytes get(const std::string& key) override;
  void remove(const std::string& key) override;
  // Multi-Object Delete in batches of 1,000; single deletes where the bucket refuses that.
  // Throws BlobError::http(200, ...) when the answer reports keys that were not deleted.
  void deleteMany(const std::vector<std::string>& keys) override;
  // ListObjectsV2, page by page. A page that claims more keys follow but gives no
  // continuation token fails with BlobError::invalidResponse rather than end the listing.
  std::vector<BlobInfo> list(const std::string& prefix) override;
  bool usesNetwork() const override { return true; }
  // The tag is the answer's ETag exactly as received.
  TaggedBlob getTagged(const std::string& key) override;
  // If-Match / If-None-Match: * on PUT. Before the first one the store checks once that the
  // bucket honours these conditions; where it ignores them every conditional put fails with
  // BlobError::invalidResponse instead of overwriting silently.
  std::optional<std::string> putIfUnchanged(const std::string& key, const Bytes& data,
                                            const std::optional<std::string>& tag) override;

  // The key inside the bucket: prefix + "/" + key, or the key alone without a prefix.
  std::string objectKey(const std::string& key) const;
  // Host (and ":port" when the endpoint names one) of every request; the bucket leads in
  // virtual-host style; IPv6 literals keep their brackets. Throws DriveError(EINVAL) when no
  // address can be formed (a malformed endpoint, a bucket that cannot be a host label).
  std::string hostHeader() const;
  // The unencoded path of a request for an object key (empty: the bucket itself).
  std::string requestPath(const std::string& objectKey) const;
  // A signed request; `headers` are added after signing and are not signed.
  HttpRequest makeRequest(
      const std::string& method, const std::string& objectKey, const QueryItems& query,
      const Bytes* body, const HttpHeaders& headers,
      std::chrono::system_clock::time_point time = std::chrono::system_clock::now()) const;
  // Sends under the retry policy; 2xx returns the answer, 404 throws BlobError::notFound(key),
  // other statuses BlobError::http with the first 500 bytes of the body.
  HttpResponse send(const HttpRequest& request, const std::string& key);

  // The XML body of one Multi-Object Delete (quiet) for keys inside the bucket.
  static std::string deleteBody(const std::vector<std::string>& objectKeys);
  static Timestamps timestamps(std::chrono::system_clock::time_point time);
  // The Authorization header's value.
  static std::string authorization(const SigningInput& input);

  const BatchFlag& batchDeleteRefused() const { return batchDeleteRefused_; }

 private:
  struct Endpoint {
    std::string scheme;
    std::string host;  // IPv6 literals in brackets
    std::string port;  // empty unless the endpoint names one
    std::string basePath;
  };

  // Sends under the retry policy and returns the final answer, whatever its status.
  HttpResponse exchange(const HttpRequest& request);
  // Runs the conditional-write check once (later callers wait for the first); throws when the
  // bucket ignores conditions or the check itself failed.
  void requireConditionalWrites();

  S3Config config_;
  S3Credentials credentials_;
  std::shared_ptr<HttpClient> session_;
  BatchFlag batchDeleteRefused_;
  std::optional<Endpoint> endpoint_;  // none when the endpoint cannot be read

  std::mutex conditionCheckLock_;
  std::optional<bool> honoursConditions_;  // guarded by conditionCheckLock_
};

}  // namespace drive
