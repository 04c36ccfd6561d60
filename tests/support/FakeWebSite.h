// The service's website as far as shares put online need it, over a drive's store: the share
// API of shares under share/<id>/ (a token is good when the base64url of its SHA-256 equals
// the info's "auth"; withdrawn and expired shares refused; chunks only of listed objects;
// no manifest without a good token), the counters of each share, and files sent into an
// online request stored under share/<id>/in/<file>/ with "done" last. Thread-safe.
#pragma once

#include <map>
#include <memory>
#include <mutex>
#include <string>

#include "support/FakeHttpServer.h"

namespace drive {
class BlobStore;
}

namespace testing_support {

class FakeWebSite : public FakeHttpServer {
 public:
  explicit FakeWebSite(std::shared_ptr<drive::BlobStore> store);
  ~FakeWebSite() override;

  // Opens counted for a share (manifests served).
  int opens(const std::string& id) const;

 protected:
  Answer handle(const Request& request) override;

 private:
  std::shared_ptr<drive::BlobStore> store_;
  mutable std::mutex lock_;
  std::map<std::string, int> opens_;
  std::map<std::string, int> done_;
};

}  // namespace testing_support
