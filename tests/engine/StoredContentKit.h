// Helpers of the reading and writing tests: recognisable bytes, and clean files whose
// content really lies sealed in the fixture's store.
#pragma once

#include <algorithm>
#include <cstdint>
#include <string>

#include "DriveCore/catalog/Catalog.h"
#include "DriveCore/keys/ChunkCipher.h"
#include "DriveCore/keys/ContentRef.h"
#include "DriveCore/keys/KeyHierarchy.h"
#include "DriveCore/stores/BlobStore.h"
#include "support/EngineFixture.h"

namespace testing_support {

inline constexpr std::uint64_t MiB = 1048576;

inline drive::Bytes pattern(std::size_t size, std::uint8_t seed) {
  drive::Bytes data(size);
  for (std::size_t i = 0; i < size; ++i) data[i] = static_cast<std::uint8_t>(seed + i * 7);
  return data;
}

// Seals `content` chunk by chunk into the store under a new content id and key.
inline drive::ItemRecord withStoredContent(EngineFixture& f, drive::ItemRecord record,
                                           const drive::Bytes& content) {
  drive::KeyHierarchy keys(f.masterKey);
  auto key = drive::SymmetricKey::random();
  record.contentID = drive::ContentRef::newID();
  record.wrappedKey = keys.wrap(key, *record.contentID);
  record.contentSize = content.size();
  record.size = content.size();
  std::uint64_t count = drive::ChunkCipher::chunkCount(content.size());
  for (std::uint64_t i = 0; i < count; ++i) {
    drive::Bytes plain(content.begin() + i * MiB,
                       content.begin() + std::min<std::uint64_t>(content.size(), (i + 1) * MiB));
    f.store->put(drive::chunkKey(*record.contentID, i),
                 drive::ChunkCipher::seal(plain, key, *record.contentID, i, i + 1 == count));
  }
  f.drive().catalog().update(record);
  return record;
}

// A clean file in the top folder whose content is `content`.
inline drive::ItemRecord storedContent(EngineFixture& f, const std::string& name,
                                       const drive::Bytes& content) {
  auto record = f.drive().catalog().insert(drive::Catalog::rootID, name, drive::ItemType::file,
                                           0644, std::nullopt, drive::ItemState::clean);
  return withStoredContent(f, record, content);
}

}  // namespace testing_support
