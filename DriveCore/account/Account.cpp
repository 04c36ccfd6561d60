/*
 * Converts an Account to and from JSON and picks its badge letter. fromJSON() parses the text and
 * from_json() reads the members through JsonReader; a failure in either step leaves as a
 * DriveError with EINVAL. An absent optional is written as no key at all, and a missing key is
 * read back as absent, so the two directions agree.
 */
#include "DriveCore/account/Account.h"

#include <nlohmann/json.hpp>
#include <vector>

#include "DriveCore/common/Errors.h"
#include "DriveCore/config/JsonReader.h"
#include "DriveCore/common/UnicodeText.h"

namespace drive {

using detail::JsonReader;

std::string Account::initial() const {
  const std::string& text = name && !name->empty() ? *name : email;
  const std::vector<std::string> characters = unicode_text::characters(text);
  // Reached with an empty list when there is no name and the e-mail address is empty too; front()
  // needs at least one character.
  if (characters.empty()) return {};
  return unicode_text::uppercased(characters.front());
}

Account Account::fromJSON(std::string_view text) {
  try {
    return nlohmann::json::parse(text).get<Account>();
  } catch (const DecodingError& error) {
    throw DriveError(EINVAL, std::string("not an account: ") + error.what());
  } catch (const nlohmann::json::exception&) {
    // Unlike the case above, the parser's own message is not passed on.
    throw DriveError(EINVAL, "not an account");
  }
}

std::string Account::toJSON() const { return nlohmann::json(*this).dump(); }

void to_json(nlohmann::json& json, const Account& account) {
  json = nlohmann::json::object();
  json["id"] = account.id;
  json["email"] = account.email;
  if (account.name) json["name"] = *account.name;
  json["quotaBytes"] = account.quotaBytes;
  json["createdAt"] = account.createdAt;
  json["needsName"] = account.needsName;
  if (account.contactEmail) json["contactEmail"] = *account.contactEmail;
  if (account.usedBytes) json["usedBytes"] = *account.usedBytes;
  if (account.storage) json["storage"] = *account.storage;
  if (account.canUseOwnStorage) json["canUseOwnStorage"] = *account.canUseOwnStorage;
  if (account.canUseManaged) json["canUseManaged"] = *account.canUseManaged;
}

void from_json(const nlohmann::json& json, Account& account) {
  const JsonReader reader(json, "");
  // Optional members may be missing or null.
  const auto present = [&](const char* key) -> std::optional<JsonReader> {
    // Only a missing key or null counts as absent. A value of the wrong type, such as "5" for
    // usedBytes, still reaches the typed read and fails there.
    if (!reader.has(key) || reader.member(key).value().is_null()) return std::nullopt;
    return reader.member(key);
  };
  // Read into a local first, so that a throw halfway leaves the caller's account as it was.
  Account read;
  read.id = reader.member("id").string();
  read.email = reader.member("email").string();
  if (auto value = present("name")) read.name = value->string();
  read.quotaBytes = reader.member("quotaBytes").int64();
  read.createdAt = reader.member("createdAt").int64();
  read.needsName = reader.member("needsName").boolean();
  if (auto value = present("contactEmail")) read.contactEmail = value->string();
  if (auto value = present("usedBytes")) read.usedBytes = value->int64();
  if (auto value = present("storage")) read.storage = value->string();
  if (auto value = present("canUseOwnStorage")) read.canUseOwnStorage = value->boolean();
  if (auto value = present("canUseManaged")) read.canUseManaged = value->boolean();
  account = std::move(read);
}

}  // namespace drive
