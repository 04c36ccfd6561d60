// A share made for a person, as it reaches them: the id on the website, its secret and salt
// (no password), the sender's name for it and whether it is a folder. Plain value.
#pragma once

#include <string>

#include "DriveCore/common/Bytes.h"
#include "DriveCore/common/SecretBytes.h"

namespace drive {

class ShareKeys;

struct SharedItem {
  std::string id;
  SecretBytes secret;
  Bytes salt;
  std::string name;
  bool folder = false;

  // Derived anew on each use: secret and salt alone.
  ShareKeys keys() const;
  friend bool operator==(const SharedItem&, const SharedItem&) = default;
};

}  // namespace drive
