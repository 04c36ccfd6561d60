/*
 * Wraps OpenSSL's X25519 and the project's HKDF and AES-GCM primitives. Raw keys become OpenSSL
 * objects only for the length of one call, and raw bytes come out again. The usual path is
 * agree(), then hkdf() to turn the shared secret into a symmetric key, then a seal or open under
 * that key. Nothing is kept between calls.
 */
#include "DriveCore/people/PeopleCrypto.h"

#include <openssl/evp.h>

#include <memory>
#include <string_view>

#include "DriveCore/common/Errors.h"
#include "DriveCore/keys/CryptoPrimitives.h"

namespace drive::people_crypto {

namespace {

// Lets unique_ptr free the OpenSSL objects on every way out, the throws included.
struct KeyFree {
  void operator()(EVP_PKEY* key) const { EVP_PKEY_free(key); }
};
struct ContextFree {
  void operator()(EVP_PKEY_CTX* context) const { EVP_PKEY_CTX_free(context); }
};
using Key = std::unique_ptr<EVP_PKEY, KeyFree>;
using Context = std::unique_ptr<EVP_PKEY_CTX, ContextFree>;

// The length is checked first, so a key of the wrong size is told apart from one that OpenSSL
// refuses.
Key privateKey(const SecretBytes& raw) {
  if (raw.size() != kKeySize) throw CryptoError::badKeyLength();
  Key key(EVP_PKEY_new_raw_private_key(EVP_PKEY_X25519, nullptr, raw.data(), raw.size()));
  if (!key) throw CryptoError::malformed();
  return key;
}

Key publicKey(const Bytes& raw) {
  if (raw.size() != kKeySize) throw CryptoError::badKeyLength();
  Key key(EVP_PKEY_new_raw_public_key(EVP_PKEY_X25519, nullptr, raw.data(), raw.size()));
  if (!key) throw CryptoError::malformed();
  return key;
}

std::string_view view(const Bytes& bytes) {
  return std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size());
}

}  // namespace

SecretBytes newPrivateKey() { return crypto::randomSecret(kKeySize); }

Bytes publicKeyOf(const SecretBytes& raw) {
  Key key = privateKey(raw);
  Bytes out(kKeySize);
  // Goes in as the room available and comes back as the bytes written, hence the second check
  // after the call.
  std::size_t size = out.size();
  if (EVP_PKEY_get_raw_public_key(key.get(), out.data(), &size) != 1 || size != kKeySize)
    throw CryptoError::malformed();
  return out;
}

SecretBytes agree(const SecretBytes& ownPrivate, const Bytes& otherPublic) {
  Key own = privateKey(ownPrivate);
  Key other = publicKey(otherPublic);
  Context context(EVP_PKEY_CTX_new(own.get(), nullptr));
  if (!context || EVP_PKEY_derive_init(context.get()) != 1 ||
      EVP_PKEY_derive_set_peer(context.get(), other.get()) != 1)
    throw CryptoError::malformed();
  SecretBytes secret(kKeySize);
  std::size_t size = secret.size();
  // OpenSSL refuses an all-zero result, which a low-order public key gives.
  if (EVP_PKEY_derive(context.get(), secret.data(), &size) != 1 || size != kKeySize)
    throw CryptoError::malformed();
  return secret;
}

SymmetricKey hkdf(const SecretBytes& input, const Bytes& salt, const Bytes& info) {
  return SymmetricKey(
      crypto::hkdfSha256(input.data(), input.size(), view(salt), view(info), SymmetricKey::kSize));
}

// The seal returns ciphertext and tag together, and the nonce goes in front: 5 plain bytes give 12
// + 5 + 16 = 33. The caller must not use a nonce twice under one key, as GCM then loses its
// protection.
Bytes sealBoxWith(const SymmetricKey& key, const GcmNonce& nonce, const Bytes& aad,
                  const std::uint8_t* plain, std::size_t size) {
  Bytes sealed = crypto::aesGcmSeal(key, nonce, aad.data(), aad.size(), plain, size);
  Bytes box(nonce.begin(), nonce.end());
  box.insert(box.end(), sealed.begin(), sealed.end());
  return box;
}

Bytes sealBox(const SymmetricKey& key, const Bytes& aad, const std::uint8_t* plain,
              std::size_t size) {
  return sealBoxWith(key, crypto::randomNonce(), aad, plain, size);
}

namespace {
// Out picks the container that receives the plaintext; the parsing is the same for both.
template <class Out>
Out openInto(const SymmetricKey& key, const Bytes& aad, const Bytes& box) {
  // An empty plaintext still makes 12 + 16 = 28 bytes. Below 12 the subtraction further down would
  // wrap around to a huge length.
  if (box.size() < kGcmNonceSize + kGcmTagSize) throw CryptoError::authenticationFailed();
  GcmNonce nonce;
  std::copy(box.begin(), box.begin() + kGcmNonceSize, nonce.begin());
  if constexpr (std::is_same_v<Out, SecretBytes>) {
    return crypto::aesGcmOpenSecret(key, nonce, aad.data(), aad.size(), box.data() + kGcmNonceSize,
                                    box.size() - kGcmNonceSize);
  } else {
    return crypto::aesGcmOpen(key, nonce, aad.data(), aad.size(), box.data() + kGcmNonceSize,
                              box.size() - kGcmNonceSize);
  }
}
}  // namespace

Bytes openBox(const SymmetricKey& key, const Bytes& aad, const Bytes& box) {
  return openInto<Bytes>(key, aad, box);
}

SecretBytes openSecretBox(const SymmetricKey& key, const Bytes& aad, const Bytes& box) {
  return openInto<SecretBytes>(key, aad, box);
}

}  // namespace drive::people_crypto
