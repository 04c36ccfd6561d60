// What the local page server asks of the sharing engine. Every outcome is an answer, never a
// throw; the server turns answers into HTTP statuses. Called from the server's connection
// threads, several at once.
#pragma once

#include <cstdint>
#include <string_view>

#include "DriveCore/common/Bytes.h"
#include "DriveCore/common/SecretBytes.h"
#include "DriveCore/sharing/ShareManifest.h"

namespace drive {

class ShareBackend {
 public:
  virtual ~ShareBackend() = default;
  // The public facts of a share, without a token.
  virtual ShareAnswer<ShareInfo> info(std::string_view id) = 0;
  // The sealed manifest of a link (or request) for the holder of its token.
  virtual ShareAnswer<Bytes> manifest(std::string_view id, const SecretBytes& auth) = 0;
  // One stored chunk, sealed as stored, of an object the link names.
  virtual ShareAnswer<Bytes> chunk(std::string_view id, const SecretBytes& auth,
                                   std::string_view object, std::int64_t index) = 0;
  // Whether a part of a file sent into a request whose body holds `length` bytes would be
  // taken, asked as soon as the request's head is in so that a body it refuses is never
  // read: the share check and every refusal of receive() that needs no body. The value is
  // always empty.
  virtual ShareAnswer<Bytes> admit(std::string_view id, const SecretBytes& auth,
                                   std::string_view file, SharePart part,
                                   std::uint64_t length) = 0;
  // One part of a file sent into a request; the value is always empty.
  virtual ShareAnswer<Bytes> receive(std::string_view id, const SecretBytes& auth,
                                     std::string_view file, SharePart part,
                                     const Bytes& body) = 0;
};

}  // namespace drive
