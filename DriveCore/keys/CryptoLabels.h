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

// The labels of shares (links and file requests). Every side that derives share keys or
// opens their boxes (this computer, a reader's browser page, a sender into a request) uses
// these same bytes. Derivation labels are "<product> <role> v1"; the two associated-data
// labels end in a blank so the id that follows stays apart from the version.
inline constexpr std::string_view kShareProduct = "brevnt";
// HKDF info of a share's access token.
inline constexpr std::string_view kShareAuth = "brevnt share auth v1";
// HKDF info of the key that seals a share's manifest.
inline constexpr std::string_view kShareManifest = "brevnt share manifest v1";
// HKDF info of the root of the keys of files sent into a file request.
inline constexpr std::string_view kShareUpload = "brevnt share upload v1";
// HKDF info (with the upload id as salt) of the key of one sent file's pieces.
inline constexpr std::string_view kUploadFile = "brevnt upload file v1";
// HKDF info (with the upload id as salt) of the key of one sent file's description.
inline constexpr std::string_view kUploadMeta = "brevnt upload meta v1";
// Associated data of a sealed manifest, before the share id.
inline constexpr std::string_view kManifestContext = "brevnt manifest v1 ";
// Associated data of a sealed upload description, before the 16-byte upload id.
inline constexpr std::string_view kUploadMetaContext = "brevnt upload meta v1 ";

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
static_assert(kShareProduct.size() == 6 && isLetters(kShareProduct));
static_assert(kShareAuth.size() == 20);
static_assert(kShareManifest.size() == 24);
static_assert(kShareUpload.size() == 22);
static_assert(kUploadFile.size() == 21);
static_assert(kUploadMeta.size() == 21);
static_assert(kManifestContext.size() == 19);
static_assert(kUploadMetaContext.size() == 22);
// Each share label starts with the product word and a blank.
constexpr bool startsWithProduct(std::string_view label) {
  return label.size() > kShareProduct.size() &&
         label.substr(0, kShareProduct.size()) == kShareProduct &&
         label[kShareProduct.size()] == ' ';
}
static_assert(startsWithProduct(kShareAuth) && startsWithProduct(kShareManifest) &&
              startsWithProduct(kShareUpload) && startsWithProduct(kUploadFile) &&
              startsWithProduct(kUploadMeta) && startsWithProduct(kManifestContext) &&
              startsWithProduct(kUploadMetaContext));
static_assert(isAscii(kShareAuth) && isAscii(kShareManifest) && isAscii(kShareUpload) &&
              isAscii(kUploadFile) && isAscii(kUploadMeta) && isAscii(kManifestContext) &&
              isAscii(kUploadMetaContext));
static_assert(isLetters(kWrapKey), "the wrap label is a word");
static_assert(isAscii(kDerivationSalt) && isAscii(kRecoveryCheck) && isAscii(kWrapKey) &&
              isAscii(kHeadKey) && isAscii(kHeadSeal) && isAscii(kChunkFormat));

}  // namespace drive::labels
