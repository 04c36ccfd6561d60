#include "Brevanto/account/KeysPlace.h"

#include "DriveCore/common/Errors.h"
#include "DriveCore/config/DriveIdentity.h"

namespace brevanto {

bool keysKeptInFile() {
  try {
    return drive::DriveIdentity::secretBackendFromEnvironment() ==
           drive::DriveIdentity::SecretBackend::file;
  } catch (const drive::DriveError&) {
    return false;  // a misspelt choice opens no store; the keyring is the one meant
  }
}

std::string keysStaySentence(bool inFile) {
  return inFile ? "Your keys stay in a file only you can read on this computer."
                : "Your keys stay in this computer\u2019s keyring.";
}

std::string bucketFooter(bool inFile) {
  return "Works with S3 storage; tested with Cloudflare R2. " + keysStaySentence(inFile);
}

}  // namespace brevanto
