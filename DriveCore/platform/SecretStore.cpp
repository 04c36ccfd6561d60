#include "DriveCore/platform/SecretStore.h"

#include <cerrno>
#include <nlohmann/json.hpp>
#include <utility>

#include "DriveCore/common/Errors.h"
#include "DriveCore/keys/MasterKey.h"
#include "DriveCore/stores/s3/S3Config.h"

namespace drive {

namespace {

constexpr const char* kMissingMasterKey = "The key for this drive is not in the keyring";
constexpr const char* kMissingCurrentKeys =
    "The storage keys for this drive are not in the keyring";
constexpr const char* kMissingSlotKeys =
    "The keys for the bucket being moved to are not in the keyring";

std::string upperCase(std::string text) {
  for (char& c : text) {
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  }
  return text;
}

// Overwrites the text of every string in `value` before the document is freed.
void wipeStrings(nlohmann::json& value) {
  if (value.is_string()) {
    auto& text = value.get_ref<std::string&>();
    secureWipe(text.data(), text.capacity());
  } else if (value.is_array() || value.is_object()) {
    for (auto& element : value) wipeStrings(element);
  }
}

// [accessKey, secretKey], or none for any other form.
std::optional<S3Credentials> decodeCredentials(const SecretBytes& item) {
  nlohmann::json value = nlohmann::json::parse(item.begin(), item.end(), nullptr, false);
  std::optional<S3Credentials> result;
  if (value.is_array() && value.size() == 2 && value[0].is_string() && value[1].is_string()) {
    result = S3Credentials{value[0].get<std::string>(),
                           SecretString(value[1].get_ref<const std::string&>())};
  }
  wipeStrings(value);
  return result;
}

SecretBytes encodeCredentials(const S3Credentials& credentials) {
  nlohmann::json value = nlohmann::json::array({credentials.accessKey, nullptr});
  value[1] = nlohmann::json::string_t(credentials.secretKey.view());
  std::string text = value.dump();
  SecretBytes bytes(text.begin(), text.end());
  secureWipe(text.data(), text.capacity());
  wipeStrings(value);
  return bytes;
}

}  // namespace

int linuxErrno(int code) { return code == kEAUTH ? ENOKEY : code; }

SecretError::SecretError(int status, std::string text, std::string message)
    : status_(status), text_(std::move(text)), message_(std::move(message)) {
  if (message_.empty()) message_ = "unknown";
  description_ = "Keyring (" + text_ + "): " + message_ + " [" + std::to_string(status_) + "]";
}

bool SecretStore::isValidItemName(const std::string& name) {
  if (name.empty() || name.size() > 200 || name.front() == '.') return false;
  for (char c : name) {
    const bool plain = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') ||
                       c == '.' || c == '_' || c == '-';
    if (!plain) return false;
  }
  return true;
}

std::string SecretStore::masterKeyName(const std::string& driveID) {
  return upperCase(driveID) + ".master";
}

std::string SecretStore::s3Name(const std::string& driveID, const std::string& slot) {
  return upperCase(driveID) + (slot.empty() ? ".s3" : ".s3-" + slot);
}

MasterKey SecretStore::masterKey(const std::string& driveID) const {
  std::optional<SecretBytes> item = get(masterKeyName(driveID));
  if (!item) throw DriveError(kEAUTH, kMissingMasterKey);
  // Checked here so that bytes of a wrong length never sit unwiped in a rejected buffer.
  if (item->size() != MasterKey::kSize) throw CryptoError::badKeyLength();
  return MasterKey(std::move(*item));
}

void SecretStore::setMasterKey(const MasterKey& key, const std::string& driveID) const {
  set(masterKeyName(driveID), key.data());
}

S3Credentials SecretStore::s3Credentials(const std::string& driveID,
                                         const std::string& slot) const {
  std::optional<SecretBytes> item = get(s3Name(driveID, slot));
  std::optional<S3Credentials> credentials;
  if (item) credentials = decodeCredentials(*item);
  if (!credentials) throw DriveError(kEAUTH, slot.empty() ? kMissingCurrentKeys : kMissingSlotKeys);
  return std::move(*credentials);
}

void SecretStore::setS3Credentials(const S3Credentials& credentials, const std::string& driveID,
                                   const std::string& slot) const {
  set(s3Name(driveID, slot), encodeCredentials(credentials));
}

void SecretStore::removeS3Credentials(const std::string& driveID, const std::string& slot) const {
  remove(s3Name(driveID, slot));
}

void SecretStore::switchS3Credentials(const std::string& driveID, bool fromBucket,
                                      bool toBucket) const {
  if (fromBucket) {
    std::optional<S3Credentials> current;
    try {
      current = s3Credentials(driveID);
    } catch (const DriveError& error) {
      // Only a missing or malformed item is skipped; a backend failure propagates, or the
      // next step would overwrite the only copy of the old bucket's keys.
      if (error.code() != kEAUTH) throw;
    }
    if (current) setS3Credentials(*current, driveID, oldSlot);
  }
  if (toBucket) {
    const S3Credentials next = s3Credentials(driveID, nextSlot);
    setS3Credentials(next, driveID);
    remove(s3Name(driveID, nextSlot));
  }
}

void SecretStore::removeAll(const std::string& driveID) const {
  for (const std::string& name : {masterKeyName(driveID), s3Name(driveID),
                                  s3Name(driveID, nextSlot), s3Name(driveID, oldSlot)}) {
    remove(name);
  }
}

}  // namespace drive
