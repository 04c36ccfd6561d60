// Strict readers of JSON members for the account records: a required member must be present
// with exactly its type, an optional one may be missing or null. Internal to account/.
#pragma once

#include <cstdint>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>

namespace drive::detail {

// Throws nlohmann::json::type_error (or out_of_range for a missing key).
std::string requiredString(const nlohmann::json& json, const char* key);
std::int64_t requiredInteger(const nlohmann::json& json, const char* key);
bool requiredBool(const nlohmann::json& json, const char* key);
std::optional<std::string> optionalString(const nlohmann::json& json, const char* key);
std::optional<std::int64_t> optionalInteger(const nlohmann::json& json, const char* key);
std::optional<bool> optionalBool(const nlohmann::json& json, const char* key);
// Throws when the value is not an object.
void requireObject(const nlohmann::json& json);

}  // namespace drive::detail
