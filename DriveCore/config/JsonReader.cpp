/*
 * Pairs a value of a parsed document with its key path. Going down through member() extends the
 * path, and the typed reads either copy the value out or throw a DecodingError that carries the
 * path. A reader only refers to its value, so the document must outlive it.
 */
#include "DriveCore/config/JsonReader.h"

namespace drive::detail {

namespace {

const char* kindName(const nlohmann::json& value) {
  switch (value.type()) {
    case nlohmann::json::value_t::null:
      return "a null value";
    case nlohmann::json::value_t::object:
      return "a dictionary";
    case nlohmann::json::value_t::array:
      return "an array";
    case nlohmann::json::value_t::string:
      return "a string";
    case nlohmann::json::value_t::boolean:
      return "a boolean";
    // For a document from parse(), only the number types are left here.
    default:
      return "a number";
  }
}

}  // namespace

nlohmann::json JsonReader::parse(std::string_view text) {
  nlohmann::json value = nlohmann::json::parse(text, nullptr, /*allow_exceptions=*/false);
  if (value.is_discarded()) {
    throw DecodingError(DecodingError::Kind::dataCorrupted, "",
                        "The given data was not valid JSON.");
  }
  return value;
}

JsonReader JsonReader::member(const std::string& key) const {
  if (!value_.is_object()) mismatch("a dictionary");
  auto found = value_.find(key);
  if (found == value_.end()) {
    // The error carries the path of the enclosing object; the absent key appears in the message.
    throw DecodingError(DecodingError::Kind::keyNotFound, path_,
                        "No value associated with key \"" + key + "\".");
  }
  // The top has an empty path, so "backend" stays "backend" and its member "s3" becomes
  // "backend.s3".
  return JsonReader(*found, path_.empty() ? key : path_ + "." + key);
}

bool JsonReader::has(const std::string& key) const {
  return value_.is_object() && value_.contains(key);
}

std::string JsonReader::string() const {
  if (!value_.is_string()) mismatch("a string");
  return value_.get<std::string>();
}

std::int64_t JsonReader::int64() const {
  // nlohmann parses non-negative integers as unsigned, so the upper limit is checked here:
  // 9223372036854775808 is refused. Negative numbers take the signed branch below, and 1.0 is a
  // mismatch because it is stored as floating point.
  if (value_.is_number_unsigned()) {
    const auto number = value_.get<std::uint64_t>();
    if (number > static_cast<std::uint64_t>(INT64_MAX)) {
      corrupted("Parsed JSON number does not fit in a signed 64-bit integer.");
    }
    return static_cast<std::int64_t>(number);
  }
  if (!value_.is_number_integer()) mismatch("an integer");
  return value_.get<std::int64_t>();
}

std::uint64_t JsonReader::uint64() const {
  if (value_.is_number_unsigned()) return value_.get<std::uint64_t>();
  // In parsed text, only negative integers get this far. So -1 is reported as out of range, while
  // 1.5 is a type mismatch.
  if (value_.is_number_integer()) {
    corrupted("Parsed JSON number does not fit in an unsigned 64-bit integer.");
  }
  mismatch("an unsigned integer");
}

bool JsonReader::boolean() const {
  if (!value_.is_boolean()) mismatch("a boolean");
  return value_.get<bool>();
}

double JsonReader::number() const {
  if (!value_.is_number()) mismatch("a number");
  return value_.get<double>();
}

void JsonReader::mismatch(const char* expected) const {
  throw DecodingError(
      DecodingError::Kind::typeMismatch, path_,
      std::string("Expected ") + expected + " but found " + kindName(value_) + " instead.");
}

void JsonReader::corrupted(std::string message) const {
  throw DecodingError(DecodingError::Kind::dataCorrupted, path_, std::move(message));
}

}  // namespace drive::detail
