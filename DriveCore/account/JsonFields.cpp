/*
 * Reads single members of a JSON object and throws nlohmann's exceptions when one does not fit.
 * The required readers fetch through member, the optional ones through present; both check for an
 * object first, and the integer readers share one range check.
 */
#include "DriveCore/account/JsonFields.h"

#include <limits>

namespace drive::detail {

namespace {

// Marked noreturn so that integer can end in this call without returning a value.
[[noreturn]] void wrongType(const char* key) {
  throw nlohmann::json::type_error::create(302, std::string("wrong type of ") + key, nullptr);
}

// The reference points into `json` and lives no longer than it. A null member is returned as
// found, and then fails the required reader's type check.
const nlohmann::json& member(const nlohmann::json& json, const char* key) {
  requireObject(json);
  auto found = json.find(key);
  if (found == json.end()) throw nlohmann::json::out_of_range::create(403, key, nullptr);
  return *found;
}

// Missing and null both give nullptr; the type is left for the caller to check.
const nlohmann::json* present(const nlohmann::json& json, const char* key) {
  requireObject(json);
  auto found = json.find(key);
  if (found == json.end() || found->is_null()) return nullptr;
  return &*found;
}

// nlohmann counts unsigned values as integers too, so they are split off and checked against the
// signed maximum: 9223372036854775807 passes, one more throws. A float is refused even when whole,
// such as 5.0.
std::int64_t integer(const nlohmann::json& value, const char* key) {
  if (value.is_number_integer() && !value.is_number_unsigned()) return value.get<std::int64_t>();
  if (value.is_number_unsigned() &&
      value.get<std::uint64_t>() <=
          static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max()))
    return static_cast<std::int64_t>(value.get<std::uint64_t>());
  wrongType(key);
}

}  // namespace

void requireObject(const nlohmann::json& json) {
  if (!json.is_object()) throw nlohmann::json::type_error::create(302, "not an object", nullptr);
}

std::string requiredString(const nlohmann::json& json, const char* key) {
  const nlohmann::json& value = member(json, key);
  if (!value.is_string()) wrongType(key);
  return value.get<std::string>();
}

std::int64_t requiredInteger(const nlohmann::json& json, const char* key) {
  return integer(member(json, key), key);
}

bool requiredBool(const nlohmann::json& json, const char* key) {
  const nlohmann::json& value = member(json, key);
  if (!value.is_boolean()) wrongType(key);
  return value.get<bool>();
}

// Only absence or null gives none; a number here still throws.
std::optional<std::string> optionalString(const nlohmann::json& json, const char* key) {
  const nlohmann::json* value = present(json, key);
  if (!value) return std::nullopt;
  if (!value->is_string()) wrongType(key);
  return value->get<std::string>();
}

std::optional<std::int64_t> optionalInteger(const nlohmann::json& json, const char* key) {
  const nlohmann::json* value = present(json, key);
  if (!value) return std::nullopt;
  return integer(*value, key);
}

std::optional<bool> optionalBool(const nlohmann::json& json, const char* key) {
  const nlohmann::json* value = present(json, key);
  if (!value) return std::nullopt;
  if (!value->is_boolean()) wrongType(key);
  return value->get<bool>();
}

}  // namespace drive::detail
