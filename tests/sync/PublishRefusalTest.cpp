// Publishing on storage that cannot take it: a bucket that ignores conditional writes (our fake
// S3 told to, and s3rver, which does), a head write that is refused, and one that keeps failing.
#include <gtest/gtest.h>

#include <algorithm>
#include <nlohmann/json.hpp>

#include "DriveCore/common/Errors.h"
#include "DriveCore/common/Hex.h"
#include "DriveCore/stores/s3/S3Store.h"
#include "support/DriveProbe.h"
#include "support/FakeS3Server.h"
#include "support/MemoryStore.h"
#include "support/S3rverProcess.h"
#include "sync/SyncPeers.h"

namespace {

using drive::BlobError;
using drive::Catalog;
using drive::Drive;
using drive::detail::DriveProbe;
using sync_test::Peer;
using testing_support::FakeS3Server;
using testing_support::MemoryStore;
using Op = MemoryStore::Op;
using namespace std::chrono_literals;

std::string metaText(Peer& peer, const std::string& key) {
  auto value = peer.catalog().meta(key);
  return value ? drive::stringOf(*value) : std::string();
}

std::vector<std::string> chunkKeys(MemoryStore& store) {
  std::vector<std::string> keys;
  for (const auto& [key, data] : store.snapshot())
    if (key.rfind("c/", 0) == 0) keys.push_back(key);
  return keys;
}

// A drive on a bucket that ignores conditions: it is never published, nothing of a catalog is
// uploaded, and the status says why, also after an upload cleared the last error.
void checkNeverPublished(const std::string& endpoint, const std::string& bucket,
                         const std::string& access, const std::string& secret) {
  const drive::S3Config config{endpoint, "us-east-1", bucket, "drive", true};
  const drive::S3Credentials credentials{access, drive::SecretString(secret)};
  auto store = std::make_shared<drive::S3Store>(config, credentials);
  Peer a(store, drive::MasterKey::generate(), "Mac A");
  a.open();
  a.d().create(Catalog::rootID, "folder", drive::ItemType::directory, 0755, {});
  for (int pass = 0; pass < 5; ++pass) {
    a.clock->advance(30s);
    a.d().runMaintenance(true);
  }
  EXPECT_THROW(a.d().snapshotNow(), BlobError);  // asked for: refused at once, and said so

  drive::S3Store look(config, credentials);
  EXPECT_EQ(look.list(""), std::vector<drive::BlobInfo>{});
  EXPECT_EQ(DriveProbe::lastError(a.d()), Drive::publishOffMessage);
  DriveProbe::clearLastError(a.d());
  EXPECT_EQ(a.d().status().lastError, Drive::publishOffMessage);
}

TEST(PublishRefusal, ABucketThatIgnoresConditionsIsNeverPublishedTo) {
  FakeS3Server server;
  server.setHonoursConditions(false);
  checkNeverPublished(server.address(), server.bucket(), FakeS3Server::accessKey,
                      FakeS3Server::secretKey);
  // Each check of the bucket is a few small requests; no catalog was ever uploaded.
  for (const auto& request : server.requests())
    EXPECT_EQ(request.path.find("/drive/c/"), std::string::npos) << request.path;
}

TEST(PublishRefusal, S3rverIsNeverPublishedTo) {
  std::unique_ptr<testing_support::S3rverProcess> server;
  try {
    server = std::make_unique<testing_support::S3rverProcess>("bucket");
  } catch (const std::exception& error) {
    FAIL() << error.what();  // the real peer must be reached
  }
  checkNeverPublished(server->endpoint(), "bucket", testing_support::S3rverProcess::accessKey,
                      testing_support::S3rverProcess::secretKey);
}

TEST(PublishRefusal, ARefusedHeadLeavesWhatItUploadedAsGarbage) {
  auto store = std::make_shared<MemoryStore>();
  Peer a(store, drive::MasterKey::generate(), "Mac A");
  a.open();
  a.d().snapshotNow();
  const auto published = a.catalog().garbage(INT64_MAX, 100).size();

  // A store that only finds out at the head that it cannot honour the condition.
  a.d().create(Catalog::rootID, "folder", drive::ItemType::directory, 0755, {});
  store->failKeys(
      Op::putIfUnchanged, "catalog/head",
      std::make_exception_ptr(BlobError::invalidResponse(drive::kConditionalWritesIgnored)));
  const auto chunksBefore = chunkKeys(*store);
  store->resetCounts();
  a.clock->advance(30s);
  a.d().runMaintenance(true);
  const std::size_t uploaded = store->count(Op::put);
  EXPECT_GT(uploaded, 0u);
  EXPECT_EQ(metaText(a, "snapshots_started"), "[]");
  // Taken for garbage at once, so the same job's collection removed it again.
  EXPECT_EQ(chunkKeys(*store), chunksBefore);
  EXPECT_EQ(a.catalog().garbage(INT64_MAX, 100).size(), published);
  EXPECT_EQ(DriveProbe::lastError(a.d()), Drive::publishOffMessage);

  // And it is not tried again: nothing more is uploaded.
  for (int pass = 0; pass < 4; ++pass) {
    a.clock->advance(30s);
    a.d().runMaintenance(true);
  }
  EXPECT_EQ(store->count(Op::put), uploaded);
}

TEST(PublishRefusal, FailedPublishesBackOffAsUploadsDo) {
  auto store = std::make_shared<MemoryStore>();
  Peer a(store, drive::MasterKey::generate(), "Mac A");
  a.open();
  a.d().snapshotNow();
  a.d().create(Catalog::rootID, "folder", drive::ItemType::directory, 0755, {});
  store->failKeys(Op::putIfUnchanged, "catalog/head",
                  std::make_exception_ptr(BlobError::http(400, "refused")));
  // Each attempt ends at its head; between attempts only the head is read.
  std::vector<int> attemptsAfter;
  const std::vector<int> waits = {2, 4, 8, 16, 32, 64, 128, 256, 300, 300};
  for (int wait : waits) {
    store->resetCounts();
    a.d().runMaintenance(true);
    EXPECT_EQ(store->count(Op::putIfUnchanged), 1u) << "after waiting " << wait;
    store->resetCounts();
    a.clock->advance(std::chrono::seconds(wait) - 1s);
    a.d().runMaintenance(true);
    a.d().runMaintenance(true);
    EXPECT_EQ(store->count(Op::putIfUnchanged), 0u) << "within " << wait << " s";
    a.clock->advance(1s);
  }
  // A publish that succeeds starts the count again.
  store->clearFailures();
  a.d().runMaintenance(true);
  a.d().create(Catalog::rootID, "another", drive::ItemType::directory, 0755, {});
  store->failKeys(Op::putIfUnchanged, "catalog/head",
                  std::make_exception_ptr(BlobError::http(400, "refused")));
  a.d().runMaintenance(true);
  store->resetCounts();
  a.clock->advance(2s);
  a.d().runMaintenance(true);
  EXPECT_EQ(store->count(Op::putIfUnchanged), 1u);
}

}  // namespace
