// The object store of a drive kept in the account's storage on the service: plain HTTP with
// small JSON documents under <site>/api/store, each request carrying the account's session
// token. Keeps no state; shared by every thread of the engine or the app, all operations may
// run concurrently.
#pragma once

#include <cstdint>
#include <exception>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "DriveCore/platform/HttpClient.h"
#include "DriveCore/stores/BlobStore.h"
#include "DriveCore/stores/account/AccountStorageConfig.h"

namespace drive {

class SecretStore;

class AccountStore : public BlobStore {
 public:
  // The keychain item that holds the session token.
  static constexpr const char* tokenName = "account-session";

  // Yields the session token; called once for every request built. May throw.
  using TokenSource = std::function<SecretString()>;

  struct Usage {
    std::uint64_t usedBytes = 0;
    std::uint64_t quotaBytes = 0;
    friend bool operator==(const Usage&, const Usage&) = default;
  };

  // Without a transport the store makes its own client (8 connections per host, 30 s without
  // data, 300 s per attempt). Sends nothing.
  AccountStore(std::string site, TokenSource token, std::optional<std::string> accountID,
               std::shared_ptr<HttpClient> transport = nullptr);
  // Reads the token from the keychain on every request (see keychainToken).
  AccountStore(const AccountStorageConfig& config, std::shared_ptr<const SecretStore> secrets,
               std::shared_ptr<HttpClient> transport = nullptr);

  // Reads the item `tokenName`. A keychain failure is passed on (SecretError); no item, bytes
  // that are not UTF-8 or an empty text throw BlobError::http(401, "signed-out").
  static TokenSource keychainToken(std::shared_ptr<const SecretStore> secrets);

  // BlobStore. A key that breaks the rule of checkObjectKey() is refused with
  // DriveError(EINVAL) before anything is sent. The token is sent only over https, or to a
  // loopback address; any other site fails every request with DriveError(EINVAL).
  void put(const std::string& key, const Bytes& data) override;
  Bytes get(const std::string& key) override;
  void remove(const std::string& key) override;
  // Batches of 20 keys, one after the other; the first failure ends the call. A 404 there
  // means the server lacks the route (absent keys are not errors): BlobError::http(404, ...).
  void deleteMany(const std::vector<std::string>& keys) override;
  std::vector<BlobInfo> list(const std::string& prefix) override;
  void listEach(const std::string& prefix, const ListingPage& page) override;
  // "the list of " and the prefix.
  std::string listingName(const std::string& prefix) const override;
  bool usesNetwork() const override { return true; }
  TaggedBlob getTagged(const std::string& key) override;
  std::optional<std::string> putIfUnchanged(const std::string& key, const Bytes& data,
                                            const std::optional<std::string>& tag) override;

  // As putIfUnchanged, or without any condition when `unconditional` is set.
  std::optional<std::string> putTagged(const std::string& key, const Bytes& data,
                                       const std::optional<std::string>& tag, bool unconditional);
  // Throws BlobError::invalidResponse("the usage was not understood") for an unreadable answer.
  Usage usage();

  // A full storage: BlobError::http with status 507.
  static bool isFull(const std::exception& error);
  // A missing or refused session: BlobError::http with status 401.
  static bool isSignedOut(const std::exception& error);

  const std::string& base() const { return base_; }

 private:
  HttpRequest makeRequest(const std::string& method, const std::string& path,
                          const std::vector<std::pair<std::string, std::string>>& query,
                          const Bytes* body, const HttpHeaders& headers) const;
  // Sends under the retry policy and returns the final answer, whatever its status.
  HttpResponse exchange(const HttpRequest& request);
  // exchange(); 2xx returns the answer, every other status throws as fail() does.
  HttpResponse send(const HttpRequest& request, const std::string& key);
  // 507: BlobError::http(507, "full"); 404: BlobError::notFound(key); else BlobError::http
  // with the first 500 bytes of the body.
  [[noreturn]] static void fail(const HttpResponse& response, const std::string& key);
  std::string objectPath(const std::string& key) const;

  std::string base_;
  TokenSource token_;
  std::optional<std::string> accountID_;
  std::shared_ptr<HttpClient> transport_;
  bool secureSite_ = false;  // https, or a loopback address
};

}  // namespace drive
