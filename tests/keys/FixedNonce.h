// Sealing with a nonce chosen by the test, for known-answer tests of the drive's own formats
// only: the library seals with a fresh random nonce every time, as AES-GCM requires.
#pragma once

#include "DriveCore/common/Bytes.h"
#include "DriveCore/keys/CryptoLabels.h"
#include "DriveCore/keys/CryptoPrimitives.h"
#include "DriveCore/keys/KeyHierarchy.h"

namespace drive::testing_nonce {

// nonce || AES-256-GCM(key, nonce, aad, plain) || tag
inline Bytes sealCombined(const SymmetricKey& key, const GcmNonce& nonce, const Bytes& aad,
                          const std::uint8_t* plain, std::size_t plainSize) {
  Bytes sealed = crypto::aesGcmSeal(key, nonce, aad.data(), aad.size(), plain, plainSize);
  Bytes box(nonce.begin(), nonce.end());
  box.insert(box.end(), sealed.begin(), sealed.end());
  return box;
}

inline Bytes wrapWithNonce(const KeyHierarchy& keys, const SymmetricKey& key, const Bytes& owner,
                           const GcmNonce& nonce) {
  return sealCombined(keys.wrapKey(), nonce, owner, key.bytes().data(), key.size());
}

inline Bytes sealHeadWithNonce(const KeyHierarchy& keys, const Bytes& head, const GcmNonce& nonce) {
  return sealCombined(keys.headKey(), nonce, bytesOf(labels::kHeadSeal), head.data(), head.size());
}

}  // namespace drive::testing_nonce
