// The keys of one share and the random values shares are made of. A share's secret, salt
// and (when it has one) password give three keys: the access token a reader presents, the
// key that seals the share's manifest, and the root of the keys of files sent into a file
// request. Readers and senders derive the same keys from the same inputs, so every step
// here is fixed: labels from CryptoLabels.h, HKDF-SHA256, PBKDF2-HMAC-SHA256 over the NFKC
// form of the password. Immutable values and pure functions; any thread.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "DriveCore/common/Bytes.h"
#include "DriveCore/common/SecretBytes.h"
#include "DriveCore/keys/SymmetricKey.h"

namespace drive {

// The 57 characters of share ids: no l, I, O, 0 or 1.
inline constexpr std::string_view kShareIDAlphabet =
    "abcdefghijkmnopqrstuvwxyzABCDEFGHJKLMNPQRSTUVWXYZ23456789";
inline constexpr std::size_t kShareIDLength = 10;
inline constexpr std::size_t kShareSecretSize = 16;
inline constexpr std::size_t kShareSaltSize = 16;
inline constexpr std::size_t kUploadIDSize = 16;

// Whether `id` has the form of the ids made here: 10 characters of the id alphabet. Ids
// become folder names and URL path components, so anything else is refused before use.
bool isShareID(std::string_view id);

// `count` bytes from the system's secure generator; a generator failure stops the process.
Bytes randomBytes(std::size_t count);
// For each byte, the alphabet's character at byte mod the alphabet's length, joined. The
// alphabet is ASCII and not empty.
std::string pickCharacters(const Bytes& bytes, std::string_view alphabet);
// A fresh share id: pickCharacters over 10 random bytes and the id alphabet.
std::string newShareID();

// PBKDF2-HMAC-SHA256 of the password's NFKC form (UTF-8) with the salt: 32 bytes.
// Iterations outside 1...4,294,967,295 throw CryptoError::malformed.
SecretBytes stretchPassword(std::string_view password, const Bytes& salt, std::int64_t iterations);

class ShareKeys {
 public:
  // The iteration count written into every new share record.
  static constexpr std::int64_t iterations = 600'000;

  // Material = secret, followed by stretchPassword(password) when a non-empty password is
  // given; then auth, manifest and upload each HKDF-SHA256(material, salt, its label).
  // Throws CryptoError::malformed only for iterations out of range with a password.
  ShareKeys(const SecretBytes& secret, const Bytes& salt,
            const std::optional<SecretString>& password, std::int64_t iterations);

  // HKDF-SHA256 with `material` as input, `salt` as salt and `label` as info; 32 bytes.
  static SymmetricKey derive(std::string_view label, const SecretBytes& material,
                             const Bytes& salt);

  // The access token: 32 bytes.
  const SecretBytes& auth() const { return auth_; }
  const SymmetricKey& manifest() const { return manifest_; }
  const SymmetricKey& upload() const { return upload_; }

  // HKDF-SHA256(upload, salt = the 16-byte upload id, info = label): labels::kUploadFile
  // for the pieces of one sent file, labels::kUploadMeta for its sealed description.
  SymmetricKey uploadKey(std::string_view label, const Bytes& uploadID) const;

  // What a reader sends after "Bearer ": base64url of auth (43 characters).
  SecretString bearer() const;
  // What a share put online publishes as its "auth": base64url of SHA-256 of auth. The web
  // site keeps only this, so a copy of its storage cannot read the share.
  std::string onlineAuth() const;
  // Whether `token` is auth, in time independent of where they differ.
  bool acceptsToken(const SecretBytes& token) const;

  // nonce (12) || AES-256-GCM(manifest key, JSON, AD = manifestContext(id)) || tag (16),
  // with a fresh nonce. Throws CryptoError::malformed when the box cannot be made.
  Bytes sealManifest(const Bytes& json, std::string_view id) const;
  // The JSON of a sealed manifest; CryptoError::authenticationFailed for every failure
  // (another share's id or keys, a changed byte, fewer than 28 bytes).
  Bytes openManifest(const Bytes& sealed, std::string_view id) const;

  // The same box for the description of one sent file, under uploadKey(kUploadMeta, id)
  // with AD = uploadMetaContext(id).
  Bytes sealUploadMeta(const Bytes& json, const Bytes& uploadID) const;
  Bytes openUploadMeta(const Bytes& sealed, const Bytes& uploadID) const;

  friend bool operator==(const ShareKeys& a, const ShareKeys& b);

 private:
  ShareKeys(const SecretBytes& material, const Bytes& salt);

  SecretBytes auth_;
  SymmetricKey manifest_;
  SymmetricKey upload_;
};

// The manifest context label followed by the share id's UTF-8 bytes.
Bytes manifestContext(std::string_view id);
// The upload-meta context label followed by the raw upload id.
Bytes uploadMetaContext(const Bytes& uploadID);

}  // namespace drive
