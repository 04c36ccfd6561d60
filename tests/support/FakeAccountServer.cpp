/*
 * Plays an account service and its object store over HTTP, with everything held in memory.
 * handle() gets each request: routes added by the test are asked first, then paths outside the
 * store go to handleAccount(), and store paths pass the sign-in checks before they reach the
 * object, list, delete or usage code. Requests and the test's own calls share the state under
 * state_, while the added routes have a lock of their own. The account and devices are kept as
 * JSON text and parsed when needed.
 */
#include "support/FakeAccountServer.h"

#include <openssl/evp.h>

#include <cctype>
#include <cstdio>
#include <initializer_list>
#include <nlohmann/json.hpp>
#include <optional>

#include "DriveCore/common/Hex.h"

namespace testing_support {

namespace {

using Answer = FakeHttpServer::Answer;
// Has no slash at the end; handle() adds one when it matches, so a path that merely starts with
// the same letters is not taken for a store path.
const char kBase[] = "/api/store";

// The MD5 digest in hex, 32 characters without the quotes usual in HTTP. Equal contents get equal
// tags, and If-Match compares this exact text.
std::string etagOf(const std::string& data) {
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int length = 0;
  EVP_Digest(data.data(), data.size(), digest, &length, EVP_md5(), nullptr);
  return drive::hexString(digest, length);
}

Answer accountJsonAnswer(int status, const nlohmann::json& body) {
  return Answer{status, {{"Content-Type", "application/json"}}, body.dump(), false};
}

// Store routes name the cause under "reason", while account routes name it under "error" through
// problem() below. A client tells the two apart by that member.
Answer refusal(int status, const std::string& reason) {
  return accountJsonAnswer(status, {{"reason", reason}, {"message", "The request was refused."}});
}

// A problem object of the account routes.
Answer problem(int status, const std::string& error, const std::string& message) {
  return accountJsonAnswer(status, {{"error", error}, {"message", message}});
}

Answer done() { return Answer{204, {}, "", false}; }

// The body as a JSON object whose listed members are all strings; none otherwise.
std::optional<nlohmann::json> stringsBody(const FakeHttpServer::Request& request,
                                          std::initializer_list<const char*> keys) {
  // The type must match exactly; one with a charset added is turned down, as is a missing header.
  if (request.header("Content-Type") != "application/json") return std::nullopt;
  // With exceptions turned off, malformed text gives a discarded value, which is not an object and
  // so ends at the next check.
  nlohmann::json body = nlohmann::json::parse(request.body, nullptr, false);
  if (!body.is_object()) return std::nullopt;
  for (const char* key : keys)
    if (!body.contains(key) || !body[key].is_string()) return std::nullopt;
  // Members beyond the listed ones are allowed but must be strings too: an extra "x": 1 turns the
  // whole body down. With an empty key list, a plain {} passes.
  for (const auto& [key, value] : body.items())
    if (!value.is_string()) return std::nullopt;
  return body;
}

// The quota in this text is 2 to the 40th bytes and is only shown to the client. Uploads are
// measured against quota_, which setQuota() changes without touching this text.
const char kNewAccount[] =
    R"({"id":"account-1","email":"ann@example.com","quotaBytes":1099511627776,)"
    R"("createdAt":1700000000000,"needsName":true})";

}  // namespace

// The server starts in the body, after all members are made, because a request may arrive at once
// and use them.
FakeAccountServer::FakeAccountServer(std::string token, std::string accountID)
    : token_(std::move(token)), accountID_(std::move(accountID)), account_(kNewAccount) {
  start();
}

// Stops the server while the members still exist, so that no request is being answered when they
// go.
FakeAccountServer::~FakeAccountServer() { stop(); }

// The code itself stays in place. Verifying looks at this mark first, and asking for a new code
// removes it.
void FakeAccountServer::expireCode(const std::string& email) {
  std::lock_guard<std::mutex> guard(state_);
  expired_.insert(email);
}

// From then on the store and the signed-in account routes answer 401. The sign-in routes still
// work, but signing in again does not take the mark away.
void FakeAccountServer::signOutRemotely() {
  std::lock_guard<std::mutex> guard(state_);
  signedOutRemotely_ = true;
}

void FakeAccountServer::setQuota(std::uint64_t bytes) {
  std::lock_guard<std::mutex> guard(state_);
  quota_ = bytes;
}

void FakeAccountServer::setSendsETagOnPut(bool sends) {
  std::lock_guard<std::mutex> guard(state_);
  sendsETagOnPut_ = sends;
}

// Also starts the page count again, since the page numbers and invented cursors in list() are
// worked out from it.
void FakeAccountServer::setCursors(Cursors cursors) {
  std::lock_guard<std::mutex> guard(state_);
  cursors_ = cursors;
  pagesListed_ = 0;
}

void FakeAccountServer::setPageSize(std::size_t size) {
  std::lock_guard<std::mutex> guard(state_);
  pageSize_ = size;
}

std::map<std::string, std::string> FakeAccountServer::objects() const {
  std::lock_guard<std::mutex> guard(state_);
  return objects_;
}

// Stores without the quota check of a PUT, so a test can fill the store beyond its quota.
void FakeAccountServer::putObject(const std::string& key, const std::string& data) {
  std::lock_guard<std::mutex> guard(state_);
  objects_[key] = data;
}

// The caller must hold state_. It is not taken here, since the callers already have it and a
// std::mutex cannot be locked twice by one thread.
std::uint64_t FakeAccountServer::usedLocked() const {
  std::uint64_t used = 0;
  for (const auto& [key, data] : objects_) used += data.size();
  return used;
}

// Empty when no code was sent, and again after a sign-in has used it up. Codes for a contact
// address are found here as well.
std::string FakeAccountServer::codeSentTo(const std::string& email) const {
  std::lock_guard<std::mutex> guard(state_);
  auto found = codes_.find(email);
  return found == codes_.end() ? std::string() : found->second;
}

std::string FakeAccountServer::accountJSON() const {
  std::lock_guard<std::mutex> guard(state_);
  return account_;
}

// Also marks the account as existing, so the next sign-in reports isNew as false.
void FakeAccountServer::setAccountJSON(const std::string& json) {
  std::lock_guard<std::mutex> guard(state_);
  account_ = json;
  accountExists_ = true;
}

// The text is stored as it is. It must be a JSON object with a string "id", because deviceIDs()
// and the device routes parse it later.
void FakeAccountServer::addDevice(const std::string& json) {
  std::lock_guard<std::mutex> guard(state_);
  devices_.push_back(json);
}

std::vector<std::string> FakeAccountServer::deviceIDs() const {
  std::lock_guard<std::mutex> guard(state_);
  std::vector<std::string> ids;
  for (const auto& device : devices_) ids.push_back(nlohmann::json::parse(device)["id"]);
  return ids;
}

void FakeAccountServer::setDeletionRounds(int count) {
  std::lock_guard<std::mutex> guard(state_);
  deletionRounds_ = count;
}

bool FakeAccountServer::accountDeleted() const {
  std::lock_guard<std::mutex> guard(state_);
  return deleted_;
}

std::vector<std::string> FakeAccountServer::feedback() const {
  std::lock_guard<std::mutex> guard(state_);
  return feedback_;
}

// The caller must hold state_. Only the first sign-in reports a new account, unless
// setAccountJSON() has made one before it.
FakeHttpServer::Answer FakeAccountServer::signIn(const std::string& device,
                                                 const std::string& deviceName) {
  const bool isNew = !accountExists_;
  accountExists_ = true;
  // The id uses the first eight characters of the device: "abcdefgh-12" becomes "device-abcdefgh",
  // and a shorter one is used whole. Signing in twice from one device adds two entries with the
  // same id.
  nlohmann::json entry{{"id", "device-" + device.substr(0, 8)},
                       {"name", deviceName},
                       {"kind", "mac"},
                       {"createdAt", 1700000000000},
                       {"lastSeenAt", 1700000000000},
                       {"current", true}};
  devices_.push_back(entry.dump());
  return accountJsonAnswer(
      200, {{"token", token_}, {"account", nlohmann::json::parse(account_)}, {"isNew", isNew}});
}

FakeHttpServer::Answer FakeAccountServer::handleAccount(const Request& request) {
  const std::string& path = request.path;
  const std::string& method = request.method;
  const auto bad = [] { return problem(400, "other", "The request was not understood."); };
  // Held for the whole request, so signIn() and the lambdas below work on the state without
  // locking.
  std::lock_guard<std::mutex> guard(state_);

  if (path == "/api/auth/email/start" && method == "POST") {
    auto body = stringsBody(request, {"email", "device"});
    if (!body) return bad();
    const std::string email = (*body)["email"];
    // An @ anywhere is enough; nothing else about the address is checked.
    if (email.find('@') == std::string::npos)
      return problem(400, "bad-email", "That address does not look right.");
    codes_[email] = "123456";
    // A new code lifts an earlier expiry, so a client can recover as the expiry message tells it
    // to.
    expired_.erase(email);
    return done();
  }
  if (path == "/api/auth/email/verify" && method == "POST") {
    auto body = stringsBody(request, {"email", "code", "device", "deviceName"});
    if (!body) return bad();
    // Checked before the code, so an expired address answers "expired" even when the code is wrong
    // or was never sent.
    if (expired_.count((*body)["email"]))
      return problem(400, "expired", "That code has expired. Send a new one.");
    auto code = codes_.find((*body)["email"]);
    if (code == codes_.end() || code->second != (*body)["code"])
      return problem(400, "wrong-code", "That code is not right.");
    // A code works once; sending it again gets "wrong-code".
    codes_.erase(code);
    return signIn((*body)["device"], (*body)["deviceName"]);
  }
  if (path == "/api/auth/google" && method == "POST") {
    auto body = stringsBody(request, {"idToken", "device", "deviceName"});
    if (!body) return bad();
    if ((*body)["idToken"] != googleIdToken)
      return problem(401, "denied", "Google did not confirm this sign-in.");
    return signIn((*body)["device"], (*body)["deviceName"]);
  }

  // The routes above need no token; all below do. A remote sign-out is checked first, so a client
  // whose token is otherwise right learns the more exact cause.
  if (signedOutRemotely_)
    return problem(401, "signed-out-remotely", "This Mac was signed out on another device.");
  // Deleting the account makes its token useless, and later requests get the same answer as a
  // wrong token.
  if (request.header("Authorization") != "Bearer " + token_ || deleted_)
    return problem(401, "signed-out", "You are signed out.");
  const auto wrapped = [&] {
    return accountJsonAnswer(200, {{"account", nlohmann::json::parse(account_)}});
  };
  // Changes one member of the stored account text: null removes the member, and any other value
  // adds or replaces it.
  const auto change = [&](const char* key, const nlohmann::json& value) {
    nlohmann::json account = nlohmann::json::parse(account_);
    if (value.is_null())
      account.erase(key);
    else
      account[key] = value;
    account_ = account.dump();
  };

  // A GET that carries a body does not match and ends as an unknown route.
  if (path == "/api/account" && method == "GET" && request.body.empty()) return wrapped();
  if (path == "/api/account" && method == "PATCH") {
    auto body = stringsBody(request, {"name"});
    if (!body) return bad();
    if ((*body)["name"] == "") return problem(400, "empty", "Give the account a name.");
    change("name", (*body)["name"]);
    change("needsName", false);
    return wrapped();
  }
  if (path == "/api/auth/signout" && method == "POST") {
    // Any JSON object of strings will do, {} included. The token and the device list stay as they
    // are.
    if (!stringsBody(request, {})) return bad();
    return done();
  }
  if (path == "/api/account/devices" && method == "GET") {
    nlohmann::json list = nlohmann::json::array();
    for (const auto& device : devices_) list.push_back(nlohmann::json::parse(device));
    return accountJsonAnswer(200, {{"devices", list}});
  }
  // The device id is one segment of the path as sent.
  const std::string devicesPrefix = "/api/account/devices/";
  // Uses the target as sent, so an id containing a slash can arrive as %2F and still be one
  // segment: "a%2Fb" passes the slash check and is then decoded to "a/b".
  if (request.target.rfind(devicesPrefix, 0) == 0 && method == "DELETE") {
    const std::string segment = request.target.substr(devicesPrefix.size());
    if (segment.empty() || segment.find('/') != std::string::npos) return bad();
    const std::string id = percentDecoded(segment);
    // Returns right after the erase, which leaves the iterator unusable. When several entries
    // share an id, only the first is removed.
    for (auto it = devices_.begin(); it != devices_.end(); ++it) {
      if (nlohmann::json::parse(*it)["id"] == id) {
        devices_.erase(it);
        return done();
      }
    }
    return problem(404, "other", "That device is not signed in.");
  }
  if (path == "/api/account/contact" && method == "POST") {
    auto body = stringsBody(request, {"email"});
    if (!body) return bad();
    // Only one address can be waiting; a later request replaces it, and the verify route then
    // expects the code of the new one.
    pendingContact_ = (*body)["email"];
    // Six digits, like the sign-in code: the contact sheet confirms exactly six.
    codes_[pendingContact_] = "735124";
    return done();
  }
  if (path == "/api/account/contact/verify" && method == "POST") {
    auto body = stringsBody(request, {"code"});
    if (!body) return bad();
    // The empty test comes first, so that without a waiting address no entry is looked up or added
    // in codes_.
    if (pendingContact_.empty() || codes_[pendingContact_] != (*body)["code"])
      return problem(400, "wrong-code", "That code is not right.");
    change("contactEmail", pendingContact_);
    pendingContact_.clear();
    return wrapped();
  }
  if (path == "/api/account/contact" && method == "DELETE" && request.body.empty()) {
    change("contactEmail", nullptr);
    return wrapped();
  }
  // Both routes make the same checks. The check route then only says that the choice is allowed,
  // while the other one stores it in the account.
  if ((path == "/api/storage" || path == "/api/storage/check") && method == "POST") {
    auto body = stringsBody(request, {"use"});
    if (!body) return bad();
    const std::string use = (*body)["use"];
    if (use != "own" && use != "managed") return bad();
    const nlohmann::json account = nlohmann::json::parse(account_);
    const char* allowed = use == "own" ? "canUseOwnStorage" : "canUseManaged";
    // Refuses only on an explicit false; an account text without the member may use the storage.
    if (account.contains(allowed) && account[allowed] == false)
      return problem(403, "denied", "This account cannot use that storage.");
    if (path == "/api/storage/check") return Answer{200, {}, "allowed", false};
    change("storage", use);
    return wrapped();
  }
  if (path == "/api/feedback" && method == "POST") {
    auto body = stringsBody(request, {"kind", "text", "app", "system"});
    if (!body) return bad();
    feedback_.push_back(body->dump());
    return done();
  }
  if (path == "/api/account" && method == "DELETE" && request.body.empty()) {
    // Each remaining round answers 202 and leaves the account in place. With two rounds set, the
    // first two requests get 202 and the third gets 204 and deletes the account.
    if (deletionRounds_ > 0) {
      --deletionRounds_;
      return Answer{202, {}, "", false};
    }
    deleted_ = true;
    return done();
  }
  return problem(404, "other", "There is no such route.");
}

void FakeAccountServer::addRoutes(Routes routes) {
  // Waits for a route call in flight, so that whoever removes its routes may go away.
  std::lock_guard<std::mutex> guard(routesLock_);
  routes_ = std::move(routes);
}

FakeHttpServer::Answer FakeAccountServer::handle(const Request& request) {
  {
    // Held while the test's route runs, so a route must not call addRoutes() itself. state_ is
    // free at this point, so a route may use the other methods of this server.
    std::lock_guard<std::mutex> guard(routesLock_);
    if (routes_) {
      if (std::optional<Answer> answer = routes_(request)) return *answer;
    }
  }
  if (request.path.rfind(std::string(kBase) + "/", 0) != 0) return handleAccount(request);
  {
    // The block gives the lock back before the store routes below, which take it themselves.
    std::lock_guard<std::mutex> guard(state_);
    if (signedOutRemotely_) return refusal(401, "signed-out-remotely");
  }
  if (request.header("Authorization") != "Bearer " + token_) return refusal(401, "signed-out");
  // The header is optional; only one that names another account is refused.
  if (auto account = request.header("X-Account"); account && *account != accountID_)
    return refusal(403, "wrong-account");

  const std::string base = kBase;
  // Skips the ten characters of the base and the three of "/o/": "/api/store/o/a/b" gives the key
  // "a/b". Slashes stay part of the key.
  if (request.path.rfind(base + "/o/", 0) == 0)
    return handleObject(request, request.path.substr(base.size() + 3));
  if (request.path == base + "/list" && request.method == "GET") return list(request);
  if (request.path == base + "/delete" && request.method == "POST") return batchDelete(request);
  if (request.path == base + "/usage" && request.method == "GET") {
    std::lock_guard<std::mutex> guard(state_);
    return accountJsonAnswer(
        200, {{"usedBytes", usedLocked()}, {"quotaBytes", quota_}, {"plan", "free"}});
  }
  return refusal(404, "no-such-route");
}

FakeHttpServer::Answer FakeAccountServer::handleObject(const Request& request,
                                                       const std::string& key) {
  // Held from the lookup to the write, so that of two PUTs with If-None-Match for one new key
  // exactly one can succeed.
  std::lock_guard<std::mutex> guard(state_);
  auto found = objects_.find(key);
  if (request.method == "GET") {
    if (found == objects_.end()) return refusal(404, "not-found");
    return Answer{200,
                  {{"ETag", etagOf(found->second)}, {"Content-Type", "application/octet-stream"}},
                  found->second,
                  false};
  }
  if (request.method == "DELETE") {
    if (found == objects_.end()) return refusal(404, "not-found");
    objects_.erase(found);
    return Answer{204, {}, "", false};
  }
  if (request.method != "PUT") return refusal(405, "method-not-allowed");
  // The object must exist and still have this tag, so a missing object is refused as changed too.
  if (auto match = request.header("If-Match")) {
    if (found == objects_.end() || *match != etagOf(found->second)) return refusal(412, "changed");
  }
  // A missing header never equals "*", so a plain PUT overwrites. Any other value of the header
  // has no effect.
  if (request.header("If-None-Match") == "*" && found != objects_.end())
    return refusal(412, "exists");
  // The old content makes room for the new. With a quota of 100 and 90 used, replacing 30 bytes by
  // 35 gives 90 - 30 + 35 = 95 and fits.
  const std::uint64_t replaced = found == objects_.end() ? 0 : found->second.size();
  if (usedLocked() - replaced + request.body.size() > quota_) return refusal(507, "full");
  objects_[key] = request.body;
  Answer stored{200, {}, "", false};
  // Can be switched off, to test a client that gets no tag back from its upload.
  if (sendsETagOnPut_) stored.headers.emplace_back("ETag", etagOf(request.body));
  return stored;
}

FakeHttpServer::Answer FakeAccountServer::list(const Request& request) {
  auto prefix = request.param("prefix");
  if (!prefix) return refusal(400, "no-prefix");
  std::lock_guard<std::mutex> guard(state_);
  // Counts from 1 over all list requests since setCursors(). In the unchanged and alternating
  // modes it sets the starting place: with two to a page, the third request skips (3 - 1) * 2 = 4
  // objects.
  const std::size_t listed = ++pagesListed_;
  // The map is sorted, so the keys with this prefix stand together and begin here.
  auto it = objects_.lower_bound(*prefix);
  if (auto cursor = request.param("cursor"); cursor && cursors_ == Cursors::honest) {
    // An honest cursor is the last key already listed. Going on after it works even if that object
    // has been deleted in the meantime.
    it = objects_.upper_bound(*cursor);
  } else if (cursors_ == Cursors::unchanged || cursors_ == Cursors::alternating) {
    // These broken servers still move on through the objects; only their cursors go round.
    for (std::size_t skip = (listed - 1) * pageSize_;
         skip > 0 && it != objects_.end() && it->first.rfind(*prefix, 0) == 0; --skip)
      ++it;
  }
  nlohmann::json items = nlohmann::json::array();
  std::string last;
  // Invents a full page of new keys on each request, whatever is stored. The padded number keeps
  // the pages in key order: the second page starts with "endless/0000000002/0" after the prefix.
  if (cursors_ == Cursors::endless) {
    char number[16];
    std::snprintf(number, sizeof number, "%010zu", listed);
    for (std::size_t i = 0; i < pageSize_; ++i)
      items.push_back(
          {{"key", *prefix + "endless/" + number + "/" + std::to_string(i)}, {"size", 1}});
  } else if (cursors_ != Cursors::empty) {
    for (; it != objects_.end() && it->first.rfind(*prefix, 0) == 0 && items.size() < pageSize_;
         ++it) {
      items.push_back({{"key", it->first}, {"size", it->second.size()}});
      last = it->first;
    }
  }
  nlohmann::json page{{"items", items}};
  // The loop stops at the first object not listed. If that one still has the prefix there is more
  // to come, so a last page that is exactly full gets a null cursor and no empty page follows it.
  const bool more = it != objects_.end() && it->first.rfind(*prefix, 0) == 0;
  switch (cursors_) {
    case Cursors::honest:
      page["cursor"] = more ? nlohmann::json(last) : nlohmann::json(nullptr);
      break;
    case Cursors::unchanged:
      // Sends the client's own cursor back, so a client that never compares cursors would go on
      // asking.
      page["cursor"] = request.param("cursor").value_or("cursor-a");
      break;
    case Cursors::alternating:
      page["cursor"] = listed % 2 == 1 ? "cursor-a" : "cursor-b";
      break;
    case Cursors::repeating:
    case Cursors::empty:
    case Cursors::endless:
      // The cursor is new each time, so comparing cursors does not reveal the loop. In the
      // repeating mode the items are the first page again, in the empty mode there are none, and
      // in the endless mode they are invented.
      page["cursor"] = "cursor-" + std::to_string(listed);
      break;
  }
  return accountJsonAnswer(200, page);
}

FakeHttpServer::Answer FakeAccountServer::batchDelete(const Request& request) {
  if (request.header("Content-Type") != "application/json") return refusal(415, "not-json");
  const nlohmann::json body = nlohmann::json::parse(request.body, nullptr, false);
  if (!body.is_object() || !body.contains("keys") || !body["keys"].is_array())
    return refusal(400, "bad-request");
  std::lock_guard<std::mutex> guard(state_);
  // Entries that are not strings, and keys that are not stored, are passed over without an error.
  for (const auto& key : body["keys"])
    if (key.is_string()) objects_.erase(key.get<std::string>());
  // Reports the length of the list sent: two keys of which one is not stored still give 2.
  return accountJsonAnswer(200, {{"deleted", body["keys"].size()}});
}

}  // namespace testing_support
