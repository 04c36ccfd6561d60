// Helpers of the upload tests: file bytes, writing a file through the engine, waiting for the
// upload threads, and opening the stored chunks of a committed file with its key.
#pragma once

#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <map>
#include <string>
#include <thread>

#include "DriveCore/catalog/Catalog.h"
#include "DriveCore/common/Sha256.h"
#include "DriveCore/engine/Drive.h"
#include "DriveCore/keys/ChunkCipher.h"
#include "DriveCore/keys/KeyHierarchy.h"
#include "DriveCore/keys/MasterKey.h"
#include "DriveCore/stores/BlobStore.h"
#include "support/DriveProbe.h"

namespace testing_support {

constexpr std::uint64_t kMiB = 1048576;

// Bytes that differ at every offset and between seeds.
// Engine options for upload tests: the test machine's free space plays no part.
inline drive::DriveOptions testOptions() {
  drive::DriveOptions options;
  options.diskReserve = 0;
  return options;
}

inline drive::Bytes patternBytes(std::uint64_t size, std::uint32_t seed = 1) {
  drive::Bytes bytes(size);
  std::uint32_t x = seed * 2654435761u + 12345u;
  for (std::uint64_t i = 0; i < size; ++i) {
    x = x * 1664525u + 1013904223u;
    bytes[i] = static_cast<std::uint8_t>(x >> 24);
  }
  return bytes;
}

inline drive::Sha256Digest sha(const drive::Bytes& bytes) { return drive::Sha256::digest(bytes); }

// Creates the file in the root and writes it in 1 MiB writes.
inline drive::ItemID writeFile(drive::Drive& d, const std::string& name, const drive::Bytes& data) {
  auto record = d.create(drive::Catalog::rootID, name, drive::ItemType::file, 0644, std::nullopt);
  for (std::uint64_t offset = 0; offset < data.size(); offset += kMiB) {
    auto end = std::min<std::uint64_t>(offset + kMiB, data.size());
    d.write(record.id, offset, drive::Bytes(data.begin() + offset, data.begin() + end));
  }
  return record.id;
}

// In a helper process: the process dies by SIGKILL when the engine reaches `point`.
inline void killAt(drive::Drive& d, std::string point) {
  drive::detail::DriveProbe::setFailpoint(d, [point = std::move(point)](std::string_view at) {
    if (at == point) ::kill(::getpid(), SIGKILL);
  });
}

// In a helper process, where no test assertion may fail: waits up to a minute for the
// uploads to end.
inline void drainUploads(drive::Drive& d) {
  for (int i = 0; i < 30000 && !drive::detail::DriveProbe::activeUploads(d).empty(); ++i) {
    ::usleep(2000);
  }
}

// Waits (in real time: upload threads, not timers) until no upload runs. An ending upload
// hands its slot to the next file only if that file is ready then; one held back a moment
// (its own finish still letting go) starts at the worker's next pass, which the test's clock
// never brings: so when files are due once all have ended, that pass is made here, a few
// times at most.
inline void awaitUploads(drive::Drive& d) {
  using drive::detail::DriveProbe;
  auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  for (int pass = 0;; ++pass) {
    while (!DriveProbe::activeUploads(d).empty()) {
      ASSERT_LT(std::chrono::steady_clock::now(), limit) << "uploads did not end";
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    if (pass == 3 || !DriveProbe::uploadsDue(d)) return;
    d.runWorkerPass();
  }
}

// The plain bytes of a committed file, opened from the stored chunks with its own key.
inline drive::Bytes storedBytes(const std::map<std::string, drive::Bytes>& objects,
                                const drive::MasterKey& masterKey,
                                const drive::ItemRecord& record) {
  drive::Bytes plain;
  if (!record.contentID) return plain;
  drive::KeyHierarchy keys(masterKey);
  auto key = keys.unwrap(*record.wrappedKey, *record.contentID);
  auto count = drive::ChunkCipher::chunkCount(record.contentSize);
  for (std::uint64_t i = 0; i < count; ++i) {
    auto found = objects.find(drive::chunkKey(*record.contentID, i));
    if (found == objects.end()) throw std::runtime_error("chunk missing");
    auto chunk = drive::ChunkCipher::open(found->second, key, *record.contentID, i, i + 1 == count);
    plain.insert(plain.end(), chunk.begin(), chunk.end());
  }
  return plain;
}

}  // namespace testing_support
