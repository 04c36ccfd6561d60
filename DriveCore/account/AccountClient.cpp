/*
 * Builds the account server's requests, sends them through the transport and reads the answers.
 * Every endpoint goes through call(), which refuses an unusable site, adds the JSON body and
 * bearer token, and returns only answers with status 200 to 299. Answers that hold a record then
 * go through readAnswer(), or readSession() when they carry a new token, and a body that does not
 * fit ends in an AccountRefusal. Guard objects overwrite request bodies and headers that hold
 * codes and tokens, also when a call throws. The endpoints are const and change no member.
 */
#include "DriveCore/account/AccountClient.h"

#include <nlohmann/json.hpp>
#include <thread>

#include "DriveCore/account/AccountRefusal.h"
#include "DriveCore/account/AnswerJson.h"
#include "DriveCore/common/Errors.h"
#include "DriveCore/common/Hex.h"
#include "DriveCore/common/Sha256.h"
#include "DriveCore/common/UnicodeText.h"
#include "DriveCore/config/JsonReader.h"
#include "DriveCore/platform/CancellationToken.h"
#include "DriveCore/platform/HttpClient.h"
#include "DriveCore/platform/Url.h"

namespace drive {

using detail::JsonReader;

namespace {

// Put in front of the hardware id so that the hash means "this product's device" only.
constexpr char kDeviceLabel[] = "com.orvane.drive.device:";
// Applies to each request by itself, so a repeated delete may run far longer in total.
constexpr std::chrono::seconds kRequestTimeout{30};
constexpr std::chrono::milliseconds kDeletePause{200};
constexpr int kDeleteRequests = 2000;

AccountClient::Transport sharedTransport() {
  // Created on first use and once only, even when several threads build their first client
  // together. Clients given a transport of their own do not need it.
  static const AccountClient::Transport shared =
      AccountClient::transportOver(std::make_shared<HttpClient>());
  return shared;
}

// Without a token nothing can cut the pause short, so it runs in full and reports true, which
// means not cancelled.
bool sleepOnToken(std::chrono::milliseconds pause, CancellationToken* token) {
  if (token) return token->sleepFor(pause);
  std::this_thread::sleep_for(pause);
  return true;
}

// The token may only travel encrypted, or to this machine (tests, local servers). A site
// with a query or fragment would put the endpoint's path somewhere else than the path.
bool isUsableSite(const std::string& site) {
  if (site.find_first_of("?#") != std::string::npos) return false;
  std::optional<UrlParts> url = parseUrl(site);
  if (!url || url->host.empty()) return false;
  return url->scheme == "https" || (url->scheme == "http" && isLoopbackHost(url->host));
}

// Request bodies and the Authorization header carry codes and tokens: wiped once sent.
struct WipeAfterSending {
  // A reference, so the guard must be destroyed before the request it wipes.
  HttpRequest& request;
  ~WipeAfterSending() {
    for (auto& header : request.headers) secureWipe(header.second.data(), header.second.size());
    if (request.body) secureWipe(request.body->data(), request.body->size());
  }
};

// Wipes the values of a body that carries a code or token, when it goes.
struct WipeValues {
  AccountClient::Body& body;
  ~WipeValues() {
    for (auto& [key, value] : body) secureWipe(value.data(), value.size());
  }
};

AccountRefusal notUnderstood() {
  return AccountRefusal(AccountRefusal::Reason::other, AccountRefusal::notUnderstoodMessage);
}

template <class Record>
Record readAnswer(const AccountClient::Answer& answer, Record (*read)(const nlohmann::json& json)) {
  // A body that does not parse comes back as a discarded value instead of an exception, hence the
  // check before read().
  const nlohmann::json json = parseAnswer(answer.body);
  if (json.is_discarded()) throw notUnderstood();
  try {
    return read(json);
  } catch (const DecodingError&) {
    throw notUnderstood();
  } catch (const nlohmann::json::exception&) {
    throw notUnderstood();
  }
}

// The answer carries the new token: it is read into wiping memory, and every other copy of it
// is wiped once read.
SignedIn readSession(AccountClient::Answer& answer) {
  const SecretJson json = parseSecretAnswer(answer.body);
  secureWipe(answer.body.data(), answer.body.size());
  // A discarded value is not an object either, so this also refuses a body that did not parse.
  if (!json.is_object()) throw notUnderstood();
  const auto token = json.find("token");
  if (token == json.end() || !token->is_string()) throw notUnderstood();
  SignedIn signedIn;
  // get_ref() reads the string in place, so no extra copy of the token is made on the way to
  // SecretString.
  signedIn.token = SecretString(std::string_view(token->get_ref<const SecretString::String&>()));
  // The rest holds no secret: read as every other answer is.
  nlohmann::json rest = nlohmann::json::object();
  // Only these two keys are copied, which keeps the token out of the ordinary JSON value. A
  // missing key is skipped here and then fails in reader.member() below, ending in the same
  // refusal.
  for (const char* key : {"account", "isNew"}) {
    const auto found = json.find(key);
    if (found == json.end()) continue;
    // SecretJson and nlohmann::json are different types, so the value crosses over as text;
    // Account's from_json() takes only the latter.
    const SecretString::String text = found->dump();
    rest[key] = nlohmann::json::parse(text.begin(), text.end());
  }
  try {
    const JsonReader reader(rest, "");
    signedIn.account = reader.member("account").value().get<Account>();
    signedIn.isNew = reader.member("isNew").boolean();
    return signedIn;
  } catch (const DecodingError&) {
    throw notUnderstood();
  } catch (const nlohmann::json::exception&) {
    throw notUnderstood();
  }
}

// The server wraps the record, as in {"account": {...}}, so the outer object is opened first.
Account readWrapped(const nlohmann::json& json) {
  return JsonReader(json, "").member("account").value().get<Account>();
}

std::vector<AccountClient::Device> readDevices(const nlohmann::json& json) {
  const JsonReader list = JsonReader(json, "").member("devices");
  // The loop below would also accept an object and walk through its values, so the type is checked
  // first.
  if (!list.value().is_array()) list.mismatch("an array");
  std::vector<AccountClient::Device> devices;
  for (const auto& item : list.value()) devices.push_back(item.get<AccountClient::Device>());
  return devices;
}

}  // namespace

AccountClient::Transport AccountClient::transportOver(std::shared_ptr<HttpClient> client) {
  // The lambda owns a share of the client, which therefore lives as long as any copy of the
  // transport.
  return [client = std::move(client)](const HttpRequest& request) -> Answer {
    try {
      HttpResponse response = client->perform(request);
      return {std::move(response.body), response.status};
    } catch (const BlobError& error) {
      // The peer answered, but not in HTTP.
      if (error.kind() != BlobError::Kind::invalidResponse) throw;
      // Status 0 lies outside 200 to 299, so call() turns this into an AccountRefusal. Other kinds
      // of BlobError are rethrown as they are.
      return {{}, 0};
    }
  };
}

std::chrono::system_clock::time_point AccountClient::Device::lastSeen() const {
  return std::chrono::system_clock::time_point(std::chrono::milliseconds(lastSeenAt));
}

void to_json(nlohmann::json& json, const AccountClient::Device& device) {
  json = nlohmann::json::object();
  json["id"] = device.id;
  if (device.name) json["name"] = *device.name;
  json["kind"] = device.kind;
  json["createdAt"] = device.createdAt;
  json["lastSeenAt"] = device.lastSeenAt;
  json["current"] = device.current;
}

void from_json(const nlohmann::json& json, AccountClient::Device& device) {
  const JsonReader reader(json, "");
  // Filled completely before it replaces the caller's device, so a failed read changes nothing
  // there.
  AccountClient::Device read;
  read.id = reader.member("id").string();
  if (reader.has("name") && !reader.member("name").value().is_null())
    read.name = reader.member("name").string();
  read.kind = reader.member("kind").string();
  read.createdAt = reader.member("createdAt").int64();
  read.lastSeenAt = reader.member("lastSeenAt").int64();
  read.current = reader.member("current").boolean();
  device = std::move(read);
}

AccountClient::AccountClient(std::string site, std::string device, std::string deviceName,
                             Transport transport, Sleep sleep)
    : transport_(transport ? std::move(transport) : sharedTransport()),
      sleep_(sleep ? std::move(sleep) : Sleep(sleepOnToken)),
      site_(std::move(site)),
      device_(std::move(device)),
      deviceName_(std::move(deviceName)) {
  // Decided once here, but an unusable site does not make the constructor throw; call() reports it
  // at the first request.
  secureSite_ = isUsableSite(site_);
}

std::string AccountClient::deviceHash(std::string_view hardwareID) {
  // Upper-casing first gives the same hash for hardware ids that differ only in letter case.
  const std::string text = kDeviceLabel + unicode_text::uppercased(hardwareID);
  Sha256 hash;
  hash.update(text.data(), text.size());
  const Sha256Digest digest = hash.finish();
  return hexString(digest.data(), digest.size());
}

AccountClient::Answer AccountClient::call(const std::string& method, const std::string& path,
                                          const std::optional<Body>& body,
                                          const SecretString* token) const {
  // Checked before the request is built, so neither body nor token is copied for a site that may
  // not have them.
  if (!secureSite_) throw DriveError(EINVAL, "the account server must be reached over https");
  std::string base = site_;
  while (!base.empty() && base.back() == '/') base.pop_back();

  HttpRequest request;
  // Declared after request and so destroyed before it, while headers and body still exist. It also
  // runs when the transport throws.
  WipeAfterSending wipe{request};
  request.method = method;
  // The percent sign is among the characters kept, because signOut() has already encoded the
  // device id: "a%20b" would otherwise become "a%2520b".
  request.url = base + "/api/" + percentEncode(path, "/!$&'()*+,;=:@%");
  request.timeout = kRequestTimeout;
  request.maxBodyBytes = AnswerLimits::maxBytes;
  if (body) {
    nlohmann::json json(*body);
    std::string text = json.dump();
    request.body = Bytes(text.begin(), text.end());
    // The text and the JSON tree are further copies of the body's values, so both are wiped here;
    // the guard covers only the request. get_ref() fits because Body holds nothing but strings.
    secureWipe(text.data(), text.size());
    for (auto& [key, value] : json.items()) {
      auto& member = value.get_ref<std::string&>();
      secureWipe(member.data(), member.size());
    }
    request.headers.emplace_back("Content-Type", "application/json");
  }
  if (token) {
    std::string value;
    // Seven is the length of "Bearer ". With the full size reserved, appending the token cannot
    // reallocate and leave part of it behind in freed memory.
    value.reserve(7 + token->size());
    value.append("Bearer ");
    value.append(token->view());
    request.headers.emplace_back("Authorization", std::move(value));
  }

  Answer answer = transport_(request);
  // Redirects and status 0 are refused here as well, not only 4xx and 5xx.
  if (answer.status < 200 || answer.status > 299) throw AccountRefusal::fromProblem(answer.body);
  return answer;
}

void AccountClient::sendCode(const std::string& email) const {
  call("POST", "auth/email/start", Body{{"email", email}, {"device", device_}}, nullptr);
}

SignedIn AccountClient::verify(const std::string& email, const SecretString& code) const {
  Body body{{"email", email}, {"device", device_}, {"deviceName", deviceName_}};
  WipeValues wipe{body};
  // Added once the guard exists and written straight into the map's string, so no temporary
  // std::string holds the code.
  body["code"].assign(code.view());
  Answer answer = call("POST", "auth/email/verify", body, nullptr);
  // Passed as a named, changeable Answer because readSession() wipes its body after parsing.
  return readSession(answer);
}

SignedIn AccountClient::withGoogle(const SecretString& idToken) const {
  Body body{{"device", device_}, {"deviceName", deviceName_}};
  WipeValues wipe{body};
  body["idToken"].assign(idToken.view());
  Answer answer = call("POST", "auth/google", body, nullptr);
  return readSession(answer);
}

Account AccountClient::account(const SecretString& token) const {
  return readAnswer(call("GET", "account", std::nullopt, &token), readWrapped);
}

Account AccountClient::rename(const std::string& name, const SecretString& token) const {
  return readAnswer(call("PATCH", "account", Body{{"name", name}}, &token), readWrapped);
}

void AccountClient::signOut(const SecretString& token) const {
  // An empty Body still sends "{}" with its content type, whereas std::nullopt sends no body at
  // all.
  call("POST", "auth/signout", Body{}, &token);
}

std::vector<AccountClient::Device> AccountClient::devices(const SecretString& token) const {
  return readAnswer(call("GET", "account/devices", std::nullopt, &token), readDevices);
}

// Percent-encoding leaves dots alone, so ".." would survive it and could be taken as a step up the
// path; an empty id would address the list itself.
void AccountClient::signOut(const std::string& deviceID, const SecretString& token) const {
  // The id comes from the server: it must stay one segment below account/devices.
  if (deviceID.empty() || deviceID == "." || deviceID == "..")
    throw DriveError(EINVAL, "a device id cannot be sent");
  call("DELETE", "account/devices/" + percentEncode(deviceID), std::nullopt, &token);
}

void AccountClient::addContact(const std::string& email, const SecretString& token) const {
  call("POST", "account/contact", Body{{"email", email}}, &token);
}

Account AccountClient::confirmContact(const SecretString& code, const SecretString& token) const {
  Body body;
  WipeValues wipe{body};
  body["code"].assign(code.view());
  return readAnswer(call("POST", "account/contact/verify", body, &token), readWrapped);
}

Account AccountClient::removeContact(const SecretString& token) const {
  return readAnswer(call("DELETE", "account/contact", std::nullopt, &token), readWrapped);
}

Account AccountClient::useStorage(const std::string& storage, const SecretString& token) const {
  return readAnswer(call("POST", "storage", Body{{"use", storage}}, &token), readWrapped);
}

// A plain return means yes; a no arrives as the AccountRefusal thrown by call().
void AccountClient::canUseStorage(const std::string& storage, const SecretString& token) const {
  call("POST", "storage/check", Body{{"use", storage}}, &token);
}

void AccountClient::sendFeedback(const std::string& kind, const std::string& text,
                                 const std::string& app, const std::string& system,
                                 const SecretString& token) const {
  call("POST", "feedback", Body{{"kind", kind}, {"text", text}, {"app", app}, {"system", system}},
       &token);
}

void AccountClient::deleteAccount(const SecretString& token) const {
  int repeats = 0;
  for (;;) {
    // Any other status from 200 to 299 means the deletion is done; refusals have already left as
    // exceptions from call().
    if (call("DELETE", "account", std::nullopt, &token).status != 202) return;
    // The server is still deleting; asking again carries the work on.
    if (repeats == 0) {
      repeats = 1;
      continue;
    }
    // Belongs to the calling thread and may be null; the shared pointer keeps it alive during the
    // pause.
    const std::shared_ptr<CancellationToken> cancellation = CancellationToken::current();
    if (!sleep_(kDeletePause, cancellation.get())) throw CancelledError();
    // repeats equals the number of requests answered with 202 so far. If the server never
    // finishes, the 2,000th such answer is followed by one last pause and then the refusal, after
    // 1,999 pauses or about 400 seconds of waiting besides the requests themselves.
    if (++repeats == kDeleteRequests)
      throw AccountRefusal(AccountRefusal::Reason::other,
                           "Deleting is taking a long time. Try again in a moment: it carries on "
                           "from where it stopped.");
  }
}

}  // namespace drive
