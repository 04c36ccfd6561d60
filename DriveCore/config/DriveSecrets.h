// The keychain items of one drive: its master key and its bucket keys, with the two slots a
// storage move uses, kept as items of the system's keychain (SecretStore). A view over the
// store for one drive id; holds nothing else, so any thread may make and use one while the
// store lives.
#pragma once

#include <string>

namespace drive {

class MasterKey;
class SecretStore;
struct S3Credentials;

class DriveSecrets {
 public:
  // The slot of the bucket keys a move goes to (before its switch) and comes from (after).
  static constexpr const char* nextSlot = "next";
  static constexpr const char* oldSlot = "old";

  // `driveID` is the drive's UUID; item names use its upper-case form.
  DriveSecrets(const SecretStore& store, std::string driveID);

  // A missing or malformed item throws DriveError(kEAUTH) with the sentence the user sees;
  // a backend failure throws SecretError and never reads as a missing item.

  // "<ID>.master". Missing: "The key for this drive is not in the keyring"; bytes that are
  // not exactly 32 long: CryptoError::badKeyLength.
  MasterKey masterKey() const;
  void setMasterKey(const MasterKey& key) const;

  // The empty slot is the drive's current bucket keys ("<ID>.s3"), slot s is "<ID>.s3-<s>".
  // The item is the JSON text of [accessKey, secretKey]; any other form counts as missing.
  // Missing, empty slot: "The storage keys for this drive are not in the keyring"; any other
  // slot: "The keys for the bucket being moved to are not in the keyring".
  S3Credentials s3Credentials(const std::string& slot = "") const;
  void setS3Credentials(const S3Credentials& credentials, const std::string& slot = "") const;
  void removeS3Credentials(const std::string& slot) const;

  // At the switch of a move. `fromBucket`: the current keys are kept in slot "old" (only a
  // missing or malformed current item skips this; a backend failure is thrown, so the only
  // copy of the old bucket's keys is never lost). `toBucket`: slot "next" becomes the
  // current keys, then the "next" item is deleted. Any failure stops the sequence.
  void switchS3Credentials(bool fromBucket, bool toBucket) const;

  // Deletes master, s3, s3-next and s3-old, in this order; absent items are skipped, the first
  // failure stops the sequence (later items remain) and is thrown.
  void removeAll() const;

  // "<ID>.master", "<ID>.s3" or "<ID>.s3-<slot>" with the id in upper case.
  static std::string masterKeyName(const std::string& driveID);
  static std::string s3Name(const std::string& driveID, const std::string& slot = "");

 private:
  const SecretStore& store_;
  const std::string driveID_;
};

}  // namespace drive
