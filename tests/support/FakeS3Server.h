// A small S3 of our own for what s3rver lacks: conditional writes (If-Match, If-None-Match),
// a bucket that ignores them, and injected faults (scripted statuses, dropped connections, a
// truncated listing without a token, per-key errors late in a batch-delete answer, a refused
// batch delete, a gate that holds PUTs as a slow store would). Path-style requests on one bucket;
// objects live in memory. It checks the access key of each signature and that x-amz-content-sha256
// matches the body; signatures themselves are checked against s3rver.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <set>
#include <string>

#include "support/FakeHttpServer.h"

namespace testing_support {

class FakeS3Server : public FakeHttpServer {
 public:
  static constexpr const char* accessKey = "AKIDFAKE";
  static constexpr const char* secretKey = "fake-secret";

  explicit FakeS3Server(std::string bucket = "bucket");
  ~FakeS3Server() override;

  const std::string& bucket() const { return bucket_; }

  // Off: conditional headers are ignored and every PUT stores.
  void setHonoursConditions(bool honours);
  // On: every PUT with a condition is refused with 501 NotImplemented, as buckets without
  // conditional writes answer at some providers.
  void setRefusesConditions(bool refuses);
  // Off: a PUT answers without an ETag.
  void setSendsETagOnPut(bool sends);
  // Keys per listing page (S3's is 1,000).
  void setPageSize(std::size_t size);
  // A truncated page then carries no NextContinuationToken.
  void setOmitsContinuationToken(bool omits);
  // How a broken server pages its listings. Each broken one claims more follow on every
  // page, for ever: `unchanged` hands back the token it was sent (the first page's for the
  // first request) and `alternating` the first page's and the second page's by turns, while
  // their pages move on through the objects (then come empty); the others hand out a fresh
  // token every time, with pages that start at the beginning again (`repeating`), that hold
  // nothing (`empty`), or that hold objects never listed before (`endless`: page size
  // made-up keys "<prefix>endless/<page number, ten digits>/<i>" of 1 byte each).
  enum class Tokens { honest, unchanged, alternating, repeating, empty, endless };
  void setTokens(Tokens tokens);
  // The broken paging of setTokens applies only to listings whose prefix starts with this
  // (default: every listing); the others are honest.
  void setBrokenUnder(std::string prefix);
  // Honest listings also hold `count` made-up chunk objects "<prefix>c/<i in 32 hex
  // digits>/0" of `size` bytes each, in key order among the stored objects: a bucket of
  // millions of objects that costs the server no memory. They are listed only: reading or
  // deleting one finds nothing.
  void setGeneratedObjects(std::string prefix, std::size_t count, std::uint64_t size);
  // Called on the server's thread each time a listing page is asked for.
  void setOnListing(std::function<void()> listed);
  // Batch deletes are answered with this status (0: served).
  void setBatchDeleteStatus(int status);
  // A batch delete leaves these keys (inside the bucket) and reports an error for each, after
  // the list of deleted keys.
  void setUndeletable(std::set<std::string> keys);

  // A store too slow to take new objects: PUTs of keys that start with `prefix` wait at a
  // gate (after they were recorded) until let through. Other requests are served as usual.
  void closePutGate(std::string prefix);
  // Lets `count` PUTs through the closed gate: those waiting first, then those to come.
  void letPutsThrough(int count);
  // Every PUT waiting at the gate goes on, and the gate stays open. The destructor opens it.
  void openPutGate();
  // Waits until `count` PUTs wait at the gate (or 10 s pass); whether they do.
  bool waitForGatedPuts(int count);

  // Objects by key inside the bucket.
  std::map<std::string, std::string> objects() const;
  void putObject(const std::string& key, const std::string& data);

 protected:
  Answer handle(const Request& request) override;

 private:
  Answer handleObject(const Request& request, const std::string& key);
  Answer list(const Request& request);
  Answer batchDelete(const Request& request);
  void passPutGate(const std::string& key);
  std::string generatedKey(std::size_t index) const;
  // The first generated object whose key is not below `key` (or above it, with `after`).
  std::size_t firstGenerated(const std::string& key, bool after) const;

  std::string bucket_;
  mutable std::mutex state_;
  std::map<std::string, std::string> objects_;
  bool honoursConditions_ = true;
  bool refusesConditions_ = false;
  bool sendsETagOnPut_ = true;
  std::size_t pageSize_ = 1000;
  bool omitsToken_ = false;
  Tokens tokens_ = Tokens::honest;
  std::string brokenUnder_;
  std::size_t pagesListed_ = 0;
  std::string generatedPrefix_;
  std::size_t generatedCount_ = 0;
  std::uint64_t generatedSize_ = 0;
  std::function<void()> onListing_;
  int batchDeleteStatus_ = 0;
  std::set<std::string> undeletable_;

  std::mutex gateLock_;
  std::condition_variable gateChanged_;
  std::optional<std::string> gatePrefix_;  // closed while set
  int gatePasses_ = 0;
  int gateWaiting_ = 0;
};

}  // namespace testing_support
