// The account server (<site>/api/...) as the clients rely on it.
// Storage (<site>/api/store), for the account store: objects with ETags (MD5 hex) and
// conditional writes, batch deletes, paged listings with cursors, usage against a quota (507
// when a write would exceed it). It checks the bearer token and the account id as the real
// server does, and can sign the session out remotely.
// Account, for the account client: sign-in by e-mail code or Google identity token (which
// hands out the one session token), the account, its devices and contact address, the choice
// of storage, feedback and a deletion that answers 202 for a set number of rounds. Bodies
// must be JSON objects of strings; refusals are problem objects ("error", "message").
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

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
  // How a broken server pages its listings. Each broken one sends a cursor on every page,
  // for ever: `unchanged` hands back the cursor it was sent (the first page's for the first
  // request) and `alternating` the first page's and the second page's by turns, while their
  // pages move on through the objects (then come empty); the others hand out a fresh cursor
  // every time, with pages that start at the beginning again (`repeating`), that hold nothing
  // (`empty`), or that hold objects never listed before (`endless`: page size made-up keys
  // "<prefix>endless/<page number, ten digits>/<i>" of 1 byte each).
  enum class Cursors { honest, unchanged, alternating, repeating, empty, endless };
  void setCursors(Cursors cursors);

  std::map<std::string, std::string> objects() const;
  void putObject(const std::string& key, const std::string& data);

  // The identity token Google sign-in accepts.
  static constexpr const char* googleIdToken = "google-id-token";
  // The code last mailed to the address (by auth/email/start, or to confirm a contact
  // address); empty when none.
  std::string codeSentTo(const std::string& email) const;
  // The code mailed to the address is from now on refused as expired.
  void expireCode(const std::string& email);
  // The account object (JSON text) the server answers with.
  std::string accountJSON() const;
  void setAccountJSON(const std::string& json);
  // A device object (JSON text) added to the account's devices.
  void addDevice(const std::string& json);
  std::vector<std::string> deviceIDs() const;
  // The next `count` deletions answer 202 (still deleting) before one ends the account.
  void setDeletionRounds(int count);
  bool accountDeleted() const;
  // Each feedback body received, as JSON text.
  std::vector<std::string> feedback() const;
  // Further routes on the same origin (the people server): asked first; none lets the
  // account server answer.
  using Routes = std::function<std::optional<Answer>(const Request&)>;
  void addRoutes(Routes routes);

 protected:
  Answer handle(const Request& request) override;

 private:
  Answer handleAccount(const Request& request);
  Answer signIn(const std::string& device, const std::string& deviceName);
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
  Cursors cursors_ = Cursors::honest;
  std::size_t pagesListed_ = 0;
  std::map<std::string, std::string> codes_;  // e-mail address -> code mailed
  std::set<std::string> expired_;             // addresses whose code has expired
  std::string account_;                       // JSON text
  bool accountExists_ = false;
  std::vector<std::string> devices_;  // JSON texts
  std::string pendingContact_;
  int deletionRounds_ = 0;
  bool deleted_ = false;
  std::vector<std::string> feedback_;
  std::mutex routesLock_;  // held while the routes answer, and to change them
  Routes routes_;
};

}  // namespace testing_support
