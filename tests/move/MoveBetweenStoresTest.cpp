// Whole moves between real stores: two local folder stores (with a kill in the middle of a
// copy), and a local folder store into s3rver.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <mutex>

#include "DriveCore/config/DriveSecrets.h"
#include "DriveCore/move/DriveMove.h"
#include "DriveCore/move/StoreMove.h"
#include "DriveCore/stores/LocalFolderStore.h"
#include "DriveCore/stores/s3/S3Store.h"
#include "move/MoveTestUtil.h"
#include "support/PagedStore.h"
#include "support/S3rverProcess.h"
#include "support/TempDir.h"
#include "support/TestSecretStore.h"

namespace drive {
namespace {

using namespace move_test;
using testing_support::S3rverProcess;
using testing_support::TempDir;

// Runs whole moves between stores that keep their data in folders or on an S3 server. A shared
// helper walks the sequence: copy, copy again after the source has changed, tidy, check, remove
// the old copies, finish. The tests run it over plain folders, over stores read in small pages and
// into a bucket, then cover what it leaves out: a copy killed halfway, a destination that is
// taken, and the change of configuration and keys. The order matters, since the old copies go only
// after tidy and check have gone through.
const AccountStorageConfig kManagedStorage{"https://example.com", "account-1"};

std::vector<std::string> keysIn(BlobStore& store) {
  std::vector<std::string> keys;
  store.listEach("", [&](std::vector<BlobInfo>& page) {
    for (const BlobInfo& object : page) keys.push_back(object.key);
  });
  return keys;
}

// The app's sequence, from the first round to the removal of the old copies, with the drive
// in use on the source meanwhile. Leaves the source with its foreign objects only.
void moveWhileInUse(BlobStore& from, BlobStore& to) {
  ASSERT_FALSE(DriveMove::holdsAnotherDrive(to, kDrive));
  DriveMoveRecord record(DriveMoveRecord::Kind::toOwn, kManagedStorage, kManagedStorage,
                         std::nullopt, std::chrono::system_clock::now());
  std::mutex lock;
  std::uint64_t highest = 0, reports = 0;
  const auto progress = [&](std::uint64_t done, std::uint64_t total) {
    std::lock_guard<std::mutex> guard(lock);
    EXPECT_LE(done, total);
    // Reports may come from several copying threads and out of order, so the highest figure is
    // kept, not the last.
    highest = std::max(highest, done);
    ++reports;
  };
  StoreMove::Plan plan = DriveMove::copyRound(record, from, to, kDrive, 6, nullptr, progress);
  EXPECT_EQ(highest, record.totalBytes);
  // Each copied object brings one report. The bar then stands at 0.97, as the rest belongs to the
  // removal.
  EXPECT_EQ(reports, static_cast<std::uint64_t>(plan.copy.size()));
  EXPECT_DOUBLE_EQ(record.fraction(), 0.97);

  // Meanwhile the drive wrote a chunk and dropped one it had copied.
  from.put("c/ffff/0", filled(77, 9));
  from.remove("c/1000/0");
  plan = DriveMove::copyRound(record, from, to, kDrive, 6, nullptr, progress);
  // Chunks already there are skipped, so only the new chunk and the head are copied. The dropped
  // c/1000/0 is still in the destination at this point.
  EXPECT_EQ(keysOf(plan.copy), (std::vector<std::string>{"c/ffff/0", "catalog/head"}));
  EXPECT_TRUE(DriveMove::readyToSwitch(plan));

  // The switch: tidy with a fresh plan, check, then remove the old copies.
  StoreMove::tidy(StoreMove::plan(from, to, kDrive, true), to, kDrive);
  const StoreMove::Check check = StoreMove::check(from, to, 40, {});
  EXPECT_EQ(check.objects, static_cast<std::int64_t>(plan.all.size()));
  record.phase = DriveMoveRecord::Phase::removing;
  record.toRemove = check.objects;
  // For a drive of 30 chunks and a head, batches of 7 make four full ones and a last one of 3.
  record.removed = DriveMove::removeOld(from, to, true, 7, [](std::int64_t, std::int64_t) {});
  EXPECT_EQ(record.removed, check.objects);
  EXPECT_EQ(keysIn(from), std::vector<std::string>{"people/book"});
  // finish takes the marker away, and the destination then reads as a drive in its own right,
  // closed to a move of another one.
  StoreMove::finish(to, kDrive);
  const std::vector<std::string> moved = keysIn(to);
  EXPECT_EQ(std::count(moved.begin(), moved.end(), "move/started"), 0);
  EXPECT_TRUE(DriveMove::holdsAnotherDrive(to, kOtherDrive));
}

TEST(MoveBetweenLocalStores, MovesEveryObjectWhileTheDriveIsInUse) {
  TempDir state;
  LocalFolderStore from(state.file("a")), to(state.file("b"));
  layOutDrive(from, 30);
  const auto before = from.list("");
  moveWhileInUse(from, to);
  EXPECT_EQ(to.get("c/ffff/0"), filled(77, 9));
  // The source began with 30 chunks, the head and one foreign object, 32 in all. One chunk came
  // and one went, so 31 arrive.
  EXPECT_EQ(to.list("").size(), before.size() - 1) << "every drive object, no foreign one";
}

TEST(MoveBetweenLocalStores, WalksEachStoreAPageAtATime) {
  TempDir state;
  LocalFolderStore fromFolder(state.file("a")), toFolder(state.file("b"));
  // Pages of 4 split each listing many times over, so a step that read only the first page would
  // lose objects.
  testing_support::PagedStore from(fromFolder, 4), to(toFolder, 4);
  layOutDrive(from, 30);
  const auto before = fromFolder.list("");
  moveWhileInUse(from, to);
  EXPECT_EQ(toFolder.list("").size(), before.size() - 1) << "every drive object, no foreign one";
}

TEST(MoveBetweenLocalStores, AKilledCopyResumesWithWhatIsMissing) {
  TempDir state;
  LocalFolderStore from(state.file("a")), to(state.file("b"));
  layOutDrive(from, 40);
  const StoreMove::Plan plan = StoreMove::plan(from, to, kDrive, true);

  // The child shares the folders on disk but not the parent's memory, so killing it leaves the
  // destination as a crashed app would.
  const pid_t child = fork();
  ASSERT_NE(child, -1);
  if (child == 0) {
    std::atomic<int> writes{0};
    StoreMove::copy(
        plan, from, to, kDrive, 3,
        [&](const std::string& key, const Bytes& data) {
          // The sixth write dies before it stores anything. Other threads may be in the middle of
          // theirs, so how many chunks arrived is not fixed and the checks below allow a range.
          if (++writes == 6) raise(SIGKILL);
          to.put(key, data);
        },
        nullptr);
    // Reached only if the kill did not happen, and the parent's signal check then fails. _exit
    // keeps the child from returning into the test framework and running the destructors of its
    // copied objects.
    _exit(0);
  }
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL);

