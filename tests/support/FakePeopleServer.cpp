/*
 * Answers the people and devices routes from memory for several accounts, so that a client can be
 * tested against them. The constructor hangs handle() on the account server; handle() takes lock_,
 * spends a planned failure if one matches, finds the caller by bearer token and passes the rest of
 * the path to people() or devices(). Those two read and change the shared maps and lists, which a
 * test fills and inspects through the public methods under the same lock. The lock is not
 * recursive, so the private helpers expect it to be held and do not take it.
 */
#include "support/FakePeopleServer.h"

#include <algorithm>
#include <nlohmann/json.hpp>

namespace testing_support {

using nlohmann::json;

namespace {

// A braced list of pairs that each start with a string becomes a JSON object, so callers can pass
// {{"id", id}} as the body.
FakeHttpServer::Answer reply(int status, const json& body) {
  return {status, {{"Content-Type", "application/json"}}, body.dump(), false};
}
FakeHttpServer::Answer peopleProblem(int status, const std::string& error,
                                     const std::string& message) {
  return reply(status, {{"error", error}, {"message", message}});
}
FakeHttpServer::Answer ok() { return {204, {}, "", false}; }

// The body as a JSON object whose listed keys hold strings; none otherwise. Only requests
// that announce JSON are read, as a real server would.
std::optional<json> body(const FakeHttpServer::Request& request,
                         std::initializer_list<const char*> keys) {
  // The whole header value is compared, so one with a parameter such as "; charset=utf-8" counts
  // as not JSON, and so does a missing header.
  if (request.header("Content-Type") != "application/json") return std::nullopt;
  // With exceptions switched off, malformed text gives a discarded value, which is not an object
  // and fails the next check.
  json value = json::parse(request.body, nullptr, false);
  if (!value.is_object()) return std::nullopt;
  // An empty key list asks for no more than a JSON object, so {} is enough for actions without
  // fields.
  for (const char* key : keys)
    if (!value.contains(key) || !value[key].is_string()) return std::nullopt;
  return value;
}

// Checks the alphabet and that the text is not empty, not its length. Padding is refused: "YQ"
// passes and "YQ==" does not.
bool isBase64URL(const std::string& text) {
  return !text.empty() && std::all_of(text.begin(), text.end(), [](char c) {
    // The cast matters: std::isalnum is undefined for a negative char, which a byte above 127 can
    // be.
    return std::isalnum(static_cast<unsigned char>(c)) || c == '-' || c == '_';
  });
}

// Keeps empty parts, so that callers can rely on positions and counts: "pair/p1/accept" gives
// three parts, "pair/" gives "pair" and "", and an empty path gives one empty part.
std::vector<std::string> split(const std::string& path) {
  std::vector<std::string> parts;
  std::size_t start = 0;
  while (start <= path.size()) {
    std::size_t end = path.find('/', start);
    if (end == std::string::npos) end = path.size();
    parts.push_back(path.substr(start, end - start));
    // After the last part start is one past the size, which ends the loop. After a trailing slash
    // it equals the size, which allows one more round for the empty part.
    start = end + 1;
  }
  return parts;
}

FakeHttpServer::Answer bad() {
  return peopleProblem(400, "bad-request", "The request was not understood.");
}
FakeHttpServer::Answer notFound() {
  return peopleProblem(404, "not-found", "That is no longer there.");
}
FakeHttpServer::Answer forbidden() {
  return peopleProblem(403, "denied", "That is not yours to do.");
}
// Sent when the pairing or ask is not in the state that the action needs.
FakeHttpServer::Answer conflict() { return peopleProblem(409, "busy", "That cannot be done now."); }

}  // namespace

// The server is kept by reference and used again in the destructor, so it must outlive this
// object.
FakePeopleServer::FakePeopleServer(FakeAccountServer& server) : server_(server) {
  server_.addRoutes([this](const Request& request) { return handle(request); });
}

// The route lambda holds this, so it is replaced before the members it uses go away.
FakePeopleServer::~FakePeopleServer() { server_.addRoutes(nullptr); }

void FakePeopleServer::addAccount(Account account) {
  std::lock_guard<std::mutex> guard(lock_);
  accounts_.push_back(std::move(account));
}

// Plans are tried in the order they were added, so two for the same route are used up one after
// the other. The prefix is matched without "/api/", as in "people/send".
void FakePeopleServer::failRoute(const std::string& method, const std::string& prefix, int status,
                                 const std::string& error, int count) {
  std::lock_guard<std::mutex> guard(lock_);
  failures_.push_back({method, prefix, error, status, count});
}

// Age is worked out at each check, so a new life also applies to asks already made.
void FakePeopleServer::setAskLife(std::chrono::milliseconds life) {
  std::lock_guard<std::mutex> guard(lock_);
  askLife_ = life;
}

void FakePeopleServer::setNow(std::optional<double> milliseconds) {
  std::lock_guard<std::mutex> guard(lock_);
  now_ = milliseconds;
}

double FakePeopleServer::nowLocked() const {
  if (now_) return *now_;
  return std::chrono::duration<double, std::milli>(
             std::chrono::system_clock::now().time_since_epoch())
      .count();
}

// An ask is gone as soon as its age reaches the limit: with a life of 600000 ms, one created at
// 1000 is alive at 600999 and gone at 601000.
bool FakePeopleServer::askAlive(const DeviceAsk& ask) const {
  return nowLocked() - ask.created < static_cast<double>(askLife_.count());
}

// Returns the first account with this main or second address, or null. The pointer goes into
// accounts_, whose elements addAccount() may move, so it must not be kept after lock_ is released.
const FakePeopleServer::Account* FakePeopleServer::accountForAddress(
    const std::string& email) const {
  for (const Account& account : accounts_)
    if (account.email == email || (account.contact && *account.contact == email)) return &account;
  return nullptr;
}

void FakePeopleServer::deliver(const std::string& fromEmail, const std::string& toEmail,
                               const std::string& box, double created) {
  std::lock_guard<std::mutex> guard(lock_);
  const Account* from = accountForAddress(fromEmail);
  const Account* to = accountForAddress(toEmail);
  // An unknown address at either end drops the message silently, without using up an id.
  if (!from || !to) return;
  messages_.push_back({"m" + std::to_string(next_++), from->id, to->id, box, created});
}

std::vector<FakePeopleServer::Message> FakePeopleServer::messagesFor(
    const std::string& email) const {
  std::lock_guard<std::mutex> guard(lock_);
  std::vector<Message> out;
  const Account* to = accountForAddress(email);
  for (const Message& m : messages_)
    if (to && m.toAccount == to->id) out.push_back(m);
  return out;
}

// Records are kept under the caller's main address, so a lookup by the second address does not
// find them.
std::vector<std::string> FakePeopleServer::forgotten(const std::string& email) const {
  std::lock_guard<std::mutex> guard(lock_);
  auto found = forgotten_.find(email);
  return found == forgotten_.end() ? std::vector<std::string>{} : found->second;
}

std::vector<std::string> FakePeopleServer::pairings() const {
  std::lock_guard<std::mutex> guard(lock_);
  std::vector<std::string> ids;
  for (const auto& [id, pairing] : pairings_) ids.push_back(id);
  return ids;
}

// Reads the map as it stands: an ask past its life still shows its last state here until a devices
// request clears it out. An unknown id gives an empty string.
std::string FakePeopleServer::askState(const std::string& id) const {
  std::lock_guard<std::mutex> guard(lock_);
  auto found = asks_.find(id);
  return found == asks_.end() ? "" : found->second.state;
}

std::optional<FakeHttpServer::Answer> FakePeopleServer::handle(const Request& request) {
  const std::string people = "/api/people/", devicesBase = "/api/devices/";
  bool isPeople = request.path.rfind(people, 0) == 0;
  bool isDevices = request.path.rfind(devicesBase, 0) == 0;
  if (!isPeople && !isDevices) return std::nullopt;
  std::lock_guard<std::mutex> guard(lock_);
  const std::string path = request.path.substr(5);  // after "/api/"
  // Planned failures come before the token check, so they also reach callers that are not signed
  // in. The first matching plan with uses left is spent.
  for (Failure& failure : failures_) {
    if (failure.count > 0 && failure.method == request.method &&
        path.rfind(failure.prefix, 0) == 0) {
      --failure.count;
      return peopleProblem(failure.status, failure.error, "The server refused that.");
    }
  }
  const Account* me = nullptr;
  std::optional<std::string> authorization = request.header("Authorization");
  // A missing header leaves the optional empty, which equals no token and ends in the 401.
  for (const Account& account : accounts_)
    if (authorization == "Bearer " + account.token) me = &account;
  if (!me) return peopleProblem(401, "signed-out", "Sign in again.");
  // Encoded slashes or dot segments in an id would reach other routes: a real server
  // refuses them.
  if (request.target.find("%2F") != std::string::npos ||
      request.target.find("%2f") != std::string::npos)
    return notFound();
  // The path still starts with "people/" (7 characters) or "devices/" (8), so "people/pair/p1" is
  // passed on as "pair/p1".
  return isPeople ? this->people(*me, request, path.substr(7))
                  : devices(*me, request, path.substr(8));
}

// A pairing lives here as one entry: "pair" creates it, the invitee's accept stores a reply or
// decline marks it, and the creator then removes it with done or DELETE, or clears the reply with
// retry. Needs lock_ held, as handle() does.
FakeHttpServer::Answer FakePeopleServer::people(const Account& me, const Request& request,
                                                const std::string& path) {
  const std::string& method = request.method;
  std::vector<std::string> parts = split(path);
  if (path == "inbox" && method == "GET") {
    json asks = json::array(), replies = json::array(), messages = json::array();
    // The map sorts ids as text, so p10 is listed before p2.
    for (const auto& [id, p] : pairings_) {
      const bool mine = p.to == me.email || (me.contact && p.to == *me.contact);
      if (mine && !p.reply && !p.declined) {
        const Account* creator = nullptr;
        for (const Account& a : accounts_)
          if (a.id == p.creator) creator = &a;
        json from = {{"email", creator ? creator->email : ""}};
        if (creator && creator->name) from["name"] = *creator->name;
        asks.push_back({{"id", id},
                        {"from", from},
                        {"salt", p.salt},
                        {"hello", p.hello},
                        {"created", p.created}});
      }
      // An open pairing shows as an ask to the invitee, an answered one as a reply to the creator.
      // Retry clears the reply, which turns it back into an ask.
      if (p.creator == me.id && (p.reply || p.declined)) {
        json r = {{"id", id}, {"to", p.to}};
        if (p.reply) r["reply"] = *p.reply;
        if (p.declined) r["declined"] = true;
        replies.push_back(r);
      }
    }
    for (const Message& m : messages_) {
      if (m.toAccount != me.id) continue;
      json from;
      for (const Account& a : accounts_) {
        if (a.id != m.fromAccount) continue;
        from = {{"email", a.email}};
        if (a.name) from["name"] = *a.name;
        if (a.contact) from["contact"] = *a.contact;
      }
      messages.push_back({{"id", m.id}, {"from", from}, {"box", m.box}, {"created", m.created}});
    }
    return reply(200, {{"asks", asks}, {"replies", replies}, {"messages", messages}});
  }
  if (path == "pair" && method == "POST") {
    auto b = body(request, {"to", "salt", "hello"});
    if (!b || !isBase64URL((*b)["salt"]) || !isBase64URL((*b)["hello"])) return bad();
    // One counter serves pairings, messages and asks, and the letter tells them apart: made in
    // that order on a new server, they are p1, m2 and d3.
    std::string id = "p" + std::to_string(next_++);
    // The address is stored without a lookup, so a pairing can wait for an address that no account
    // has yet.
    pairings_[id] = Pairing{id,          me.id,        (*b)["to"], (*b)["salt"], (*b)["hello"],
                            nowLocked(), std::nullopt, false};
    return reply(201, {{"id", id}});
  }
  if (parts.size() >= 2 && parts[0] == "pair") {
    auto found = pairings_.find(parts[1]);
    if (found == pairings_.end()) return notFound();
    Pairing& p = found->second;
    bool invitee = p.to == me.email || (me.contact && p.to == *me.contact);
    bool creator = p.creator == me.id;
    if (parts.size() == 2 && method == "DELETE") {
      if (!creator) return forbidden();
      pairings_.erase(found);
      return ok();
    }
    if (parts.size() != 3 || method != "POST") return notFound();
    const std::string& action = parts[2];
    if (action == "accept" || action == "decline") {
      if (!invitee) return forbidden();
      // After a retry an accepted pairing can be answered again; a declined one cannot, since
      // nothing resets that mark.
      if (p.reply || p.declined) return conflict();
      if (action == "decline") {
        if (!body(request, {})) return bad();
        p.declined = true;
        return ok();
      }
      auto b = body(request, {"reply"});
      if (!b || !isBase64URL((*b)["reply"])) return bad();
      p.reply = (*b)["reply"].get<std::string>();
      return ok();
    }
    if (action == "done" || action == "retry") {
      if (!creator) return forbidden();
      if (!body(request, {})) return bad();
      // A declined pairing has no reply, so done and retry both get 409 and the creator clears it
      // with DELETE.
      if (!p.reply) return conflict();
      if (action == "done")
        pairings_.erase(found);
      else
        p.reply.reset();  // the invitee sees the ask again
      return ok();
    }
    return notFound();
  }
  if (path == "send" && method == "POST") {
    auto b = body(request, {"to", "box"});
    if (!b || !isBase64URL((*b)["box"])) return bad();
    const Account* to = accountForAddress((*b)["to"]);
    if (!to) return peopleProblem(404, "no-such-person", "Nobody has that address.");
    messages_.push_back({"m" + std::to_string(next_++), me.id, to->id, (*b)["box"], nowLocked()});
    return ok();
  }
  if (path == "ack" && method == "POST") {
    // body() accepts string fields, and "ids" is an array, so its checks are written out here.
    if (request.header("Content-Type") != "application/json") return bad();
    json b = json::parse(request.body, nullptr, false);
    if (!b.is_object() || !b.contains("ids") || !b["ids"].is_array()) return bad();
    for (const json& id : b["ids"]) {
      if (!id.is_string()) return bad();
      // Ids that are unknown, repeated or belong to another account's message match nothing and
      // are passed over without an error.
      std::erase_if(messages_, [&](const Message& m) {
        return m.id == id.get<std::string>() && m.toAccount == me.id;
      });
    }
    return ok();
  }
  if (path == "forget" && method == "POST") {
    auto b = body(request, {"email"});
    if (!b) return bad();
    forgotten_[me.email].push_back((*b)["email"]);
    return ok();
  }
  return notFound();
}

// The asking device uses "ask": it posts a pledge, polls for the other side's key, reveals its own
// key and nonce, then polls for the box. The approving device uses "asks": it lists them, answers
// with a key and approves with a box. Each step checks the state before it writes, so none can be
// skipped. Needs lock_ held.
FakeHttpServer::Answer FakePeopleServer::devices(const Account& me, const Request& request,
                                                 const std::string& path) {
  const std::string& method = request.method;
  std::vector<std::string> parts = split(path);
  // Expired asks go first, so an expired id gets the same 404 below as one that never existed.
  std::erase_if(asks_, [&](const auto& entry) { return !askAlive(entry.second); });
  if (path == "ask" && method == "POST") {
    auto b = body(request, {"pledge", "name"});
    if (!b || !isBase64URL((*b)["pledge"])) return bad();
    std::string id = "d" + std::to_string(next_++);
    DeviceAsk ask;
    ask.id = id;
    ask.account = me.id;
    ask.pledge = (*b)["pledge"];
    ask.name = (*b)["name"];
    ask.created = nowLocked();
    asks_[id] = ask;
    return reply(201, {{"id", id}});
  }
  if (parts.size() >= 2 && parts[0] == "ask") {
    auto found = asks_.find(parts[1]);
    // Another account's ask does not exist for this one.
    if (found == asks_.end() || found->second.account != me.id) return notFound();
    DeviceAsk& ask = found->second;
    if (parts.size() == 2 && method == "GET") {
      json out = {{"state", ask.state}};
      // This "key" is the one the approving side sent with answer. The asking side's own key is
      // held apart and shown in the "asks" list.
      if (ask.answerKey) out["key"] = *ask.answerKey;
      if (ask.box) out["box"] = *ask.box;
      return reply(200, out);
    }
    if (parts.size() == 2 && method == "DELETE") {
      asks_.erase(found);
      return ok();
    }
    if (parts.size() == 3 && parts[2] == "reveal" && method == "POST") {
      auto b = body(request, {"key", "nonce"});
      if (!b) return bad();
      // The body is checked before the state, so a malformed request gets 400 whatever state the
      // ask is in.
      if (ask.state != "answered") return conflict();
      ask.key = (*b)["key"].get<std::string>();
      ask.nonce = (*b)["nonce"].get<std::string>();
      ask.state = "revealed";
      return ok();
    }
    return notFound();
  }
  if (path == "asks" && method == "GET") {
    json asks = json::array();
    for (const auto& [id, ask] : asks_) {
      // Settled asks leave this list, but can still be read by id through "ask" until they expire
      // or are deleted.
      if (ask.account != me.id || ask.state == "approved" || ask.state == "denied") continue;
      json out = {{"id", id}, {"pledge", ask.pledge}, {"state", ask.state}};
      if (!ask.name.empty()) out["name"] = ask.name;
      if (ask.key) out["key"] = *ask.key;
      if (ask.nonce) out["nonce"] = *ask.nonce;
      asks.push_back(out);
    }
    return reply(200, {{"asks", asks}});
  }
  if (parts.size() == 3 && parts[0] == "asks" && method == "POST") {
    auto found = asks_.find(parts[1]);
    if (found == asks_.end() || found->second.account != me.id) return notFound();
    DeviceAsk& ask = found->second;
    const std::string& action = parts[2];
    if (action == "answer") {
      auto b = body(request, {"key"});
      if (!b) return bad();
      if (ask.state != "asked") return conflict();
      ask.answerKey = (*b)["key"].get<std::string>();
      ask.state = "answered";
      return ok();
    }
    if (action == "approve") {
      auto b = body(request, {"box"});
      if (!b) return bad();
      if (ask.state != "revealed") return conflict();
      ask.box = (*b)["box"].get<std::string>();
      ask.state = "approved";
      return ok();
    }
    if (action == "deny") {
      if (!body(request, {})) return bad();
      // Deny works from asked, answered or revealed, while approve needs revealed. A settled ask
      // changes no more.
      if (ask.state == "approved" || ask.state == "denied") return conflict();
      ask.state = "denied";
      return ok();
    }
  }
  return notFound();
}

}  // namespace testing_support
