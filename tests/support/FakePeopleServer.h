// The people server (<site>/api/people/... and <site>/api/devices/...) on the fake account
// server's origin, as the people client relies on it, checked as a real server would: a
// bearer token names one of several accounts; only the invitee accepts or declines a
// pairing and only its creator finishes, retries or withdraws it; an acknowledgement removes
// only the caller's messages; device asks stay in their account and go only asked ->
// answered -> revealed -> approved or denied, and run out. Refusals are problem objects
// ("error", "message"). Thread-safe.
#pragma once

#include <chrono>
#include <cstdint>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "support/FakeAccountServer.h"

namespace testing_support {

class FakePeopleServer {
 public:
  struct Account {
    std::string token;
    std::string id;
    std::string email;
    std::optional<std::string> name;
    std::optional<std::string> contact;  // a second address
  };
  struct Message {
    std::string id;
    std::string fromAccount;
    std::string toAccount;
    std::string box;  // base64url, as sent
    double created = 0;
  };

  // Serves on `server`'s origin from now on.
  explicit FakePeopleServer(FakeAccountServer& server);
  ~FakePeopleServer();

  void addAccount(Account account);
  std::string site() const { return server_.site(); }

  // The next `count` requests whose method and path (after /api/) start so answer `status`
  // with the problem word `error`.
  void failRoute(const std::string& method, const std::string& pathPrefix, int status,
                 const std::string& error, int count = 1);
  // Device asks older than this are gone (404 "not-found").
  void setAskLife(std::chrono::milliseconds life);
  // The server's clock, in milliseconds since 1970 (the real clock unless set).
  void setNow(std::optional<double> milliseconds);
  // Puts a message into an account's inbox as if sent at `created`.
  void deliver(const std::string& fromEmail, const std::string& toEmail, const std::string& box,
               double created);

  std::vector<Message> messagesFor(const std::string& email) const;
  std::vector<std::string> forgotten(const std::string& email) const;
  // Pairing ids still held by the server.
  std::vector<std::string> pairings() const;
  std::string askState(const std::string& id) const;

 private:
  struct Pairing {
    std::string id;
    std::string creator;  // account id
    std::string to;       // address invited
    std::string salt, hello;
    double created = 0;
    std::optional<std::string> reply;
    bool declined = false;
  };
  struct DeviceAsk {
    std::string id;
    std::string account;
    std::string pledge;
    std::string name;
    std::string state = "asked";
    std::optional<std::string> answerKey, key, nonce, box;
    double created = 0;
  };
  struct Failure {
    std::string method, prefix, error;
    int status = 500;
    int count = 0;
  };
  using Answer = FakeHttpServer::Answer;
  using Request = FakeHttpServer::Request;

  std::optional<Answer> handle(const Request& request);
  Answer people(const Account& me, const Request& request, const std::string& path);
  Answer devices(const Account& me, const Request& request, const std::string& path);
  const Account* accountForAddress(const std::string& email) const;
  double nowLocked() const;
  bool askAlive(const DeviceAsk& ask) const;

  FakeAccountServer& server_;
  mutable std::mutex lock_;
  // Guarded by lock_.
  std::vector<Account> accounts_;
  std::map<std::string, Pairing> pairings_;
  std::vector<Message> messages_;
  std::map<std::string, DeviceAsk> asks_;
  std::map<std::string, std::vector<std::string>> forgotten_;
  std::vector<Failure> failures_;
  std::chrono::milliseconds askLife_{std::chrono::minutes(10)};
  std::optional<double> now_;
  std::uint64_t next_ = 1;
};

}  // namespace testing_support
