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

// The labels of people and device approval. Every computer of every user derives the same
// person key, seals and opens the same boxes and computes the same device code from them, so
// their bytes are part of the format. Lengths are fixed; the values are ours.
// HKDF info of the person key derived from the master key.
inline constexpr std::string_view kPersonIdentity = "brevnt person ident v1";
// Start of the HKDF info of a sealing key; the message purpose follows the final blank.
inline constexpr std::string_view kPersonSeal = "brevnt seal box v1 ";
// HKDF info of the key stretched from a share code.
inline constexpr std::string_view kPairKey = "brevnt pair key v1";
// Associated data of the card that starts a pairing, and of the card that answers it.
inline constexpr std::string_view kPairHello = "brevnt pair hello box v1";
inline constexpr std::string_view kPairReply = "brevnt pair reply box v1";
// Associated data of the inner box of a share locked by a code.
inline constexpr std::string_view kCodedShare = "brevnt coded share box v1";
// The purpose of every sealed person message: in the sealing key's info and the box's AD.
inline constexpr std::string_view kMessagePurpose = "message";
// HKDF info of the key of the people book the user's computers share, and the associated
// data of its sealed object.
inline constexpr std::string_view kPeopleBookKey = "brevnt people book key v1";
inline constexpr std::string_view kPeopleBookSeal = "people-v1";
// Device approval: hashed before the pledge's inputs; HKDF info of the key that seals a
// pass; associated data of a sealed pass; hashed before the device code's inputs.
inline constexpr std::string_view kDevicePledge = "brevnt device pledge hash v1";
inline constexpr std::string_view kDevicePassKey = "brevnt device pass key v1";
inline constexpr std::string_view kDevicePassBox = "brevnt device pass box v1";
inline constexpr std::string_view kDeviceCode = "brevnt device code hash v1";

static_assert(kPersonIdentity.size() == 22);
static_assert(kPersonSeal.size() == 19 && kPersonSeal.back() == ' ');
static_assert(kPairKey.size() == 18);
static_assert(kPairHello.size() == 24 && kPairReply.size() == 24 && kPairHello != kPairReply);
static_assert(kCodedShare.size() == 25);
constexpr bool isLowerWord(std::string_view text) {
  for (char c : text) {
    if (c < 'a' || c > 'z') return false;
  }
  return true;
}
static_assert(kMessagePurpose.size() == 7 && isLowerWord(kMessagePurpose));
static_assert(kPeopleBookKey.size() == 25);
static_assert(kPeopleBookSeal.size() == 9);
static_assert(kDevicePledge.size() == 28);
static_assert(kDevicePassKey.size() == 25);
static_assert(kDevicePassBox.size() == 25);
static_assert(kDeviceCode.size() == 26);
static_assert(isAscii(kPersonIdentity) && isAscii(kPersonSeal) && isAscii(kPairKey) &&
              isAscii(kPairHello) && isAscii(kPairReply) && isAscii(kCodedShare) &&
              isAscii(kPeopleBookKey) && isAscii(kPeopleBookSeal) && isAscii(kDevicePledge) &&
              isAscii(kDevicePassKey) && isAscii(kDevicePassBox) && isAscii(kDeviceCode));
static_assert(startsWithProduct(kPersonIdentity) && startsWithProduct(kPersonSeal) &&
              startsWithProduct(kPairKey) && startsWithProduct(kPairHello) &&
              startsWithProduct(kPairReply) && startsWithProduct(kCodedShare) &&
              startsWithProduct(kPeopleBookKey) && startsWithProduct(kDevicePledge) &&
              startsWithProduct(kDevicePassKey) && startsWithProduct(kDevicePassBox) &&
              startsWithProduct(kDeviceCode));

}  // namespace drive::labels
