// Local changes that race another machine's merge: the merge runs between the engine's read of a
// file's record and its write, and what the other machine wrote is never written over with what
// was read before it arrived.
#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <string>

#include "DriveCore/common/Errors.h"
#include "engine/UploadTestKit.h"
#include "support/DriveProbe.h"
#include "support/MemoryStore.h"
#include "sync/SyncPeers.h"

namespace {

using drive::Bytes;
using drive::bytesOf;
using drive::Catalog;
using drive::ItemID;
using drive::ItemState;
using drive::stringOf;
using drive::detail::DriveProbe;
using sync_test::Peer;
using testing_support::MemoryStore;

struct RaceCase {
  const char* name;
  const char* first;  // the file as both machines know it
  const char* newer;  // what the other machine writes over it
  const char* point;  // where this machine's merge runs
  std::function<void(drive::Drive&, ItemID)> change;
  std::string expected;  // the file on both machines in the end
};

std::ostream& operator<<(std::ostream& out, const RaceCase& c) { return out << c.name; }

class MergeRace : public testing::TestWithParam<RaceCase> {
 protected:
  std::shared_ptr<MemoryStore> store = std::make_shared<MemoryStore>();
  drive::MasterKey key = drive::MasterKey::generate();
  Peer a{store, key, "Machine A"};
  Peer b{store, key, "Machine B"};

  static void writeAll(Peer& peer, ItemID id, const std::string& text) {
    peer.d().resize(id, 0);
    if (!text.empty()) peer.d().write(id, 0, bytesOf(text));
    uploadAll(peer);
  }
  // Lets the peer's changed files go quiet and upload, and waits for them.
  static void uploadAll(Peer& peer) {
    for (int round = 0; round < 10 && !DriveProbe::dirty(peer.d()).empty(); ++round) {
      peer.clock->advance(std::chrono::seconds(5));
      peer.d().runWorkerPass();
      testing_support::awaitUploads(peer.d());
    }
    ASSERT_TRUE(DriveProbe::dirty(peer.d()).empty()) << "uploads did not finish";
  }
  static std::string readAll(Peer& peer, ItemID id) {
    return stringOf(peer.d().read(id, 0, 1 << 20));
  }
  // Runs one sync pass of A the first time A's engine passes `point`.
  void mergeOnceAt(const std::string& point) {
    auto done = std::make_shared<std::atomic<bool>>(false);
    DriveProbe::setFailpoint(a.d(), [this, point, done](std::string_view at) {
      if (at == point && !done->exchange(true)) a.d().syncNow();
    });
    merged_ = done;
  }
  bool merged() const { return merged_ && *merged_; }

 private:
  std::shared_ptr<std::atomic<bool>> merged_;
};

TEST_P(MergeRace, TheOtherMachinesContentIsNeverWrittenOver) {
  const RaceCase& c = GetParam();
  a.open();
  ItemID id = a.d().create(Catalog::rootID, "f", drive::ItemType::file, 0644, {}).id;
  writeAll(a, id, c.first);
  a.d().snapshotNow();
  b.restoreAndOpen();
  b.d().syncNow();

  writeAll(b, id, c.newer);
  b.d().snapshotNow();
  const auto newerContent = b.catalog().item(id)->contentID;
  ASSERT_TRUE(newerContent);

  mergeOnceAt(c.point);
  c.change(a.d(), id);
  ASSERT_TRUE(merged()) << "the merge never ran at " << c.point;
  DriveProbe::setFailpoint(a.d(), {});
  EXPECT_EQ(readAll(a, id), c.expected);

  // Whatever A ends with is what both machines keep.
  uploadAll(a);
  a.d().snapshotNow();
  b.d().syncNow();
  EXPECT_EQ(readAll(b, id), c.expected);
  EXPECT_EQ(readAll(a, id), c.expected);
  auto onA = a.catalog().item(id);
  ASSERT_TRUE(onA);
  EXPECT_EQ(onA->state, ItemState::clean);
  EXPECT_EQ(onA->size, c.expected.size());
  if (c.expected.empty()) {
    // The content the cut dropped is garbage here, never left unnamed in the store.
    bool listed = false;
    for (const auto& entry : a.catalog().garbage(INT64_MAX, -1)) {
      listed = listed || entry.contentID == *newerContent;
    }
    EXPECT_TRUE(listed);
  }
}

INSTANTIATE_TEST_SUITE_P(
    EveryChangeThatReadsTheRecord, MergeRace,
    testing::Values(
        RaceCase{"Attributes", "first text", "newer from B", "attributes.write",
                 [](drive::Drive& d, ItemID id) {
                   drive::Drive::AttributeChanges change;
                   change.mode = 0600;
                   change.modifyTime = 1'700'000'000'000'000'000;
                   d.setAttributes(id, change);
                 },
                 "newer from B"},
        RaceCase{"FirstWriteToAStoredFile", "first text", "newer from B", "materialize.commit",
                 [](drive::Drive& d, ItemID id) { d.write(id, 0, bytesOf("XY")); }, "XYwer from B"},
        RaceCase{"WriteIntoAnEmptyFile", "", "newer from B", "write.commit",
                 [](drive::Drive& d, ItemID id) { d.write(id, 0, bytesOf("XY")); }, "XYwer from B"},
        RaceCase{"GrowingAnEmptyFile", "", "newer", "truncate.commit",
                 [](drive::Drive& d, ItemID id) { d.resize(id, 8); },
                 std::string("newer\0\0\0", 8)},
        RaceCase{"CuttingAStoredFileToNothing", "first text", "newer from B", "truncate.commit",
                 [](drive::Drive& d, ItemID id) { d.resize(id, 0); }, ""}),
    [](const testing::TestParamInfo<RaceCase>& info) { return std::string(info.param.name); });

}  // namespace
