#include "DriveCore/keys/SymmetricKey.h"

#include <openssl/crypto.h>

#include "DriveCore/keys/CryptoPrimitives.h"

namespace drive {

SymmetricKey& SymmetricKey::operator=(const SymmetricKey& other) {
  if (this != &other) {
    OPENSSL_cleanse(bytes_.data(), bytes_.size());
    bytes_ = other.bytes_;
  }
  return *this;
}

SymmetricKey& SymmetricKey::operator=(SymmetricKey&& other) {
  if (this != &other) {
    OPENSSL_cleanse(bytes_.data(), bytes_.size());
    bytes_ = std::move(other.bytes_);
  }
  return *this;
}

SymmetricKey::~SymmetricKey() { OPENSSL_cleanse(bytes_.data(), bytes_.size()); }

SymmetricKey SymmetricKey::random() { return SymmetricKey(crypto::randomBytes(kSize)); }

bool operator==(const SymmetricKey& a, const SymmetricKey& b) {
  return a.bytes_.size() == b.bytes_.size() &&
         CRYPTO_memcmp(a.bytes_.data(), b.bytes_.data(), a.bytes_.size()) == 0;
}

}  // namespace drive
