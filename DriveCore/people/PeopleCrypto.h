// X25519 and the combined AES-GCM box (nonce, ciphertext, tag) over OpenSSL, for the people
// and device-approval code only: public headers do not include this file. Pure apart from
// the random draws; any thread.
#pragma once

#include <cstddef>
#include <string_view>

#include "DriveCore/common/Bytes.h"
#include "DriveCore/common/SecretBytes.h"
#include "DriveCore/keys/SymmetricKey.h"

namespace drive::people_crypto {

inline constexpr std::size_t kKeySize = 32;

// A fresh X25519 private key (32 raw bytes).
SecretBytes newPrivateKey();
// The raw public key of a raw private key. CryptoError::badKeyLength unless 32 bytes.
Bytes publicKeyOf(const SecretBytes& privateKey);
// X25519 of a private and a public key. CryptoError::badKeyLength for a key that is not 32
// bytes, CryptoError::malformed when OpenSSL refuses the agreement (a low-order point).
SecretBytes agree(const SecretBytes& privateKey, const Bytes& publicKey);

// HKDF-SHA256, 32 bytes; the salt and info are raw bytes.
SymmetricKey hkdf(const SecretBytes& input, const Bytes& salt, const Bytes& info);

// nonce (12) || AES-256-GCM ciphertext || tag (16), with a fresh nonce or the given one.
Bytes sealBox(const SymmetricKey& key, const Bytes& aad, const std::uint8_t* plain,
              std::size_t size);
Bytes sealBoxWith(const SymmetricKey& key, const GcmNonce& nonce, const Bytes& aad,
                  const std::uint8_t* plain, std::size_t size);
// The plaintext of a combined box; CryptoError::authenticationFailed for every failure,
// fewer than 28 bytes included.
Bytes openBox(const SymmetricKey& key, const Bytes& aad, const Bytes& box);
SecretBytes openSecretBox(const SymmetricKey& key, const Bytes& aad, const Bytes& box);

inline Bytes bytesOfLabel(std::string_view label) { return Bytes(label.begin(), label.end()); }

}  // namespace drive::people_crypto
