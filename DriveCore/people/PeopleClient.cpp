/*
 * Turns each people server operation into one JSON request and reads the answers strictly. The
 * request methods build a path and body and pass through call(), which checks the site, adds the
 * bearer token, sends through the transport and throws AccountRefusal for a status outside 200 to
 * 299. The static decoders take raw answer bytes, so a caller such as DeviceDoor can pair call()
 * with the decoder it needs. Keys, nonces and boxes are sent as base64url text, and the decoders
 * hand such fields back as text for the caller to decode.
 */
#include "DriveCore/people/PeopleClient.h"

#include <cerrno>
#include <chrono>
#include <cmath>
#include <memory>
#include <nlohmann/json.hpp>

#include "DriveCore/account/AccountRefusal.h"
#include "DriveCore/common/Errors.h"
#include "DriveCore/platform/HttpClient.h"
#include "DriveCore/platform/Url.h"
#include "DriveCore/sharing/Base64.h"

namespace drive {

using nlohmann::json;

namespace {

constexpr std::chrono::seconds kPeopleRequestTimeout{30};
// The largest answer taken: an inbox of many sealed messages fits well within it.
constexpr std::uint64_t kMaxAnswerBytes = 16ull << 20;

// A function-local static is built once, even when threads race, so clients made without a
// transport of their own share one HttpClient.
PeopleClient::Transport sharedPeopleTransport() {
  static const PeopleClient::Transport shared =
      AccountClient::transportOver(std::make_shared<HttpClient>());
  return shared;
}

// Plain http is accepted for a loopback host alone, because call() sends the bearer token and it
// would otherwise cross the network unencrypted.
bool usable(const std::string& site) {
  std::optional<UrlParts> url = parseUrl(site);
  if (!url || url->host.empty()) return false;
  return url->scheme == "https" || (url->scheme == "http" && isLoopbackHost(url->host));
}

// The reason `other` matters to callers: DeviceDoor::check() turns it into `gone`, so an
// unreadable answer ends an ask there.
[[noreturn]] void peopleNotUnderstood() {
  throw AccountRefusal(AccountRefusal::Reason::other, AccountRefusal::notUnderstoodMessage);
}

// Strict readers of the answer records: a required key missing or of the wrong type, or an
// optional one of the wrong type, makes the whole answer unreadable.
const json& member(const json& object, const char* key) {
  // The reference returned below points into `object`, so the parsed answer must outlive its use.
  if (!object.is_object()) peopleNotUnderstood();
  auto found = object.find(key);
  if (found == object.end()) peopleNotUnderstood();
  return *found;
}
std::string textField(const json& object, const char* key) {
  const json& value = member(object, key);
  if (!value.is_string()) peopleNotUnderstood();
  return value.get<std::string>();
}
// A missing key and an explicit null both give none; a number or a list in its place refuses the
// answer. A value that is not an object would also give none here, so the decoders read a required
// field of the same record first.
std::optional<std::string> optionalText(const json& object, const char* key) {
  auto found = object.find(key);
  if (found == object.end() || found->is_null()) return std::nullopt;
  if (!found->is_string()) peopleNotUnderstood();
  return found->get<std::string>();
}
double number(const json& object, const char* key) {
  const json& value = member(object, key);
  if (!value.is_number() || !std::isfinite(value.get<double>())) peopleNotUnderstood();
  return value.get<double>();
}
const json& list(const json& object, const char* key) {
  const json& value = member(object, key);
  if (!value.is_array()) peopleNotUnderstood();
  return value;
}

// Bad text gives a discarded value instead of an exception, and valid JSON with another root, such
// as [], is refused in the same way.
json parse(const Bytes& body) {
  json value = json::parse(body.begin(), body.end(), nullptr, false);
  if (value.is_discarded() || !value.is_object()) peopleNotUnderstood();
  return value;
}

PeopleClient::Inbox::Sender sender(const json& value) {
  if (!value.is_object()) peopleNotUnderstood();
  return {textField(value, "email"), optionalText(value, "name"), optionalText(value, "contact")};
}

}  // namespace

// usable() reads the member site_ because the parameter has been moved from, so site_ must be
// declared before usableSite_. An unusable site does not fail here but at the first call().
PeopleClient::PeopleClient(std::string site, Transport transport)
    : transport_(transport ? std::move(transport) : sharedPeopleTransport()),
      site_(std::move(site)),
      usableSite_(usable(site_)) {}

// Dots are ordinary characters in a URL, so "." and ".." would still act as path steps after
// encoding, and an empty id would leave "devices/ask//reveal". The error is a DriveError, which
// DeviceDoor::check() does not take for a refusal.
std::string PeopleClient::segment(const std::string& id) {
  if (id.empty() || id == "." || id == "..")
    throw DriveError(EINVAL, "an id from the people server cannot be a path segment");
  return percentEncode(id);
}

// Gives back the undecoded body of a successful answer; the callers that ignore it need only the
// absence of an exception. Errors thrown by the transport pass through unchanged.
Bytes PeopleClient::call(const std::string& method, const std::string& path,
                         const std::optional<Body>& body, const SecretString& token) const {
  if (!usableSite_) throw DriveError(EINVAL, "the people server must be reached over https");
  // Trailing slashes go, so that a site typed with or without them gives the same single slash
  // before "api".
  std::string base = site_;
  while (!base.empty() && base.back() == '/') base.pop_back();

  HttpRequest request;
  request.method = method;
  request.url = base + "/api/" + path;
  request.timeout = kPeopleRequestTimeout;
  request.maxBodyBytes = kMaxAnswerBytes;
  // The header is put together inside a SecretString, so no ordinary string here ever holds the
  // token.
  SecretString bearer("Bearer ");
  bearer.append(token.view());
  request.secretHeaders.push_back({"Authorization", std::move(bearer)});
  // None and an empty Body differ: the first sends no body and no content type, the second sends
  // {}.
  if (body) {
    json object = json::object();
    for (const auto& [key, value] : *body) {
      // get_if gives null when the value is a list, which is then written as a JSON array.
      if (const std::string* one = std::get_if<std::string>(&value))
        object[key] = *one;
      else
        object[key] = std::get<std::vector<std::string>>(value);
    }
    request.body = bytesOf(object.dump());
    request.headers.push_back({"Content-Type", "application/json"});
  }
  Answer answer = transport_(request);
  if (answer.status >= 200 && answer.status <= 299) return std::move(answer.body);
  // The people server's refusals carry a reason and a sentence only.
  AccountRefusal refusal = AccountRefusal::fromProblem(answer.body);
  throw AccountRefusal(refusal.reason(), refusal.message());
}

std::string PeopleClient::pair(const std::string& to, const Bytes& salt, const Bytes& hello,
                               const SecretString& token) const {
  Bytes answer =
      call("POST", "people/pair",
           Body{{"to", to}, {"salt", base64URL(salt)}, {"hello", base64URL(hello)}}, token);
  return textField(parse(answer), "id");
}

void PeopleClient::accept(const std::string& id, const Bytes& reply,
                          const SecretString& token) const {
  call("POST", "people/pair/" + segment(id) + "/accept", Body{{"reply", base64URL(reply)}}, token);
}

// The action is encoded as a path segment like the id, so a slash in it cannot lead to a different
// route.
void PeopleClient::pairAction(const std::string& id, const std::string& action,
                              const SecretString& token) const {
  call("POST", "people/pair/" + segment(id) + "/" + segment(action), Body{}, token);
}

void PeopleClient::send(const Bytes& box, const std::string& to, const SecretString& token) const {
  call("POST", "people/send", Body{{"to", to}, {"box", base64URL(box)}}, token);
}

// An empty list is still sent, as {"ids":[]}.
void PeopleClient::ack(const std::vector<std::string>& ids, const SecretString& token) const {
  call("POST", "people/ack", Body{{"ids", ids}}, token);
}

void PeopleClient::forget(const std::string& email, const SecretString& token) const {
  call("POST", "people/forget", Body{{"email", email}}, token);
}

std::string PeopleClient::ask(const Bytes& pledge, const std::string& name,
                              const SecretString& token) const {
  Bytes answer =
      call("POST", "devices/ask", Body{{"pledge", base64URL(pledge)}, {"name", name}}, token);
  return textField(parse(answer), "id");
}

// DeviceDoor::check() calls this each time it finds the ask answered, so the same key and nonce
// may be sent more than once.
void PeopleClient::reveal(const std::string& id, const Bytes& key, const Bytes& nonce,
                          const SecretString& token) const {
  call("POST", "devices/ask/" + segment(id) + "/reveal",
       Body{{"key", base64URL(key)}, {"nonce", base64URL(nonce)}}, token);
}

// The approving side's routes lie under "devices/asks", the new computer's under "devices/ask";
// the single letter matters.
void PeopleClient::answer(const std::string& id, const Bytes& key,
                          const SecretString& token) const {
  call("POST", "devices/asks/" + segment(id) + "/answer", Body{{"key", base64URL(key)}}, token);
}

void PeopleClient::approve(const std::string& id, const Bytes& box,
                           const SecretString& token) const {
  call("POST", "devices/asks/" + segment(id) + "/approve", Body{{"box", base64URL(box)}}, token);
}

void PeopleClient::deny(const std::string& id, const SecretString& token) const {
  call("POST", "devices/asks/" + segment(id) + "/deny", Body{}, token);
}

// All three lists must be present even when empty, and one bad entry refuses the whole inbox, so
// the caller never gets part of it.
PeopleClient::Inbox PeopleClient::decodeInbox(const Bytes& body) {
  json value = parse(body);
  Inbox inbox;
  for (const json& a : list(value, "asks")) {
    inbox.asks.push_back({textField(a, "id"), sender(member(a, "from")), textField(a, "salt"),
                          textField(a, "hello"), number(a, "created")});
  }
  for (const json& r : list(value, "replies")) {
    Inbox::Reply reply{textField(r, "id"), textField(r, "to"), optionalText(r, "reply"),
                       std::nullopt};
    // `declined` has three outcomes: missing or null stays none, while true and false are kept as
    // they are. The string "true" refuses the answer.
    auto declined = r.find("declined");
    if (declined != r.end() && !declined->is_null()) {
      if (!declined->is_boolean()) peopleNotUnderstood();
      reply.declined = declined->get<bool>();
    }
    inbox.replies.push_back(std::move(reply));
  }
  for (const json& m : list(value, "messages")) {
    inbox.messages.push_back(
        {textField(m, "id"), sender(member(m, "from")), textField(m, "box"), number(m, "created")});
  }
  return inbox;
}

// The state word is not checked here; DeviceDoor::check() treats one it does not know as `gone`.
PeopleClient::AskState PeopleClient::decodeAskState(const Bytes& body) {
  json value = parse(body);
  return {textField(value, "state"), optionalText(value, "key"), optionalText(value, "box")};
}

// The key and nonce may be missing from an ask; DeviceDoor::asks() computes a code only when it
// has both and the pledge. The order of the entries is kept.
PeopleClient::Asks PeopleClient::decodeAsks(const Bytes& body) {
  json value = parse(body);
  Asks asks;
  for (const json& a : list(value, "asks")) {
    asks.asks.push_back({textField(a, "id"), optionalText(a, "name"), textField(a, "pledge"),
                         textField(a, "state"), optionalText(a, "key"), optionalText(a, "nonce")});
  }
  return asks;
}

}  // namespace drive
