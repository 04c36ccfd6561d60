// SHA-256 over OpenSSL, without OpenSSL in the header. Not thread-safe; one owner.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "DriveCore/common/Bytes.h"

namespace drive {

using Sha256Digest = std::array<std::uint8_t, 32>;

class Sha256 {
 public:
  Sha256();
  ~Sha256();
  Sha256(const Sha256&) = delete;
  Sha256& operator=(const Sha256&) = delete;

  void update(const void* data, std::size_t size);
  void update(const Bytes& bytes) { update(bytes.data(), bytes.size()); }
  // Ends the hash; the object cannot be updated afterwards.
  Sha256Digest finish();

  static Sha256Digest digest(const void* data, std::size_t size);
  static Sha256Digest digest(const Bytes& bytes) { return digest(bytes.data(), bytes.size()); }

 private:
  struct State;
  State* state_;
};

// The 32 bytes of a digest as two lower-case hex digits each, in order.
std::vector<std::string> hexPairs(const Sha256Digest& digest);
std::string hexString(const Sha256Digest& digest);

}  // namespace drive
