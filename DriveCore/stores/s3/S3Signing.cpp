// AWS Signature Version 4 for the S3 store: only host, x-amz-content-sha256 and x-amz-date are
// signed by the store, the payload is always hashed, and the signature goes into the
// Authorization header.
#include "DriveCore/stores/s3/S3Signing.h"

#include <algorithm>
#include <ctime>

#include "DriveCore/common/Hex.h"
#include "DriveCore/common/Hmac.h"
#include "DriveCore/common/Sha256.h"
#include "DriveCore/platform/Url.h"
#include "DriveCore/stores/s3/S3Requests.h"

namespace drive {

// "a/b c" becomes "a/b%20c" with keepSlash and "a%2Fb%20c" without it; paths use the first form,
// query names and values the second.
std::string uriEncode(std::string_view text, bool keepSlash) {
  return percentEncode(text, keepSlash ? "/" : "");
}

std::string sha256Hex(const Bytes& data) { return hexString(Sha256::digest(data)); }

std::string sha256Hex(std::string_view text) {
  return hexString(Sha256::digest(text.data(), text.size()));
}

detail::S3Requests::Timestamps detail::S3Requests::timestamps(
    std::chrono::system_clock::time_point time) {
  // Rounds down to the whole second, the finest unit the timestamp can carry.
  const auto seconds = std::chrono::floor<std::chrono::seconds>(time);
  const std::time_t t = static_cast<std::time_t>(seconds.time_since_epoch().count());
  std::tm utc{};
  // gmtime_r fills the caller's own struct, whereas gmtime would share one buffer between threads.
  gmtime_r(&t, &utc);
  char text[32];
  // The result has 16 characters, such as 20240307T091500Z, so the buffer has ample room; the date
  // is then 20240307.
  std::strftime(text, sizeof text, "%Y%m%dT%H%M%SZ", &utc);
  Timestamps stamps;
  stamps.time = text;
  stamps.date = stamps.time.substr(0, 8);
  return stamps;
}

// Builds the canonical request, hashes it into the string to sign, derives a key from the secret
// and signs with it. The server repeats these steps on what it receives, so each separator, sort
// order and letter case counts.
std::string detail::S3Requests::authorization(const SigningInput& input) {
  const Timestamps stamps = timestamps(input.time);

  std::vector<std::pair<std::string, std::string>> query;
  query.reserve(input.query.size());
  for (const auto& [name, value] : input.query)
    query.emplace_back(uriEncode(name, false), uriEncode(value, false));
  // Sorting has to follow encoding, as the order can change: "z" comes before "{", but "%7B" comes
  // before "z". Equal names are ordered by value.
  std::sort(query.begin(), query.end());
  std::string canonicalQuery;
  for (const auto& [name, value] : query) {
    if (!canonicalQuery.empty()) canonicalQuery += '&';
    // The "=" is written even for an empty value.
    canonicalQuery += name + "=" + value;
  }

  std::vector<std::pair<std::string, std::string>> headers;
  headers.reserve(input.headers.size());
  for (const auto& [name, value] : input.headers) {
    std::string lower = name;
    std::transform(lower.begin(), lower.end(), lower.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    // A value of only blanks finds no first character and becomes empty; calling substr() with
    // npos would throw.
    const std::size_t first = value.find_first_not_of(" \t");
    const std::size_t last = value.find_last_not_of(" \t");
    headers.emplace_back(std::move(lower), first == std::string::npos
                                               ? std::string()
                                               : value.substr(first, last - first + 1));
  }
  std::stable_sort(headers.begin(), headers.end(),
                   [](const auto& a, const auto& b) { return a.first < b.first; });
  std::string canonicalHeaders, signedHeaders;
  for (const auto& [name, value] : headers) {
    // Each header line ends in a newline, and the canonical request adds one more, which gives the
    // required blank line before the signed names.
    canonicalHeaders += name + ":" + value + "\n";
    if (!signedHeaders.empty()) signedHeaders += ';';
    signedHeaders += name;
  }

  // The path is encoded here, so it must arrive unencoded: an already encoded "%20" would turn
  // into "%2520".
  const std::string canonicalRequest = input.method + "\n" + uriEncode(input.path, true) + "\n" +
                                       canonicalQuery + "\n" + canonicalHeaders + "\n" +
                                       signedHeaders + "\n" + input.payloadHash;
  // The scope, such as 20240307/eu-west-1/s3/aws4_request, appears in both the signed text and the
  // Credential field, and its parts are the inputs of the key derivation below.
  const std::string scope =
      stamps.date + "/" + input.region + "/" + input.service + "/aws4_request";
  const std::string stringToSign = "AWS4-HMAC-SHA256\n" + stamps.time + "\n" + scope + "\n" +
                                   sha256Hex(std::string_view(canonicalRequest));

  // The secret and every key derived from it stay in wiping memory.
  SecretString secret("AWS4");
  secret.append(input.credentials.secretKey.view());
  // Each HMAC result is the key of the next, in the order date, region, service, "aws4_request";
  // another order yields a key the server does not derive.
  SecretBytes key = hmacSha256(reinterpret_cast<const std::uint8_t*>(secret.data()), secret.size(),
                               stamps.date.data(), stamps.date.size());
  key = hmacSha256(key, input.region);
  key = hmacSha256(key, input.service);
  key = hmacSha256(key, "aws4_request");
  // The signature is raw bytes at this point and is written as hex only in the header value.
  const SecretBytes signature = hmacSha256(key, stringToSign);

  return "AWS4-HMAC-SHA256 Credential=" + input.credentials.accessKey + "/" + scope +
         ", SignedHeaders=" + signedHeaders +
         ", Signature=" + hexString(signature.data(), signature.size());
}

}  // namespace drive
