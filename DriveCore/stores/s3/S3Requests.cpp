/*
 * Turns one storage operation into a signed HTTP request and sends it. The constructor splits the
 * endpoint into parts once; hostHeader() and requestPath() build the address from those parts and
 * the bucket. makeRequest() lays out the URL and headers with the date and Authorization values
 * blank, and sign() fills them in by position. exchange() lets the client retry and signs again
 * before each later attempt, while send() also turns answers outside 2xx into exceptions through
 * fail().
 */
#include "DriveCore/stores/s3/S3Requests.h"

#include <algorithm>
#include <cctype>

#include "DriveCore/common/Errors.h"
#include "DriveCore/platform/Url.h"
#include "DriveCore/stores/s3/S3Signing.h"

namespace drive::detail {

namespace {

constexpr std::size_t kErrorBodyBytes = 500;
// Header positions of a request made by makeRequest().
constexpr std::size_t kDateHeader = 2;
// sign() writes through these positions and also reads Host at 0 and the payload hash at 1, so the
// header list in makeRequest() must keep its order.
constexpr std::size_t kAuthorizationHeader = 3;

[[noreturn]] void badAddress() { throw DriveError(EINVAL, "the bucket address cannot be formed"); }

// A bucket name in front of the endpoint's host must be a valid host name.
bool isHostLabelText(const std::string& text) {
  // The empty test comes first because front() and back() need at least one character.
  if (text.empty() || text.front() == '.' || text.back() == '.') return false;
  return std::all_of(text.begin(), text.end(),
                     [](unsigned char c) { return std::isalnum(c) || c == '-' || c == '.'; });
}

}  // namespace

S3Requests::S3Requests(S3Config config, S3Credentials credentials,
                       std::shared_ptr<HttpClient> session, Clock clock)
    : config_(std::move(config)),
      credentials_(std::move(credentials)),
      session_(session ? std::move(session) : std::make_shared<HttpClient>()),
      clock_(clock ? std::move(clock) : Clock([] { return std::chrono::system_clock::now(); })) {
  // The endpoint is read once; a bad one fails each request, not the construction.
  std::optional<UrlParts> url = parseUrl(config_.endpoint, /*httpsByDefault=*/true);
  // Leaving endpoint_ unset is what later makes hostHeader() throw for each request.
  if (!url || (url->scheme != "http" && url->scheme != "https") || url->host.empty()) return;
  Endpoint endpoint;
  endpoint.scheme = url->scheme;
  endpoint.host = url->host;
  endpoint.port = url->port;
  endpoint.basePath = url->path;
  // requestPath() adds its own "/" after the base, so "/s3/" is kept as "/s3" and a lone "/" as an
  // empty base; otherwise paths would contain "//".
  while (!endpoint.basePath.empty() && endpoint.basePath.back() == '/')
    endpoint.basePath.pop_back();
  endpoint_ = std::move(endpoint);
}

std::string S3Requests::objectKey(const std::string& key) const {
  return config_.prefix.empty() ? key : config_.prefix + "/" + key;
}

std::string S3Requests::hostHeader() const {
  if (!endpoint_) badAddress();
  std::string host = endpoint_->host;
  if (!config_.pathStyle) {
    // A name cannot be put in front of a bracketed IPv6 literal. The host has a first character,
    // since the constructor rejects empty ones.
    if (host.front() == '[' || !isHostLabelText(config_.bucket)) badAddress();
    host = config_.bucket + "." + host;
  }
  if (!endpoint_->port.empty()) host += ":" + endpoint_->port;
  return host;
}

std::string S3Requests::requestPath(const std::string& objectKey) const {
  const std::string base = endpoint_ ? endpoint_->basePath : std::string();
  // With base "/s3", bucket "b" and key "a/x", path style gives "/s3/b/a/x" and host style
  // "/s3/a/x". An empty key gives "/s3/b" and "/s3/".
  if (config_.pathStyle)
    return objectKey.empty() ? base + "/" + config_.bucket
                             : base + "/" + config_.bucket + "/" + objectKey;
  return base + "/" + objectKey;
}

HttpRequest S3Requests::makeRequest(const Request& request,
                                    std::chrono::system_clock::time_point time) const {
  // This must run first: it throws when no endpoint was read, which guards the use of endpoint_ in
  // the URL below.
  const std::string host = hostHeader();
  const std::string path = requestPath(request.objectKey);

  HttpRequest http;
  http.method = request.method;
  // The same encoding is applied to the path in authorization(); if the two differed, the server
  // would compute another signature.
  http.url = endpoint_->scheme + "://" + host + uriEncode(path, true);
  // Items are sent in the caller's order, though authorization() sorts its own copy. A "/" inside
  // a name or value becomes %2F.
  for (std::size_t i = 0; i < request.query.size(); ++i) {
    http.url += i == 0 ? '?' : '&';
    http.url +=
        uriEncode(request.query[i].first, false) + "=" + uriEncode(request.query[i].second, false);
  }
  http.timeout = std::chrono::seconds(60);
  http.maxBodyBytes = request.maxBodyBytes;
  // The Host header is sent explicitly with the signed text (a default port stays in it).
  http.headers = {{"Host", host},
                  {"x-amz-content-sha256",
                   request.body ? sha256Hex(*request.body) : sha256Hex(std::string_view())},
                  {"x-amz-date", ""},
                  {"Authorization", ""}};
  // Extra headers go last so that the four fixed ones keep the positions sign() relies on.
  http.headers.insert(http.headers.end(), request.headers.begin(), request.headers.end());
  if (request.body) http.body = *request.body;
  sign(http, request, path, time);
  return http;
}

// Overwrites the two values instead of adding headers, so it can run again on the same request.
// The body is not hashed again: its hash is taken from the header set by makeRequest().
void S3Requests::sign(HttpRequest& http, const Request& request, const std::string& path,
                      std::chrono::system_clock::time_point time) const {
  SigningInput signing;
  signing.method = request.method;
  signing.path = path;
  signing.query = request.query;
  signing.payloadHash = http.headers[1].second;
  signing.headers = {{"host", http.headers[0].second},
                     {"x-amz-content-sha256", signing.payloadHash},
                     {"x-amz-date", timestamps(time).time}};
  signing.region = config_.region;
  signing.credentials = credentials_;
  signing.time = time;
  // The date sent is the very string that was signed, and the same `time` feeds the signature's
  // scope.
  http.headers[kDateHeader].second = signing.headers[2].second;
  http.headers[kAuthorizationHeader].second = authorization(signing);
}

HttpResponse S3Requests::exchange(const Request& request) const {
  HttpRequest http = makeRequest(request, clock_());
  const std::string path = requestPath(request.objectKey);
  return session_->send(http, RetryPolicy{}, [&](HttpRequest& attempt, int number) {
    // Attempt 1 already carries the signature from makeRequest(); later ones get a new date and
    // signature, with URL, body and other headers untouched.
    if (number > 1) sign(attempt, request, path, clock_());
  });
}

HttpResponse S3Requests::send(const Request& request, const std::string& key) const {
  HttpResponse response = exchange(request);
  if (response.status < 200 || response.status > 299) fail(response, key);
  return response;
}

void S3Requests::fail(const HttpResponse& response, const std::string& key) {
  if (response.status == 404) throw BlobError::notFound(key);
  throw BlobError::http(response.status, response.bodyText(kErrorBodyBytes));
}

}  // namespace drive::detail
