// Access to the keychain items of the system (the Secret Service or the file backend, chosen
// when the store is built): the three item operations each backend provides. What a drive
// keeps there is DriveSecrets' (config/). Holds no state of its own; shared by its users,
// implementations accept calls from any thread.
#pragma once

#include <exception>
#include <optional>
#include <string>

#include "DriveCore/common/SecretBytes.h"

namespace drive {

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

  // 1 to 200 of A-Z, a-z, 0-9, ".", "_" and "-", not starting with ".": a name that can be
  // neither a path nor a hidden or temporary file of the file backend.
  static bool isValidItemName(const std::string& name);
};

}  // namespace drive
