#include "Brevanto/account/GoogleSignIn.h"

#include <openssl/evp.h>
#include <openssl/rand.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <nlohmann/json.hpp>
#include <utility>
#include <vector>

#include "Brevanto/account/AccountCenter.h"
#include "Brevanto/account/CodeText.h"
#include "DriveCore/account/AccountRefusal.h"
#include "DriveCore/account/AnswerJson.h"
#include "DriveCore/common/Errors.h"
#include "DriveCore/common/Sha256.h"
#include "DriveCore/platform/CancellationToken.h"
#include "DriveCore/platform/Clock.h"
#include "DriveCore/platform/HttpClient.h"
#include "DriveCore/platform/Url.h"

namespace brevanto {

using drive::AccountRefusal;
using drive::SecretString;

struct GoogleSignIn::Pending {
  Completion completion;
  SecretString verifier;
  std::string state;
  drive::Clock::TimePoint deadline;
  bool exchanging = false;
  std::uint64_t number = 0;  // which sign-in of this object it is
};

namespace {

std::string base64url(const unsigned char* data, std::size_t size) {
  std::string text(4 * ((size + 2) / 3) + 1, '\0');
  const int length =
      EVP_EncodeBlock(reinterpret_cast<unsigned char*>(text.data()), data, static_cast<int>(size));
  text.resize(static_cast<std::size_t>(length));
  std::string out;
  out.reserve(text.size());
  for (char c : text) {
    if (c == '=') continue;
    out += c == '+' ? '-' : c == '/' ? '_' : c;
  }
  return out;
}

AccountRefusal notConfirmed() {
  return AccountRefusal(AccountRefusal::Reason::denied, GoogleSignIn::notConfirmedMessage);
}

// Google's endpoints receive the code and the verifier: never over plain http to another
// machine.
void requireSecureEndpoint(const std::string& endpoint) {
  const auto url = drive::parseUrl(endpoint);
  if (!url ||
      !(url->scheme == "https" || (url->scheme == "http" && drive::isLoopbackHost(url->host))))
    throw drive::DriveError(EINVAL, "not a secure address for Google sign-in");
}

int hexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Percent-decoding as a URL query reads it: "+" stays "+"; a malformed escape stays as written.
// The code is one of the values: decoded into wiping memory.
SecretString percentDecode(std::string_view text) {
  SecretString out;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '%' && i + 2 < text.size() && hexValue(text[i + 1]) >= 0 &&
        hexValue(text[i + 2]) >= 0) {
      out.push_back(static_cast<char>(hexValue(text[i + 1]) * 16 + hexValue(text[i + 2])));
      i += 2;
    } else {
      out.push_back(text[i]);
    }
  }
  return out;
}

// The first query item of that name: none when absent, or present without "=" (no value).
std::optional<SecretString> queryItem(std::string_view url, std::string_view name) {
  const auto question = url.find('?');
  if (question == std::string_view::npos) return std::nullopt;
  std::string_view query = url.substr(question + 1);
  query = query.substr(0, query.find('#'));
  while (true) {
    const auto amp = query.find('&');
    const std::string_view item = query.substr(0, amp);
    const auto equals = item.find('=');
    if (percentDecode(item.substr(0, equals)).view() == name) {
      if (equals == std::string_view::npos) return std::nullopt;
      return percentDecode(item.substr(equals + 1));
    }
    if (amp == std::string_view::npos) return std::nullopt;
    query = query.substr(amp + 1);
  }
}

// The form (and query) encoding: everything but the unreserved characters is escaped, so a
// "+" or "&" in a code cannot change what the server reads. The token request's form holds the
// code and the verifier: built in wiping memory.
void appendEncoded(SecretString& out, std::string_view text) {
  static constexpr char kDigits[] = "0123456789ABCDEF";
  for (unsigned char c : text) {
    if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' ||
        c == '_' || c == '.' || c == '~') {
      out.push_back(static_cast<char>(c));
    } else {
      out.push_back('%');
      out.push_back(kDigits[c >> 4]);
      out.push_back(kDigits[c & 0xF]);
    }
  }
}

