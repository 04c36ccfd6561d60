/*
 * Drives OpenSSL's EVP interface for random bytes, key derivation and AES-256-GCM. The sealing
 * calls share sealInto and the opening calls share openInto; within each pair the difference is
 * where the result is stored. Both feed a context in the order GCM demands: key and nonce,
 * associated data, then text, with the tag read or checked at the end. The fetched algorithm
 * objects are shared by all threads, while each call owns its context. Failures are thrown, except
 * that a failing random generator ends the process.
 */
#include "DriveCore/keys/CryptoPrimitives.h"

#include <openssl/core_names.h>
#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/kdf.h>
#include <openssl/params.h>
#include <openssl/rand.h>

#include <climits>
#include <cstdlib>
#include <memory>
#include <new>

#include "DriveCore/common/Errors.h"

namespace drive::crypto {
namespace {

// These deleters let unique_ptr release OpenSSL objects on every way out, including the throws
// between creation and return.
struct CipherFree {
  void operator()(EVP_CIPHER* p) const { EVP_CIPHER_free(p); }
};
struct CipherCtxFree {
  void operator()(EVP_CIPHER_CTX* p) const { EVP_CIPHER_CTX_free(p); }
};
struct KdfFree {
  void operator()(EVP_KDF* p) const { EVP_KDF_free(p); }
};
struct KdfCtxFree {
  void operator()(EVP_KDF_CTX* p) const { EVP_KDF_CTX_free(p); }
};
using CipherCtx = std::unique_ptr<EVP_CIPHER_CTX, CipherCtxFree>;

// OpenSSL only fails here when it is broken or out of memory; the caller cannot fix either.
[[noreturn]] void libraryFailure() { throw CryptoError::malformed(); }

// Turns a null from an OpenSSL allocator into bad_alloc, so the code after it can use the pointer
// unchecked.
template <typename T>
T* require(T* p) {
  if (p == nullptr) throw std::bad_alloc();
  return p;
}

// Fetched once: an implicit fetch on every call costs a provider look-up under a lock.
const EVP_CIPHER* aes256Gcm() {
  // Initialization of a function-local static runs once even when threads race to it. A failed
  // fetch is kept as null, so later calls throw as well.
  static const std::unique_ptr<EVP_CIPHER, CipherFree> cipher(
      EVP_CIPHER_fetch(nullptr, "AES-256-GCM", nullptr));
  if (!cipher) libraryFailure();
  return cipher.get();
}

EVP_KDF* hkdf() {
  static const std::unique_ptr<EVP_KDF, KdfFree> kdf(EVP_KDF_fetch(nullptr, "HKDF", nullptr));
  if (!kdf) libraryFailure();
  return kdf.get();
}

// EVP update calls take int lengths; larger inputs go through in pieces.
constexpr std::size_t kPiece = std::size_t{1} << 30;

// A null output pointer tells EVP that the input is associated data: it is authenticated but
// yields no output. This must finish before the first byte of text is passed. `update` is the
// encrypting or decrypting call and must match how the context was initialized.
bool addAad(EVP_CIPHER_CTX* ctx, const std::uint8_t* aad, std::size_t size,
            int (*update)(EVP_CIPHER_CTX*, unsigned char*, int*, const unsigned char*, int)) {
  while (size > 0) {
    // The cast cannot overflow, since a piece is at most 1 GiB. An input of 2.5 GiB takes three
    // rounds: 1, 1 and 0.5 GiB.
    int piece = static_cast<int>(std::min(size, kPiece));
    int written = 0;
    if (update(ctx, nullptr, &written, aad, piece) != 1) return false;
    aad += piece;
    size -= piece;
  }
  return true;
}

// Runs the text through the cipher. `in` and `out` advance in step, which is what allows them to
// be the same buffer. An empty text makes no call at all and still succeeds.
bool transform(EVP_CIPHER_CTX* ctx, const std::uint8_t* in, std::size_t size, std::uint8_t* out,
               int (*update)(EVP_CIPHER_CTX*, unsigned char*, int*, const unsigned char*, int)) {
  while (size > 0) {
    int piece = static_cast<int>(std::min(size, kPiece));
    int written = 0;
    // GCM works as a stream cipher, so each update must yield as many bytes as it took; any other
    // count would leave the output misaligned.
    if (update(ctx, out, &written, in, piece) != 1 || written != piece) return false;
    in += piece;
    out += piece;
    size -= piece;
  }
  return true;
}

}  // namespace

void randomBytes(std::uint8_t* out, std::size_t size) {
  while (size > 0) {
    // RAND_bytes takes an int length, so larger requests are filled in several rounds.
    int piece = static_cast<int>(std::min<std::size_t>(size, INT_MAX));
    if (RAND_bytes(out, piece) != 1) std::abort();
    out += piece;
    size -= piece;
  }
}

Bytes randomBytes(std::size_t size) {
  Bytes bytes(size);
  randomBytes(bytes.data(), bytes.size());
  return bytes;
}

SecretBytes randomSecret(std::size_t size) {
  SecretBytes bytes(size);
  randomBytes(bytes.data(), bytes.size());
  return bytes;
}

GcmNonce randomNonce() {
  GcmNonce nonce;
  randomBytes(nonce.data(), nonce.size());
  return nonce;
}

SecretBytes hkdfSha256(const std::uint8_t* inputKey, std::size_t inputKeySize,
                       std::string_view salt, std::string_view info, std::size_t length) {
  std::unique_ptr<EVP_KDF_CTX, KdfCtxFree> ctx(require(EVP_KDF_CTX_new(hkdf())));
  // Room for digest, key, salt, info and the end marker. Salt and info are left out when empty,
  // and the marker then moves up, so `p` tracks the next free slot.
  OSSL_PARAM params[5];
  OSSL_PARAM* p = params;
  *p++ = OSSL_PARAM_construct_utf8_string(OSSL_KDF_PARAM_DIGEST, const_cast<char*>("SHA256"), 0);
  *p++ = OSSL_PARAM_construct_octet_string(OSSL_KDF_PARAM_KEY, const_cast<std::uint8_t*>(inputKey),
                                           inputKeySize);
  // Absent and empty mean the same to HKDF; OpenSSL accepts only the former for salt.
  if (!salt.empty()) {
    *p++ = OSSL_PARAM_construct_octet_string(OSSL_KDF_PARAM_SALT, const_cast<char*>(salt.data()),
                                             salt.size());
  }
  if (!info.empty()) {
    *p++ = OSSL_PARAM_construct_octet_string(OSSL_KDF_PARAM_INFO, const_cast<char*>(info.data()),
                                             info.size());
  }
  *p = OSSL_PARAM_construct_end();
  SecretBytes out(length);
  // The size of `out` sets how much is derived. HKDF-SHA256 can give at most 255 blocks of 32
  // bytes, 8160 in all; a longer request fails here.
  if (EVP_KDF_derive(ctx.get(), out.data(), out.size(), params) != 1) libraryFailure();
  return out;
}

namespace {

// Encrypts `size` bytes from `in` to `out` (the same place allowed) and writes the tag.
void sealInto(const SymmetricKey& key, const GcmNonce& nonce, const std::uint8_t* aad,
              std::size_t aadSize, const std::uint8_t* in, std::size_t size, std::uint8_t* out,
              std::uint8_t* tag) {
  // Checked first because OpenSSL gets only a pointer to the key and reads 32 bytes from it
  // whatever its real length.
  if (key.size() != SymmetricKey::kSize) throw CryptoError::badKeyLength();
  CipherCtx ctx(require(EVP_CIPHER_CTX_new()));
  if (EVP_EncryptInit_ex2(ctx.get(), aes256Gcm(), key.bytes().data(), nonce.data(), nullptr) != 1) {
    libraryFailure();
  }
  if (!addAad(ctx.get(), aad, aadSize, EVP_EncryptUpdate) ||
      !transform(ctx.get(), in, size, out, EVP_EncryptUpdate)) {
    libraryFailure();
  }
  int written = 0;
  // The tag exists only after the final call. That call writes no text in GCM, so `out + size` may
  // be the very place where the tag goes next.
  if (EVP_EncryptFinal_ex(ctx.get(), out + size, &written) != 1 ||
      EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_GET_TAG, kGcmTagSize, tag) != 1) {
    libraryFailure();
  }
}

}  // namespace

