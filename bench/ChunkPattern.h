// The bytes the engine benchmarks write: 1 MiB chunks that differ from each other and do not
// compress, made without a random source so that every run writes the same file.
#pragma once

#include <chrono>
#include <cstdint>

#include "DriveCore/common/Bytes.h"

namespace bench {

constexpr std::uint64_t kChunkBytes = 1048576;

using SteadyClock = std::chrono::steady_clock;

inline double secondsSince(SteadyClock::time_point start) {
  return std::chrono::duration<double>(SteadyClock::now() - start).count();
}

// One 1 MiB block of xorshift output.
inline drive::Bytes randomBlock() {
  drive::Bytes block(kChunkBytes);
  std::uint32_t x = 2463534242u;
  for (auto& byte : block) {
    x ^= x << 13;
    x ^= x >> 17;
    x ^= x << 5;
    byte = static_cast<std::uint8_t>(x);
  }
  return block;
}

// Writes the chunk's index into the first 8 bytes of `bytes`, so that no two chunks are equal.
inline void stampChunk(drive::Bytes& bytes, std::uint64_t i) {
  for (int b = 0; b < 8; ++b) bytes[b] = static_cast<std::uint8_t>(i >> (8 * b));
}

// The bytes of chunk i: the block with the index in front.
inline drive::Bytes chunkBytes(const drive::Bytes& block, std::uint64_t i) {
  drive::Bytes bytes = block;
  stampChunk(bytes, i);
  return bytes;
}

}  // namespace bench
