// The failure to read a JSON file of the state directory (config.json, move.json): malformed
// JSON, a missing key, a value of the wrong type or a value the record cannot hold. Carries
// the key path so the user's report points at the bad member.
#pragma once

#include <exception>
#include <string>

namespace drive {

class DecodingError : public std::exception {
 public:
  enum class Kind { dataCorrupted, keyNotFound, typeMismatch };

  // `path`: the keys from the top of the file down to the bad value, joined by "."; empty
  // for the file as a whole.
  DecodingError(Kind kind, std::string path, std::string message);

  Kind kind() const { return kind_; }
  const std::string& path() const { return path_; }
  // The sentence alone, without the path.
  const std::string& message() const { return message_; }
  // The sentence, then " (at <path>)" when there is a path.
  const char* what() const noexcept override { return description_.c_str(); }

 private:
  Kind kind_;
  std::string path_;
  std::string message_;
  std::string description_;
};

}  // namespace drive
