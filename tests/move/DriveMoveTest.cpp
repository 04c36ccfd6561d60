// The move's record and its steps over in-memory stores.
#include <gtest/gtest.h>

#include <fstream>
#include <mutex>
#include <nlohmann/json.hpp>
#include <sstream>

#include "DriveCore/common/Errors.h"
#include "DriveCore/config/DecodingError.h"
#include "DriveCore/move/DriveMove.h"
#include "DriveCore/move/DriveMoveRecord.h"
#include "DriveCore/stores/LocalFolderStore.h"
#include "DriveCore/stores/s3/S3Store.h"
#include "move/MoveTestUtil.h"
#include "support/MemoryStore.h"
#include "support/TempDir.h"
#include "support/TestSecretStore.h"

namespace drive {
namespace {

using namespace move_test;
using testing_support::MemoryStore;
using Phase = DriveMoveRecord::Phase;
using Kind = DriveMoveRecord::Kind;

// Tries out a drive move piece by piece, against in-memory stores and temporary folders. The first
// tests pin down the record: its progress figure, the key slot each end uses as the phase changes,
// and what survives a trip through its JSON file. The later ones call the steps themselves:
// opening stores, copying in rounds, deciding when to switch, and removing old copies. A copy
// round writes its totals and outcome into the record it is given, so both groups depend on the
// same fields.
const S3Config kBucket{"https://s3.eu-west-1.amazonaws.com", "eu-west-1", "b", "p", true};
const AccountStorageConfig kManaged{"https://example.com", "account-1"};

DriveMoveRecord newRecord() {
  return DriveMoveRecord(Kind::toOwn, kManaged, kBucket, std::nullopt,
                         DriveMoveRecord::Time(std::chrono::milliseconds(1'700'000'000'123)));
}

TEST(DriveMoveRecordTest, FractionAndSlotsFollowThePhase) {
  DriveMoveRecord record = newRecord();
  EXPECT_EQ(record.fraction(), 0);
  // Copying fills the first 97 percent of the bar: 100 of 200 bytes gives 0.5 * 0.97 = 0.485. More
  // bytes than the total stay at 0.97.
  record.totalBytes = 200;
  record.doneBytes = 100;
  EXPECT_DOUBLE_EQ(record.fraction(), 0.485);
  record.doneBytes = 300;
  EXPECT_DOUBLE_EQ(record.fraction(), 0.97);
  record.phase = Phase::removing;
  EXPECT_DOUBLE_EQ(record.fraction(), 0.97) << "toRemove absent";
  record.toRemove = 0;
  EXPECT_DOUBLE_EQ(record.fraction(), 0.97);
  // Removing fills the last 3 percent: 1 of 4 gives 0.97 + 0.25 * 0.03 = 0.9775, and 9 of 4 is
  // held at 1. An absent or zero count gives nothing to divide by, so the bar waits at 0.97.
  record.toRemove = 4;
  record.removed = 1;
  EXPECT_DOUBLE_EQ(record.fraction(), 0.9775);
  record.removed = 9;
  EXPECT_DOUBLE_EQ(record.fraction(), 1);
  record.phase = Phase::done;
  EXPECT_EQ(record.fraction(), 1);
  EXPECT_FALSE(record.isRunning());

  // Until the switch is over, the source has the current keys, slot "", and the destination those
  // in "next". From removing on, the destination has the current keys and the source those in
  // "old".
  const struct {
    Phase phase;
    const char* source;
    const char* destination;
  } slots[] = {{Phase::copying, "", "next"},
               {Phase::switching, "", "next"},
               {Phase::removing, "old", ""},
               {Phase::done, "old", ""}};
  for (const auto& s : slots) {
    record.phase = s.phase;
    EXPECT_EQ(record.slot(true), s.source);
    EXPECT_EQ(record.slot(false), s.destination);
  }
}

TEST(DriveMoveRecordTest, SavesAndLoadsMoveJson) {
  testing_support::TempDir home;
  // Neither folder level exists yet, so load and remove must cope with a missing path and the
  // first save has to create it.
  const std::filesystem::path stateDir = std::filesystem::path(home.path()) / "new" / "drive";
  EXPECT_EQ(DriveMoveRecord::load(stateDir), std::nullopt);
  DriveMoveRecord::remove(stateDir);  // nothing there: no error

  DriveMoveRecord record = newRecord();
  record.save(stateDir);
  EXPECT_EQ(DriveMoveRecord::load(stateDir), record);

  record.phase = Phase::removing;
  record.toRemove = 12;
  record.quotaBytes = 1ull << 40;
  // This is 2.5007 seconds, finer than the file keeps, so the field may come back changed by a
  // fraction of a millisecond. It is put back by hand before the whole records are compared.
  record.switched = record.started + std::chrono::microseconds(2'500'700);
  record.finished = record.started + std::chrono::hours(3);
  record.problem = "the storage to move to is full";
  record.save(stateDir);
  std::optional<DriveMoveRecord> loaded = DriveMoveRecord::load(stateDir);
  ASSERT_TRUE(loaded);
  // Dates agree to the millisecond.
  EXPECT_LT(std::chrono::abs(*loaded->switched - *record.switched), std::chrono::milliseconds(1));
  loaded->switched = record.switched;
  EXPECT_EQ(*loaded, record);

  std::ifstream file(DriveMoveRecord::url(stateDir));
  std::stringstream text;
  text << file.rdbuf();
  const nlohmann::json json = nlohmann::json::parse(text.str());
  EXPECT_EQ(json["started"], 1'700'000'000'123.0);
  EXPECT_EQ(json["kind"], "toOwn");
  EXPECT_EQ(
      json["from"],
      (nlohmann::json{
          {"account", {{"_0", {{"site", "https://example.com"}, {"accountID", "account-1"}}}}}}));
  EXPECT_LT(text.str().find("\"doneBytes\""), text.str().find("\"from\"")) << "sorted keys";

  // Each round spoils one key of an otherwise good file. An unknown phase or kind, or a date that
  // is not a number, makes load return nothing instead of throwing.
  for (const auto& [key, value] :
       {std::pair{"phase", nlohmann::json("paused")}, std::pair{"kind", nlohmann::json("toCloud")},
        std::pair{"started", nlohmann::json("yesterday")}}) {
    nlohmann::json broken = json;
    broken[key] = value;
    // The unnamed stream closes at the end of the statement, so the file is complete before load
    // reads it.
    std::ofstream(DriveMoveRecord::url(stateDir)) << broken.dump();
    EXPECT_EQ(DriveMoveRecord::load(stateDir), std::nullopt) << key;
  }
  nlohmann::json extra = json;
  extra["later"] = 1;
  extra.erase("problem");
  std::ofstream(DriveMoveRecord::url(stateDir)) << extra.dump();
  EXPECT_TRUE(DriveMoveRecord::load(stateDir)) << "unknown keys are ignored";
  // A working folder that a crash left with a scratch file in it goes with the record.
  std::filesystem::create_directory(DriveMoveRecord::workFolder(stateDir));
  std::ofstream(DriveMoveRecord::workFolder(stateDir) / "scratch-left") << "x";
  DriveMoveRecord::remove(stateDir);
  EXPECT_FALSE(std::filesystem::exists(DriveMoveRecord::url(stateDir)));
  EXPECT_FALSE(std::filesystem::exists(DriveMoveRecord::workFolder(stateDir)));
}

TEST(DriveMoveSteps, StoresTakeTheSlotsKeys) {
  testing_support::TempDir stateDir;
  auto secrets = std::make_shared<testing_support::TestSecretStore>();
  // The folder is relative to the state folder, and opening the store creates it. A path that
  // climbs out with .. is refused.
  auto local = DriveMove::store(DriveConfig::Local{"store"}, "", kDrive, stateDir.path(), secrets);
  ASSERT_TRUE(dynamic_cast<LocalFolderStore*>(local.get()));
  EXPECT_TRUE(std::filesystem::is_directory(stateDir.file("store")));
  EXPECT_THROW(DriveMove::store(DriveConfig::Local{"../out"}, "", kDrive, stateDir.path(), secrets),
               DecodingError);

  for (const auto& [slot, message] :
       {std::pair{"", "The storage keys for this drive are not in the keyring"},
        std::pair{"next", "The keys for the bucket being moved to are not in the keyring"},
        std::pair{"old", "The keys for the bucket being moved to are not in the keyring"}}) {
    try {
      DriveMove::store(kBucket, slot, kDrive, stateDir.path(), secrets);
      ADD_FAILURE() << slot;
    } catch (const DriveError& error) {
      EXPECT_EQ(error, DriveError(kEAUTH, message)) << slot;
    }
  }
  // The secret's name is the drive's identifier, .s3- and the slot; its value is a JSON array of
  // access key and secret key.
  secrets->set(kDrive + ".s3-next", bytesOf(R"(["AK","SK"])"));
  auto bucket = DriveMove::store(kBucket, "next", kDrive, stateDir.path(), secrets);
  ASSERT_TRUE(dynamic_cast<S3Store*>(bucket.get()));
  EXPECT_EQ(dynamic_cast<S3Store*>(bucket.get())->config(), kBucket);
}

TEST(DriveMoveSteps, ReadyToSwitchWhenLittleIsLeft) {
  // The first object carries all the bytes and the rest are empty, so the two limits can be tried
  // apart.
  const auto planOf = [](std::size_t objects, std::uint64_t bytes) {
    StoreMove::Plan plan;
    for (std::size_t i = 0; i < objects; ++i)
      plan.copy.push_back({"c/a/" + std::to_string(i), i == 0 ? bytes : 0});
    return plan;
  };
  // Either limit is enough: 64 objects pass even at 1 TiB, and 65 objects pass at exactly 64 MiB.
  // One byte more with 65 objects breaks both.
  EXPECT_TRUE(DriveMove::readyToSwitch(planOf(64, 1ull << 40)));
  EXPECT_TRUE(DriveMove::readyToSwitch(planOf(65, 64ull << 20)));
  EXPECT_FALSE(DriveMove::readyToSwitch(planOf(65, (64ull << 20) + 1)));
}

TEST(DriveMoveSteps, ACopyRoundContinuesTheBarAndKeepsTheRecord) {
  MemoryStore from, to;
  from.put("catalog/head", Bytes(10));
  from.put("c/a/0", Bytes(60));
  from.put("c/b/0", Bytes(30));
  to.put("move/started", bytesOf(kDrive));
  to.put("c/a/0", Bytes(60));  // the head is always copied again: 60 of 100 are there

  DriveMoveRecord record = newRecord();
  record.problem = "earlier";
  std::mutex lock;
  std::vector<std::uint64_t> done;
  const StoreMove::Plan plan = DriveMove::copyRound(record, from, to, kDrive, 6, nullptr,
                                                    [&](std::uint64_t bytes, std::uint64_t total) {
                                                      std::lock_guard<std::mutex> guard(lock);
                                                      EXPECT_EQ(total, 100u);
                                                      done.push_back(bytes);
                                                    });
  // The bar starts at the 60 bytes already there: the 30 of c/b/0 make 90, then the 10 of the head
  // make 100. The order also shows that the head goes last.
  EXPECT_EQ(done, (std::vector<std::uint64_t>{90, 100}));
  EXPECT_EQ(record.totalBytes, 100u);
  EXPECT_EQ(record.doneBytes, 100u);
  EXPECT_EQ(record.problem, std::nullopt);
  EXPECT_EQ(plan.copyBytes(), 40u);

  // Nothing left: the round completes the record and the drive may switch.
  record.doneBytes = 0;
  // The plan still holds the head, one object against a limit of 64. The 90 bytes of chunks count
  // as done from the start, so doneBytes reaches 100 again after the reset.
  EXPECT_TRUE(DriveMove::readyToSwitch(
      DriveMove::copyRound(record, from, to, kDrive, 6, nullptr, nullptr)));
  EXPECT_EQ(record.doneBytes, 100u);

  // A failed round keeps its totals and the error.
  MemoryStore fresh;
  FaultyStore failing(fresh, 1);
  record.problem = "earlier";
  // The totals come from the plan: 100 bytes in all and, with an empty destination, none done. The
  // old problem is cleared by a round that succeeds, so it outlives the throw.
  EXPECT_THROW(DriveMove::copyRound(record, from, failing, kDrive, 6, nullptr, nullptr), BlobError);
  EXPECT_EQ(record.totalBytes, 100u);
  EXPECT_EQ(record.doneBytes, 0u);
  EXPECT_EQ(record.problem, "earlier");
}

TEST(DriveMoveSteps, RemovesOnlyVerifiedOldCopiesInBatchesHeadLast) {
  MemoryStore old, keeping;
  // 449 chunks and the head make 450 objects, which batches of 200 split into 200, 200 and 50.
  for (int i = 0; i < 449; ++i) {
    old.put("c/" + std::to_string(100 + i) + "/0", Bytes(3));
    keeping.put("c/" + std::to_string(100 + i) + "/0", Bytes(3));
  }
  old.put("catalog/head", Bytes(4));
  keeping.put("catalog/head", Bytes(4));
  // Some of these only resemble chunks: c/abc has no number part, c//3 an empty middle and c/abc/x
  // no number at the end. They must outlive the removal.
  for (const char* key : {"people/book", "move/started", "c/abc", "c//3", "c/abc/x"})
    old.put(key, Bytes(1));
  // Not verified: missing from the store in use, or of another size there.
  old.put("c/9/0", Bytes(3));
  old.put("c/8/0", Bytes(3));
  keeping.put("c/8/0", Bytes(2));

  FaultyStore counted(old);
  std::vector<std::pair<std::int64_t, std::int64_t>> reports;
  const auto progress = [&](std::int64_t removed, std::int64_t count) {
    reports.emplace_back(removed, count);
  };
  // Even after a check at the switch, only what the listing verifies is removed.
  EXPECT_EQ(DriveMove::removeOld(counted, keeping, true, 200, progress), 450);
  const auto deletes = counted.deletes();
  ASSERT_EQ(deletes.size(), 3u);
  EXPECT_EQ(deletes[0].size(), 200u);
  EXPECT_EQ(deletes[1].size(), 200u);
  EXPECT_EQ(deletes[2].size(), 50u);
  // The head is the last key of the last batch, so a removal that stops between batches leaves it
  // in place.
  EXPECT_EQ(deletes[2].back(), "catalog/head");
  EXPECT_EQ(reports, (std::vector<std::pair<std::int64_t, std::int64_t>>{
                         {0, 450}, {200, 450}, {400, 450}, {450, 450}}));
  std::vector<std::string> left;
  for (const auto& [key, data] : old.snapshot()) left.push_back(key);
  EXPECT_EQ(left, (std::vector<std::string>{"c//3", "c/8/0", "c/9/0", "c/abc", "c/abc/x",
                                            "move/started", "people/book"}));

  // Against an empty store nothing is verified, so c/8/0 and c/9/0 stay and the single report says
  // 0 of 0.
  MemoryStore empty;
  reports.clear();
  EXPECT_EQ(DriveMove::removeOld(old, empty, false, 200, progress), 0);
  EXPECT_EQ(reports, (std::vector<std::pair<std::int64_t, std::int64_t>>{{0, 0}}));
}

TEST(DriveMoveSteps, HoldsAnotherDrive) {
  const struct {
    const char* name;
    std::map<std::string, std::string> objects;
    bool another;
  } cases[] = {
      {"empty", {}, false},
      {"only foreign objects", {{"people/book", "x"}}, false},
      {"this drive's unfinished move", {{"catalog/head", "h"}, {"move/started", kDrive}}, false},
      {"a chunk", {{"c/ab/0", "x"}}, true},
      {"another drive's move", {{"c/ab/0", "x"}, {"move/started", kOtherDrive}}, true},
  };
  // A marker naming this drive outweighs the head beside it, so an unfinished move can go on.
  // Chunks without a marker, or with another drive's, mean the store is taken.
  for (const auto& c : cases) {
    MemoryStore store;
    for (const auto& [key, data] : c.objects) store.put(key, bytesOf(data));
    EXPECT_EQ(DriveMove::holdsAnotherDrive(store, kDrive), c.another) << c.name;
  }
}

TEST(DriveMoveSteps, TimeLeftAndProvider) {
  EXPECT_EQ(DriveMove::secondsLeft(10, 10, 5, 10), 0.0);
  // There is no estimate without a total, after only 2.9 seconds, or when nothing was copied in
  // the time measured.
  EXPECT_EQ(DriveMove::secondsLeft(0, 0, 5, 10), std::nullopt);
  EXPECT_EQ(DriveMove::secondsLeft(5, 10, 5, 2.9), std::nullopt);
  EXPECT_EQ(DriveMove::secondsLeft(5, 10, 0, 30), std::nullopt);
  // 60 bytes are left and 30 took 3 seconds, so at 10 bytes a second 6 seconds remain.
  EXPECT_EQ(DriveMove::secondsLeft(40, 100, 30, 3), 6.0);

  const struct {
    double seconds;
    const char* text;
  } texts[] = {
      {0, "Less than a minute left"}, {59, "Less than a minute left"}, {89, "About 1 minute left"},
      {90, "About 2 minutes left"},   {3569, "About 59 minutes left"}, {3570, "About 1 hour left"},
      {9000, "About 3 hours left"},   {171'000, "About 2 days left"},
  };
  // Halves round up: 89 seconds is 1.48 minutes and gives 1, 90 is 1.5 and gives 2, 9000 is 2.5
  // hours and gives 3. 3570 seconds is 59.5 minutes, which rounds to 60 and so reads as an hour.
  for (const auto& t : texts) EXPECT_EQ(DriveMove::timeLeftText(t.seconds), t.text) << t.seconds;
  EXPECT_EQ(DriveMove::timeLeftText(std::nullopt), std::nullopt);

  const struct {
    const char* endpoint;
    const char* name;
  } providers[] = {
      {"https://abc.r2.cloudflarestorage.com", "Cloudflare R2"},
      {"https://s3.us-west-004.backblazeb2.com", "Backblaze B2"},
      {"https://S3.EU-WEST-1.AMAZONAWS.COM/", "Amazon S3"},
      {"https://s3.wasabisys.com", "Wasabi"},
      {"https://fra1.digitaloceanspaces.com", "DigitalOcean Spaces"},
      {"https://notamazonaws.com", "notamazonaws.com"},
      {"http://NAS.local:9000", "nas.local"},
      {"not a url", "not a url"},
  };
  // A provider's domain must match whole labels at the end of the host, in any letter case, so
  // notamazonaws.com is not taken for Amazon S3. An unknown host is shown in lower case without
  // its port, and text that is no URL comes back unchanged.
  for (const auto& p : providers) EXPECT_EQ(DriveMove::provider(p.endpoint), p.name) << p.endpoint;
}

}  // namespace
}  // namespace drive
