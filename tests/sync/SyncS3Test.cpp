// The sync flow over real HTTP: two engines on the S3 store against the fake S3 server, which
// honours conditional writes. File bytes written and uploaded on one are read on the other.
#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "DriveCore/keys/ChunkCipher.h"
#include "DriveCore/stores/s3/S3Store.h"
#include "support/DriveProbe.h"
#include "support/FakeS3Server.h"
#include "support/MemoryStore.h"
#include "sync/SyncPeers.h"

namespace {

using drive::Bytes;
using drive::Catalog;
using sync_test::converged;
using sync_test::Peer;
using testing_support::FakeS3Server;
using namespace std::chrono_literals;

// Byte i is i * 31 + seed modulo 256, so seed 1 gives 1, 32, 63 and, at i = 9, 280 - 256 = 24.
// Different seeds keep the two test files distinguishable.
Bytes pattern(std::size_t size, std::uint8_t seed) {
  Bytes bytes(size);
  for (std::size_t i = 0; i < size; ++i) bytes[i] = static_cast<std::uint8_t>(i * 31 + seed);
  return bytes;
}

// Writes the file through the engine and lets the worker upload it.
drive::ItemID writeAndUpload(Peer& peer, const std::string& name, const Bytes& data) {
  auto record = peer.d().create(Catalog::rootID, name, drive::ItemType::file, 0644, {});
  peer.d().write(record.id, 0, data);
  peer.clock->advance(3s);  // past the quiet time
  peer.d().runWorkerPass();
  // The limit uses real time because the peer's own clock moves only when the test advances it.
  auto limit = std::chrono::steady_clock::now() + 60s;
  // An empty upload list is not enough: the item must also have reached the clean state in the
  // catalog.
  while (!drive::detail::DriveProbe::activeUploads(peer.d()).empty() ||
         peer.catalog().item(record.id)->state != drive::ItemState::clean) {
    if (std::chrono::steady_clock::now() > limit) {
      ADD_FAILURE() << "upload did not end";
      break;
    }
    std::this_thread::sleep_for(2ms);
    // No worker thread runs here, so once no upload is active, another pass has to be driven by
    // hand.
    if (drive::detail::DriveProbe::activeUploads(peer.d()).empty()) peer.d().runWorkerPass();
  }
  return record.id;
}

void checkFlow(std::shared_ptr<drive::BlobStore> store) {
  auto key = drive::MasterKey::generate();
  Peer a(store, key, "Mac A");
  Peer b(store, key, "Mac B");
  a.open();
  // Five bytes past one chunk make the file span two chunks, the second a short one.
  Bytes first = pattern(drive::ChunkCipher::chunkSize + 5, 1);
  auto id = writeAndUpload(a, "movie.bin", first);
  // Must come before B's restore, which rebuilds its catalog from what the store holds.
  a.d().snapshotNow();

  b.restoreAndOpen();
  EXPECT_EQ(b.d().read(id, 0, static_cast<std::int64_t>(first.size())), first);
  b.d().create(Catalog::rootID, "from-b", drive::ItemType::directory, 0755, {});
  b.d().snapshotNow();

  Bytes second = pattern(300, 7);
  auto other = writeAndUpload(a, "notes.txt", second);
  // A takes in B's folder before publishing, and B then follows a head that covers both machines'
  // changes.
  a.d().syncNow();
  a.d().snapshotNow();
  EXPECT_TRUE(a.find("from-b"));
  b.d().syncNow();
  EXPECT_EQ(b.d().read(other, 0, 300), second);
  EXPECT_TRUE(converged(a, b));
}

TEST(SyncOverStores, TwoEnginesShareFilesThroughTheMemoryStore) {
  checkFlow(std::make_shared<testing_support::MemoryStore>());
}

TEST(SyncOverStores, TwoEnginesShareFilesThroughS3WithConditionalWrites) {
  FakeS3Server server;
  auto store = std::make_shared<drive::S3Store>(
      drive::S3Config{server.address(), "us-east-1", server.bucket(), "drive", true},
      drive::S3Credentials{FakeS3Server::accessKey, FakeS3Server::secretKey});
  checkFlow(store);
  // The store's prefix "drive" goes in front of the engine's key "catalog/head".
  EXPECT_EQ(server.objects().count("drive/catalog/head"), 1u);
}

}  // namespace
