/*
 * Keeps a drive's master key and bucket keys as named items of a SecretStore. Item names are built
 * from the upper-cased drive id, so either spelling of the id reaches the same item. Bucket keys
 * are turned into a JSON pair on the way in and back into credentials on the way out. In a storage
 * move, the current keys are set aside in one slot and the new ones are taken from another.
 */
#include "DriveCore/config/DriveSecrets.h"

#include <nlohmann/json.hpp>
#include <optional>
#include <utility>

#include "DriveCore/common/Errors.h"
#include "DriveCore/common/SecretBytes.h"
#include "DriveCore/keys/MasterKey.h"
#include "DriveCore/platform/SecretStore.h"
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
    // The capacity is used instead of the size, since the buffer can hold older bytes beyond the
    // end of the present text.
    secureWipe(text.data(), text.capacity());
  } else if (value.is_array() || value.is_object()) {
    for (auto& element : value) wipeStrings(element);
  }
}

// [accessKey, secretKey], or none for any other form.
std::optional<S3Credentials> decodeCredentials(const SecretBytes& item) {
  // The last argument turns exceptions off. Malformed text then gives a discarded value, which is
  // not an array and so ends as no result, like any other wrong form.
  nlohmann::json value = nlohmann::json::parse(item.begin(), item.end(), nullptr, false);
  std::optional<S3Credentials> result;
  if (value.is_array() && value.size() == 2 && value[0].is_string() && value[1].is_string()) {
    result = S3Credentials{value[0].get<std::string>(),
                           SecretString(value[1].get_ref<const std::string&>())};
  }
  // This must follow the building of result, because it destroys the strings read there. It also
  // runs for rejected forms, which may still contain keys.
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

DriveSecrets::DriveSecrets(const SecretStore& store, std::string driveID)
    : store_(store), driveID_(std::move(driveID)) {}

std::string DriveSecrets::masterKeyName(const std::string& driveID) {
  return upperCase(driveID) + ".master";
}

std::string DriveSecrets::s3Name(const std::string& driveID, const std::string& slot) {
  return upperCase(driveID) + (slot.empty() ? ".s3" : ".s3-" + slot);
}

MasterKey DriveSecrets::masterKey() const {
  std::optional<SecretBytes> item = store_.get(masterKeyName(driveID_));
  if (!item) throw DriveError(kEAUTH, kMissingMasterKey);
  // Checked here so that bytes of a wrong length never sit unwiped in a rejected buffer.
  if (item->size() != MasterKey::kSize) throw CryptoError::badKeyLength();
  return MasterKey(std::move(*item));
}

void DriveSecrets::setMasterKey(const MasterKey& key) const {
  store_.set(masterKeyName(driveID_), key.data());
}

S3Credentials DriveSecrets::s3Credentials(const std::string& slot) const {
  std::optional<SecretBytes> item = store_.get(s3Name(driveID_, slot));
  std::optional<S3Credentials> credentials;
  if (item) credentials = decodeCredentials(*item);
  // A missing item and a malformed one both arrive here with no credentials. switchS3Credentials
  // relies on their shared code, kEAUTH, to tell them from a backend failure.
  if (!credentials) throw DriveError(kEAUTH, slot.empty() ? kMissingCurrentKeys : kMissingSlotKeys);
  return std::move(*credentials);
}

void DriveSecrets::setS3Credentials(const S3Credentials& credentials,
                                    const std::string& slot) const {
  store_.set(s3Name(driveID_, slot), encodeCredentials(credentials));
}

void DriveSecrets::removeS3Credentials(const std::string& slot) const {
  store_.remove(s3Name(driveID_, slot));
}

void DriveSecrets::switchS3Credentials(bool fromBucket, bool toBucket) const {
  // The current keys are set aside before the second step replaces them; in the opposite order,
  // slot "old" would receive the new keys.
  if (fromBucket) {
    std::optional<S3Credentials> current;
    try {
      current = s3Credentials();
    } catch (const DriveError& error) {
      // Only a missing or malformed item is skipped; a backend failure propagates, or the
      // next step would overwrite the only copy of the old bucket's keys.
      if (error.code() != kEAUTH) throw;
    }
    if (current) setS3Credentials(*current, oldSlot);
  }
  if (toBucket) {
    // If "next" is missing, this throws before the current item is touched.
    const S3Credentials next = s3Credentials(nextSlot);
    setS3Credentials(next);
    // The item is removed last, so if storing the new keys throws, "next" still holds them.
    store_.remove(s3Name(driveID_, nextSlot));
  }
}

void DriveSecrets::removeAll() const {
  // The master key goes first, so a failure further on can leave bucket keys behind but not the
  // master key.
  for (const std::string& name : {masterKeyName(driveID_), s3Name(driveID_),
                                  s3Name(driveID_, nextSlot), s3Name(driveID_, oldSlot)}) {
    store_.remove(name);
  }
}

}  // namespace drive