SecretString formOf(const std::vector<std::pair<std::string, std::string_view>>& items) {
  SecretString out;
  for (const auto& [name, value] : items) {
    if (!out.empty()) out.push_back('&');
    appendEncoded(out, name);
    out.push_back('=');
    appendEncoded(out, value);
  }
  return out;
}

}  // namespace

std::string GoogleSignIn::randomURLText(std::size_t count) {
  std::vector<unsigned char> bytes(count);
  // Without the secure generator the state and verifier would be guessable: stop.
  if (RAND_bytes(bytes.data(), static_cast<int>(count)) != 1) std::abort();
  std::string text = base64url(bytes.data(), bytes.size());
  OPENSSL_cleanse(bytes.data(), bytes.size());
  return text;
}

std::string GoogleSignIn::codeChallenge(std::string_view verifier) {
  const auto digest = drive::Sha256::digest(verifier.data(), verifier.size());
  return base64url(digest.data(), digest.size());
}

std::string GoogleSignIn::clientIDOf(std::string_view raw) { return trimSpacesAndTabs(raw); }

GoogleSignIn::GoogleSignIn(AccountCenter& center, Settings settings, Opener opener,
                           drive::AccountClient::Transport transport,
                           std::shared_ptr<drive::Clock> clock)
    : center_(center),
      settings_(std::move(settings)),
      clientID_(clientIDOf(settings_.clientID)),
      opener_(std::move(opener)),
      transport_(std::move(transport)),
      clock_(clock ? std::move(clock) : drive::Clock::system()) {
  if (!transport_)
    transport_ = drive::AccountClient::transportOver(std::make_shared<drive::HttpClient>());
}

GoogleSignIn::~GoogleSignIn() = default;

std::string GoogleSignIn::callbackScheme() const {
  std::vector<std::string_view> parts;
  std::string_view rest = clientID_;
  while (!rest.empty()) {
    const auto dot = rest.find('.');
    if (dot != 0) parts.push_back(rest.substr(0, dot));
    if (dot == std::string_view::npos) break;
    rest = rest.substr(dot + 1);
  }
  std::string scheme;
  for (auto part = parts.rbegin(); part != parts.rend(); ++part) {
    if (!scheme.empty()) scheme += '.';
    scheme += *part;
  }
  return scheme;
}

std::string GoogleSignIn::redirectURI() const { return callbackScheme() + ":/oauth2redirect"; }

void GoogleSignIn::finish(Outcome outcome) {
  // Cleared before the completion runs: it may start the next sign-in.
  const auto pending = std::move(pending_);
  if (pending && pending->completion) pending->completion(outcome);
}

void GoogleSignIn::start(Completion completion) {
  // The sign-in it replaces ends first, so that no one is left waiting.
  if (pending_) finish({std::nullopt, std::make_exception_ptr(drive::CancelledError())});

  auto pending = std::make_unique<Pending>();
  pending->completion = std::move(completion);
  pending->number = ++started_;
  try {
    if (clientID_.empty())
      throw AccountRefusal(AccountRefusal::Reason::notReady, notAvailableMessage);
    requireSecureEndpoint(settings_.authorizationEndpoint);
    requireSecureEndpoint(settings_.tokenEndpoint);
    pending->verifier = SecretString(randomURLText(48));
    pending->state = randomURLText(16);
    pending->deadline = clock_->now() + settings_.timeout;
    const std::string url =
        settings_.authorizationEndpoint + "?" +
        std::string(formOf({{"client_id", clientID_},
                            {"redirect_uri", redirectURI()},
                            {"response_type", "code"},
                            {"scope", "openid email profile"},
                            {"code_challenge", codeChallenge(pending->verifier.view())},
                            {"code_challenge_method", "S256"},
                            {"state", pending->state},
                            {"prompt", "select_account"}})
                        .view());
    pending_ = std::move(pending);
    opener_(url);
  } catch (...) {
    if (!pending_) pending_ = std::move(pending);
    finish({std::nullopt, std::current_exception()});
  }
}

