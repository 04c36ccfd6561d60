/*
 * Runs DriveEngineAdapter over the drive that EngineFixture opens, with no volume in between. One
 * test reads sizes and a rename's result through the adapter; the other stops uploads in the
 * fixture's store to see how flush reports work still pending. Both change state through the
 * adapter or the drive and read it back through the adapter.
 */
#include <gtest/gtest.h>

#include "FileSystemExtension/DriveEngineAdapter.h"
#include "engine/UploadTestKit.h"
#include "support/EngineFixture.h"

namespace volume_test {
namespace {

TEST(DriveEngineAdapter, HeldBytesCountOnlyWhatLivesOnThisMachine) {
  testing_support::EngineFixture fixture;
  fixture.open();
  mountelle::DriveEngineAdapter adapter(fixture.shared());

  drive::ItemRecord stored = fixture.storedFile(2, "stored", 5000);
  drive::ItemRecord changed = fixture.storedFile(2, "changed", 7000);
  changed.state = drive::ItemState::dirty;
  // Only a dirty record has bytes held here: its 7000 count, while the clean file's 5000 count as
  // 0.
  fixture.drive().update(changed);
  drive::ItemRecord folder =
      fixture.drive().create(2, "folder", drive::ItemType::directory, 0755, std::nullopt);

  EXPECT_EQ(adapter.localBytes(adapter.item(stored.id)), 0u) << "only in the store";
  EXPECT_EQ(adapter.localBytes(adapter.item(changed.id)), 7000u) << "not yet uploaded";
  EXPECT_EQ(adapter.localBytes(adapter.item(folder.id)), 0u);
  EXPECT_EQ(adapter.quotaBytes(), drive::DriveOptions().quotaBytes);

  // A rename over an existing file hands back both records.
  mountelle::VolumeEngine::Renamed renamed = adapter.rename(changed.id, 2, "stored", false);
  EXPECT_EQ(renamed.moved.name, "stored");
  ASSERT_TRUE(renamed.replaced);
  EXPECT_EQ(renamed.replaced->id, stored.id);
}

TEST(DriveEngineAdapter, UnmountFlushWaitsForTheEnginesUploads) {
  testing_support::EngineFixture fixture;
  fixture.open(testing_support::testOptions());
  mountelle::DriveEngineAdapter adapter(fixture.shared());
  // Puts under this prefix wait at the gate, so the upload can start but not finish until it
  // opens.
  auto gate = fixture.store->holdKeys(testing_support::MemoryStore::Op::put, "c/");
  drive::ItemRecord file = adapter.create(2, "late.txt", drive::ItemType::file, 0644, std::nullopt);
  const drive::Bytes text = drive::bytesOf("written just before unmounting");
  adapter.write(file.id, 0, text.data(), text.size());

  // With zero seconds to wait, flush must give up at once.
  auto error = testing_support::errorOf([&] { adapter.flush(0); });
  EXPECT_EQ(error.code(), ETIMEDOUT);
  EXPECT_EQ(error.message(), "uploads did not finish in time");
  EXPECT_TRUE(gate->awaitWaiting(1)) << "the flush started the upload at once";

  gate->open();
  testing_support::awaitUploads(fixture.drive());
  // A code of 0 means that nothing was thrown.
  EXPECT_EQ(testing_support::errorOf([&] { adapter.flush(0); }).code(), 0);
  EXPECT_EQ(adapter.item(file.id).state, drive::ItemState::clean);
}

}  // namespace
}  // namespace volume_test
