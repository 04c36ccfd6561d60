// A machine killed while it follows or publishes: after the restart it merges what it had
// merged exactly once (what the person did with the result stands: no second conflict copy,
// no removed file brought back), loses nothing, and both machines agree.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <functional>

#include "DriveCore/engine/CatalogBase.h"
#include "DriveCore/engine/SnapshotHead.h"
#include "DriveCore/keys/KeyHierarchy.h"
#include "DriveCore/stores/LocalFolderStore.h"
#include "support/DriveProbe.h"
#include "support/EngineFixture.h"
#include "support/TempDir.h"
#include "support/ThreadCount.h"
#include "sync/SyncPeers.h"

namespace {

using drive::Catalog;
using sync_test::converged;
using sync_test::Peer;

std::vector<std::string> conflictCopies(Peer& peer) {
  std::vector<std::string> names;
  for (const auto& child : peer.catalog().children(Catalog::rootID, 0, -1)) {
    if (child.name.rfind("plan (conflicted copy", 0) == 0) names.push_back(child.name);
  }
  return names;
}

// After a cut-off has been undone: a change of each machine reaches the other.
void bothKeepFollowingEachOther(Peer& a, Peer& b) {
  a.storedFile(Catalog::rootID, "later.txt");
  a.d().snapshotNow();
  b.d().syncNow();
  EXPECT_TRUE(b.find("later.txt"));
  EXPECT_TRUE(converged(a, b));
}

// Runs `body` in a child process that one of its failpoints must kill: fails unless SIGKILL
// ended it. The child starts threads of its own, so it is forked once the catalogs'
// committers of this process, which end a moment after their last group, have gone.
testing::AssertionResult killedWhile(const std::function<void()>& body) {
  if (!testing_support::noThreadNamedWithin("catalog-commit", std::chrono::seconds(5)))
    return testing::AssertionFailure() << "a catalog of this process kept committing";
  const pid_t child = ::fork();
  if (child < 0) return testing::AssertionFailure() << "no child process";
  if (child == 0) {
    try {
      body();
    } catch (...) {
    }
    ::_exit(3);
  }
  int status = 0;
  if (::waitpid(child, &status, 0) != child) return testing::AssertionFailure() << "lost the child";
  if (WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL) return testing::AssertionSuccess();
  return testing::AssertionFailure() << "the child was not killed";
}

class SyncCutOff : public testing::TestWithParam<const char*> {};

TEST_P(SyncCutOff, TheRestartedMachineMergesOnceAndBothAgree) {
  const std::string point = GetParam();
  testing_support::TempDir storeDir;
  // On disk, so that what the killed process stored is there after it.
  auto store = std::make_shared<drive::LocalFolderStore>(storeDir.file("store"));
  auto key = drive::MasterKey::generate();
  Peer a(store, key, "Mac A");
  Peer b(store, key, "Mac B");
  a.open();
  auto plan = a.storedFile(Catalog::rootID, "plan.txt");
  a.d().snapshotNow();
  b.restoreAndOpen();
  b.d().syncNow();

  // B's clock runs ahead, so that its heads are told from A's by their time.
  b.clock->advance(std::chrono::seconds(30));
  // Both edit the same file; A publishes first, so B's follow makes a conflict copy.
  a.withNewContent(*a.catalog().item(plan.id), 11);
  a.storedFile(Catalog::rootID, "from-a.txt");
  a.d().snapshotNow();
  b.withNewContent(*b.find("plan.txt"), 22);
  b.storedFile(Catalog::rootID, "from-b.txt");
  b.close();

  ASSERT_TRUE(killedWhile([&] {
    b.open();
    drive::detail::DriveProbe::setFailpoint(b.d(), [&](std::string_view at) {
      if (at == point) ::kill(::getpid(), SIGKILL);
    });
    b.d().syncNow();
  })) << "at "
      << point;

  b.open();
  // When the merge had landed, the person works on its result before the next pass: what they
  // do must stand, not be undone by the same merge made again.
  const bool merged = b.find("from-a.txt").has_value();
  EXPECT_EQ(merged, point != "follow.based");
  // (Cut off after its own head landed, the machine follows that head as another's, and an
  // edit made meanwhile would meet it as a conflict: not what is tested here.)
  const bool ownHeadLanded = point.rfind("publish.", 0) == 0;
  const bool personActs = merged && !ownHeadLanded;
  if (personActs) {
    b.d().removeItem(b.find("from-a.txt")->id, false);
    auto copy = b.find(Catalog::conflictCopyName("plan.txt", std::string("Mac A")));
    ASSERT_TRUE(copy);
    b.withNewContent(*copy, 33);
  }
  b.d().syncNow();
  if (ownHeadLanded) {
    // Its publication happened before the cut: the status says when, as the store does.
    drive::KeyHierarchy keys(key);
    auto head = drive::SnapshotHead::decode(keys.openHead(store->getTagged("catalog/head").data));
    ASSERT_EQ(head.deviceName, "Mac B");
    auto shown = b.d().status().lastSnapshot;
    ASSERT_TRUE(shown);
    EXPECT_NEAR(static_cast<double>(
                    std::chrono::duration_cast<std::chrono::nanoseconds>(shown->time_since_epoch())
                        .count()),
                static_cast<double>(drive::headNanoseconds(head.written)), 1e6);
  }
  b.d().syncNow();
  EXPECT_EQ(conflictCopies(b).size(), 1u) << testing::PrintToString(conflictCopies(b));
  EXPECT_EQ(b.find("from-a.txt").has_value(), !personActs);
  EXPECT_EQ(b.find("plan.txt")->contentSize, 22u);
  EXPECT_FALSE(testing_support::fileExists(b.dir + "/base-aside.sqlite"));

  a.d().syncNow();
  EXPECT_EQ(conflictCopies(a).size(), 1u);
  EXPECT_TRUE(a.find("from-b.txt"));
  EXPECT_TRUE(converged(a, b));
  bothKeepFollowingEachOther(a, b);
}

INSTANTIATE_TEST_SUITE_P(Points, SyncCutOff,
                         testing::Values("follow.based", "follow.merged", "publish.written",
                                         "publish.based"),
                         [](const auto& info) {
                           std::string name = info.param;
                           name[name.find('.')] = '_';
                           return name;
                         });

// Killed after a one-change publication brought its base up to date in place, before the
// catalog recorded the head: after the restart the base is that of the recorded head again,
// and both machines keep following each other.
TEST(SyncCutOffInPlace, TheBaseComesBackToTheRecordedHead) {
  testing_support::TempDir storeDir;
  auto store = std::make_shared<drive::LocalFolderStore>(storeDir.file("store"));
  auto key = drive::MasterKey::generate();
  Peer a(store, key, "Mac A");
  Peer b(store, key, "Mac B");
  a.open();
  a.storedFile(Catalog::rootID, "plan.txt");
  a.d().snapshotNow();
  b.restoreAndOpen();
  b.d().syncNow();
  b.close();

  ASSERT_TRUE(killedWhile([&] {
    b.open();
    b.storedFile(Catalog::rootID, "first.txt");
    b.d().snapshotNow();  // from now on the notes cover the base: the next one is in place
    b.storedFile(Catalog::rootID, "second.txt");
    drive::detail::DriveProbe::setFailpoint(b.d(), [&](std::string_view at) {
      if (at == "publish.based") ::kill(::getpid(), SIGKILL);
    });
    b.d().snapshotNow();
  }));
  ASSERT_TRUE(testing_support::fileExists(b.dir + "/" + drive::kBaseAsideJournal));

  b.open();
  b.d().syncNow();
  auto recorded = drive::SnapshotHead::decode(*b.catalog().meta("snapshot_head"));
  EXPECT_EQ(drive::readBaseStamp(b.dir + "/base.sqlite")->head, recorded.latestContentID());
  EXPECT_FALSE(testing_support::fileExists(b.dir + "/" + drive::kBaseAsideJournal));
  b.storedFile(Catalog::rootID, "third.txt");
  b.d().snapshotNow();
  a.d().syncNow();
  EXPECT_TRUE(a.find("second.txt"));
  EXPECT_TRUE(a.find("third.txt"));
  EXPECT_TRUE(converged(a, b));
  bothKeepFollowingEachOther(a, b);
}

}  // namespace