  EXPECT_EQ(StoreMove::markerDrive(to), kDrive) << "the marker stays";
  const StoreMove::Plan again = StoreMove::plan(from, to, kDrive, true);
  EXPECT_GT(again.there, 0);
  EXPECT_LT(again.there, 40);
  // The missing chunks and the head remain: with 5 there, 40 - 5 + 1 = 36. The resumed copy must
  // make just that many puts.
  EXPECT_EQ(static_cast<std::int64_t>(again.copy.size()), 40 - again.there + 1);
  FaultyStore counted(to);
  StoreMove::copy(again, from, counted, kDrive, 3, nullptr, nullptr);
  EXPECT_EQ(counted.puts(), 40 - again.there + 1);
  EXPECT_NO_THROW(StoreMove::check(from, to, 1000, {}));
}

TEST(MoveBetweenLocalStores, RefusesADestinationHoldingAnotherDrive) {
  TempDir state;
  LocalFolderStore from(state.file("a")), to(state.file("b"));
  layOutDrive(from, 3);
  to.put("move/started", bytesOf(kOtherDrive));
  to.put("c/1000/0", filled(100, 0));
  EXPECT_TRUE(DriveMove::holdsAnotherDrive(to, kDrive));
  EXPECT_THROW(StoreMove::plan(from, to, kDrive, true), StoreMove::Problem);
  // This hand-made plan names an object to delete, so tidy has to refuse because of the marker by
  // itself. Both objects must still be there afterwards.
  StoreMove::Plan extra;
  extra.extra = objectsOf({{"c/1000/0", 100}});
  EXPECT_THROW(StoreMove::tidy(extra, to, kDrive), StoreMove::Problem);
  EXPECT_EQ(to.get("move/started"), bytesOf(kOtherDrive));
  EXPECT_EQ(to.list("").size(), 2u);
}

// One server process serves the whole suite, and the tests use different prefixes so that none
// sees what another left. If the server cannot start, the reason is kept and SetUp fails each test
// with it.
class MoveIntoS3rver : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    try {
      server_ = std::make_unique<S3rverProcess>("bucket");
    } catch (const std::exception& error) {
      startError_ = error.what();
    }
  }
  static void TearDownTestSuite() { server_.reset(); }
  void SetUp() override { ASSERT_TRUE(server_) << startError_; }

  S3Store bucket(const std::string& prefix) {
    return S3Store({server_->endpoint(), "us-east-1", "bucket", prefix, true},
                   {S3rverProcess::accessKey, S3rverProcess::secretKey});
  }

  static std::unique_ptr<S3rverProcess> server_;
  static std::string startError_;
};

std::unique_ptr<S3rverProcess> MoveIntoS3rver::server_;
std::string MoveIntoS3rver::startError_;

