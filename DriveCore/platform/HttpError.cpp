/*
 * The text for what() is put together once, in the constructor, so reading it later allocates
 * nothing and can stay noexcept. A timedOut failure with detail "x" reads "HttpError(timed out):
 * x"; with an empty detail it ends at the parenthesis.
 */
#include "DriveCore/platform/HttpError.h"

#include <utility>

namespace drive {

namespace {
const char* kindName(HttpError::Kind kind) {
  switch (kind) {
    case HttpError::Kind::offline:
      return "offline";
    case HttpError::Kind::badAddress:
      return "bad address";
    case HttpError::Kind::timedOut:
      return "timed out";
    case HttpError::Kind::hostNotFound:
      return "host not found";
    case HttpError::Kind::cannotConnect:
      return "cannot connect";
    case HttpError::Kind::connectionLost:
      return "connection lost";
    case HttpError::Kind::secureConnectionFailed:
      return "secure connection failed";
    case HttpError::Kind::other:
      // Shares the text after the switch, which also covers a value outside the enum.
      break;
  }
  return "transport error";
}
}  // namespace

HttpError::HttpError(Kind kind, int transportCode, std::string detail)
    : kind_(kind), transportCode_(transportCode) {
  description_ = std::string("HttpError(") + kindName(kind_) + ")";
  if (!detail.empty()) description_ += ": " + detail;
}

}  // namespace drive
