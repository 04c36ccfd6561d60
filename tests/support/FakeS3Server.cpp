/*
 * Answers S3-style requests for one bucket from a map in memory, and can be told to misbehave in
 * chosen ways. handle() checks the access key and payload hash, then routes by path and method to
 * list(), batchDelete() or handleObject(). The setters change the switches and data that those
 * three read, under state_. PUTs can also be held at a gate that has its own lock, so that a test
 * can act while uploads are under way; a PUT passes the gate before it takes state_.
 */
#include "support/FakeS3Server.h"

#include <openssl/evp.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <optional>
#include <pugixml.hpp>

#include "DriveCore/common/Hex.h"
#include "DriveCore/common/Sha256.h"

namespace testing_support {

namespace {

using Answer = FakeHttpServer::Answer;

// Returns the 16 raw digest bytes, not hex; the callers encode them as hex for an ETag or as
// base64 for Content-MD5.
std::string md5(const std::string& data) {
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int length = 0;
  EVP_Digest(data.data(), data.size(), digest, &length, EVP_md5(), nullptr);
  return std::string(reinterpret_cast<const char*>(digest), length);
}

// The quotes are part of the tag, so If-Match has to carry them too: 32 hex digits make a tag of
// 34 characters.
std::string s3EtagOf(const std::string& data) {
  const std::string digest = md5(data);
  std::string tag(1, '"');
  tag += drive::hexString(reinterpret_cast<const std::uint8_t*>(digest.data()), digest.size());
  tag += '"';
  return tag;
}

std::string base64(const std::string& data) {
  // EVP_EncodeBlock also writes a closing NUL, hence the extra byte. A 16-byte digest needs 4 *
  // ((16 + 2) / 3) = 24 characters, so the buffer has 25 and is cut back to the 24 reported.
  std::string out(4 * ((data.size() + 2) / 3) + 1, '\0');
  const int written = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(out.data()),
                                      reinterpret_cast<const unsigned char*>(data.data()),
                                      static_cast<int>(data.size()));
  out.resize(static_cast<std::size_t>(written));
  return out;
}

// Escapes what element text needs. Quotes stay as they are, so the result is not meant for
// attribute values.
std::string escape(const std::string& text) {
  std::string out;
  for (char c : text) {
    if (c == '&')
      out += "&amp;";
    else if (c == '<')
      out += "&lt;";
    else if (c == '>')
      out += "&gt;";
    else
      out += c;
  }
  return out;
}

// Code and message go into the XML unescaped, so they must not hold markup characters.
Answer error(int status, const std::string& code, const std::string& message = "refused") {
  return Answer{status,
                {},
                "<?xml version=\"1.0\" encoding=\"UTF-8\"?><Error><Code>" + code +
                    "</Code><Message>" + message + "</Message></Error>",
                false};
}

}  // namespace

FakeS3Server::FakeS3Server(std::string bucket) : bucket_(std::move(bucket)) { start(); }

FakeS3Server::~FakeS3Server() {
  // A request held at the gate would keep the server from stopping.
  openPutGate();
  // Stops here, while the members that requests use still exist.
  stop();
}

void FakeS3Server::setHonoursConditions(bool honours) {
  std::lock_guard<std::mutex> guard(state_);
  honoursConditions_ = honours;
}

void FakeS3Server::setRefusesConditions(bool refuses) {
  std::lock_guard<std::mutex> guard(state_);
  refusesConditions_ = refuses;
}

// The page count starts again, since the broken token modes work out their tokens, and some their
// objects, from it.
void FakeS3Server::setTokens(Tokens tokens) {
  std::lock_guard<std::mutex> guard(state_);
  tokens_ = tokens;
  pagesListed_ = 0;
}

void FakeS3Server::setBrokenUnder(std::string prefix) {
  std::lock_guard<std::mutex> guard(state_);
  brokenUnder_ = std::move(prefix);
}

