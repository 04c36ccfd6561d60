/*
 * Derives two keys from the master key and uses them to seal and open small boxes, one for other
 * keys and one for the catalog head. Sealing puts a fresh random nonce in front of the ciphertext
 * and tag; opening splits it off with nonceOf and passes on the rest. Different derivation labels
 * keep the two uses on separate keys.
 */
#include "DriveCore/keys/KeyHierarchy.h"

#include <algorithm>

#include "DriveCore/common/Errors.h"
#include "DriveCore/keys/CryptoLabels.h"
#include "DriveCore/keys/CryptoPrimitives.h"

namespace drive {
namespace {

Bytes headLabel() { return bytesOf(labels::kHeadSeal); }

// nonce || AES-256-GCM(key, nonce, aad, plain) || tag, with a fresh random nonce.
Bytes sealCombined(const SymmetricKey& key, const Bytes& aad, const std::uint8_t* plain,
                   std::size_t plainSize) {
  const GcmNonce nonce = crypto::randomNonce();
  Bytes sealed = crypto::aesGcmSeal(key, nonce, aad.data(), aad.size(), plain, plainSize);
  Bytes box;
  // Reserving the full length lets both inserts run without a reallocation.
  box.reserve(kGcmNonceSize + sealed.size());
  box.insert(box.end(), nonce.begin(), nonce.end());
  box.insert(box.end(), sealed.begin(), sealed.end());
  return box;
}

GcmNonce nonceOf(const Bytes& box) {
  // The least possible box is 12 + 16 = 28 bytes, one with empty contents. Callers subtract the
  // nonce size afterwards and depend on this check.
  if (box.size() < kGcmNonceSize + kGcmTagSize) throw CryptoError::authenticationFailed();
  GcmNonce nonce;
  std::copy_n(box.begin(), kGcmNonceSize, nonce.begin());
  return nonce;
}

}  // namespace

// Members are initialized in declaration order, so master_ must stay declared before the two keys
// derived from it.
KeyHierarchy::KeyHierarchy(MasterKey master)
    : master_(std::move(master)),
      wrapKey_(master_.derive(labels::kWrapKey)),
      headKey_(master_.derive(labels::kHeadKey)) {}

Bytes KeyHierarchy::wrap(const SymmetricKey& key, const Bytes& owner) const {
  return sealCombined(wrapKey_, owner, key.bytes().data(), key.size());
}

// Every failure to open, a box too short among them, is authenticationFailed.
SymmetricKey KeyHierarchy::unwrap(const Bytes& wrapped, const Bytes& owner) const {
  const GcmNonce nonce = nonceOf(wrapped);
  // The secret variant keeps the opened key in SecretBytes rather than in a plain Bytes buffer.
  return SymmetricKey(crypto::aesGcmOpenSecret(wrapKey_, nonce, owner.data(), owner.size(),
                                               wrapped.data() + kGcmNonceSize,
                                               wrapped.size() - kGcmNonceSize));
}

Bytes KeyHierarchy::sealHead(const Bytes& head) const {
  return sealCombined(headKey_, headLabel(), head.data(), head.size());
}

Bytes KeyHierarchy::openHead(const Bytes& sealed) const {
  const GcmNonce nonce = nonceOf(sealed);
  const Bytes label = headLabel();
  return crypto::aesGcmOpen(headKey_, nonce, label.data(), label.size(),
                            sealed.data() + kGcmNonceSize, sealed.size() - kGcmNonceSize);
}

}  // namespace drive
