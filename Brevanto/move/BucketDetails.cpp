/*
 * Turns the text fields of a bucket form into an S3 configuration and credentials, and tries them
 * out. The fields are kept raw, and each reader trims them through trimmedDetail, so stray spaces
 * never reach the store. isComplete checks only that the fields are filled, while s3Config also
 * applies endpointAllowed, so complete details can still give no configuration. testBucket ties
 * these together: the endpoint rule first, then the connection test, then a look for another drive
 * in the bucket.
 */
#include "Brevanto/move/BucketDetails.h"

#include <unicode/uchar.h>
#include <unicode/utf8.h>

#include <algorithm>
#include <cctype>

#include "Brevanto/manager/LaunchOptions.h"
#include "DriveCore/common/Errors.h"
#include "DriveCore/move/DriveMove.h"
#include "DriveCore/platform/Url.h"
#include "DriveCore/stores/s3/S3Store.h"

namespace brevanto {

const char* const bucketHelpPage = "https://developers.cloudflare.com/r2/buckets/create-buckets/";

// testBucket throws this when s3Config gives nothing, so the wording must stay in step with what
// endpointAllowed accepts.
const char* const endpointRuleText =
    "Check the endpoint: it should start with https://, or http:// for a server on your home "
    "network (such as MinIO on Unraid or a NAS).";

namespace {

// The space separator category covers the no-break and ideographic spaces as well as the plain
// one. A tab is a control character in Unicode and has to be named; line breaks are control
// characters too, and are not trimmed.
bool isTrimmed(UChar32 c) { return c == '\t' || u_charType(c) == U_SPACE_SEPARATOR; }

std::string lower(std::string text) {
  std::transform(text.begin(), text.end(), text.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return text;
}

std::optional<int> decimalByte(const std::string& part) {
  // At most three digits get through, so stoi below can neither fail nor overflow.
  if (part.empty() || part.size() > 3) return std::nullopt;
  for (char c : part)
    if (c < '0' || c > '9') return std::nullopt;
  const int value = std::stoi(part);
  if (value > 255) return std::nullopt;
  return value;
}

bool endsWith(const std::string& text, const std::string& end) {
  return text.size() >= end.size() && text.compare(text.size() - end.size(), end.size(), end) == 0;
}

// The host of an endpoint as the rules read it: brackets of an IPv6 literal dropped.
std::string plainHost(const std::string& host) {
  if (host.size() >= 2 && host.front() == '[' && host.back() == ']')
    return host.substr(1, host.size() - 2);
  return host;
}

}  // namespace

std::string trimmedDetail(const std::string& text) {
  const auto* data = reinterpret_cast<const std::uint8_t*>(text.data());
  const auto length = static_cast<std::int32_t>(text.size());
  std::int32_t start = 0;
  while (start < length) {
    std::int32_t next = start;
    UChar32 c;
    // U8_NEXT moves next past one whole character and gives a negative c for malformed bytes.
    // Trimming stops there, so such bytes stay in the result.
    U8_NEXT(data, next, length, c);
    if (c < 0 || !isTrimmed(c)) break;
    start = next;
  }
  std::int32_t end = length;
  // Walking back stops at start, so text made only of spaces, where start has already reached the
  // end, comes out empty.
  while (end > start) {
    std::int32_t previous = end;
    UChar32 c;
    U8_PREV(data, start, previous, c);
    if (c < 0 || !isTrimmed(c)) break;
    end = previous;
  }
  return text.substr(static_cast<std::size_t>(start), static_cast<std::size_t>(end - start));
}

// Only the endpoint and the bucket can be preset by arguments; the two keys are not taken from the
// command line.
BucketDetails BucketDetails::launchDefaults(const std::vector<std::string>& arguments) {
  BucketDetails details;
  details.endpoint = launchArgument(arguments, "--setup-endpoint").value_or("");
  details.region = "auto";
  details.bucket = launchArgument(arguments, "--setup-bucket").value_or("");
  return details;
}

bool BucketDetails::isComplete() const {
  const auto url = drive::parseUrl(trimmedDetail(endpoint));
  // The scheme is not looked at here: an http address of a public host counts as complete, yet
  // s3Config refuses it.
  return url && !url->host.empty() && !trimmedDetail(bucket).empty() &&
         !trimmedDetail(accessKey).empty() && !trimmedDetail(secretKey).empty();
}

std::optional<drive::S3Config> BucketDetails::s3Config() const {
  const std::string address = trimmedDetail(endpoint);
  const auto url = drive::parseUrl(address);
  if (!url || url->host.empty()) return std::nullopt;
  // A text without "://" has no scheme of its own, whatever the parser guessed.
  const std::optional<std::string> scheme = address.find("://") == std::string::npos
                                                ? std::nullopt
                                                : std::optional<std::string>(url->scheme);
  // An address typed as "example.com" arrives here without a scheme and is refused, even if the
  // parser filled one in.
  if (!endpointAllowed(scheme, url->host)) return std::nullopt;
  drive::S3Config config;
  config.endpoint = address;
  const std::string region = trimmedDetail(this->region);
  config.region = region.empty() ? "auto" : region;
  config.bucket = trimmedDetail(bucket);
  config.prefix = "";
  // Path style puts the bucket in the URL's path instead of its host name, so a server reached by
  // a bare IP address works without a DNS name for each bucket.
  config.pathStyle = true;
  return config;
}

drive::S3Credentials BucketDetails::credentials() const {
  return drive::S3Credentials{trimmedDetail(accessKey),
                              drive::SecretString(trimmedDetail(secretKey))};
}

// https is accepted for any host, http only for one on the local network, and every other scheme
// is refused. The comparison ignores case, so "HTTPS" passes.
bool endpointAllowed(const std::optional<std::string>& scheme, const std::string& host) {
  if (!scheme) return false;
  const std::string kind = lower(*scheme);
  if (kind == "https") return true;
  if (kind == "http") return isLocalNetworkHost(plainHost(host));
  return false;
}

bool isLocalNetworkHost(const std::string& given) {
  // Lower case and the stripping below bring spellings together: "NAS.local." is tested as
  // "nas.local".
  std::string host = lower(given);
  const auto trimmable = [](char c) { return c == '[' || c == ']' || c == '.'; };
  while (!host.empty() && trimmable(host.front())) host.erase(host.begin());
  while (!host.empty() && trimmable(host.back())) host.pop_back();
  if (host == "localhost" || host == "::1" || endsWith(host, ".local")) return true;

  std::vector<std::string> parts;
  std::size_t start = 0;
  while (start <= host.size()) {
    const std::size_t dot = host.find('.', start);
    const std::size_t end = dot == std::string::npos ? host.size() : dot;
    if (end > start) parts.push_back(host.substr(start, end - start));
    if (dot == std::string::npos) break;
    start = dot + 1;
  }
  // Parts that are not numbers from 0 to 255 are dropped, so only a full IPv4 address reaches four
  // numbers. It is settled here, public or not, and never falls through to the name rules.
  if (parts.size() == 4) {
    std::vector<int> numbers;
    for (const std::string& part : parts)
      if (auto value = decimalByte(part)) numbers.push_back(*value);
    if (numbers.size() == 4) {
      const int a = numbers[0], b = numbers[1];
      return a == 10 || a == 127 || (a == 172 && b >= 16 && b <= 31) || (a == 192 && b == 168) ||
             (a == 169 && b == 254) || (a == 100 && b >= 64 && b <= 127);
    }
  }
  // A colon means IPv6: link-local (fe80) or unique local (fc, fd). This must come before the name
  // rules, or 2001:db8::1, which has no dot, would pass as a bare name.
  if (host.find(':') != std::string::npos)
    return host.rfind("fe80", 0) == 0 || host.rfind("fd", 0) == 0 || host.rfind("fc", 0) == 0;
  if (host.find('.') != std::string::npos) return false;
  // What is left is a name of a single label, such as "tower", which counts as local; an empty
  // host does not.
  return !host.empty();
}

BucketTest testBucket(const BucketDetails& details, BucketConnectionTest connectionTest,
                      const std::string& driveID) {
  const auto config = details.s3Config();
  // The endpoint rule is applied before any connection, so the credentials are not handed to
  // connectionTest for a refused address.
  if (!config) throw drive::DriveError(EINVAL, endpointRuleText);
  const drive::S3Credentials credentials = details.credentials();
  // No result is read, so connectionTest can stop the run only by throwing; the store is made
  // after it returns.
  connectionTest(*config, credentials);
  drive::S3Store store(*config, credentials);
  // Finding another drive is not an error here: it is reported beside the configuration for the
  // caller to decide.
  return BucketTest{*config, drive::DriveMove::holdsAnotherDrive(store, driveID)};
}

}  // namespace brevanto
