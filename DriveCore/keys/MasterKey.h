// The drive's master key: 32 random bytes from which every other key of the drive is
// derived, shown to the user only as the recovery code. An immutable value; any thread. The
// key, its recovery code and every step of reading a code back live in wiping memory.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "DriveCore/common/Bytes.h"
#include "DriveCore/common/SecretBytes.h"
#include "DriveCore/keys/SymmetricKey.h"

namespace drive {

class MasterKey {
 public:
  static constexpr std::size_t kSize = 32;

  // Throws CryptoError::badKeyLength unless `data` is exactly 32 bytes.
  explicit MasterKey(SecretBytes data);

  // A new key from the system's secure generator. A generator failure stops the process.
  static MasterKey generate();

  // Reads a typed recovery code back, forgiving case, the look-alikes O, I and L, and
  // hyphens, spaces, tabs and line breaks. Throws CryptoError::badRecoveryCode for a wrong
  // length, a character outside the alphabet or a wrong check.
  static MasterKey fromRecoveryCode(std::string_view code);

  const SecretBytes& data() const { return data_; }

  // HKDF-SHA256 of the key with the fixed salt and `label` as info: 32 bytes. Pure.
  SymmetricKey derive(std::string_view label) const;

  // 56 symbols (52 of key, 4 of check) in groups of 4 joined by "-": 69 characters.
  SecretString recoveryCode() const;

  friend bool operator==(const MasterKey& a, const MasterKey& b);

 private:
  SecretBytes data_;
};

// Crockford's base-32 alphabet: digits and upper-case letters without I, L, O and U.
inline constexpr std::string_view kBase32Alphabet = "0123456789ABCDEFGHJKMNPQRSTVWXYZ";

// Bits in order, 5 to a symbol, the last group filled with zero bits; no padding.
std::string base32Encode(const Bytes& bytes);
// Upper-case symbols only; none for any other character. Trailing bits short of a byte are
// dropped unchecked.
std::optional<Bytes> base32Decode(std::string_view text);

// Full Unicode upper-casing, then O -> 0, I and L -> 1, and hyphens, spaces, line feeds and
// tabs dropped; every other character stays (and later fails decoding).
SecretString normalizeRecoveryCode(std::string_view typed);

// The 4 check symbols of a 32-byte key: the first 16 bits of SHA-256 over the check label
// and the key, in base 32.
std::string recoveryCheck(const SecretBytes& key);

}  // namespace drive
