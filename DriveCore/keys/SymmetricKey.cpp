/*
 * Makes fresh random keys and compares two keys in a time that does not depend on where their
 * bytes differ.
 */
#include "DriveCore/keys/SymmetricKey.h"

#include <openssl/crypto.h>

#include "DriveCore/keys/CryptoPrimitives.h"

namespace drive {

SymmetricKey SymmetricKey::random() { return SymmetricKey(crypto::randomSecret(kSize)); }

bool operator==(const SymmetricKey& a, const SymmetricKey& b) {
  return a.bytes_.size() == b.bytes_.size() &&
         CRYPTO_memcmp(a.bytes_.data(), b.bytes_.data(), a.bytes_.size()) == 0;
}

}  // namespace drive
