// What the engine knows of one stored content: its id, its plain key, its size and the
// patch objects that replace single chunks of it. A plain value; any thread.
#pragma once

#include <cstdint>
#include <map>
#include <optional>

#include "DriveCore/common/Bytes.h"
#include "DriveCore/keys/SymmetricKey.h"

namespace drive {

struct ContentRef {
  // A replacement of one chunk: a content of one chunk under an id and key of its own.
  struct Patch {
    Bytes id;
    SymmetricKey key;
    std::uint64_t size = 0;  // length of the replacement chunk before sealing
    friend bool operator==(const Patch&, const Patch&) = default;
  };

  ContentRef(Bytes id, SymmetricKey key, std::uint64_t size,
             std::optional<std::map<std::int64_t, Patch>> patches = std::nullopt)
      : id(std::move(id)), key(std::move(key)), size(size), patches(std::move(patches)) {}

  Bytes id;
  SymmetricKey key;
  std::uint64_t size = 0;  // plain length of the whole content
  // Absent when the content has none; an absent map equals only an absent map.
  std::optional<std::map<std::int64_t, Patch>> patches;

  std::uint64_t chunkCount() const;

  // The plain length that chunk `index` must have: the patch's size for a patched chunk,
  // else 1 MiB for every chunk but the last, and the remainder for the last. 0 outside the
  // content. Lets readers refuse a cached chunk of the wrong length.
  std::uint64_t chunkLength(std::int64_t index) const;

  // 16 bytes from the system's secure generator, for contents and patch objects alike. A
  // generator failure stops the process.
  static Bytes newID();

  friend bool operator==(const ContentRef&, const ContentRef&) = default;
};

}  // namespace drive