Bytes aesGcmSeal(const SymmetricKey& key, const GcmNonce& nonce, const std::uint8_t* aad,
                 std::size_t aadSize, const std::uint8_t* plain, std::size_t plainSize) {
  Bytes out(plainSize + kGcmTagSize);
  sealInto(key, nonce, aad, aadSize, plain, plainSize, out.data(), out.data() + plainSize);
  return out;
}

void aesGcmSealInPlace(const SymmetricKey& key, const GcmNonce& nonce, const std::uint8_t* aad,
                       std::size_t aadSize, std::uint8_t* data, std::size_t size,
                       std::uint8_t* tag) {
  sealInto(key, nonce, aad, aadSize, data, size, data, tag);
}

namespace {

// Opens into `out` (cipher-text length). Throws authenticationFailed, cleansing `out` first.
void openInto(const SymmetricKey& key, const GcmNonce& nonce, const std::uint8_t* aad,
              std::size_t aadSize, const std::uint8_t* sealed, std::size_t sealedSize,
              std::uint8_t* out) {
  // Relies on checkOpenable having run: with fewer than 16 bytes this subtraction would wrap
  // around.
  const std::size_t cipherSize = sealedSize - kGcmTagSize;
  std::uint8_t tag[kGcmTagSize];
  std::copy(sealed + cipherSize, sealed + sealedSize, tag);

  CipherCtx ctx(require(EVP_CIPHER_CTX_new()));
  if (EVP_DecryptInit_ex2(ctx.get(), aes256Gcm(), key.bytes().data(), nonce.data(), nullptr) != 1) {
    libraryFailure();
  }
  int written = 0;
  // The order matters: the expected tag has to be set before the final call, which compares it.
  // Until that succeeds, the bytes in `out` are unverified. The && chain stops at the first
  // failure, and every failure takes the same path below.
  bool opened = addAad(ctx.get(), aad, aadSize, EVP_DecryptUpdate) &&
                transform(ctx.get(), sealed, cipherSize, out, EVP_DecryptUpdate) &&
                EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_SET_TAG, kGcmTagSize, tag) == 1 &&
                EVP_DecryptFinal_ex(ctx.get(), out + cipherSize, &written) == 1;
  if (!opened) {
    // Unauthenticated plaintext must not linger in freed memory either.
    OPENSSL_cleanse(out, cipherSize);
    throw CryptoError::authenticationFailed();
  }
}

