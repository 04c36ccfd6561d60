// How the S3 store forms, signs and sends its requests: the object key under the prefix, the
// host and path of both addressing styles, Signature Version 4 and the retry policy with a
// fresh signature for every attempt. Internal to the S3 store and its tests. Immutable after
// construction; any thread.
#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "DriveCore/platform/HttpClient.h"
#include "DriveCore/stores/s3/S3Config.h"

namespace drive::detail {

class S3Requests {
 public:
  using QueryItems = std::vector<std::pair<std::string, std::string>>;
  // The time requests are signed with.
  using Clock = std::function<std::chrono::system_clock::time_point()>;

  struct Timestamps {
    std::string time;  // yyyyMMdd'T'HHmmss'Z' in UTC
    std::string date;  // its first 8 characters
  };

  // Everything one signature covers.
  struct SigningInput {
    std::string method;
    std::string path;  // unencoded, starting with "/"
    QueryItems query;  // in the caller's order
    HttpHeaders headers;
    std::string payloadHash;
    std::string region;
    std::string service = "s3";
    S3Credentials credentials;
    std::chrono::system_clock::time_point time;
  };

  // One request of an operation before signing.
  struct Request {
    std::string method;
    std::string objectKey;  // inside the bucket; empty for the bucket itself
    QueryItems query;
    const Bytes* body = nullptr;
    HttpHeaders headers;  // sent after the signed ones, unsigned
    std::uint64_t maxBodyBytes = HttpRequest::kDefaultMaxBodyBytes;
  };

  // Without a session: a client of its own (8 connections per host, 30 s without data, 300 s
  // per attempt). Without a clock: the system clock.
  S3Requests(S3Config config, S3Credentials credentials, std::shared_ptr<HttpClient> session,
             Clock clock);

  const S3Config& config() const { return config_; }

  // The key inside the bucket: prefix + "/" + key, or the key alone without a prefix.
  std::string objectKey(const std::string& key) const;
  // Host (and ":port" when the endpoint names one) of every request; the bucket leads in
  // virtual-host style; IPv6 literals keep their brackets. Throws DriveError(EINVAL) when no
  // address can be formed (a malformed endpoint, a bucket that cannot be a host label).
  std::string hostHeader() const;
  // The unencoded path of a request for an object key (empty: the bucket itself).
  std::string requestPath(const std::string& objectKey) const;
  // The request signed at `time`; its extra headers follow the signed ones, unsigned.
  HttpRequest makeRequest(const Request& request, std::chrono::system_clock::time_point time) const;

  // Sends under the retry policy, signing each attempt afresh with the clock's time (a
  // signature is valid for 15 minutes; the attempts of one request may span more). Returns the
  // final answer whatever its status.
  HttpResponse exchange(const Request& request) const;
  // exchange(), then: 2xx returns the answer, 404 throws BlobError::notFound(key), any other
  // status BlobError::http with the first 500 bytes of the body.
  HttpResponse send(const Request& request, const std::string& key) const;
  // The failure of a refused answer, as send() throws it.
  [[noreturn]] static void fail(const HttpResponse& response, const std::string& key);

  // The XML body of one Multi-Object Delete (quiet) for keys inside the bucket.
  static std::string deleteBody(const std::vector<std::string>& objectKeys);
  static Timestamps timestamps(std::chrono::system_clock::time_point time);
  // The Authorization header's value.
  static std::string authorization(const SigningInput& input);

 private:
  struct Endpoint {
    std::string scheme;
    std::string host;  // IPv6 literals in brackets
    std::string port;  // empty unless the endpoint names one
    std::string basePath;
  };

  // Sets the date and Authorization headers of a request made by makeRequest().
  void sign(HttpRequest& http, const Request& request, const std::string& path,
            std::chrono::system_clock::time_point time) const;

  S3Config config_;
  S3Credentials credentials_;
  std::shared_ptr<HttpClient> session_;
  Clock clock_;
  std::optional<Endpoint> endpoint_;  // none when the endpoint cannot be read
};

}  // namespace drive::detail
