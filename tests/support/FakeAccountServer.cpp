#include "support/FakeAccountServer.h"

#include <openssl/evp.h>

#include <nlohmann/json.hpp>

#include "DriveCore/common/Hex.h"

namespace testing_support {

namespace {

using Answer = FakeHttpServer::Answer;
const char kBase[] = "/api/store";

std::string etagOf(const std::string& data) {
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int length = 0;
  EVP_Digest(data.data(), data.size(), digest, &length, EVP_md5(), nullptr);
  return drive::hexString(digest, length);
}

Answer json(int status, const nlohmann::json& body) {
  return Answer{status, {{"Content-Type", "application/json"}}, body.dump(), false};
}

Answer refusal(int status, const std::string& reason) {
  return json(status, {{"reason", reason}, {"message", "The request was refused."}});
}

}  // namespace

FakeAccountServer::FakeAccountServer(std::string token, std::string accountID)
    : token_(std::move(token)), accountID_(std::move(accountID)) {
  start();
}

FakeAccountServer::~FakeAccountServer() { stop(); }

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

void FakeAccountServer::setPageSize(std::size_t size) {
  std::lock_guard<std::mutex> guard(state_);
  pageSize_ = size;
}

std::map<std::string, std::string> FakeAccountServer::objects() const {
  std::lock_guard<std::mutex> guard(state_);
  return objects_;
}

void FakeAccountServer::putObject(const std::string& key, const std::string& data) {
  std::lock_guard<std::mutex> guard(state_);
  objects_[key] = data;
}

std::uint64_t FakeAccountServer::usedLocked() const {
  std::uint64_t used = 0;
  for (const auto& [key, data] : objects_) used += data.size();
  return used;
}

FakeHttpServer::Answer FakeAccountServer::handle(const Request& request) {
  {
    std::lock_guard<std::mutex> guard(state_);
    if (signedOutRemotely_) return refusal(401, "signed-out-remotely");
  }
  if (request.header("Authorization") != "Bearer " + token_) return refusal(401, "signed-out");
  if (auto account = request.header("X-Account"); account && *account != accountID_)
    return refusal(403, "wrong-account");

  const std::string base = kBase;
  if (request.path.rfind(base + "/o/", 0) == 0)
    return handleObject(request, request.path.substr(base.size() + 3));
  if (request.path == base + "/list" && request.method == "GET") return list(request);
  if (request.path == base + "/delete" && request.method == "POST") return batchDelete(request);
  if (request.path == base + "/usage" && request.method == "GET") {
    std::lock_guard<std::mutex> guard(state_);
    return json(200, {{"usedBytes", usedLocked()}, {"quotaBytes", quota_}, {"plan", "free"}});
  }
  return refusal(404, "no-such-route");
}

FakeHttpServer::Answer FakeAccountServer::handleObject(const Request& request,
                                                       const std::string& key) {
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
  if (auto match = request.header("If-Match")) {
    if (found == objects_.end() || *match != etagOf(found->second)) return refusal(412, "changed");
  }
  if (request.header("If-None-Match") == "*" && found != objects_.end())
    return refusal(412, "exists");
  const std::uint64_t replaced = found == objects_.end() ? 0 : found->second.size();
  if (usedLocked() - replaced + request.body.size() > quota_) return refusal(507, "full");
  objects_[key] = request.body;
  Answer stored{200, {}, "", false};
  if (sendsETagOnPut_) stored.headers.emplace_back("ETag", etagOf(request.body));
  return stored;
}

FakeHttpServer::Answer FakeAccountServer::list(const Request& request) {
  auto prefix = request.param("prefix");
  if (!prefix) return refusal(400, "no-prefix");
  std::lock_guard<std::mutex> guard(state_);
  auto it = objects_.lower_bound(*prefix);
  if (auto cursor = request.param("cursor")) it = objects_.upper_bound(*cursor);
  nlohmann::json items = nlohmann::json::array();
  std::string last;
  for (; it != objects_.end() && it->first.rfind(*prefix, 0) == 0 && items.size() < pageSize_;
       ++it) {
    items.push_back({{"key", it->first}, {"size", it->second.size()}});
    last = it->first;
  }
  nlohmann::json page{{"items", items}};
  if (it != objects_.end() && it->first.rfind(*prefix, 0) == 0)
    page["cursor"] = last;
  else
    page["cursor"] = nullptr;
  return json(200, page);
}

FakeHttpServer::Answer FakeAccountServer::batchDelete(const Request& request) {
  if (request.header("Content-Type") != "application/json") return refusal(415, "not-json");
  const nlohmann::json body = nlohmann::json::parse(request.body, nullptr, false);
  if (!body.is_object() || !body.contains("keys") || !body["keys"].is_array())
    return refusal(400, "bad-request");
  std::lock_guard<std::mutex> guard(state_);
  for (const auto& key : body["keys"])
    if (key.is_string()) objects_.erase(key.get<std::string>());
  return json(200, {{"deleted", body["keys"].size()}});
}

}  // namespace testing_support
