// A person's key pair and what is sealed with it: messages sealed to a known person's key,
// the key stretched from a share code, and the pairing cards exchanged under that key. The
// person key follows from the drive's master key, so every computer of one user holds the
// same pair without an exchange. Immutable values and pure functions; any thread.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "DriveCore/common/Bytes.h"
#include "DriveCore/common/SecretBytes.h"
#include "DriveCore/keys/SymmetricKey.h"

namespace drive {

class MasterKey;

class PersonIdentity {
 public:
  explicit PersonIdentity(const MasterKey& master);

  // The 32 raw bytes of the public half: what other people know this person by.
  const Bytes& publicKey() const { return publicKey_; }

  // ephemeral public key (32) || nonce (12) || ciphertext || tag (16): 60 bytes more than
  // the plaintext. Throws CryptoError for a recipient key that is not a usable X25519 key.
  Bytes seal(const Bytes& plain, const Bytes& to, std::string_view purpose) const;
  // The plaintext of a box sealed by `from` to this person. CryptoError::malformed for a box
  // shorter than 61 bytes, CryptoError::authenticationFailed for every other failure.
  Bytes open(const Bytes& box, const Bytes& from, std::string_view purpose) const;

  // HKDF-SHA256(secrets joined, salt = public keys joined, info = seal label + purpose).
  static SymmetricKey sealKey(const std::vector<SecretBytes>& secrets,
                              const std::vector<Bytes>& publicKeys, std::string_view purpose);

  // seal() with a chosen ephemeral key and nonce, for known-answer tests.
  Bytes sealWith(const Bytes& plain, const Bytes& to, std::string_view purpose,
                 const SecretBytes& ephemeral, const GcmNonce& nonce) const;

 private:
  SecretBytes key_;
  Bytes publicKey_;
};

// The card two people exchange when they pair.
struct PairCard {
  std::int64_t v = 1;
  std::string email;
  std::optional<std::string> name;
  std::string key;    // base64url of the sender's 32-byte public key
  std::string nonce;  // base64url of the sharer's 16 random bytes
  friend bool operator==(const PairCard&, const PairCard&) = default;
};

// {"v":..,"email":..,"name":..,"key":..,"nonce":..} in this order, "name" left out when
// absent, no blanks.
std::string encodePairCard(const PairCard& card);
// None unless "v", "email", "key" and "nonce" are there with the right types.
std::optional<PairCard> decodePairCard(std::string_view json);

// PBKDF2-HMAC-SHA256 (600,000 rounds) of the normalised code with the salt, then
// HKDF-SHA256 with the same salt and the pairing label. None when the code is not valid.
std::optional<SymmetricKey> pairKey(std::string_view code, const Bytes& salt);

// The card's JSON in a combined AES-GCM box under the key, with `context` as associated data.
Bytes sealPairCard(const PairCard& card, const SymmetricKey& key, const Bytes& context);
Bytes sealPairCardWith(const PairCard& card, const SymmetricKey& key, const Bytes& context,
                       const GcmNonce& nonce);
// None for every failure: a short box, a wrong key or label, bad JSON, v not 1, or a key
// that is not base64url of exactly 32 bytes.
std::optional<PairCard> openPairCard(const Bytes& box, const SymmetricKey& key,
                                     const Bytes& context);

// The three label byte strings used as associated data.
const Bytes& pairHelloLabel();
const Bytes& pairReplyLabel();
const Bytes& codedShareLabel();

}  // namespace drive
