// Typed reading of a parsed JSON document for the state directory's files: every missing
// key, wrong type or malformed text becomes a DecodingError naming the key path. Internal to
// the config code (it brings nlohmann into the includer); plain values, any thread.
#pragma once

#include <cstdint>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>

#include "DriveCore/config/DecodingError.h"

namespace drive::detail {

class JsonReader {
 public:
  JsonReader(const nlohmann::json& value, std::string path)
      : value_(value), path_(std::move(path)) {}

  // Parses the whole text; malformed JSON throws DecodingError(dataCorrupted).
  static nlohmann::json parse(std::string_view text);

  const nlohmann::json& value() const { return value_; }
  const std::string& path() const { return path_; }

  // The member `key` of this object: typeMismatch when this is not an object, keyNotFound
  // when the key is absent.
  JsonReader member(const std::string& key) const;
  bool has(const std::string& key) const;

  std::string string() const;
  std::int64_t int64() const;
  std::uint64_t uint64() const;
  bool boolean() const;
  // Any JSON number, integer or not.
  double number() const;

  [[noreturn]] void mismatch(const char* expected) const;
  [[noreturn]] void corrupted(std::string message) const;

 private:
  const nlohmann::json& value_;
  std::string path_;
};

}  // namespace drive::detail
