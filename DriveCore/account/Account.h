// The signed-in user's account as the account server describes it. A plain value: no locks,
// safe to copy between threads. Its JSON form (the field names as keys, absent optional
// fields left out) is what the server sends and what the app keeps among its preferences.
#pragma once

#include <cstdint>
#include <nlohmann/json_fwd.hpp>
#include <optional>
#include <string>
#include <string_view>

namespace drive {

struct Account {
  std::string id;
  std::string email;
  std::optional<std::string> name;
  std::int64_t quotaBytes = 0;
  std::int64_t createdAt = 0;  // milliseconds since 1970, as received
  bool needsName = false;
  std::optional<std::string> contactEmail;
  std::optional<std::int64_t> usedBytes;
  std::optional<std::string> storage;  // "own" or "managed"
  std::optional<bool> canUseOwnStorage;
  std::optional<bool> canUseManaged;

  bool isOwnStorage() const { return storage == "own"; }
  bool canMoveToManaged() const { return isOwnStorage() && canUseManaged.value_or(false); }
  bool mayChooseOwnStorage() const { return canUseOwnStorage.value_or(true); }
  // The badge letter: the first user-perceived character of the name (when not empty), else
  // of the e-mail address, upper-cased by the Unicode rules ("ß" gives "SS").
  std::string initial() const;

  // Throws DriveError(EINVAL) when the text is not an account object.
  static Account fromJSON(std::string_view text);
  std::string toJSON() const;

  friend bool operator==(const Account&, const Account&) = default;
};

// Strict reading: required keys with their exact JSON types, integers without fractions,
// optional keys missing or null; unknown keys ignored. Throws DecodingError.
void to_json(nlohmann::json& json, const Account& account);
void from_json(const nlohmann::json& json, Account& account);

}  // namespace drive
