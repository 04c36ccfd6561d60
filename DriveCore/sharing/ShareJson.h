// JSON helpers of the sharing code's own files and formats. Internal to DriveCore/sharing
// (it brings nlohmann into the includer); pure functions, any thread.
#pragma once

#include <nlohmann/json.hpp>
#include <optional>
#include <string>

#include "DriveCore/config/JsonReader.h"
#include "DriveCore/sharing/ShareRecord.h"

namespace drive::sharejson {

// Milliseconds since 1970: an integer for a whole millisecond, else with its fraction.
nlohmann::json dateValue(ShareDate date);
// Any JSON number as milliseconds since 1970; dataCorrupted beyond what a date can hold.
ShareDate date(const detail::JsonReader& value);
// Absent or null give none; anything else must have the type.
std::optional<ShareDate> optionalDate(const detail::JsonReader& object, const std::string& key);
std::optional<std::string> optionalString(const detail::JsonReader& object, const std::string& key);
bool isPresent(const detail::JsonReader& object, const std::string& key);

// A JSON array of texts, as written; DecodingError for anything else.
std::string encodeStrings(const std::vector<std::string>& list);
std::vector<std::string> decodeStrings(std::string_view text);

}  // namespace drive::sharejson
