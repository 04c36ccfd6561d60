// The account server's storage interface (<site>/api/store), as the account store relies on
// it: objects with ETags (MD5 hex) and conditional writes, batch deletes, paged listings with
// cursors, usage against a quota (507 when a write would exceed it). It checks the bearer
// token and the account id as the real server does, and can sign the session out remotely.
#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <string>

#include "support/FakeHttpServer.h"

namespace testing_support {

class FakeAccountServer : public FakeHttpServer {
 public:
  explicit FakeAccountServer(std::string token = "session-token",
                             std::string accountID = "account-1");
  ~FakeAccountServer() override;

  // The site address to configure stores with.
  std::string site() const { return address(); }

  // From now on every token is refused with 401 and the reason "signed-out-remotely".
  void signOutRemotely();
  void setQuota(std::uint64_t bytes);
  void setSendsETagOnPut(bool sends);
  void setPageSize(std::size_t size);

  std::map<std::string, std::string> objects() const;
  void putObject(const std::string& key, const std::string& data);

 protected:
  Answer handle(const Request& request) override;

 private:
  Answer handleObject(const Request& request, const std::string& key);
  Answer list(const Request& request);
  Answer batchDelete(const Request& request);
  std::uint64_t usedLocked() const;

  const std::string token_;
  const std::string accountID_;
  mutable std::mutex state_;
  std::map<std::string, std::string> objects_;
  bool signedOutRemotely_ = false;
  std::uint64_t quota_ = 1ull << 40;
  bool sendsETagOnPut_ = true;
  std::size_t pageSize_ = 1000;
};

}  // namespace testing_support
