// What a person types about an S3-compatible bucket of their own, the rules that decide whether
// those details are complete and whether the endpoint may be used, and the test run before the
// bucket is trusted with a drive. Plain values and functions; testBucket blocks on the network
// and may run on any thread.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "DriveCore/stores/s3/S3Config.h"

namespace brevanto {

struct BucketDetails {
  // Exactly as typed (untrimmed).
  std::string endpoint;
  std::string region;
  std::string bucket;
  std::string accessKey;
  std::string secretKey;

  // The endpoint after "--setup-endpoint", the bucket after "--setup-bucket" (empty when
  // absent), the region "auto" and empty keys.
  static BucketDetails launchDefaults(const std::vector<std::string>& arguments);
  // The trimmed endpoint reads as a URL with a host, and the bucket and both keys are not
  // empty once trimmed. The region may be empty; the endpoint rule is not applied here.
  bool isComplete() const;
  // The bucket's settings: the trimmed endpoint, the trimmed region or "auto", the trimmed
  // bucket, no prefix, path-style addressing. None when the endpoint is not a URL with a host
  // or endpointAllowed refuses it.
  std::optional<drive::S3Config> s3Config() const;
  // Both keys, trimmed.
  drive::S3Credentials credentials() const;

  friend bool operator==(const BucketDetails&, const BucketDetails&) = default;
};

// Removes the Unicode space separators and tabs at both ends; line breaks stay.
std::string trimmedDetail(const std::string& text);

// https with any host; http only for a host of the local network; nothing else.
bool endpointAllowed(const std::optional<std::string>& scheme, const std::string& host);
// localhost, names ending in .local, single-label names, private and link-local IPv4 and IPv6
// addresses and the shared address space 100.64/10.
bool isLocalNetworkHost(const std::string& host);

// The provider's guide to making a bucket.
extern const char* const bucketHelpPage;

// The endpoint rule's refusal, DriveError(EINVAL) with this sentence.
extern const char* const endpointRuleText;

struct BucketTest {
  drive::S3Config config;
  bool holdsDrive = false;  // another drive is already in the bucket
};

// The bucket check's seam (StorageConnectionTest.h's testStorageConnection by default).
using BucketConnectionTest =
    std::function<void(const drive::S3Config&, const drive::S3Credentials&)>;

// The endpoint rule, the connection test (its error passes unchanged) and a look for a drive
// already in the bucket (`driveID` names the drive that may be there without counting, empty
// when none). Stores nothing anywhere. Blocks on the network.
BucketTest testBucket(const BucketDetails& details, BucketConnectionTest connectionTest,
                      const std::string& driveID = {});

}  // namespace brevanto
