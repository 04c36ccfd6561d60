// Where a drive lives when it lives in the account's storage (kept in config.json).
#pragma once

#include <nlohmann/json_fwd.hpp>
#include <string>

namespace drive {

struct AccountStorageConfig {
  std::string site;       // the service's web site, an absolute URL
  std::string accountID;  // the account that owns the storage

  friend bool operator==(const AccountStorageConfig&, const AccountStorageConfig&) = default;
};

// Both members are required (as strings) when reading; others are ignored.
void to_json(nlohmann::json& json, const AccountStorageConfig& config);
void from_json(const nlohmann::json& json, AccountStorageConfig& config);

}  // namespace drive
