/*
 * Cuts a content into numbered chunks and gives each one the AES-GCM inputs that fix its place.
 * Both sealing and opening rebuild the nonce and the associated data from the same arguments, so
 * neither is stored and the caller must supply equal values both times. The nonce depends on the
 * index alone, so a key must belong to one content and seal each index once.
 */
#include "DriveCore/keys/ChunkCipher.h"

#include <algorithm>
#include <string_view>

#include "DriveCore/common/Errors.h"
#include "DriveCore/keys/CryptoLabels.h"
#include "DriveCore/keys/CryptoPrimitives.h"

namespace drive {
namespace {

// Writes exactly 8 bytes at `out`, lowest byte last, so the caller must have the room ready. 258
// ends in 01 02 after six zeros.
void appendBigEndian(std::uint8_t* out, std::uint64_t value) {
  for (int i = 7; i >= 0; --i) {
    out[i] = static_cast<std::uint8_t>(value & 0xff);
    value >>= 8;
  }
}

}  // namespace

std::uint64_t ChunkCipher::chunkCount(std::uint64_t size) {
  // Dividing first avoids the overflow that adding chunkSize - 1 could cause near the top of the
  // range.
  return size / chunkSize + (size % chunkSize != 0 ? 1 : 0);
}

GcmNonce ChunkCipher::nonce(std::uint64_t index) {
  GcmNonce nonce{};
  appendBigEndian(nonce.data() + 4, index);
  return nonce;
}

Bytes ChunkCipher::associatedData(const Bytes& contentID, std::uint64_t index, bool isLast) {
  const std::string_view label = labels::kChunkFormat;
  // The 9 extra bytes are the index and the flag. Label and tail have fixed lengths, so ids of
  // different lengths cannot produce the same bytes.
  Bytes aad(label.size() + contentID.size() + 9);
  std::copy(label.begin(), label.end(), aad.begin());
  std::copy(contentID.begin(), contentID.end(), aad.begin() + label.size());
  appendBigEndian(aad.data() + label.size() + contentID.size(), index);
  aad.back() = isLast ? 1 : 0;
  return aad;
}

Bytes ChunkCipher::seal(const Bytes& plain, const SymmetricKey& key, const Bytes& contentID,
                        std::uint64_t index, bool isLast) {
  const Bytes aad = associatedData(contentID, index, isLast);
  return crypto::aesGcmSeal(key, nonce(index), aad.data(), aad.size(), plain.data(), plain.size());
}

void ChunkCipher::sealInPlace(Bytes& chunk, const SymmetricKey& key, const Bytes& contentID,
                              std::uint64_t index, bool isLast) {
  const Bytes aad = associatedData(contentID, index, isLast);
  // The plain length must be taken before the resize, which may also move the buffer.
  const std::size_t size = chunk.size();
  chunk.resize(size + kGcmTagSize);
  crypto::aesGcmSealInPlace(key, nonce(index), aad.data(), aad.size(), chunk.data(), size,
                            chunk.data() + size);
}

Bytes ChunkCipher::open(const Bytes& sealed, const SymmetricKey& key, const Bytes& contentID,
                        std::uint64_t index, bool isLast) {
  if (sealed.size() < kGcmTagSize) throw CryptoError::malformed();
  const Bytes aad = associatedData(contentID, index, isLast);
  return crypto::aesGcmOpen(key, nonce(index), aad.data(), aad.size(), sealed.data(),
                            sealed.size());
}

}  // namespace drive