// These objects are not stored: list() makes their keys up as it goes, so a huge bucket costs no
// memory. A GET for one finds nothing.
void FakeS3Server::setGeneratedObjects(std::string prefix, std::size_t count, std::uint64_t size) {
  std::lock_guard<std::mutex> guard(state_);
  generatedPrefix_ = std::move(prefix);
  generatedCount_ = count;
  generatedSize_ = size;
}

// The function is called with state_ held, so it must not call methods here that take that lock,
// such as putObject() or objects(); that would deadlock.
void FakeS3Server::setOnListing(std::function<void()> listed) {
  std::lock_guard<std::mutex> guard(state_);
  onListing_ = std::move(listed);
}

std::string FakeS3Server::generatedKey(std::size_t index) const {
  char id[40];
  // Index 10 becomes 31 zeros and an "a". The 32 digits and the closing NUL fit the 40 bytes.
  std::snprintf(id, sizeof id, "%032zx", index);
  return generatedPrefix_ + "c/" + id + "/0";
}

// Binary search for the first index whose key is not below the given one, or is above it when
// after is set; generatedCount_ if there is none. With five objects and the key of index 2, it
// gives 2 without after and 3 with it. Needs state_ held.
std::size_t FakeS3Server::firstGenerated(const std::string& key, bool after) const {
  // The keys rise with the index: zero-padded hex sorts as its numbers do.
  std::size_t low = 0, high = generatedCount_;
  while (low < high) {
    const std::size_t middle = low + (high - low) / 2;
    const std::string candidate = generatedKey(middle);
    if (after ? candidate <= key : candidate < key)
      low = middle + 1;
    else
      high = middle;
  }
  return low;
}

void FakeS3Server::setSendsETagOnPut(bool sends) {
  std::lock_guard<std::mutex> guard(state_);
  sendsETagOnPut_ = sends;
}

void FakeS3Server::setPageSize(std::size_t size) {
  std::lock_guard<std::mutex> guard(state_);
  pageSize_ = size;
}

void FakeS3Server::setOmitsContinuationToken(bool omits) {
  std::lock_guard<std::mutex> guard(state_);
  omitsToken_ = omits;
}

// Zero means batch deletes work; another value is sent back as the status of each one.
void FakeS3Server::setBatchDeleteStatus(int status) {
  std::lock_guard<std::mutex> guard(state_);
  batchDeleteStatus_ = status;
}

void FakeS3Server::setUndeletable(std::set<std::string> keys) {
  std::lock_guard<std::mutex> guard(state_);
  undeletable_ = std::move(keys);
}

// Passes left over from an earlier gate are dropped. PUTs already held stay held, because the wait
// does not compare their key with the new prefix.
void FakeS3Server::closePutGate(std::string prefix) {
  std::lock_guard<std::mutex> guard(gateLock_);
  gatePrefix_ = std::move(prefix);
  gatePasses_ = 0;
}

// Each pass lets one PUT go, whether it is already waiting or comes later, as unused passes add up
// until the gate is closed anew.
void FakeS3Server::letPutsThrough(int count) {
  {
    std::lock_guard<std::mutex> guard(gateLock_);
    gatePasses_ += count;
  }
  gateChanged_.notify_all();
}

void FakeS3Server::openPutGate() {
  {
    std::lock_guard<std::mutex> guard(gateLock_);
    gatePrefix_.reset();
  }
  gateChanged_.notify_all();
}

// Counts the PUTs held at this moment, not all that ever came. Returns false if there are still
// too few after ten seconds.
bool FakeS3Server::waitForGatedPuts(int count) {
  std::unique_lock<std::mutex> lock(gateLock_);
  return gateChanged_.wait_for(lock, std::chrono::seconds(10),
                               [&] { return gateWaiting_ >= count; });
}

