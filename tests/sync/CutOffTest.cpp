// A machine killed while it follows or publishes: after the restart it merges what it had
// merged exactly once (what the person did with the result stands: no second conflict copy,
// no removed file brought back), loses nothing, and both machines agree.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include "DriveCore/stores/LocalFolderStore.h"
#include "support/EngineFixture.h"
#include "support/TempDir.h"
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

  // Both edit the same file; A publishes first, so B's follow makes a conflict copy.
  a.withNewContent(*a.catalog().item(plan.id), 11);
  a.storedFile(Catalog::rootID, "from-a.txt");
  a.d().snapshotNow();
  b.withNewContent(*b.find("plan.txt"), 22);
  b.storedFile(Catalog::rootID, "from-b.txt");
  b.close();

  pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    b.open();
    b.d().setFailpointForTesting([&](std::string_view at) {
      if (at == point) ::kill(::getpid(), SIGKILL);
    });
    try {
      b.d().syncNow();
    } catch (...) {
    }
    ::_exit(3);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL) << "not killed at " << point;

  b.open();
  // When the merge had landed, the person works on its result before the next pass: what they
  // do must stand, not be undone by the same merge made again.
  const bool merged = b.find("from-a.txt").has_value();
  EXPECT_EQ(merged, point != "follow.based");
  // (Cut off after its own head landed, the machine follows that head as another's, and an
  // edit made meanwhile would meet it as a conflict: not what is tested here.)
  const bool personActs = merged && point != "publish.based";
  if (personActs) {
    b.d().removeItem(b.find("from-a.txt")->id, false);
    auto copy = b.find(Catalog::conflictCopyName("plan.txt", std::string("Mac A")));
    ASSERT_TRUE(copy);
    b.withNewContent(*copy, 33);
  }
  b.d().syncNow();
  b.d().syncNow();
  EXPECT_EQ(conflictCopies(b).size(), 1u) << testing::PrintToString(conflictCopies(b));
  EXPECT_EQ(b.find("from-a.txt").has_value(), !personActs);
  EXPECT_EQ(b.find("plan.txt")->contentSize, 22u);
  EXPECT_FALSE(testing_support::fileExists(b.dir + "/base-aside.sqlite"));

  a.d().syncNow();
  EXPECT_EQ(conflictCopies(a).size(), 1u);
  EXPECT_TRUE(a.find("from-b.txt"));
  EXPECT_TRUE(converged(a, b));
  // Both keep following each other from their bases.
  a.storedFile(Catalog::rootID, "later.txt");
  a.d().snapshotNow();
  b.d().syncNow();
  EXPECT_TRUE(b.find("later.txt"));
  EXPECT_TRUE(converged(a, b));
}

INSTANTIATE_TEST_SUITE_P(Points, SyncCutOff,
                         testing::Values("follow.based", "follow.merged", "publish.based"),
                         [](const auto& info) {
                           std::string name = info.param;
                           name[name.find('.')] = '_';
                           return name;
                         });

}  // namespace
