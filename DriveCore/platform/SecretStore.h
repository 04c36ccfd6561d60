// Access to the keychain items of the system (the Secret Service or the file backend, chosen
// when the store is built): the three item operations each backend provides, and on top of
// them the items of a drive (master key, bucket keys and their move slots). Holds no state of
// its own; shared by its users, implementations accept calls from any thread.
#pragma once

#include <exception>
#include <optional>
#include <string>

#include "DriveCore/common/SecretBytes.h"

namespace drive {

class MasterKey;
struct S3Credentials;

// BSD's EAUTH, which Linux lacks: the DriveError code of a missing drive secret. It lies
// outside Linux's errno numbers, so it is never mistaken for a system failure; where an errno
// must leave the process (the volume), linuxErrno() turns it into ENOKEY.
inline constexpr int kEAUTH = 0x1000 + 80;

// `code` unchanged, except the project's own codes, which become their Linux counterparts.
int linuxErrno(int code);

// A keychain failure other than a missing item: the backend's status, what was attempted
// ("read ", "save " or "delete " followed by the item's name) and the backend's text for the
// status. Never carries an item's bytes.
class SecretError : public std::exception {
 public:
  // An empty `message` reads as "unknown".
  SecretError(int status, std::string text, std::string message = {});

  int status() const { return status_; }
  // The operation and the item name.
  const std::string& text() const { return text_; }
  const std::string& message() const { return message_; }
  // "Keyring (<text>): <message> [<status>]".
  const char* what() const noexcept override { return description_.c_str(); }

 private:
  int status_;
  std::string text_;
  std::string message_;
  std::string description_;
};

class SecretStore {
 public:
  // The slot of the bucket keys a move goes to (before its switch) and comes from (after).
  static constexpr const char* nextSlot = "next";
  static constexpr const char* oldSlot = "old";

  virtual ~SecretStore() = default;

  // The item operations of a backend. Item names are the drive's ("<DRIVE-ID>.master", ...)
  // and "account-session"; every backend refuses a name that isValidItemName() rejects with
  // SecretError(EINVAL).

  // The bytes of the item `name`, or none when there is no such item. Any other failure
  // throws SecretError with the backend's status and "read " followed by the name.
  virtual std::optional<SecretBytes> get(const std::string& name) const = 0;
  // Adds the item or replaces its bytes. Failure: SecretError "save " and the name.
  virtual void set(const std::string& name, const SecretBytes& value) const = 0;
  // Deletes the item; an absent item is no error. Failure: SecretError "delete " and the name.
  virtual void remove(const std::string& name) const = 0;

  // The items of a drive. `driveID` is the drive's UUID; item names use its upper-case form.
  // A missing or malformed item throws DriveError(kEAUTH) with the sentence the user sees;
  // a backend failure throws SecretError and never reads as a missing item.

  // "<ID>.master". Missing: "The key for this drive is not in the keyring"; bytes that are
  // not exactly 32 long: CryptoError::badKeyLength.
  MasterKey masterKey(const std::string& driveID) const;
  void setMasterKey(const MasterKey& key, const std::string& driveID) const;

  // The empty slot is the drive's current bucket keys ("<ID>.s3"), slot s is "<ID>.s3-<s>".
  // The item is the JSON text of [accessKey, secretKey]; any other form counts as missing.
  // Missing, empty slot: "The storage keys for this drive are not in the keyring"; any other
  // slot: "The keys for the bucket being moved to are not in the keyring".
  S3Credentials s3Credentials(const std::string& driveID, const std::string& slot = "") const;
  void setS3Credentials(const S3Credentials& credentials, const std::string& driveID,
                        const std::string& slot = "") const;
  void removeS3Credentials(const std::string& driveID, const std::string& slot) const;

  // At the switch of a move. `fromBucket`: the current keys are kept in slot "old" (only a
  // missing or malformed current item skips this; a backend failure is thrown, so the only
  // copy of the old bucket's keys is never lost). `toBucket`: slot "next" becomes the
  // current keys, then the "next" item is deleted. Any failure stops the sequence.
  void switchS3Credentials(const std::string& driveID, bool fromBucket, bool toBucket) const;

  // Deletes master, s3, s3-next and s3-old, in this order; absent items are skipped, the first
  // failure stops the sequence (later items remain) and is thrown.
  void removeAll(const std::string& driveID) const;

  // 1 to 200 of A-Z, a-z, 0-9, ".", "_" and "-", not starting with ".": a name that can be
  // neither a path nor a hidden or temporary file of the file backend.
  static bool isValidItemName(const std::string& name);

  // "<ID>.master", "<ID>.s3" or "<ID>.s3-<slot>" with the id in upper case.
  static std::string masterKeyName(const std::string& driveID);
  static std::string s3Name(const std::string& driveID, const std::string& slot = "");
};

}  // namespace drive
