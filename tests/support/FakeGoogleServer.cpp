/*
 * Plays both halves of an authorization-code sign-in with PKCE: authorize() stores a grant under a
 * fresh code, and token() takes that grant out again in exchange for the tokens. grants_ is the
 * link between them, so a token request succeeds only after an authorization request that issued
 * its code. Requests arrive through handle() on server threads while a test uses the switches and
 * counters, which is why state_ guards what changes. consent() goes the other way, as an HTTP
 * client of this same server.
 */
#include "support/FakeGoogleServer.h"

#include <openssl/evp.h>

#include <cctype>
#include <nlohmann/json.hpp>
#include <stdexcept>

#include "DriveCore/platform/HttpClient.h"
#include "DriveCore/platform/Url.h"

namespace testing_support {

namespace {

using Answer = FakeHttpServer::Answer;

Answer googleJsonAnswer(int status, const nlohmann::json& body) {
  return Answer{status, {{"Content-Type", "application/json"}}, body.dump(), false};
}

Answer oauthError(const std::string& error) { return googleJsonAnswer(400, {{"error", error}}); }

// RFC 7636: BASE64URL(SHA256(ASCII(code_verifier))), written here independently of the app.
std::string s256(const std::string& verifier) {
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int length = 0;
  // A SHA-256 digest is 32 bytes, which Base64 turns into 44 characters, the last one a "=". With
  // the closing NUL that makes 45 bytes, so text has room, and dropping the "=" leaves the 43
  // characters authorize() demands of a challenge.
  EVP_Digest(verifier.data(), verifier.size(), digest, &length, EVP_sha256(), nullptr);
  unsigned char text[64] = {};
  EVP_EncodeBlock(text, digest, static_cast<int>(length));
  std::string out;
  for (const char* c = reinterpret_cast<const char*>(text); *c != '\0'; ++c)
    if (*c != '=') out += *c == '+' ? '-' : *c == '/' ? '_' : *c;
  return out;
}

// An application/x-www-form-urlencoded body; a name given twice is refused (none).
std::optional<std::map<std::string, std::string>> formOf(const std::string& body) {
  std::map<std::string, std::string> items;
  std::size_t start = 0;
  // The bound is <= so that the piece after a final "&" is still looked at: "a=1&" ends in an
  // empty item, which has no "=" and so refuses the form, as does an empty body. After the last
  // item, start is body.size() + 1 and the loop ends.
  while (start <= body.size()) {
    const auto end = std::min(body.find('&', start), body.size());
    const std::string item = body.substr(start, end - start);
    const auto equals = item.find('=');
    if (equals == std::string::npos) return std::nullopt;
    // Decoded only after the split, so an escaped "&" or "=" stays part of its name or value.
    if (!items
             .emplace(percentDecoded(item.substr(0, equals), true),
                      percentDecoded(item.substr(equals + 1), true))
             .second)
      return std::nullopt;
    start = end + 1;
  }
  return items;
}

}  // namespace

FakeGoogleServer::FakeGoogleServer(std::string clientID, std::string redirectURI,
                                   std::string idToken)
    : clientID_(std::move(clientID)),
      redirectURI_(std::move(redirectURI)),
      idToken_(std::move(idToken)) {
  // Comes last because handle() can run on a server thread from here on and reads the members set
  // above.
  start();
}

FakeGoogleServer::~FakeGoogleServer() { stop(); }

void FakeGoogleServer::refuseConsent() {
  std::lock_guard<std::mutex> guard(state_);
  refuseConsent_ = true;
}

void FakeGoogleServer::omitIdToken() {
  std::lock_guard<std::mutex> guard(state_);
  omitIdToken_ = true;
}

int FakeGoogleServer::tokenRequests() const {
  std::lock_guard<std::mutex> guard(state_);
  return tokenRequests_;
}

int FakeGoogleServer::tokensIssued() const {
  std::lock_guard<std::mutex> guard(state_);
  return tokensIssued_;
}

std::string FakeGoogleServer::consent(const std::string& url) const {
  drive::HttpClient client;
  drive::HttpRequest request;
  request.url = url;
  // state_ must not be held here: authorize() takes it on a server thread while this call waits
  // for the answer.
  const drive::HttpResponse answer = client.perform(request);
  const auto location = answer.header("Location");
  if (answer.status != 302 || !location)
    throw std::runtime_error("the authorization endpoint refused: " + answer.bodyText(1000));
  return *location;
}

FakeHttpServer::Answer FakeGoogleServer::handle(const Request& request) {
  if (request.path == "/o/oauth2/v2/auth" && request.method == "GET") return authorize(request);
  if (request.path == "/token" && request.method == "POST") return token(request);
  return Answer{404, {}, "", false};
}

FakeHttpServer::Answer FakeGoogleServer::authorize(const Request& request) {
  const auto param = [&](const char* name) { return request.param(name).value_or(""); };
  // Like Google, a request with a wrong client or an unregistered redirect gets an error page,
  // never a redirect.
  if (param("client_id") != clientID_) return Answer{400, {}, "invalid_client", false};
  if (param("redirect_uri") != redirectURI_) return Answer{400, {}, "redirect_uri_mismatch", false};
  if (param("response_type") != "code" || param("scope") != "openid email profile" ||
      param("code_challenge_method") != "S256" || param("code_challenge").size() != 43 ||
      param("state").empty())
    return Answer{400, {}, "invalid_request", false};

  std::lock_guard<std::mutex> guard(state_);
  std::string location = redirectURI_ + "?state=" + drive::percentEncode(param("state"));
  if (refuseConsent_) {
    location += "&error=access_denied";
  } else {
    // Google's codes hold "/", which must survive the trip through the app's form encoding.
    const std::string code = "4/0Ab-code+" + std::to_string(++codesIssued_);
    // The "+" is a trap too: formOf() reads a bare one as a space, so "4/0Ab-code+1" sent
    // unescaped would not be found in grants_.
    grants_[code] = Grant{param("code_challenge"), param("redirect_uri")};
    location += "&code=" + drive::percentEncode(code) + "&scope=email%20profile%20openid";
  }
  return Answer{302, {{"Location", location}}, "", false};
}

FakeHttpServer::Answer FakeGoogleServer::token(const Request& request) {
  std::lock_guard<std::mutex> guard(state_);
  ++tokenRequests_;
  if (request.header("Content-Type") != "application/x-www-form-urlencoded")
    return oauthError("invalid_request");
  auto form = formOf(request.body);
  if (!form) return oauthError("invalid_request");
  auto& items = *form;
  // An absent field reads as an empty string through [], so a missing grant_type or code is
  // refused like a wrong one.
  if (items["grant_type"] != "authorization_code") return oauthError("unsupported_grant_type");
  if (items["client_id"] != clientID_) return oauthError("invalid_client");
  const auto grant = grants_.find(items["code"]);
  if (grant == grants_.end()) return oauthError("invalid_grant");
  // Copied because erasing the entry destroys it, and both of its fields are still compared below.
  const Grant issued = grant->second;
  grants_.erase(grant);  // a code is good for one exchange, right or wrong
  if (items["redirect_uri"] != issued.redirectURI ||
      s256(items["code_verifier"]) != issued.challenge)
    return oauthError("invalid_grant");
  ++tokensIssued_;
  nlohmann::json answer = {{"access_token", "ya29.access"},
                           {"expires_in", 3599},
                           {"token_type", "Bearer"},
                           {"scope", "openid email profile"}};
  if (!omitIdToken_) answer["id_token"] = idToken_;
  return googleJsonAnswer(200, answer);
}

}  // namespace testing_support
