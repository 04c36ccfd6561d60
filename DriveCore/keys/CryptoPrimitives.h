// Thin wrappers over OpenSSL 3 for the primitives the keys use: secure random bytes,
// HKDF-SHA256 and AES-256-GCM (HMAC lives in common/Hmac.h). Internal to the key code and its
// tests: public headers do not include this file. Every function is pure apart from the random draw
// and may run on any thread at once.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "DriveCore/common/Bytes.h"
#include "DriveCore/common/SecretBytes.h"
#include "DriveCore/keys/SymmetricKey.h"

namespace drive::crypto {

// Fills the buffer from the system's secure generator. A failure stops the process: no
// caller can do anything sound with a weak key or a repeated nonce.
void randomBytes(std::uint8_t* out, std::size_t size);
Bytes randomBytes(std::size_t size);
// Random bytes for key material.
SecretBytes randomSecret(std::size_t size);
GcmNonce randomNonce();

// RFC 5869 with SHA-256. An empty salt means the RFC's default (a block of zeros).
SecretBytes hkdfSha256(const std::uint8_t* inputKey, std::size_t inputKeySize,
                       std::string_view salt, std::string_view info, std::size_t length);

// AES-256-GCM with a 96-bit nonce. Returns the ciphertext followed by the 16-byte tag.
// Throws CryptoError::badKeyLength for a key that is not 32 bytes.
Bytes aesGcmSeal(const SymmetricKey& key, const GcmNonce& nonce, const std::uint8_t* aad,
                 std::size_t aadSize, const std::uint8_t* plain, std::size_t plainSize);
// The same without a second buffer: the `size` bytes at `data` are encrypted where they lie
// and the tag is written to `tag` (16 bytes, outside the data).
void aesGcmSealInPlace(const SymmetricKey& key, const GcmNonce& nonce, const std::uint8_t* aad,
                       std::size_t aadSize, std::uint8_t* data, std::size_t size,
                       std::uint8_t* tag);

// Opens ciphertext followed by its tag. Throws CryptoError::authenticationFailed for any
// failure (wrong key or key length, changed byte, wrong associated data, input shorter than
// a tag); no plaintext leaves a box that does not open.
Bytes aesGcmOpen(const SymmetricKey& key, const GcmNonce& nonce, const std::uint8_t* aad,
                 std::size_t aadSize, const std::uint8_t* sealed, std::size_t sealedSize);
// The same, for plaintext that is key material.
SecretBytes aesGcmOpenSecret(const SymmetricKey& key, const GcmNonce& nonce,
                             const std::uint8_t* aad, std::size_t aadSize,
                             const std::uint8_t* sealed, std::size_t sealedSize);

}  // namespace drive::crypto