TEST_F(MoveIntoS3rver, MovesALocalDriveIntoTheBucket) {
  TempDir state;
  LocalFolderStore from(state.file("a"));
  layOutDrive(from, 25, 4096);
  S3Store to = bucket("moved");
  moveWhileInUse(from, to);
  EXPECT_EQ(to.get("c/ffff/0"), filled(77, 9));
  EXPECT_EQ(to.get("catalog/head"), bytesOf("head of the drive"));
}

// The app's switch: the configuration names the bucket, its keys move from slot "next" to
// the current keys, and the old copies go from the folder store the drive left.
TEST_F(MoveIntoS3rver, SwitchesTheDriveToTheBucketAndItsKeys) {
  TempDir state;
  auto secrets = std::make_shared<testing_support::TestSecretStore>();
  const S3Config target{server_->endpoint(), "us-east-1", "bucket", "switched", true};
  DriveConfig config(kDrive, "Drive", DriveConfig::Local{"store"}, 1 << 20, 1 << 30);
  config.save(state.path());
  DriveSecrets(*secrets, kDrive)
      .setS3Credentials({S3rverProcess::accessKey, S3rverProcess::secretKey}, DriveMove::nextSlot);
  layOutDrive(*config.makeStore(state.path(), secrets), 12);

  // The record takes the old backend before the switch overwrites it in the configuration; later
  // it is the way back to the folder.
  DriveMoveRecord record(DriveMoveRecord::Kind::toOtherBucket, config.backend, target, std::nullopt,
                         std::chrono::system_clock::now());
  // The record is captured by reference, so the same call picks other keys once the phase has
  // changed.
  const auto store = [&](bool source) {
    return DriveMove::store(source ? record.from : record.to, record.slot(source), kDrive,
                            state.path(), secrets);
  };
  const auto from = store(true), to = store(false);
  ASSERT_FALSE(DriveMove::holdsAnotherDrive(*to, kDrive));
  // The returned plan lists the 13 objects just copied, within the limit of 64, so one round is
  // enough.
  ASSERT_TRUE(DriveMove::readyToSwitch(
      DriveMove::copyRound(record, *from, *to, kDrive, 6, nullptr, nullptr)));
  record.save(state.path());

  record.phase = DriveMoveRecord::Phase::switching;
  // Tidy and check come before the configuration is saved, so if either throws the drive is still
  // set to use the folder.
  StoreMove::tidy(StoreMove::plan(*from, *to, kDrive, true), *to, kDrive);
  StoreMove::check(*from, *to, 40, {});
  config.backend = record.to;
  config.save(state.path());
  DriveSecrets(*secrets, kDrive).switchS3Credentials(false, true);
  record.phase = DriveMoveRecord::Phase::removing;
  record.switched = std::chrono::system_clock::now();
  record.save(state.path());

  // After the switch the slots say: the source as it was, the bucket with the current keys.
  const auto old = store(true);
  // Loading from disk shows that the saved configuration and the current keys open the bucket
  // without help from the record.
  const auto current = DriveConfig::load(state.path()).makeStore(state.path(), secrets);
  // 12 chunks and the head make 13, removed in batches of 5, 5 and 3.
  EXPECT_EQ(DriveMove::removeOld(*old, *current, true, 5, nullptr), 13);
  StoreMove::finish(*current, kDrive);
  record.phase = DriveMoveRecord::Phase::done;
  record.save(state.path());
  EXPECT_EQ(DriveMoveRecord::load(state.path())->fraction(), 1);
  EXPECT_EQ(keysIn(*old), std::vector<std::string>{"people/book"});
  EXPECT_EQ(current->list("").size(), 13u);
  EXPECT_FALSE(secrets->get(DriveSecrets::s3Name(kDrive, DriveMove::nextSlot)));
}

TEST_F(MoveIntoS3rver, RefusesABucketHoldingAnotherDriveAndTidiesOnlyItsOwnMove) {
  TempDir state;
  LocalFolderStore from(state.file("a"));
  layOutDrive(from, 3);
  S3Store taken = bucket("taken");
  // A head without a marker is enough for the bucket to count as taken.
  taken.put("catalog/head", bytesOf("another drive"));
  EXPECT_TRUE(DriveMove::holdsAnotherDrive(taken, kDrive));
  EXPECT_THROW(StoreMove::plan(from, taken, kDrive, true), StoreMove::Problem);

  S3Store to = bucket("tidy");
  StoreMove::copy(StoreMove::plan(from, to, kDrive, true), from, to, kDrive, 6, nullptr, nullptr);
  // The source has no such chunk, so check throws until tidy, allowed by this drive's own marker,
  // has dropped it.
  to.put("c/dead/0", bytesOf("stale"));
  EXPECT_THROW(StoreMove::check(from, to, 0, {}), StoreMove::Problem);
  StoreMove::tidy(StoreMove::plan(from, to, kDrive, true), to, kDrive);
  EXPECT_NO_THROW(StoreMove::check(from, to, 10, {}));
}

}  // namespace
}  // namespace drive
