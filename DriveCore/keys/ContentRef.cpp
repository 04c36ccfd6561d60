/*
 * Works out how long each plain chunk of a content must be, with patches taking precedence, and
 * draws new ids.
 */
#include "DriveCore/keys/ContentRef.h"

#include <algorithm>

#include "DriveCore/keys/ChunkCipher.h"
#include "DriveCore/keys/CryptoPrimitives.h"

namespace drive {

std::uint64_t ContentRef::chunkCount() const { return ChunkCipher::chunkCount(size); }

std::uint64_t ContentRef::chunkLength(std::int64_t index) const {
  if (patches) {
    auto patch = patches->find(index);
    if (patch != patches->end()) return patch->second.size;
  }
  if (index < 0 || static_cast<std::uint64_t>(index) >= chunkCount()) return 0;
  const std::uint64_t start = static_cast<std::uint64_t>(index) * ChunkCipher::chunkSize;
  // The range check keeps start below size. With size 2,500,000, index 2 starts at 2,097,152 and
  // gives 402,848.
  return std::min(ChunkCipher::chunkSize, size - start);
}

Bytes ContentRef::newID() { return crypto::randomBytes(16); }

}  // namespace drive
