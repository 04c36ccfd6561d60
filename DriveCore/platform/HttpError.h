// A failure of the HTTP transport: no answer came back. Refused requests are answers (a status)
// and are not HttpErrors. Thrown by HttpClient; callers of the stores meet it unchanged.
#pragma once

#include <exception>
#include <string>

namespace drive {

class HttpError : public std::exception {
 public:
  enum class Kind {
    offline,     // no route to any network: fails at once, never retried
    badAddress,  // a URL that cannot be sent (malformed, not http or https): never retried
    timedOut,
    hostNotFound,
    cannotConnect,
    connectionLost,  // the connection broke before the whole answer arrived
    secureConnectionFailed,
    other,
  };

  // `detail` is the transport's own text (it may name the host, never a path or a header).
  HttpError(Kind kind, int transportCode, std::string detail);

  Kind kind() const { return kind_; }
  // The libcurl code behind the failure (0 when none).
  int transportCode() const { return transportCode_; }
  // Whether the one retry policy tries the request again after this failure.
  bool isRetryable() const { return kind_ != Kind::offline && kind_ != Kind::badAddress; }
  const char* what() const noexcept override { return description_.c_str(); }

 private:
  Kind kind_;
  int transportCode_;
  std::string description_;
};

}  // namespace drive