void GoogleSignIn::cancel() {
  if (pending_) finish({std::nullopt, std::make_exception_ptr(drive::CancelledError())});
}

void GoogleSignIn::checkTimeout() {
  if (pending_ && clock_->now() >= pending_->deadline) cancel();
}

bool GoogleSignIn::handleCallback(const std::string& url) {
  const std::string scheme = callbackScheme();
  if (scheme.empty() || url.size() <= scheme.size() || url[scheme.size()] != ':' ||
      url.compare(0, scheme.size(), scheme) != 0)
    return false;
  if (!pending_) return true;  // a late or repeated answer: nothing waits for it
  // Any page or program here can open a callback URL. One without this sign-in's state is
  // not Google's answer to it: dropped, so that it can neither end the wait nor stand in
  // for the answer that is still to come.
  const auto state = queryItem(url, "state");
  if (!state || state->view() != pending_->state || pending_->exchanging) return true;
  const auto code = queryItem(url, "code");
  if (!code || code->empty()) {
    finish({std::nullopt, std::make_exception_ptr(notConfirmed())});
    return true;
  }
  pending_->exchanging = true;
  const std::uint64_t asked = pending_->number;
  const auto stillAsked = [this, asked] { return pending_ && pending_->number == asked; };
  auto result = std::make_shared<std::optional<drive::SignedIn>>();
  center_.later(
      [transport = transport_, client = center_.client(), endpoint = settings_.tokenEndpoint,
       clientID = clientID_, redirect = redirectURI(), verifier = pending_->verifier, code = *code,
       result] {
        *result = exchange(transport, client, endpoint, clientID, redirect, verifier, code);
      },
      [this, stillAsked, result] {
        // Cancelled or timed out meanwhile: the answer stores nothing.
        if (stillAsked()) center_.signedIn(**result, AccountCenter::Way::google);
      },
      [this, stillAsked, result](const std::exception_ptr& failure) {
        if (!stillAsked()) return;
        if (failure)
          finish({std::nullopt, failure});
        else
          finish({std::move(**result), nullptr});
      });
  return true;
}

drive::SignedIn GoogleSignIn::exchange(const drive::AccountClient::Transport& transport,
                                       const drive::AccountClient& client,
                                       const std::string& tokenEndpoint,
                                       const std::string& clientID, const std::string& redirectURI,
                                       const SecretString& verifier, const SecretString& code) {
  drive::HttpRequest request;
  request.method = "POST";
  request.url = tokenEndpoint;
  request.headers = {{"Content-Type", "application/x-www-form-urlencoded"}};
  request.timeout = std::chrono::seconds(60);
  request.maxBodyBytes = drive::AnswerLimits::maxBytes;
  const SecretString body = formOf({{"client_id", clientID},
                                    {"code", code.view()},
                                    {"code_verifier", verifier.view()},
                                    {"grant_type", "authorization_code"},
                                    {"redirect_uri", redirectURI}});
  request.body = drive::Bytes(body.view().begin(), body.view().end());
  struct WipeBody {
    drive::HttpRequest& request;
    ~WipeBody() { drive::secureWipe(request.body->data(), request.body->size()); }
  } wipeBody{request};
  // The status is not looked at: an error answer carries no ID token and is refused below.
  drive::AccountClient::Answer answer = transport(request);

  // The answer also holds Google's access token, which is never used: every text of it is
  // read into wiping memory, and the answer itself wiped. Not JSON, too long or too deep: no
  // token, refused below.
  std::optional<SecretString> idToken;
  {
    const drive::SecretJson json = drive::parseSecretAnswer(answer.body);
    drive::secureWipe(answer.body.data(), answer.body.size());
    if (json.is_object()) {
      const auto found = json.find("id_token");
      if (found != json.end() && found->is_string()) {
        const auto& text = found->get_ref<const SecretString::String&>();
        if (!text.empty()) idToken = SecretString(std::string_view(text));
      }
    }
  }
  if (!idToken) throw notConfirmed();
  return client.withGoogle(*idToken);
}

}  // namespace brevanto