void FakeS3Server::passPutGate(const std::string& key) {
  std::unique_lock<std::mutex> lock(gateLock_);
  if (!gatePrefix_ || key.rfind(*gatePrefix_, 0) != 0) return;
  // The count rises before the wait and the change is announced, which is what wakes
  // waitForGatedPuts().
  ++gateWaiting_;
  gateChanged_.notify_all();
  gateChanged_.wait(lock, [&] { return !gatePrefix_ || gatePasses_ > 0; });
  // An open gate uses up no pass; a pass is spent when the gate is still closed.
  if (gatePrefix_) --gatePasses_;
  --gateWaiting_;
  gateChanged_.notify_all();
}

std::map<std::string, std::string> FakeS3Server::objects() const {
  std::lock_guard<std::mutex> guard(state_);
  return objects_;
}

void FakeS3Server::putObject(const std::string& key, const std::string& data) {
  std::lock_guard<std::mutex> guard(state_);
  objects_[key] = data;
}

// Runs before any routing the same checks for each request. The hash is required for an empty body
// too, where it is the SHA-256 of no bytes.
FakeHttpServer::Answer FakeS3Server::handle(const Request& request) {
  const std::string authorization = request.header("Authorization").value_or("");
  const std::string credential = std::string("AWS4-HMAC-SHA256 Credential=") + accessKey + "/";
  if (authorization.rfind(credential, 0) != 0)
    return error(403, "InvalidAccessKeyId", "unknown access key");
  const std::string payloadHash = request.header("x-amz-content-sha256").value_or("");
  if (payloadHash !=
      drive::hexString(drive::Sha256::digest(request.body.data(), request.body.size())))
    return error(400, "XAmzContentSHA256Mismatch", "the payload hash does not match");

  // The slash after the bucket name is part of the later comparison, so with a bucket "b" the path
  // "/b2/x" is NoSuchBucket and not a key.
  const std::string root = "/" + bucket_;
  if (request.path == root || request.path == root + "/") {
    if (request.method == "GET" && request.param("list-type") == "2") return list(request);
    if (request.method == "POST" && request.param("delete")) return batchDelete(request);
    return error(405, "MethodNotAllowed");
  }
  if (request.path.rfind(root + "/", 0) != 0) return error(404, "NoSuchBucket");
  const std::string key = request.path.substr(root.size() + 1);
  // The gate comes before handleObject() takes state_. Held under that lock, a PUT would block the
  // other requests and the setters. It also means that conditions are tested against the object as
  // it is after the wait.
  if (request.method == "PUT") passPutGate(key);
  return handleObject(request, key);
}

FakeHttpServer::Answer FakeS3Server::handleObject(const Request& request, const std::string& key) {
  std::lock_guard<std::mutex> guard(state_);
  auto found = objects_.find(key);
  if (request.method == "GET") {
    if (found == objects_.end()) return error(404, "NoSuchKey");
    return Answer{200,
                  {{"ETag", s3EtagOf(found->second)}, {"Content-Type", "application/octet-stream"}},
                  found->second,
                  false};
  }
  if (request.method == "DELETE") {
    // Deleting a key that is not there succeeds as well, so a repeated DELETE gets the same 204.
    if (found != objects_.end()) objects_.erase(found);
    return Answer{204, {}, "", false};
  }
  if (request.method != "PUT") return error(405, "MethodNotAllowed");
  if (refusesConditions_ && (request.header("If-Match") || request.header("If-None-Match")))
    return error(501, "NotImplemented", "conditional writes are not supported");
  // When conditions are not honoured the headers are ignored and the PUT overwrites. Otherwise
  // If-Match needs the current tag: a missing object gives 404 and a different tag 412.
  if (honoursConditions_) {
    if (auto match = request.header("If-Match")) {
      if (found == objects_.end()) return error(404, "NoSuchKey");
      if (*match != s3EtagOf(found->second)) return error(412, "PreconditionFailed");
    }
    if (request.header("If-None-Match") == "*" && found != objects_.end())
      return error(412, "PreconditionFailed");
  }
  objects_[key] = request.body;
  Answer stored{200, {}, "", false};
  // Without the header a client has to learn the tag in another way, such as a GET or a listing.
  if (sendsETagOnPut_) stored.headers.emplace_back("ETag", s3EtagOf(request.body));
  return stored;
}

