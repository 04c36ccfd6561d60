#include "DriveCore/stores/s3/S3Store.h"

#include <openssl/evp.h>
#include <openssl/md5.h>

#include <algorithm>
#include <cctype>
#include <exception>

#include "DriveCore/common/Errors.h"
#include "DriveCore/common/Hex.h"
#include "DriveCore/common/Uuid.h"
#include "DriveCore/platform/CancellationToken.h"
#include "DriveCore/platform/HttpClient.h"
#include "DriveCore/stores/ObjectKeyCheck.h"
#include "DriveCore/stores/s3/S3Requests.h"

namespace drive {

namespace {

using Request = detail::S3Requests::Request;

constexpr std::size_t kStoreErrorBodyBytes = 500;
// Fresh probe names tried before a bucket that refuses every create is reported.
constexpr int kProbeNames = 3;

bool isSuccessStatus(int status) { return status >= 200 && status <= 299; }
bool isConflict(int status) { return status == 409 || status == 412; }

// Where an ETag is a plain MD5 of the body, whether it is that of `data`. Multipart uploads
// carry tags ending in "-<parts>", and encrypted objects may carry tags that are no MD5 (with
// KMS or the customer's key at any provider, with every kind of encryption at some); neither
// is compared.
bool etagMatches(const HttpResponse& response, const std::string& tag, const Bytes& data) {
  std::string hex = tag;
  if (hex.size() >= 2 && hex.front() == '"' && hex.back() == '"')
    hex = hex.substr(1, hex.size() - 2);
  const bool plainMD5 =
      hex.size() == 32 &&
      std::all_of(hex.begin(), hex.end(), [](unsigned char c) { return std::isxdigit(c) != 0; });
  if (!plainMD5) return true;
  if (response.header("x-amz-server-side-encryption") ||
      response.header("x-amz-server-side-encryption-customer-algorithm"))
    return true;
  unsigned char digest[MD5_DIGEST_LENGTH];
  unsigned int length = 0;
  EVP_Digest(data.data(), data.size(), digest, &length, EVP_md5(), nullptr);
  std::transform(hex.begin(), hex.end(), hex.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return hex == hexString(digest, length);
}

std::string newProbeKey() {
  std::string probe = newUUIDString();
  std::transform(probe.begin(), probe.end(), probe.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return ".probe/conditional-write-" + probe;
}

}  // namespace

S3Store::S3Store(S3Config config, S3Credentials credentials, std::shared_ptr<HttpClient> session,
                 Clock clock)
    : requests_(std::make_unique<detail::S3Requests>(std::move(config), std::move(credentials),
                                                     std::move(session), std::move(clock))) {}

S3Store::~S3Store() = default;

const S3Config& S3Store::config() const { return requests_->config(); }

void S3Store::put(const std::string& key, const Bytes& data) {
  checkObjectKey(key);
  const HttpResponse response =
      requests_->send(Request{"PUT", requests_->objectKey(key), {}, &data, {}}, key);
  // S3 answers every stored object with its ETag: a success without one comes from something
  // that only looks like storage (a web server answering 200 to everything), which would
  // otherwise be taken to hold the bytes.
  const std::optional<std::string> tag = response.header("ETag");
  if (!tag || tag->empty()) throw BlobError::invalidResponse("the storage gave no ETag for " + key);
  if (!etagMatches(response, *tag, data))
    throw BlobError::invalidResponse("the storage's ETag for " + key +
                                     " does not match the bytes sent");
}

Bytes S3Store::get(const std::string& key) {
  checkObjectKey(key);
  return std::move(
      requests_
          ->send(Request{"GET", requests_->objectKey(key), {}, nullptr, {}, maxObjectBytes(key)},
                 key)
          .body);
}

void S3Store::remove(const std::string& key) {
  checkObjectKey(key);
  try {
    requests_->send(Request{"DELETE", requests_->objectKey(key), {}, nullptr, {}}, key);
  } catch (const BlobError& error) {
    if (!error.isNotFound()) throw;
  }
}

TaggedBlob S3Store::getTagged(const std::string& key) {
  checkObjectKey(key);
  HttpResponse response = requests_->send(
      Request{"GET", requests_->objectKey(key), {}, nullptr, {}, maxObjectBytes(key)}, key);
  std::optional<std::string> tag = response.header("ETag");
  if (!tag || tag->empty()) throw BlobError::invalidResponse("the storage gave no ETag for " + key);
  return TaggedBlob{std::move(response.body), std::move(*tag)};
}

std::optional<std::string> S3Store::putIfUnchanged(const std::string& key, const Bytes& data,
                                                   const std::optional<std::string>& tag) {
  checkObjectKey(key);
  requireConditionalWritesFor(key);
  const HttpHeaders condition =
      tag ? HttpHeaders{{"If-Match", *tag}} : HttpHeaders{{"If-None-Match", "*"}};
  const HttpResponse response =
      requests_->exchange(Request{"PUT", requests_->objectKey(key), {}, &data, condition});
  // With a tag, an absent object fails the condition; S3 says so with 404 NoSuchKey, which is
  // an answer ("not stored"), unlike a missing bucket.
  if (tag && response.status == 404 &&
      response.bodyText(kStoreErrorBodyBytes).find("NoSuchBucket") == std::string::npos)
    return std::nullopt;
  return detail::conditionalPutResult(*this, key, data, response, [&](const HttpResponse& answer) {
    detail::S3Requests::fail(answer, key);
  });
}

void S3Store::requireConditionalWrites() { requireConditionalWritesFor("catalog/head"); }

void S3Store::requireConditionalWritesFor(const std::string& askedKey) {
  const char* const kIgnored = kConditionalWritesIgnored;
  {
    std::unique_lock<std::mutex> lock(probeLock_);
    // Another thread's check may take its requests' whole retry time: a waiter stays
    // cancellable meanwhile.
    const std::shared_ptr<CancellationToken> token = CancellationToken::current();
    while (!honoursConditions_ && probeRunning_) {
      probeEnded_.wait_for(lock, std::chrono::milliseconds(50));
      if (token) token->check();
    }
    if (honoursConditions_) {
      if (!*honoursConditions_) throw BlobError::invalidResponse(kIgnored);
      return;
    }
    probeRunning_ = true;
  }
  std::optional<bool> honoured;
  std::exception_ptr failure;
  try {
    honoured = probeConditionalWrites(askedKey);
  } catch (...) {
    failure = std::current_exception();
  }
  {
    std::lock_guard<std::mutex> guard(probeLock_);
    probeRunning_ = false;
    // A check that failed decides nothing: the next caller checks again.
    if (honoured) honoursConditions_ = honoured;
  }
  probeEnded_.notify_all();
  if (failure) std::rethrow_exception(failure);
  if (!*honoured) throw BlobError::invalidResponse(kIgnored);
}

bool S3Store::probeConditionalWrites(const std::string& askedKey) {
  const Bytes body = bytesOf("probe");
  std::vector<std::string> probes;
  struct RemoveProbes {
    S3Store& store;
    const std::vector<std::string>& keys;
    ~RemoveProbes() {
      for (const std::string& key : keys) {
        try {
          store.remove(key);
        } catch (...) {
          // A leftover probe object is harmless; the answer of the check stands.
        }
      }
    }
  } removeProbes{*this, probes};
  auto attempt = [&](const std::string& key, const HttpHeaders& condition) {
    return requests_->exchange(Request{"PUT", requests_->objectKey(key), {}, &body, condition});
  };
  // A failure names the caller's key: a missing bucket is not the probe's business.
  auto fail = [&](const HttpResponse& response) { detail::S3Requests::fail(response, askedKey); };

  // A fresh object of our own: created under If-None-Match. A conflict here says nothing (a
  // transient conflict, or a retried create meeting its own write), so a new name is tried.
  std::optional<std::string> created;
  HttpResponse last;
  for (int round = 0; round < kProbeNames && !created; ++round) {
    probes.push_back(newProbeKey());
    last = attempt(probes.back(), {{"If-None-Match", "*"}});
    if (isSuccessStatus(last.status))
      created = probes.back();
    else if (last.status == 501)
      return false;  // NotImplemented: the bucket offers no conditional writes at all
    else if (!isConflict(last.status))
      fail(last);
  }
  if (!created) fail(last);

  // Two writes under conditions that must fail; a bucket that stores either ignores them.
  for (const HttpHeaders& mustFail :
       {HttpHeaders{{"If-None-Match", "*"}}, HttpHeaders{{"If-Match", "\"0\""}}}) {
    const HttpResponse response = attempt(*created, mustFail);
    if (isSuccessStatus(response.status)) return false;
    if (!isConflict(response.status)) fail(response);
  }
  return true;
}

}  // namespace drive
