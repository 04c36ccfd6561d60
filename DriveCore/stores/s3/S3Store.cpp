#include "DriveCore/stores/s3/S3Store.h"

#include <algorithm>
#include <cctype>

#include "DriveCore/common/Errors.h"
#include "DriveCore/common/Uuid.h"
#include "DriveCore/platform/Url.h"
#include "DriveCore/stores/ObjectKeyCheck.h"
#include "DriveCore/stores/s3/S3Signing.h"

namespace drive {

namespace {

constexpr std::size_t kErrorBodyBytes = 500;

bool isSuccess(int status) { return status >= 200 && status <= 299; }
bool isConflict(int status) { return status == 409 || status == 412; }

[[noreturn]] void badAddress() { throw DriveError(EINVAL, "the bucket address cannot be formed"); }

// A bucket name in front of the endpoint's host must be a valid host name.
bool isHostLabelText(const std::string& text) {
  if (text.empty() || text.front() == '.' || text.back() == '.') return false;
  return std::all_of(text.begin(), text.end(),
                     [](unsigned char c) { return std::isalnum(c) || c == '-' || c == '.'; });
}

}  // namespace

S3Store::S3Store(S3Config config, S3Credentials credentials, std::shared_ptr<HttpClient> session)
    : config_(std::move(config)),
      credentials_(std::move(credentials)),
      session_(session ? std::move(session) : std::make_shared<HttpClient>()) {
  // The endpoint is read once; a bad one fails each request, not the construction.
  std::optional<UrlParts> url = parseUrl(config_.endpoint, /*httpsByDefault=*/true);
  if (!url || (url->scheme != "http" && url->scheme != "https") || url->host.empty()) return;
  Endpoint endpoint;
  endpoint.scheme = url->scheme;
  endpoint.host = url->host;
  endpoint.port = url->port;
  endpoint.basePath = url->path;
  while (!endpoint.basePath.empty() && endpoint.basePath.back() == '/')
    endpoint.basePath.pop_back();
  endpoint_ = std::move(endpoint);
}

std::string S3Store::objectKey(const std::string& key) const {
  return config_.prefix.empty() ? key : config_.prefix + "/" + key;
}

std::string S3Store::hostHeader() const {
  if (!endpoint_) badAddress();
  std::string host = endpoint_->host;
  if (!config_.pathStyle) {
    if (host.front() == '[' || !isHostLabelText(config_.bucket)) badAddress();
    host = config_.bucket + "." + host;
  }
  if (!endpoint_->port.empty()) host += ":" + endpoint_->port;
  return host;
}

std::string S3Store::requestPath(const std::string& objectKey) const {
  const std::string base = endpoint_ ? endpoint_->basePath : std::string();
  if (config_.pathStyle)
    return objectKey.empty() ? base + "/" + config_.bucket
                             : base + "/" + config_.bucket + "/" + objectKey;
  return base + "/" + objectKey;
}

HttpRequest S3Store::makeRequest(const std::string& method, const std::string& objectKey,
                                 const QueryItems& query, const Bytes* body,
                                 const HttpHeaders& headers,
                                 std::chrono::system_clock::time_point time) const {
  const std::string host = hostHeader();
  const std::string payloadHash = body ? sha256Hex(*body) : sha256Hex(std::string_view());
  const std::string path = requestPath(objectKey);

  SigningInput signing;
  signing.method = method;
  signing.path = path;
  signing.query = query;
  signing.headers = {
      {"host", host}, {"x-amz-content-sha256", payloadHash}, {"x-amz-date", timestamps(time).time}};
  signing.payloadHash = payloadHash;
  signing.region = config_.region;
  signing.credentials = credentials_;
  signing.time = time;
  const std::string authorizationValue = authorization(signing);

  HttpRequest request;
  request.method = method;
  request.url = endpoint_->scheme + "://" + host + uriEncode(path, true);
  for (std::size_t i = 0; i < query.size(); ++i) {
    request.url += i == 0 ? '?' : '&';
    request.url += uriEncode(query[i].first, false) + "=" + uriEncode(query[i].second, false);
  }
  request.timeout = std::chrono::seconds(60);
  // The Host header is sent explicitly with the signed text (a default port stays in it).
  request.headers = signing.headers;
  request.headers[0].first = "Host";
  request.headers.emplace_back("Authorization", authorizationValue);
  request.headers.insert(request.headers.end(), headers.begin(), headers.end());
  if (body) request.body = *body;
  return request;
}

HttpResponse S3Store::exchange(const HttpRequest& request) { return session_->send(request); }

HttpResponse S3Store::send(const HttpRequest& request, const std::string& key) {
  HttpResponse response = exchange(request);
  if (isSuccess(response.status)) return response;
  if (response.status == 404) throw BlobError::notFound(key);
  throw BlobError::http(response.status, response.bodyText(kErrorBodyBytes));
}

void S3Store::put(const std::string& key, const Bytes& data) {
  checkObjectKey(key);
  send(makeRequest("PUT", objectKey(key), {}, &data, {}), key);
}

Bytes S3Store::get(const std::string& key) {
  checkObjectKey(key);
  return std::move(send(makeRequest("GET", objectKey(key), {}, nullptr, {}), key).body);
}

void S3Store::remove(const std::string& key) {
  checkObjectKey(key);
  try {
    send(makeRequest("DELETE", objectKey(key), {}, nullptr, {}), key);
  } catch (const BlobError& error) {
    if (!error.isNotFound()) throw;
  }
}

TaggedBlob S3Store::getTagged(const std::string& key) {
  checkObjectKey(key);
  HttpResponse response = send(makeRequest("GET", objectKey(key), {}, nullptr, {}), key);
  std::optional<std::string> tag = response.header("ETag");
  if (!tag || tag->empty()) throw BlobError::invalidResponse("the storage gave no ETag for " + key);
  return TaggedBlob{std::move(response.body), std::move(*tag)};
}

std::optional<std::string> S3Store::putIfUnchanged(const std::string& key, const Bytes& data,
                                                   const std::optional<std::string>& tag) {
  checkObjectKey(key);
  requireConditionalWrites();
  const HttpHeaders condition =
      tag ? HttpHeaders{{"If-Match", *tag}} : HttpHeaders{{"If-None-Match", "*"}};
  try {
    HttpResponse response = exchange(makeRequest("PUT", objectKey(key), {}, &data, condition));
    // With a tag, an absent object fails the condition; S3 says so with 404 NoSuchKey, which is
    // an answer ("not stored"), unlike a missing bucket.
    if (tag && response.status == 404 &&
        response.bodyText(kErrorBodyBytes).find("NoSuchBucket") == std::string::npos)
      return std::nullopt;
    if (!isSuccess(response.status)) {
      if (response.status == 404) throw BlobError::notFound(key);
      throw BlobError::http(response.status, response.bodyText(kErrorBodyBytes));
    }
    std::optional<std::string> newTag = response.header("ETag");
    if (newTag && !newTag->empty()) return newTag;
    return getTagged(key).tag;
  } catch (const BlobError& error) {
    if (error.kind() == BlobError::Kind::http && isConflict(error.status())) return std::nullopt;
    throw;
  }
}

void S3Store::requireConditionalWrites() {
  static const char kIgnored[] = "the storage does not honour conditional writes";
  std::lock_guard<std::mutex> guard(conditionCheckLock_);
  if (honoursConditions_) {
    if (!*honoursConditions_) throw BlobError::invalidResponse(kIgnored);
    return;
  }
  // A fresh object of our own: written once under If-None-Match, then twice under conditions
  // that must fail. A bucket that stores either time ignores conditions.
  std::string probe = newUUIDString();
  std::transform(probe.begin(), probe.end(), probe.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  const std::string key = ".probe/conditional-write-" + probe;
  const Bytes body = bytesOf("probe");
  auto attempt = [&](const HttpHeaders& condition) {
    return exchange(makeRequest("PUT", objectKey(key), {}, &body, condition));
  };
  auto fail = [&](const HttpResponse& response) {
    if (response.status == 404) throw BlobError::notFound(key);
    throw BlobError::http(response.status, response.bodyText(kErrorBodyBytes));
  };
  struct RemoveProbe {
    S3Store& store;
    const std::string& key;
    ~RemoveProbe() {
      try {
        store.remove(key);
      } catch (...) {
        // A leftover probe object is harmless; the answer of the check stands.
      }
    }
  };

  HttpResponse created = attempt({{"If-None-Match", "*"}});
  if (!isSuccess(created.status) && !isConflict(created.status)) fail(created);
  RemoveProbe removeProbe{*this, key};
  bool honoured = true;
  for (const HttpHeaders& mustFail :
       {HttpHeaders{{"If-None-Match", "*"}}, HttpHeaders{{"If-Match", "\"0\""}}}) {
    HttpResponse response = attempt(mustFail);
    if (isSuccess(response.status)) {
      honoured = false;
      break;
    }
    if (!isConflict(response.status)) fail(response);
  }
  honoursConditions_ = honoured;
  if (!honoured) throw BlobError::invalidResponse(kIgnored);
}

}  // namespace drive