FakeHttpServer::Answer FakeS3Server::list(const Request& request) {
  std::lock_guard<std::mutex> guard(state_);
  if (onListing_) onListing_();
  const std::string prefix = request.param("prefix").value_or("");
  // The chosen token fault applies to listings whose prefix starts with brokenUnder_; other
  // listings stay honest.
  const Tokens tokens = prefix.rfind(brokenUnder_, 0) == 0 ? tokens_ : Tokens::honest;
  // Counts from 1 and includes this listing, so with a page size of 2 the third one in a moving
  // broken mode skips (3 - 1) * 2 = 4 objects.
  const std::size_t listed = ++pagesListed_;
  auto it = objects_.lower_bound(prefix);
  // Made-up objects appear in honest listings; in the other modes the index starts at the end,
  // which leaves none.
  std::size_t generated =
      tokens == Tokens::honest ? firstGenerated(prefix, false) : generatedCount_;
  if (auto token = request.param("continuation-token"); token && tokens == Tokens::honest) {
    // Tokens are the hex of the last key of the previous page.
    auto last = drive::dataFromHex(*token);
    if (!last) return error(400, "InvalidArgument", "bad continuation token");
    // Resuming after a key rather than at a position means that deletions between pages make no
    // later object slip through. With keys a, b, c and pages of two, the token holds b and the
    // next page starts at c.
    it = objects_.upper_bound(drive::stringOf(*last));
    generated = std::max(generated, firstGenerated(drive::stringOf(*last), true));
  } else if (tokens == Tokens::unchanged || tokens == Tokens::alternating) {
    // These broken servers still move on through the objects; only their tokens go round.
    for (std::size_t skip = (listed - 1) * pageSize_;
         skip > 0 && it != objects_.end() && it->first.rfind(prefix, 0) == 0; --skip)
      ++it;
  }
  // The map is sorted, so keys with the prefix lie side by side and the first one without it ends
  // the run.
  const auto storedNext = [&] { return it != objects_.end() && it->first.rfind(prefix, 0) == 0; };
  std::optional<std::string> generatedNext;
  // Must run after each change of the index, so that generatedNext holds the key at that index, or
  // nothing when the objects or the prefix run out.
  const auto nextGenerated = [&] {
    generatedNext.reset();
    if (generated >= generatedCount_) return;
    std::string key = generatedKey(generated);
    if (key.rfind(prefix, 0) == 0) generatedNext = std::move(key);
  };
  nextGenerated();
  std::vector<std::pair<std::string, std::uint64_t>> page;
  // Each page gets new keys by its number, so the third starts with "endless/0000000003/0" after
  // the prefix, and the listing grows without end.
  if (tokens == Tokens::endless) {
    char number[16];
    std::snprintf(number, sizeof number, "%010zu", listed);
    for (std::size_t i = 0; i < pageSize_; ++i)
      page.emplace_back(prefix + "endless/" + number + "/" + std::to_string(i), 1);
  } else if (tokens != Tokens::empty) {
    while (page.size() < pageSize_ && (storedNext() || generatedNext)) {
      // Merges two sorted sources by taking the smaller key, so the page stays in key order and
      // its last key can serve as the token.
      if (generatedNext && (!storedNext() || *generatedNext < it->first)) {
        page.emplace_back(std::move(*generatedNext), generatedSize_);
        ++generated;
        nextGenerated();
      } else {
        page.emplace_back(it->first, it->second.size());
        ++it;
      }
    }
  }
  // Pages of a thousand objects are served fast: made-up objects share one tag, and only keys
  // that need escaping are copied for it.
  static const std::string noDataTag = escape(s3EtagOf(std::string()));
  std::string contents;
  contents.reserve(page.size() * 160);
  for (const auto& [key, size] : page) {
    const auto stored = objects_.find(key);
    contents += "<Contents><Key>";
    contents += key.find_first_of("&<>") == std::string::npos ? key : escape(key);
    contents += "</Key><Size>";
    contents += std::to_string(size);
    contents += "</Size><ETag>";
    contents += stored == objects_.end() ? noDataTag : escape(s3EtagOf(stored->second));
    contents += "</ETag><StorageClass>STANDARD</StorageClass></Contents>";
  }
  // Stays true in the broken modes, so those listings never say they are finished.
  bool truncated = true;
  std::string next;
  switch (tokens) {
    case Tokens::honest:
      // With five objects and pages of two, the pages hold 2, 2 and 1 objects and the flag is
      // true, true and false.
      truncated = storedNext() || generatedNext.has_value();
      next = drive::hexString(drive::bytesOf(page.empty() ? std::string() : page.back().first));
      break;
    case Tokens::unchanged:
      // Hands back the token the client sent, so from the second page on the token stops changing.
      next = request.param("continuation-token").value_or("token-a");
      break;
    case Tokens::alternating:
      next = listed % 2 == 1 ? "token-a" : "token-b";
      break;
    case Tokens::repeating:
    case Tokens::empty:
    case Tokens::endless:
      // The token is new each time. In repeating mode the position is not moved, so the first page
      // comes again; in empty mode the page has no objects.
      next = "token-" + std::to_string(listed);
      break;
  }
  std::string body =
      "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<ListBucketResult "
      "xmlns=\"http://s3.amazonaws.com/doc/2006-03-01/\"><Name>" +
      bucket_ + "</Name><Prefix>" + escape(prefix) + "</Prefix><KeyCount>" +
      std::to_string(page.size()) + "</KeyCount><MaxKeys>" + std::to_string(pageSize_) +
      "</MaxKeys><IsTruncated>" + (truncated ? "true" : "false") + "</IsTruncated>";
  // With omitsToken_ set, the answer says there is more but gives no token to fetch it with.
  if (truncated && !omitsToken_)
    body += "<NextContinuationToken>" + next + "</NextContinuationToken>";
  body += contents + "</ListBucketResult>";
  return Answer{200, {}, body, false};
}

