// The one HTTP transport of the system, over libcurl: every network client (object stores,
// account, people and sharing clients) sends through an HttpClient. It reuses connections,
// opening at most `maxConnectionsPerHost` to one host (further requests wait for a free one),
// and applies the one retry policy. One client is shared by any number of threads at once.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "DriveCore/common/Bytes.h"
#include "DriveCore/common/SecretBytes.h"
#include "DriveCore/platform/CancellationToken.h"

namespace drive {

using HttpHeaders = std::vector<std::pair<std::string, std::string>>;

// A header whose value is a credential (a bearer token): its text lives in wiping memory, and
// the client wipes its own copies when the exchange ends.
struct SecretHeader {
  std::string name;
  SecretString value;
};

// Bytes `first` to `last` (inclusive) of a resource; without `last`, to its end.
struct ByteRange {
  std::uint64_t first = 0;
  std::optional<std::uint64_t> last;
};

struct HttpRequest {
  std::string method = "GET";  // upper-case letters only
  // Absolute http or https URL, already percent-encoded. Sent exactly as written: dot
  // segments are not resolved and default ports are kept in the Host header.
  std::string url;
  // Sent in this order. A "Host" here replaces the one taken from the URL's authority (which
  // is used verbatim otherwise). Names and values must not hold line breaks or NUL.
  HttpHeaders headers;
  // Sent after `headers`, under the same rules.
  std::vector<SecretHeader> secretHeaders;
  // No body: nothing is sent. An empty body is sent as Content-Length: 0.
  std::optional<Bytes> body;
  std::optional<ByteRange> range;
  // The longest wait for the next byte of this exchange; the client's own limit may be shorter.
  std::chrono::milliseconds timeout{60'000};
  // None: the calling thread's current token.
  std::shared_ptr<CancellationToken> cancellation;
  // The longest answer body taken; a longer one fails the exchange with
  // BlobError::invalidResponse (not retried). Bounds the memory a peer can make us hold.
  std::uint64_t maxBodyBytes = kDefaultMaxBodyBytes;

  static constexpr std::uint64_t kDefaultMaxBodyBytes = 64ull << 20;
};

struct HttpResponse {
  int status = 0;
  HttpHeaders headers;  // of the final answer, in the order received
  Bytes body;
  // How many attempts HttpClient::send made to get this answer (1 for perform()), each send
  // of the request counted. A retried write may have been carried out by an attempt whose
  // answer was lost.
  int attempts = 1;

  // The first header of that name (compared without case), with surrounding blanks removed.
  std::optional<std::string> header(std::string_view name) const;
  // At most the first `maxBytes` bytes of the body as UTF-8 text; invalid sequences (also one
  // cut at the limit) become U+FFFD.
  std::string bodyText(std::size_t maxBytes) const;
};

// At most `maxAttempts` attempts, each send of the request one (curl's own second send on a
// dead reused connection too); after failed attempt n the pause is firstPause * 2^(n-1).
// Retried: transport errors other than cancellation, being offline and a bad address, and
// the statuses `retryStatus` accepts (by default 429 and 500 to 599).
struct RetryPolicy {
  int maxAttempts = 4;
  std::chrono::milliseconds firstPause{600};
  std::function<bool(int status)> retryStatus;

  bool retries(int status) const;
};

class HttpClient {
 public:
  // Waits `duration` or until the token (if any) is cancelled; returns false when cancelled.
  using Sleep = std::function<bool(std::chrono::milliseconds duration, CancellationToken* token)>;
  // Called on the request before each attempt with the attempt's number (from 1), for what
  // must be fresh when sent (a signature with a time in it).
  using Prepare = std::function<void(HttpRequest& request, int attempt)>;

  struct Options {
    int maxConnectionsPerHost = 8;
    // The longest wait for the next byte of any exchange (and for a connection).
    std::chrono::milliseconds requestTimeout{30'000};
    // The longest time one attempt may take as a whole.
    std::chrono::milliseconds resourceTimeout{300'000};
    // The pause between attempts; none: a real sleep that ends at cancellation.
    Sleep sleep;
  };

  HttpClient();
  explicit HttpClient(Options options);
  ~HttpClient();
  HttpClient(const HttpClient&) = delete;
  HttpClient& operator=(const HttpClient&) = delete;

  // One attempt. Every answer with an HTTP status is returned, whatever the status. Throws
  // HttpError when no answer came, CancelledError when cancelled, BlobError::invalidResponse
  // ("not an HTTP response") when the peer answered something that is not HTTP or a body
  // beyond the request's limit, and DriveError(EINVAL) for a method or header that would
  // break the request's framing. A failure inside the transfer (out of memory among them)
  // ends it and is thrown here.
  HttpResponse perform(const HttpRequest& request);

  // perform() under the retry policy. Returns the first answer whose status is not retried
  // (or the last answer); throws the last transport error after the last attempt, and
  // CancelledError when cancelled during an attempt or a pause.
  HttpResponse send(const HttpRequest& request, const RetryPolicy& policy = {});
  // The same, with `prepare` applied to the request before every attempt.
  HttpResponse send(HttpRequest& request, const RetryPolicy& policy, const Prepare& prepare);

  const Options& options() const { return options_; }

 private:
  struct Pool;
  // perform(), telling how often the request went out (also when it throws); with
  // `freshConnection`, on a new connection rather than a reused one.
  HttpResponse perform(const HttpRequest& request, int& sends, bool freshConnection);
  // The retry loop; `attemptOf` gives the request of each attempt.
  HttpResponse retrying(const HttpRequest& request, const RetryPolicy& policy,
                        const std::function<const HttpRequest&(int attempt)>& attemptOf);

  Options options_;
  std::unique_ptr<Pool> pool_;
};

}  // namespace drive
