// The service's website as far as shares put online need it, over a drive's store: the share
// API of shares under share/<id>/ (a token is good when the base64url of its SHA-256 equals
// the info's "auth"; withdrawn and expired shares refused; chunks only of listed objects;
// no manifest without a good token), the counters of each share, and files sent into an
// online request stored under share/<id>/in/<file>/ with "done" last; and, as the user's
// browser does through the site, files sent into the drive itself under web-in/. Thread-safe.
#pragma once

#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "DriveCore/common/Bytes.h"

#include "support/FakeHttpServer.h"

namespace drive {
class BlobStore;
class MasterKey;
}

namespace testing_support {

class FakeWebSite : public FakeHttpServer {
 public:
  explicit FakeWebSite(std::shared_ptr<drive::BlobStore> store);
  ~FakeWebSite() override;

  // Opens counted for a share (manifests served).
  int opens(const std::string& id) const;

  // What the site stores when the user uploads a file into their drive from a browser: the
  // pieces, sealed under a fresh upload key, then the note naming `name` and `folder`, sealed
  // with the drive's note key. With `piecesBeforeCut`, only that many pieces are written and
  // no note, as when the browser went away half-way. Returns the upload id.
  std::string uploadIntoDrive(const drive::MasterKey& master, const std::string& name,
                              const std::string& folder, const drive::Bytes& content,
                              std::optional<std::size_t> piecesBeforeCut = std::nullopt,
                              double modifiedMs = 1.7e12);
  // The rest of an upload cut off earlier: its remaining pieces and the note.
  void finishUpload(const std::string& id);

 protected:
  Answer handle(const Request& request) override;

 private:
  std::shared_ptr<drive::BlobStore> store_;
  mutable std::mutex lock_;
  std::map<std::string, int> opens_;
  std::map<std::string, int> done_;
  // Uploads into the drive cut off half-way: what the browser would still send.
  struct Pending {
    std::vector<std::pair<std::string, drive::Bytes>> objects;
  };
  std::map<std::string, Pending> pending_;
};

}  // namespace testing_support
