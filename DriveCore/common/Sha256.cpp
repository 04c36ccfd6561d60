/*
 * Hashes either piece by piece or in one call. The constructor readies an OpenSSL context, update
 * feeds it in call order and finish closes it; how the input is split does not affect the result.
 * The static digest needs no object.
 */
#include "DriveCore/common/Sha256.h"

#include <openssl/evp.h>

#include <stdexcept>

#include "DriveCore/common/Hex.h"

namespace drive {

struct Sha256::State {
  EVP_MD_CTX* context = nullptr;
};

Sha256::Sha256() : state_(new State) {
  state_->context = EVP_MD_CTX_new();
  if (state_->context == nullptr || EVP_DigestInit_ex(state_->context, EVP_sha256(), nullptr) != 1) {
    // The destructor does not run when a constructor throws, so both allocations are released
    // here; EVP_MD_CTX_free accepts null.
    EVP_MD_CTX_free(state_->context);
    delete state_;
    throw std::runtime_error("SHA-256 is not available");
  }
}

Sha256::~Sha256() {
  EVP_MD_CTX_free(state_->context);
  delete state_;
}

void Sha256::update(const void* data, std::size_t size) {
  if (size > 0) EVP_DigestUpdate(state_->context, data, size);
}

Sha256Digest Sha256::finish() {
  Sha256Digest digest{};
  unsigned int length = 0;
  // SHA-256 writes 32 bytes, which fill the array exactly.
  EVP_DigestFinal_ex(state_->context, digest.data(), &length);
  return digest;
}

Sha256Digest Sha256::digest(const void* data, std::size_t size) {
  Sha256Digest digest{};
  unsigned int length = 0;
  EVP_Digest(data, size, digest.data(), &length, EVP_sha256(), nullptr);
  return digest;
}

std::vector<std::string> hexPairs(const Sha256Digest& digest) {
  return hexPairs(digest.data(), digest.size());
}

std::string hexString(const Sha256Digest& digest) { return hexString(digest.data(), digest.size()); }

}  // namespace drive