FakeHttpServer::Answer FakeS3Server::batchDelete(const Request& request) {
  std::lock_guard<std::mutex> guard(state_);
  if (batchDeleteStatus_ != 0) return error(batchDeleteStatus_, "NotImplemented");
  // A missing header differs from the expected value too, so the digest is required.
  if (request.header("Content-MD5") != base64(md5(request.body)))
    return error(400, "BadDigest", "the Content-MD5 does not match the body");
  pugi::xml_document document;
  if (!document.load_string(request.body.c_str())) return error(400, "MalformedXML");
  std::string deleted, failed;
  for (pugi::xml_node object : document.child("Delete").children("Object")) {
    const std::string key = object.child_value("Key");
    // The object stays and its key is reported as an error inside a 200 answer, so the status
    // alone does not show the failure. A plain DELETE does not look at this set.
    if (undeletable_.count(key)) {
      failed += "<Error><Key>" + escape(key) +
                "</Key><Code>AccessDenied</Code><Message>Access Denied</Message></Error>";
      continue;
    }
    // A key that was not there is reported as deleted too.
    objects_.erase(key);
    deleted += "<Deleted><Key>" + escape(key) + "</Key></Deleted>";
  }
  // Deleted keys first, errors last: a reader that looks only at the start misses them.
  return Answer{200,
                {},
                "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<DeleteResult "
                "xmlns=\"http://s3.amazonaws.com/doc/2006-03-01/\">" +
                    deleted + failed + "</DeleteResult>",
                false};
}

}  // namespace testing_support
