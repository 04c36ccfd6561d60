/*
 * Holds the backend-independent parts of the secret store: the error code mapping, the error text
 * and the item name rule.
 */
#include "DriveCore/platform/SecretStore.h"

#include <cerrno>
#include <utility>

namespace drive {

int linuxErrno(int code) { return code == kEAUTH ? ENOKEY : code; }

SecretError::SecretError(int status, std::string text, std::string message)
    : status_(status), text_(std::move(text)), message_(std::move(message)) {
  // Must precede the description: status 5, text "read x" and no message give "Keyring (read x):
  // unknown [5]".
  if (message_.empty()) message_ = "unknown";
  description_ = "Keyring (" + text_ + "): " + message_ + " [" + std::to_string(status_) + "]";
}

bool SecretStore::isValidItemName(const std::string& name) {
  if (name.empty() || name.size() > 200 || name.front() == '.') return false;
  for (char c : name) {
    // Explicit ASCII ranges do not depend on the locale; "a/b" fails at the slash.
    const bool plain = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') ||
                       c == '.' || c == '_' || c == '-';
    if (!plain) return false;
  }
  return true;
}

}  // namespace drive
