// A symmetric key's raw bytes. Keys of the system are 256 bits; an unwrapped key keeps
// whatever length it was wrapped with, and AES-GCM refuses any length but 32. Immutable;
// any thread. The bytes live in wiping memory: no copy, move or destruction leaves them in
// freed memory.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

#include "DriveCore/common/SecretBytes.h"

namespace drive {

inline constexpr std::size_t kGcmNonceSize = 12;
inline constexpr std::size_t kGcmTagSize = 16;
using GcmNonce = std::array<std::uint8_t, kGcmNonceSize>;

class SymmetricKey {
 public:
  static constexpr std::size_t kSize = 32;

  explicit SymmetricKey(SecretBytes bytes) : bytes_(std::move(bytes)) {}

  // A fresh 256-bit key from the system's secure generator; a generator failure stops the
  // process rather than hand out a weak key.
  static SymmetricKey random();

  const SecretBytes& bytes() const { return bytes_; }
  std::size_t size() const { return bytes_.size(); }

  // Constant-time in the length of the keys.
  friend bool operator==(const SymmetricKey& a, const SymmetricKey& b);

 private:
  SecretBytes bytes_;
};

}  // namespace drive
