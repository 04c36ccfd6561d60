/*
 * Turns each store operation into an HTTP request under the site's /api/store, and the answer into
 * a value or a typed error. An operation on one object passes through objectPath(), which checks
 * the key, makeRequest(), which refuses an insecure site and asks for the token, and exchange(),
 * which retries. send() adds the rule that a status outside 2xx throws through fail(); conditional
 * puts and batch deletes call exchange() directly, because they read some statuses in their own
 * way. No member changes after construction, so concurrent operations share no changing state of
 * the store's own.
 */
#include "DriveCore/stores/account/AccountStore.h"

#include <algorithm>
#include <cctype>
#include <nlohmann/json.hpp>

#include "DriveCore/common/Errors.h"
#include "DriveCore/common/Utf8.h"
#include "DriveCore/platform/SecretStore.h"
#include "DriveCore/platform/Url.h"
#include "DriveCore/stores/ObjectKeyCheck.h"

namespace drive {

namespace {

constexpr std::size_t kErrorBodyBytes = 500;
constexpr std::size_t kDeleteBatch = 20;
// 0.3 s doubled for each attempt made: pauses of 0.6, 1.2 and 2.4 s.
constexpr std::chrono::milliseconds kFirstPause{600};

bool isSuccess(int status) { return status >= 200 && status <= 299; }

// Percent-encodes all but the characters a URL path may hold as they are.
std::string encodePath(std::string_view text) { return percentEncode(text, "!$&'()*+,;=:@/"); }

// Query names and values keep only unreserved characters, so "+", "&" and "=" cannot be
// misread by the server.
std::string encodeQueryPart(std::string_view text) { return percentEncode(text); }

// https, or plain http to this machine (tests and local servers): the token never crosses a
// network in the clear.
bool isSecureSite(const std::string& site) {
  std::optional<UrlParts> url = parseUrl(site);
  if (!url) return false;
  return url->scheme == "https" || (url->scheme == "http" && isLoopbackHost(url->host));
}

bool readUnsigned(const nlohmann::json& json, const char* name, std::uint64_t& value) {
  auto found = json.find(name);
  if (found == json.end() || !found->is_number_unsigned()) return false;
  value = found->get<std::uint64_t>();
  return true;
}

}  // namespace

AccountStore::AccountStore(std::string site, TokenSource token,
                           std::optional<std::string> accountID,
                           std::shared_ptr<HttpClient> transport)
    : token_(std::move(token)),
      accountID_(std::move(accountID)),
      transport_(transport ? std::move(transport) : std::make_shared<HttpClient>()) {
  // Only recorded here, so that constructing the store does not throw for an insecure site;
  // makeRequest() refuses it on each request.
  secureSite_ = isSecureSite(site);
  while (!site.empty() && site.back() == '/') site.pop_back();
  // The slashes are stripped first because the path brings its own: a site ending in "//" gives
  // the same base as one without.
  base_ = site + "/api/store";
}

AccountStore::AccountStore(const AccountStorageConfig& config,
                           std::shared_ptr<const SecretStore> secrets,
                           std::shared_ptr<HttpClient> transport)
    : AccountStore(config.site, keychainToken(std::move(secrets)), config.accountID,
                   std::move(transport)) {}

AccountStore::TokenSource AccountStore::keychainToken(std::shared_ptr<const SecretStore> secrets) {
  // The closure shares ownership of the secret store, so the token source stays usable after the
  // caller lets go of it. A null store counts as having no item.
  return [secrets = std::move(secrets)]() -> SecretString {
    std::optional<SecretBytes> item = secrets ? secrets->get(tokenName) : std::nullopt;
    // Thrown as the same 401 a server would answer, so isSignedOut() recognises a missing local
    // session and a refused one alike.
    if (!item || item->empty() ||
        !isValidUTF8(std::string_view(reinterpret_cast<const char*>(item->data()), item->size())))
      throw BlobError::http(401, "signed-out");
    return SecretString(
        std::string_view(reinterpret_cast<const char*>(item->data()), item->size()));
  };
}

std::string AccountStore::objectPath(const std::string& key) const {
  // Must come before the key joins the path: a ".." word could otherwise lead out of "/o/" to
  // another route of the server.
  checkObjectKey(key);
  return "/o/" + key;
}

HttpRequest AccountStore::makeRequest(const std::string& method, const std::string& path,
                                      const std::vector<std::pair<std::string, std::string>>& query,
                                      const Bytes* body, const HttpHeaders& headers) const {
  // Comes before token_() is called, so for a refused site the token is not even read.
  if (!secureSite_) throw DriveError(EINVAL, "the account storage must be reached over https");
  HttpRequest request;
  request.method = method;
  request.url = base_ + encodePath(path);
  for (std::size_t i = 0; i < query.size(); ++i) {
    request.url += i == 0 ? '?' : '&';
    // Encoding each part on its own keeps the separators unambiguous: prefix "a&b" with cursor
    // "c=" becomes "?prefix=a%26b&cursor=c%3D".
    request.url += encodeQueryPart(query[i].first) + "=" + encodeQueryPart(query[i].second);
  }
  request.timeout = std::chrono::seconds(60);
  SecretString authorization("Bearer ");
  authorization.append(token_().view());
  // The token goes in as a SecretString among the secret headers, apart from the plain ones, and
  // is never joined into an ordinary string here.
  request.secretHeaders.push_back({"Authorization", std::move(authorization)});
  if (accountID_) request.headers.emplace_back("X-Account", *accountID_);
  request.headers.insert(request.headers.end(), headers.begin(), headers.end());
  if (body) request.body = *body;
  return request;
}

HttpResponse AccountStore::exchange(const HttpRequest& request) {
  RetryPolicy policy;
  policy.firstPause = kFirstPause;
  // A full storage stays full: 507 is final although it lies among the 500s.
  policy.retryStatus = [](int status) {
    // Retries 429 and, apart from 507, the 500s, which may pass with time. Other statuses, such as
    // 403 or 412, would only repeat, so they are final at once.
    return status == 429 || (status >= 500 && status <= 599 && status != 507);
  };
  return transport_->send(request, policy);
}

HttpResponse AccountStore::send(const HttpRequest& request, const std::string& key) {
  HttpResponse response = exchange(request);
  if (!isSuccess(response.status)) fail(response, key);
  return response;
}

// The order of the tests matters only for the typed cases: 507 gets a fixed text in place of the
// server's, and 404 becomes notFound, which remove() relies on. `key` is used for the 404 alone.
void AccountStore::fail(const HttpResponse& response, const std::string& key) {
  if (response.status == 507) throw BlobError::http(507, "full");
  if (response.status == 404) throw BlobError::notFound(key);
  throw BlobError::http(response.status, response.bodyText(kErrorBodyBytes));
}

void AccountStore::put(const std::string& key, const Bytes& data) {
  send(makeRequest("PUT", objectPath(key), {}, &data, {}), key);
}

Bytes AccountStore::get(const std::string& key) {
  HttpRequest request = makeRequest("GET", objectPath(key), {}, nullptr, {});
  // Set before sending, so that the limit for this kind of key applies while the body arrives.
  request.maxBodyBytes = maxObjectBytes(key);
  return std::move(send(request, key).body);
}

void AccountStore::remove(const std::string& key) {
  try {
    send(makeRequest("DELETE", objectPath(key), {}, nullptr, {}), key);
  } catch (const BlobError& error) {
    // An object already gone is the result the caller wanted, so removing twice succeeds; every
    // other failure is passed on.
    if (!error.isNotFound()) throw;
  }
}

TaggedBlob AccountStore::getTagged(const std::string& key) {
  HttpRequest request = makeRequest("GET", objectPath(key), {}, nullptr, {});
  request.maxBodyBytes = maxObjectBytes(key);
  HttpResponse response = send(request, key);
  std::optional<std::string> tag = response.header("ETag");
  // The tag is what a later putIfUnchanged() sends as its condition, so an object without one is
  // refused here rather than returned with nothing to compare.
  if (!tag || tag->empty()) throw BlobError::invalidResponse("the storage gave no ETag for " + key);
  return TaggedBlob{std::move(response.body), std::move(*tag)};
}

std::optional<std::string> AccountStore::putIfUnchanged(const std::string& key, const Bytes& data,
                                                        const std::optional<std::string>& tag) {
  return putTagged(key, data, tag, false);
}

std::optional<std::string> AccountStore::putTagged(const std::string& key, const Bytes& data,
                                                   const std::optional<std::string>& tag,
                                                   bool unconditional) {
  HttpHeaders condition;
  // With a tag, the put may replace only that version of the object; without one, it may only
  // create the object, since "*" matches any existing version. When `unconditional` is set, `tag`
  // is ignored and neither header is sent.
  if (!unconditional) {
    if (tag)
      condition.emplace_back("If-Match", *tag);
    else
      condition.emplace_back("If-None-Match", "*");
  }
  // Uses exchange() rather than send(), because a refused condition is an answer to interpret and
  // must not throw as a plain failure would.
  const HttpResponse response = exchange(makeRequest("PUT", objectPath(key), {}, &data, condition));
  return detail::conditionalPutResult(*this, key, data, response,
                                      [&](const HttpResponse& answer) { fail(answer, key); });
}

void AccountStore::deleteMany(const std::vector<std::string>& keys) {
  // 45 keys go out as 20, 20 and 5; an empty list sends nothing. Batches finished before a failure
  // stay deleted.
  for (std::size_t start = 0; start < keys.size(); start += kDeleteBatch) {
    const auto first = keys.begin() + static_cast<std::ptrdiff_t>(start);
    const auto last =
        keys.begin() + static_cast<std::ptrdiff_t>(std::min(keys.size(), start + kDeleteBatch));
    std::string json;
    try {
      // dump() throws for a key that is not valid UTF-8, which JSON text cannot hold.
      json = nlohmann::json{{"keys", std::vector<std::string>(first, last)}}.dump();
    } catch (const nlohmann::json::exception&) {
      throw DriveError(EINVAL, "the keys to delete cannot be written as JSON");
    }
    const Bytes body = bytesOf(json);
    const HttpResponse response =
        exchange(makeRequest("POST", "/delete", {}, &body, {{"Content-Type", "application/json"}}));
    // Absent keys are no error to a batch delete, so a 404 is the route's: a server without it.
    if (response.status == 404) throw BlobError::http(404, response.bodyText(kErrorBodyBytes));
    if (!isSuccess(response.status)) fail(response, *first);
  }
}

std::vector<BlobInfo> AccountStore::list(const std::string& prefix) {
  return detail::wholeListing(*this, prefix, listingName(prefix));
}

std::string AccountStore::listingName(const std::string& prefix) const {
  return "the list of " + prefix;
}

void AccountStore::listEach(const std::string& prefix, const ListingPage& take) {
  detail::ListingPaging paging(listingName(prefix), "cursor");
  std::optional<std::string> cursor;
  // One request per page, until an answer brings no cursor. Each page is read completely before it
  // is handed on, so a malformed item refuses its whole page, though earlier pages have already
  // reached `take`.
  for (;;) {
    std::vector<std::pair<std::string, std::string>> query{{"prefix", prefix}};
    if (cursor) query.emplace_back("cursor", *cursor);
    const HttpResponse response = send(makeRequest("GET", "/list", query, nullptr, {}), prefix);
    const BlobError unreadable =
        BlobError::invalidResponse("the list of " + prefix + " was not understood");
    // Parsing without exceptions yields a discarded value for broken JSON, which is no object and
    // so fails the next test.
    const nlohmann::json page = nlohmann::json::parse(response.body, nullptr, false);
    if (!page.is_object()) throw unreadable;
    auto items = page.find("items");
    if (items == page.end() || !items->is_array()) throw unreadable;
    std::vector<BlobInfo> read;
    read.reserve(items->size());
    for (const nlohmann::json& item : *items) {
      if (!item.is_object()) throw unreadable;
      auto key = item.find("key");
      BlobInfo info;
      if (key == item.end() || !key->is_string() || !readUnsigned(item, "size", info.size))
        throw unreadable;
      info.key = key->get<std::string>();
      read.push_back(std::move(info));
    }
    auto next = page.find("cursor");
    // Cleared first, so that an absent or null cursor ends the loop instead of asking for the same
    // page again.
    cursor.reset();
    if (next != page.end() && !next->is_null()) {
      if (!next->is_string()) throw unreadable;
      cursor = next->get<std::string>();
    }
    // Both paging calls precede take(), so a page that either of them rejects by throwing never
    // reaches the caller.
    paging.page(read);
    if (cursor) paging.next(*cursor);
    take(read);
    if (!cursor) return;
  }
}

AccountStore::Usage AccountStore::usage() {
  // "usage" is no object key; it only names what was missing if the answer is a 404.
  const HttpResponse response = send(makeRequest("GET", "/usage", {}, nullptr, {}), "usage");
  const nlohmann::json answer = nlohmann::json::parse(response.body, nullptr, false);
  Usage usage;
  if (!answer.is_object() || !readUnsigned(answer, "usedBytes", usage.usedBytes) ||
      !readUnsigned(answer, "quotaBytes", usage.quotaBytes))
    throw BlobError::invalidResponse("the usage was not understood");
  return usage;
}

bool AccountStore::isFull(const std::exception& error) {
  const auto* blob = dynamic_cast<const BlobError*>(&error);
  // The kind is tested before the status, since only an http error is known to carry a meaningful
  // one.
  return blob && blob->kind() == BlobError::Kind::http && blob->status() == 507;
}

bool AccountStore::isSignedOut(const std::exception& error) {
  const auto* blob = dynamic_cast<const BlobError*>(&error);
  return blob && blob->kind() == BlobError::Kind::http && blob->status() == 401;
}

}  // namespace drive
