/*
 * Builds the error objects' descriptions once, in their constructors, from a code or kind plus
 * optional detail; CryptoError instead picks a fixed text when asked.
 */
#include "DriveCore/common/Errors.h"

#include <cerrno>

namespace drive {

DriveError::DriveError(int code, std::string message)
    : code_(code), message_(std::move(message)) {
  // Code 2 with the message "gone" reads "DriveError(2): gone"; without a message the colon is
  // left out.
  description_ = "DriveError(" + std::to_string(code_) + ")";
  if (!message_.empty()) description_ += ": " + message_;
}

DriveError DriveError::fromErrno(const char* message) {
  // Read first, before building the message string can change errno.
  const int err = errno;
  // An errno of 0 becomes EIO, so the error does not carry the code for success.
  return DriveError(err > 0 ? err : EIO, message);
}

// The switch uses text_ because the parameter has been moved from.
BlobError::BlobError(Kind kind, int status, std::string text)
    : kind_(kind), status_(status), text_(std::move(text)) {
  switch (kind_) {
    case Kind::notFound:
      description_ = "BlobError.notFound(" + text_ + ")";
      break;
    case Kind::http:
      description_ = "BlobError.http(" + std::to_string(status_) + ", " + text_ + ")";
      break;
    case Kind::invalidResponse:
      description_ = "BlobError.invalidResponse(" + text_ + ")";
      break;
  }
}

BlobError BlobError::notFound(std::string key) { return BlobError(Kind::notFound, 0, std::move(key)); }
BlobError BlobError::http(int status, std::string body) {
  return BlobError(Kind::http, status, std::move(body));
}
BlobError BlobError::invalidResponse(std::string reason) {
  return BlobError(Kind::invalidResponse, 0, std::move(reason));
}

// Returns string literals, so nothing is allocated and noexcept holds.
const char* CryptoError::what() const noexcept {
  switch (kind_) {
    case Kind::badKeyLength:
      return "CryptoError.badKeyLength";
    case Kind::badRecoveryCode:
      return "CryptoError.badRecoveryCode";
    case Kind::authenticationFailed:
      return "CryptoError.authenticationFailed";
    case Kind::malformed:
      return "CryptoError.malformed";
  }
  return "CryptoError";
}

}  // namespace drive
