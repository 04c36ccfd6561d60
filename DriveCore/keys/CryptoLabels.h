// The fixed labels of the drive's cryptography. Both directions (sealing and opening,
// writing and reading a recovery code) use these values; changing any of them makes every
// existing drive unreadable, so each is pinned by a golden-vector test.
#pragma once

#include <string_view>

namespace drive::labels {

// HKDF salt of every key derived from the master key.
inline constexpr std::string_view kDerivationSalt = "quill.r4";
// Prefixed to the master key before hashing the recovery code's check symbols.
inline constexpr std::string_view kRecoveryCheck = "drive recovery v1";
// HKDF info of the key that wraps content and patch keys.
inline constexpr std::string_view kWrapKey = "wrap";
// HKDF info of the key that seals the catalog head.
inline constexpr std::string_view kHeadKey = "catalog-head";
// Associated data of the sealed catalog head.
inline constexpr std::string_view kHeadSeal = "head-v1";
// First bytes of every chunk's associated data: the chunk format and its version.
inline constexpr std::string_view kChunkFormat = "ck1";

static_assert(kDerivationSalt.size() == 8);
static_assert(kRecoveryCheck.size() == 17);
static_assert(kWrapKey.size() == 4);
static_assert(kHeadKey.size() == 12);
static_assert(kHeadSeal.size() == 7);
static_assert(kChunkFormat.size() == 3);

// Every label is plain ASCII: the bytes on the wire are the characters as written.
constexpr bool isAscii(std::string_view text) {
  for (char c : text) {
    if (static_cast<unsigned char>(c) > 0x7f || c == '\0') return false;
  }
  return true;
}
constexpr bool isLetters(std::string_view text) {
  for (char c : text) {
    if (!((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'))) return false;
  }
  return true;
}
static_assert(isLetters(kWrapKey), "the wrap label is a word");
static_assert(isAscii(kDerivationSalt) && isAscii(kRecoveryCheck) && isAscii(kWrapKey) &&
              isAscii(kHeadKey) && isAscii(kHeadSeal) && isAscii(kChunkFormat));

}  // namespace drive::labels
