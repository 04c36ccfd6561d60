/*
 * Turns a share's secret, salt and optional password into three keys, then uses them to check
 * tokens and to seal and open manifests and upload metadata. A password is normalized, stretched
 * with PBKDF2 and appended to the secret; HKDF derives the three keys from that material under
 * separate labels. Upload metadata gets a further key for its upload id. Sealed boxes are bound to
 * a share or upload id through the associated data, so opening one takes the same keys and the
 * same id.
 */
#include "DriveCore/sharing/ShareKeys.h"

#include <nettle/hmac.h>
#include <nettle/pbkdf2.h>
#include <openssl/crypto.h>
#include <unicode/unorm2.h>
#include <unicode/ustring.h>

#include <algorithm>
#include <cstdlib>
#include <limits>
#include <vector>

#include "DriveCore/common/Errors.h"
#include "DriveCore/common/Sha256.h"
#include "DriveCore/keys/CryptoLabels.h"
#include "DriveCore/keys/CryptoPrimitives.h"
#include "DriveCore/sharing/Base64.h"

namespace drive {
namespace {

using SecretUnits = std::vector<UChar, WipingAllocator<UChar>>;

// The password's NFKC form in UTF-8. Every step lives in wiping memory: the password is a
// secret. Invalid UTF-8 reads as U+FFFD, as it would in a browser's text field.
SecretBytes nfkcUtf8(std::string_view text) {
  UErrorCode status = U_ZERO_ERROR;
  const UNormalizer2* nfkc = unorm2_getNFKCInstance(&status);
  if (U_FAILURE(status)) std::abort();  // ICU's own data is missing: nothing sound to do

  // UTF-16 never needs more units than the UTF-8 had bytes (one byte gives at most one unit, four
  // bytes give two), so this buffer is large enough; the extra unit leaves room for the terminator
  // and keeps the buffer non-empty for an empty text.
  SecretUnits units(text.size() + 1);
  int32_t length = 0;
  status = U_ZERO_ERROR;
  u_strFromUTF8WithSub(units.data(), static_cast<int32_t>(units.size()), &length, text.data(),
                       static_cast<int32_t>(text.size()), 0xFFFD, nullptr, &status);
  if (U_FAILURE(status)) throw CryptoError::malformed();
  units.resize(static_cast<std::size_t>(length));

  // NFKC may expand a character up to 18 times; grow once if the first guess is short.
  SecretUnits normal(units.size() * 3 + 16);
  // On overflow ICU reports the full length needed, so the second pass has an exact fit plus a
  // terminator.
  for (int attempt = 0; attempt < 2; ++attempt) {
    status = U_ZERO_ERROR;
    length = unorm2_normalize(nfkc, units.data(), static_cast<int32_t>(units.size()), normal.data(),
                              static_cast<int32_t>(normal.size()), &status);
    if (status != U_BUFFER_OVERFLOW_ERROR) break;
    normal = SecretUnits(static_cast<std::size_t>(length) + 1);
  }
  if (U_FAILURE(status)) throw CryptoError::malformed();
  normal.resize(static_cast<std::size_t>(length));

  // One UTF-16 unit becomes at most three bytes, and a surrogate pair four bytes for its two
  // units, so this cannot overflow.
  SecretBytes utf8(normal.size() * 3 + 1);
  status = U_ZERO_ERROR;
  u_strToUTF8WithSub(reinterpret_cast<char*>(utf8.data()), static_cast<int32_t>(utf8.size()),
                     &length, normal.data(), static_cast<int32_t>(normal.size()), 0xFFFD, nullptr,
                     &status);
  if (U_FAILURE(status)) throw CryptoError::malformed();
  utf8.resize(static_cast<std::size_t>(length));
  return utf8;
}

std::string_view viewOf(const Bytes& bytes) {
  return {reinterpret_cast<const char*>(bytes.data()), bytes.size()};
}

// nonce || ciphertext || tag under `key` with `aad`.
Bytes seal(const SymmetricKey& key, const Bytes& aad, const Bytes& plain) {
  // A fresh nonce for each call means that sealing the same bytes twice gives different boxes: to
  // see whether content changed, compare the plain bytes.
  const GcmNonce nonce = crypto::randomNonce();
  const Bytes sealed =
      crypto::aesGcmSeal(key, nonce, aad.data(), aad.size(), plain.data(), plain.size());
  Bytes box;
  box.reserve(nonce.size() + sealed.size());
  box.insert(box.end(), nonce.begin(), nonce.end());
  box.insert(box.end(), sealed.begin(), sealed.end());
  return box;
}

Bytes open(const SymmetricKey& key, const Bytes& aad, const Bytes& box) {
  // Must come before the copy and the subtraction below: a shorter box would be read past its end
  // and its ciphertext length would wrap around. A box of exactly this size holds an empty text.
  if (box.size() < kGcmNonceSize + kGcmTagSize) throw CryptoError::authenticationFailed();
  GcmNonce nonce;
  std::copy_n(box.begin(), kGcmNonceSize, nonce.begin());
  try {
    return crypto::aesGcmOpen(key, nonce, aad.data(), aad.size(), box.data() + kGcmNonceSize,
                              box.size() - kGcmNonceSize);
  } catch (const CryptoError&) {
    throw CryptoError::authenticationFailed();  // a key of another length says the same
  }
}

}  // namespace

bool isShareID(std::string_view id) {
  if (id.size() != kShareIDLength) return false;
  for (char c : id) {
    if (kShareIDAlphabet.find(c) == std::string_view::npos) return false;
  }
  return true;
}

Bytes randomBytes(std::size_t count) { return crypto::randomBytes(count); }

// Gives one character per byte, by remainder: with the alphabet "abc", byte 4 gives 4 % 3 = 1, so
// "b". The alphabet must not be empty.
std::string pickCharacters(const Bytes& bytes, std::string_view alphabet) {
  std::string out;
  out.reserve(bytes.size());
  for (std::uint8_t b : bytes) out.push_back(alphabet[b % alphabet.size()]);
  return out;
}

std::string newShareID() { return pickCharacters(randomBytes(kShareIDLength), kShareIDAlphabet); }

// Normalizing first lets one password typed in different ways give one key: "é" as U+00E9 or as
// "e" with U+0301 both become the bytes C3 A9.
SecretBytes stretchPassword(std::string_view password, const Bytes& salt, std::int64_t iterations) {
  // Checked before the cast to 32 bits below, where 4294967296 would turn into 0 rounds.
  if (iterations < 1 || iterations > std::numeric_limits<std::uint32_t>::max()) {
    throw CryptoError::malformed();
  }
  const SecretBytes normal = nfkcUtf8(password);

  // Nettle's PBKDF2 over a key schedule of our own, wiped after: OpenSSL 3.0's copies its HMAC
  // state through two allocations a round, which made each stretch three times slower.
  hmac_sha256_ctx mac;
  hmac_sha256_set_key(&mac, normal.size(), normal.data());
  // 32 bytes are one SHA-256 block, so PBKDF2 runs its rounds just once.
  SecretBytes out(32);
  PBKDF2(&mac, hmac_sha256_update, hmac_sha256_digest, SHA256_DIGEST_SIZE,
         static_cast<unsigned>(iterations), salt.size(), salt.data(), out.size(), out.data());
  secureWipe(&mac, sizeof mac);
  return out;
}

// The label keeps keys from the same material and salt apart; changing a label changes the key,
// and boxes sealed under the old one no longer open.
SymmetricKey ShareKeys::derive(std::string_view label, const SecretBytes& material,
                               const Bytes& salt) {
  return SymmetricKey(
      crypto::hkdfSha256(material.data(), material.size(), viewOf(salt), label, 32));
}

namespace {

SecretBytes materialOf(const SecretBytes& secret, const Bytes& salt,
                       const std::optional<SecretString>& password, std::int64_t iterations) {
  SecretBytes material(secret);
  // An empty password counts as none: the material is then the secret alone, and no stretching is
  // done. Otherwise it is the secret followed by 32 stretched bytes.
  if (password && !password->empty()) {
    const SecretBytes stretched = stretchPassword(password->view(), salt, iterations);
    material.insert(material.end(), stretched.begin(), stretched.end());
  }
  return material;
}

}  // namespace

// Stretching is the slow step, so it happens once here and the three keys share its result.
ShareKeys::ShareKeys(const SecretBytes& secret, const Bytes& salt,
                     const std::optional<SecretString>& password, std::int64_t iterations)
    : ShareKeys(materialOf(secret, salt, password, iterations), salt) {}

ShareKeys::ShareKeys(const SecretBytes& material, const Bytes& salt)
    : auth_(derive(labels::kShareAuth, material, salt).bytes()),
      manifest_(derive(labels::kShareManifest, material, salt)),
      upload_(derive(labels::kShareUpload, material, salt)) {}

// The upload key serves as material and the upload id as salt, so each upload id has its own key.
SymmetricKey ShareKeys::uploadKey(std::string_view label, const Bytes& uploadID) const {
  return derive(label, upload_.bytes(), uploadID);
}

SecretString ShareKeys::bearer() const { return secretBase64URL(auth_); }

// Hashes the raw token bytes, not the text that bearer() gives; whoever compares against this must
// decode the bearer first.
std::string ShareKeys::onlineAuth() const {
  const Sha256Digest digest = Sha256::digest(auth_.data(), auth_.size());
  return base64URL(digest.data(), digest.size());
}

// The sizes must match first, because the comparison reads auth_.size() bytes from both sides.
// CRYPTO_memcmp takes the same time wherever the bytes differ.
bool ShareKeys::acceptsToken(const SecretBytes& token) const {
  return token.size() == auth_.size() &&
         CRYPTO_memcmp(token.data(), auth_.data(), auth_.size()) == 0;
}

Bytes ShareKeys::sealManifest(const Bytes& json, std::string_view id) const {
  return seal(manifest_, manifestContext(id), json);
}

Bytes ShareKeys::openManifest(const Bytes& sealed, std::string_view id) const {
  return open(manifest_, manifestContext(id), sealed);
}

Bytes ShareKeys::sealUploadMeta(const Bytes& json, const Bytes& uploadID) const {
  return seal(uploadKey(labels::kUploadMeta, uploadID), uploadMetaContext(uploadID), json);
}

// The id enters twice, as salt of the key and in the associated data; with another upload's id
// this throws authenticationFailed.
Bytes ShareKeys::openUploadMeta(const Bytes& sealed, const Bytes& uploadID) const {
  return open(uploadKey(labels::kUploadMeta, uploadID), uploadMetaContext(uploadID), sealed);
}

bool operator==(const ShareKeys& a, const ShareKeys& b) {
  return a.acceptsToken(b.auth_) && a.manifest_ == b.manifest_ && a.upload_ == b.upload_;
}

// The label and the id are joined without a separator; as the label is constant, different ids
// still give different contexts. Sealing and opening must build the same bytes.
Bytes manifestContext(std::string_view id) {
  Bytes aad(labels::kManifestContext.begin(), labels::kManifestContext.end());
  aad.insert(aad.end(), id.begin(), id.end());
  return aad;
}

Bytes uploadMetaContext(const Bytes& uploadID) {
  Bytes aad(labels::kUploadMetaContext.begin(), labels::kUploadMetaContext.end());
  aad.insert(aad.end(), uploadID.begin(), uploadID.end());
  return aad;
}

}  // namespace drive
