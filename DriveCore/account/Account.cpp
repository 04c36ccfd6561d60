#include "DriveCore/account/Account.h"

#include <nlohmann/json.hpp>
#include <vector>

#include "DriveCore/account/JsonFields.h"
#include "DriveCore/common/Errors.h"
#include "DriveCore/query/UnicodeText.h"

namespace drive {

using namespace detail;

std::string Account::initial() const {
  const std::string& text = name && !name->empty() ? *name : email;
  const std::vector<std::string> characters = unicode_text::characters(text);
  if (characters.empty()) return {};
  return unicode_text::uppercased(characters.front());
}

Account Account::fromJSON(std::string_view text) {
  try {
    return nlohmann::json::parse(text).get<Account>();
  } catch (const nlohmann::json::exception&) {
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
  Account read;
  read.id = requiredString(json, "id");
  read.email = requiredString(json, "email");
  read.name = optionalString(json, "name");
  read.quotaBytes = requiredInteger(json, "quotaBytes");
  read.createdAt = requiredInteger(json, "createdAt");
  read.needsName = requiredBool(json, "needsName");
  read.contactEmail = optionalString(json, "contactEmail");
  read.usedBytes = optionalInteger(json, "usedBytes");
  read.storage = optionalString(json, "storage");
  read.canUseOwnStorage = optionalBool(json, "canUseOwnStorage");
  read.canUseManaged = optionalBool(json, "canUseManaged");
  account = std::move(read);
}

}  // namespace drive
