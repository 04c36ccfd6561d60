// Access to the keychain items of the system (the Secret Service or the file backend, chosen
// when the store is built). Shared by its users; implementations accept calls from any thread.
#pragma once

#include <exception>
#include <optional>
#include <string>
#include <utility>

#include "DriveCore/common/SecretBytes.h"

namespace drive {

// A keychain failure other than a missing item: the backend's status and what was attempted
// ("read " and the item's name). Never carries an item's bytes.
class SecretError : public std::exception {
 public:
  SecretError(int status, std::string text)
      : status_(status),
        text_(std::move(text)),
        description_("SecretError(" + std::to_string(status_) + "): " + text_) {}

  int status() const { return status_; }
  const std::string& text() const { return text_; }
  const char* what() const noexcept override { return description_.c_str(); }

 private:
  int status_;
  std::string text_;
  std::string description_;
};

class SecretStore {
 public:
  virtual ~SecretStore() = default;

  // The bytes of the item `name`, or none when there is no such item. Any other failure
  // throws SecretError with the backend's status and "read " followed by the name.
  virtual std::optional<SecretBytes> get(const std::string& name) const = 0;
};

}  // namespace drive
