/*
 * Converts the settings to JSON and back; reading fills a local first, so a missing or mistyped
 * member throws and leaves the caller's config unchanged.
 */
#include "DriveCore/stores/account/AccountStorageConfig.h"

#include <nlohmann/json.hpp>

namespace drive {

void to_json(nlohmann::json& json, const AccountStorageConfig& config) {
  json = nlohmann::json{{"site", config.site}, {"accountID", config.accountID}};
}

void from_json(const nlohmann::json& json, AccountStorageConfig& config) {
  AccountStorageConfig read;
  json.at("site").get_to(read.site);
  json.at("accountID").get_to(read.accountID);
  config = std::move(read);
}

}  // namespace drive
