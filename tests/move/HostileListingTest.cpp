// Moves against our fake S3 when its listing never ends (fresh keys and fresh tokens for ever)
// and when it lists a few hundred thousand objects: every walk of a move ends with its error,
// the look for another drive reads no further than it needs, and planning keeps the listings
// on disk rather than in memory.
#include <gtest/gtest.h>

#include <filesystem>
#include <functional>

#include "Brevanto/move/MoveProblemText.h"
#include "DriveCore/common/Errors.h"
#include "DriveCore/move/DriveMove.h"
#include "DriveCore/move/StoreMove.h"
#include "DriveCore/stores/s3/S3Store.h"
#include "move/MoveTestUtil.h"
#include "support/FakeS3Server.h"
#include "support/HeapProbe.h"
#include "support/MemoryStore.h"
#include "support/TempDir.h"

namespace drive {
namespace {

namespace fs = std::filesystem;
using namespace move_test;
using testing_support::FakeS3Server;
using testing_support::MemoryStore;

BlobError errorOf(const std::function<void()>& walk) {
  try {
    walk();
  } catch (const BlobError& error) {
    return error;
  }
  ADD_FAILURE() << "the walk ended without an error";
  return BlobError::invalidResponse("none");
}

class HostileListing : public testing::Test {
 protected:
  HostileListing()
      : bucket_({server_.address(), "us-east-1", server_.bucket(), "drive", true},
                {FakeS3Server::accessKey, SecretString(FakeS3Server::secretKey)}),
        work_(fs::path(state_.path()) / "move.work") {
    layOutDrive(drive_, 3);
  }
  ~HostileListing() override { server_.setOnListing(nullptr); }

  std::size_t listings() const {
    std::size_t count = 0;
    for (const auto& request : server_.requests()) count += request.param("list-type") ? 1 : 0;
    return count;
  }

  FakeS3Server server_;
  S3Store bucket_;
  MemoryStore drive_;
  testing_support::TempDir state_;
  fs::path work_;
};

TEST_F(HostileListing, EveryWalkOfAMoveEndsAtItsBoundWithItsError) {
  server_.setTokens(FakeS3Server::Tokens::endless);
  server_.setPageSize(100);
  const detail::LoweredListingBounds lowered({20, kMaxListingBytes});
  const BlobError endless =
      BlobError::invalidResponse("the bucket listing did not end after 20 pages");
  const auto remove = [&](BlobStore& from, BlobStore& keeping) {
    DriveMove::removeOld(from, keeping, true, 200, nullptr, work_);
  };
  const struct {
    const char* name;
    std::function<void()> walk;
  } cases[] = {
      {"planning from it", [&] { StoreMove::plan(bucket_, drive_, kDrive, true, work_); }},
      {"planning into it", [&] { StoreMove::plan(drive_, bucket_, kDrive, true, work_); }},
      {"checking from it", [&] { StoreMove::check(bucket_, drive_, 40, {}, work_); }},
      {"checking into it", [&] { StoreMove::check(drive_, bucket_, 40, {}, work_); }},
      {"removing old copies from it", [&] { remove(bucket_, drive_); }},
      {"removing old copies it keeps", [&] { remove(drive_, bucket_); }},
  };
  for (const auto& c : cases) {
    server_.clearRequests();
    EXPECT_EQ(errorOf(c.walk), endless) << c.name;
    EXPECT_EQ(listings(), 21u) << c.name;
  }
  // What the move's window says of it, as of any listing that fails.
  EXPECT_EQ(brevanto::moveProblemText(endless),
            "The storage reply was not understood: the bucket listing did not end after 20 pages");

  // Long keys reach the byte bound first.
  const detail::LoweredListingBounds fewBytes({kMaxListingPages, 64 << 10});
  EXPECT_EQ(errorOf([&] { StoreMove::plan(bucket_, drive_, kDrive, true, work_); }),
            BlobError::invalidResponse("the bucket listing grew beyond 65536 bytes"));
  // The scratch files went with the walks that made them.
  EXPECT_TRUE(fs::is_empty(work_));
}

TEST_F(HostileListing, TheLookForAnotherDriveReadsNoFurtherThanItNeeds) {
  // A bucket of a drive of 300,000 chunks without its head: the first page tells.
  server_.setGeneratedObjects("drive/", 300'000, 1);
  EXPECT_TRUE(DriveMove::holdsAnotherDrive(bucket_, kDrive));
  EXPECT_EQ(listings(), 1u);

  // The head tells without a listing.
  server_.setGeneratedObjects("", 0, 0);
  server_.putObject("drive/catalog/head", "head");
  server_.clearRequests();
  EXPECT_TRUE(DriveMove::holdsAnotherDrive(bucket_, kDrive));
  EXPECT_EQ(listings(), 0u);

  // Pages of keys that are no chunks, for ever: an error after the look's own bound, which
  // the lowered bounds of whole walks do not change.
  FakeS3Server endless;
  S3Store bucket({endless.address(), "us-east-1", endless.bucket(), "drive", true},
                 {FakeS3Server::accessKey, SecretString(FakeS3Server::secretKey)});
  endless.setTokens(FakeS3Server::Tokens::endless);
  EXPECT_EQ(errorOf([&] { DriveMove::holdsAnotherDrive(bucket, kDrive); }),
            BlobError::invalidResponse("the bucket listing did not end after 10 pages"));
  std::size_t pages = 0;
  for (const auto& request : endless.requests()) pages += request.param("list-type") ? 1 : 0;
  EXPECT_EQ(pages, 11u);
}

TEST_F(HostileListing, PlanningALargeBucketHoldsLittleOfItInMemory) {
#if defined(__SANITIZE_THREAD__)
  // Planning runs on one thread: the heap is measured in the AddressSanitizer run, which takes
  // a third of the time for it.
  GTEST_SKIP() << "measured in the AddressSanitizer build";
#endif
  constexpr std::int64_t kObjects = 200'000;
  constexpr std::uint64_t kChunk = 1'048'592;
  server_.setGeneratedObjects("drive/", kObjects, kChunk);
  server_.putObject("drive/catalog/head", "head");
  MemoryStore to;
  to.put(StoreMove::marker, bytesOf(kDrive));
  testing_support::HeapPeak peak;
  server_.setOnListing([&] { peak.sample(); });
  {
    const StoreMove::Plan plan = StoreMove::plan(bucket_, to, kDrive, true, work_);
    peak.sample();
    EXPECT_EQ(plan.all.size(), kObjects + 1);
    EXPECT_EQ(plan.copy.size(), kObjects + 1);
    EXPECT_EQ(plan.copyBytes(), kObjects * kChunk + 4);
    EXPECT_EQ(plan.copy.front()->key, "c/" + std::string(32, '0') + "/0");
    std::string last;
    plan.copy.forEach([&](std::vector<BlobInfo>& objects) { last = objects.back().key; });
    EXPECT_EQ(last, StoreMove::head);
  }
  server_.setOnListing(nullptr);
  // Gathered in memory, the listing alone takes some 100 bytes an object, 19 MB here (and the
  // plan held it more than once); on disk, planning holds a page of it and SQLite's cache,
  // under 5 MB.
  EXPECT_LT(peak.growth(), 12u << 20) << peak.growth() << " bytes";
  EXPECT_EQ(listings(), 201u);
}

}  // namespace
}  // namespace drive
