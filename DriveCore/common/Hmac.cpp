#include "DriveCore/common/Hmac.h"

#include <openssl/core_names.h>
#include <openssl/evp.h>
#include <openssl/params.h>

#include <memory>
#include <new>

#include "DriveCore/common/Errors.h"

namespace drive {
namespace {

struct MacFree {
  void operator()(EVP_MAC* p) const { EVP_MAC_free(p); }
};
struct MacCtxFree {
  void operator()(EVP_MAC_CTX* p) const { EVP_MAC_CTX_free(p); }
};

// OpenSSL fails here only when it is broken; the caller cannot fix that.
[[noreturn]] void libraryFailure() { throw CryptoError::malformed(); }

// Fetched once: an implicit fetch on every call costs a provider look-up under a lock.
EVP_MAC* hmac() {
  static const std::unique_ptr<EVP_MAC, MacFree> mac(EVP_MAC_fetch(nullptr, "HMAC", nullptr));
  if (!mac) libraryFailure();
  return mac.get();
}

}  // namespace

SecretBytes hmacSha256(const std::uint8_t* key, std::size_t keySize, const void* data,
                       std::size_t size) {
  std::unique_ptr<EVP_MAC_CTX, MacCtxFree> ctx(EVP_MAC_CTX_new(hmac()));
  if (!ctx) throw std::bad_alloc();
  OSSL_PARAM params[2];
  params[0] =
      OSSL_PARAM_construct_utf8_string(OSSL_MAC_PARAM_DIGEST, const_cast<char*>("SHA256"), 0);
  params[1] = OSSL_PARAM_construct_end();
  // A null key asks OpenSSL to reuse an earlier one; the empty key is a real key for HMAC.
  static const std::uint8_t kNoKey = 0;
  if (EVP_MAC_init(ctx.get(), keySize == 0 ? &kNoKey : key, keySize, params) != 1) libraryFailure();
  if (size > 0 && EVP_MAC_update(ctx.get(), static_cast<const unsigned char*>(data), size) != 1)
    libraryFailure();
  SecretBytes mac(32);
  std::size_t written = 0;
  if (EVP_MAC_final(ctx.get(), mac.data(), &written, mac.size()) != 1 || written != mac.size())
    libraryFailure();
  return mac;
}

}  // namespace drive
