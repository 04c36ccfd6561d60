// Where a drive lives in an S3-compatible bucket (kept in config.json) and the access keys
// that open it (kept in the keychain, never in a file). Plain values.
#pragma once

#include <nlohmann/json_fwd.hpp>
#include <string>

#include "DriveCore/common/SecretBytes.h"

namespace drive {

struct S3Config {
  // The provider's endpoint: scheme, host, optional port and optional base path.
  std::string endpoint;
  // Signing region, used exactly as given.
  std::string region;
  std::string bucket;
  // Every object of the drive lies under prefix + "/"; empty for none.
  std::string prefix;
  // True: the bucket is the first path segment; false: the first label of the host.
  bool pathStyle = true;

  friend bool operator==(const S3Config&, const S3Config&) = default;
};

// All five members are written; reading requires all five with their JSON types and throws
// nlohmann::json::exception otherwise.
void to_json(nlohmann::json& json, const S3Config& config);
void from_json(const nlohmann::json& json, S3Config& config);

struct S3Credentials {
  std::string accessKey;
  SecretString secretKey;  // never logged, never written to a file by the store

  friend bool operator==(const S3Credentials&, const S3Credentials&) = default;
};

}  // namespace drive
