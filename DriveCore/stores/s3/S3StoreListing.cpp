// Listing (ListObjectsV2) and batch deletion (Multi-Object Delete) of the S3 store.
#include <openssl/evp.h>
#include <openssl/md5.h>

#include "DriveCore/common/Errors.h"
#include "DriveCore/platform/HttpClient.h"
#include "DriveCore/stores/s3/S3ListParser.h"
#include "DriveCore/stores/s3/S3Requests.h"
#include "DriveCore/stores/s3/S3Store.h"

namespace drive {

namespace {

using Request = detail::S3Requests::Request;

// The Multi-Object Delete request takes at most 1000 keys, so deleteMany sends longer lists in
// slices of this size: 2500 keys go out as 1000, 1000 and 500.
constexpr std::size_t kBatchSize = 1000;
constexpr std::size_t kErrorExcerptCharacters = 300;

// Makes a key fit to stand as XML element text. Each input character is looked at once and the
// output is not read again, so the ampersand of an entity just written is not escaped a second
// time.
std::string escapeXML(const std::string& text) {
  std::string out;
  out.reserve(text.size());
  for (char c : text) {
    switch (c) {
      case '&':
        out += "&amp;";
        break;
      case '<':
        out += "&lt;";
        break;
      case '>':
        out += "&gt;";
        break;
      case '"':
        out += "&quot;";
        break;
      default:
        out += c;
    }
  }
  return out;
}

// An MD5 digest is 16 bytes, which base64 turns into 24 characters. EVP_EncodeBlock also writes a
// closing NUL, so 25 of the 32 bytes are used; its return value leaves the NUL out, and so does
// the string.
std::string base64MD5(const std::string& body) {
  unsigned char digest[MD5_DIGEST_LENGTH];
  unsigned int length = 0;
  EVP_Digest(body.data(), body.size(), digest, &length, EVP_md5(), nullptr);
  unsigned char encoded[32];
  const int written = EVP_EncodeBlock(encoded, digest, static_cast<int>(length));
  return std::string(reinterpret_cast<const char*>(encoded), written);
}

// The first `count` characters (code points) of valid UTF-8 text.
std::string listingFirstCharacters(const std::string& text, std::size_t count) {
  std::size_t end = 0;
  // Each round takes one lead byte and then its continuation bytes, so end stands on a character
  // boundary after every round. With count 1, the bytes C3 A9 41 give end 2, not 1.
  for (std::size_t seen = 0; end < text.size() && seen < count; ++seen) {
    ++end;
    while (end < text.size() && (static_cast<unsigned char>(text[end]) & 0xC0) == 0x80) ++end;
  }
  return text.substr(0, end);
}

}  // namespace

// Expects full bucket keys, with the store's prefix already applied. Quiet mode makes the server
// name just the keys it failed to delete, which is why deleteMany can take any Error element as a
// failure.
std::string detail::S3Requests::deleteBody(const std::vector<std::string>& objectKeys) {
  std::string body =
      "<?xml version=\"1.0\" encoding=\"UTF-8\"?>"
      "<Delete xmlns=\"http://s3.amazonaws.com/doc/2006-03-01/\"><Quiet>true</Quiet>";
  for (const std::string& key : objectKeys)
    body += "<Object><Key>" + escapeXML(key) + "</Key></Object>";
  body += "</Delete>";
  return body;
}

std::vector<BlobInfo> S3Store::list(const std::string& prefix) {
  return detail::wholeListing(*this, prefix, listingName(prefix));
}

std::string S3Store::listingName(const std::string&) const { return "the bucket listing"; }

// Hands over one page at a time, with keys relative to the store. A failure on a later page comes
// after earlier pages were already taken, so a caller must not treat what it has as complete until
// this returns.
void S3Store::listEach(const std::string& prefix, const ListingPage& take) {
  const std::string bucketPrefix = requests_->objectKey(prefix);
  const std::string& storePrefix = requests_->config().prefix;
  // The extra 1 is for the separator after the prefix: with the prefix "photos", 7 characters go
  // and "photos/a.jpg" becomes "a.jpg".
  const std::size_t strip = storePrefix.empty() ? 0 : storePrefix.size() + 1;
  detail::ListingPaging paging(listingName(prefix), "continuation token");
  std::optional<std::string> token;
  for (;;) {
    detail::S3Requests::QueryItems query{{"list-type", "2"}, {"prefix", bucketPrefix}};
    if (token) query.emplace_back("continuation-token", *token);
    const HttpResponse response = requests_->send(Request{"GET", "", query, nullptr, {}}, prefix);
    S3ListParser::Page page = S3ListParser::page(response.body);
    paging.page(page.items);
    if (page.isTruncated) {
      // Ending here would pass a partial listing off as complete, and storage moves delete
      // sources on the strength of listings.
      if (!page.nextToken || page.nextToken->empty())
        throw BlobError::invalidResponse(
            "the bucket listing was cut short without a continuation token");
      paging.next(*page.nextToken);
    }
    // Done after the paging checks, which thus see the keys as the server sent them. The min keeps
    // a key shorter than the prefix from being erased past its end; it becomes empty.
    for (BlobInfo& item : page.items) item.key.erase(0, std::min(strip, item.key.size()));
    take(page.items);
    if (!page.isTruncated) return;
    token = std::move(page.nextToken);
  }
}

// A single key gains nothing from a batch. Batches go out in order and the first one with a failed
// key throws, so the batches after it are not sent.
void S3Store::deleteMany(const std::vector<std::string>& keys) {
  if (keys.size() < 2 || batchDeleteRefused_.isSet()) {
    deleteOneByOne(*this, keys, 8);
    return;
  }
  for (std::size_t start = 0; start < keys.size(); start += kBatchSize) {
    const std::vector<std::string> batch(
        keys.begin() + static_cast<std::ptrdiff_t>(start),
        keys.begin() + static_cast<std::ptrdiff_t>(std::min(keys.size(), start + kBatchSize)));
    std::vector<std::string> inBucket;
    inBucket.reserve(batch.size());
    for (const std::string& key : batch) inBucket.push_back(requests_->objectKey(key));
    const std::string xml = detail::S3Requests::deleteBody(inBucket);
    const Bytes body = bytesOf(xml);
    HttpResponse response;
    try {
      response = requests_->send(
          Request{"POST",
                  "",
                  {{"delete", ""}},
                  &body,
                  {{"Content-MD5", base64MD5(xml)}, {"Content-Type", "application/xml"}}},
          "batch delete");
    } catch (const BlobError& error) {
      // These three answers are taken to mean that the server does not support batch deletion. The
      // flag lets later calls go straight to single deletes, while this batch is deleted key by
      // key. Other errors go to the caller.
      const bool refused =
          error.kind() == BlobError::Kind::http &&
          (error.status() == 400 || error.status() == 405 || error.status() == 501);
      if (!refused) throw;
      batchDeleteRefused_.set();
      deleteOneByOne(*this, batch, 8);
      continue;
    }
    // Per-key failures may stand anywhere in the answer, after any number of deleted keys.
    const std::string text = response.bodyText(response.body.size());
    // The request as a whole can succeed with status 200 while single keys fail, so the status
    // alone proves nothing and the body has to be searched.
    const std::size_t error = text.find("<Error>");
    if (error != std::string::npos)
      throw BlobError::http(
          200, "some objects were not deleted: " +
                   listingFirstCharacters(text.substr(error), kErrorExcerptCharacters));
  }
}

}  // namespace drive
