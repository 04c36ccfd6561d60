/*
 * Converts the bucket settings to a JSON object and back, under the same five member names in both
 * directions.
 */
#include "DriveCore/stores/s3/S3Config.h"

#include <nlohmann/json.hpp>

namespace drive {

void to_json(nlohmann::json& json, const S3Config& config) {
  json = nlohmann::json{{"endpoint", config.endpoint},
                        {"region", config.region},
                        {"bucket", config.bucket},
                        {"prefix", config.prefix},
                        {"pathStyle", config.pathStyle}};
}

void from_json(const nlohmann::json& json, S3Config& config) {
  // Filled apart from `config`: at() throws for a missing member and get_to() for a mistyped one,
  // before the caller's value changes.
  S3Config read;
  json.at("endpoint").get_to(read.endpoint);
  json.at("region").get_to(read.region);
  json.at("bucket").get_to(read.bucket);
  json.at("prefix").get_to(read.prefix);
  json.at("pathStyle").get_to(read.pathStyle);
  config = std::move(read);
}

}  // namespace drive
