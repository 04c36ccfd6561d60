#include "DriveCore/keys/KeyHierarchy.h"

#include <algorithm>

#include "DriveCore/common/Errors.h"
#include "DriveCore/keys/CryptoLabels.h"
#include "DriveCore/keys/CryptoPrimitives.h"
#include "DriveCore/keys/FixedNonce.h"

namespace drive {
namespace {

Bytes headLabel() { return bytesOf(labels::kHeadSeal); }

// Splits nonce || ciphertext || tag and opens it; every failure is authenticationFailed.
Bytes openCombined(const SymmetricKey& key, const Bytes& box, const Bytes& aad) {
  if (box.size() < kGcmNonceSize + kGcmTagSize) throw CryptoError::authenticationFailed();
  GcmNonce nonce;
  std::copy_n(box.begin(), kGcmNonceSize, nonce.begin());
  return crypto::aesGcmOpen(key, nonce, aad.data(), aad.size(), box.data() + kGcmNonceSize,
                            box.size() - kGcmNonceSize);
}

}  // namespace

namespace internal {

Bytes sealCombined(const SymmetricKey& key, const GcmNonce& nonce, const Bytes& aad,
                   const Bytes& plain) {
  Bytes sealed = crypto::aesGcmSeal(key, nonce, aad.data(), aad.size(), plain.data(), plain.size());
  Bytes box;
  box.reserve(kGcmNonceSize + sealed.size());
  box.insert(box.end(), nonce.begin(), nonce.end());
  box.insert(box.end(), sealed.begin(), sealed.end());
  return box;
}

Bytes wrapWithNonce(const KeyHierarchy& keys, const SymmetricKey& key, const Bytes& owner,
                    const GcmNonce& nonce) {
  return sealCombined(keys.wrapKey(), nonce, owner, key.bytes());
}

Bytes sealHeadWithNonce(const KeyHierarchy& keys, const Bytes& head, const GcmNonce& nonce) {
  return sealCombined(keys.headKey(), nonce, headLabel(), head);
}

}  // namespace internal

KeyHierarchy::KeyHierarchy(MasterKey master)
    : master_(std::move(master)),
      wrapKey_(master_.derive(labels::kWrapKey)),
      headKey_(master_.derive(labels::kHeadKey)) {}

Bytes KeyHierarchy::wrap(const SymmetricKey& key, const Bytes& owner) const {
  return internal::wrapWithNonce(*this, key, owner, crypto::randomNonce());
}

SymmetricKey KeyHierarchy::unwrap(const Bytes& wrapped, const Bytes& owner) const {
  return SymmetricKey(openCombined(wrapKey_, wrapped, owner));
}

Bytes KeyHierarchy::sealHead(const Bytes& head) const {
  return internal::sealHeadWithNonce(*this, head, crypto::randomNonce());
}

Bytes KeyHierarchy::openHead(const Bytes& sealed) const {
  return openCombined(headKey_, sealed, headLabel());
}

}  // namespace drive
