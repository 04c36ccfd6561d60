// Seals and opens single 1 MiB chunks of a content with AES-256-GCM. The nonce comes from
// the chunk's index and the associated data binds the chunk to its content, its place and
// whether it ends the content, so moved, swapped, cut or extended rows of chunks fail to
// open. Pure functions; any thread.
#pragma once

#include <cstdint>

#include "DriveCore/common/Bytes.h"
#include "DriveCore/keys/SymmetricKey.h"

namespace drive {

class ChunkCipher {
 public:
  static constexpr std::uint64_t chunkSize = 1'048'576;

  // 0 for size 0, else size / 1 MiB rounded up.
  static std::uint64_t chunkCount(std::uint64_t size);

  // The chunk encrypted, followed by its 16-byte tag; no nonce is stored. Throws
  // CryptoError::badKeyLength for a key that is not 256 bits.
  static Bytes seal(const Bytes& plain, const SymmetricKey& key, const Bytes& contentID,
                    std::uint64_t index, bool isLast);

  // seal() in the buffer itself: `chunk` holds the plain bytes and is left holding the
  // sealed chunk, without a second buffer when its capacity has room for the tag. After a
  // failure its bytes are neither.
  static void sealInPlace(Bytes& chunk, const SymmetricKey& key, const Bytes& contentID,
                          std::uint64_t index, bool isLast);

  // Throws CryptoError::malformed for fewer than 16 bytes, and
  // CryptoError::authenticationFailed for a wrong key, id, index or last-chunk flag, or any
  // changed byte. No bytes of a chunk that fails to open are returned.
  static Bytes open(const Bytes& sealed, const SymmetricKey& key, const Bytes& contentID,
                    std::uint64_t index, bool isLast);

  // Four zero bytes, then the index as 8 bytes big-endian.
  static GcmNonce nonce(std::uint64_t index);
  // Format label (3), content id, index (8, big-endian), 1 if last else 0.
  static Bytes associatedData(const Bytes& contentID, std::uint64_t index, bool isLast);
};

}  // namespace drive