// Must run before the output buffer is sized. A wrong key length is reported here as
// authenticationFailed, unlike in sealing. Exactly 16 bytes pass and open to an empty text if the
// tag matches.
void checkOpenable(const SymmetricKey& key, std::size_t sealedSize) {
  if (key.size() != SymmetricKey::kSize || sealedSize < kGcmTagSize) {
    throw CryptoError::authenticationFailed();
  }
}

}  // namespace

Bytes aesGcmOpen(const SymmetricKey& key, const GcmNonce& nonce, const std::uint8_t* aad,
                 std::size_t aadSize, const std::uint8_t* sealed, std::size_t sealedSize) {
  checkOpenable(key, sealedSize);
  Bytes out(sealedSize - kGcmTagSize);
  openInto(key, nonce, aad, aadSize, sealed, sealedSize, out.data());
  return out;
}

SecretBytes aesGcmOpenSecret(const SymmetricKey& key, const GcmNonce& nonce,
                             const std::uint8_t* aad, std::size_t aadSize,
                             const std::uint8_t* sealed, std::size_t sealedSize) {
  checkOpenable(key, sealedSize);
  SecretBytes out(sealedSize - kGcmTagSize);
  openInto(key, nonce, aad, aadSize, sealed, sealedSize, out.data());
  return out;
}

}  // namespace drive::crypto
