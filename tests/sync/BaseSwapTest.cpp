// Every step of swapping the catalog base fails once, in a publication that replaces the base,
// one that brings it up to date in place, and a follow: the step's error comes out, and the
// drive opened again settles on the base of the head its catalog records, loses nothing and
// keeps following the other machine.
#include <gtest/gtest.h>

#include <climits>
#include <cstdlib>
#include <functional>
#include <mutex>
#include <ostream>
#include <string>
#include <vector>

#include "DriveCore/catalog/Catalog.h"
#include "DriveCore/common/Errors.h"
#include "DriveCore/engine/CatalogBase.h"
#include "DriveCore/engine/SnapshotHead.h"
#include "support/EngineFixture.h"
#include "support/MemoryStore.h"
#include "support/RecordingFileSystem.h"
#include "sync/SyncPeers.h"

namespace {

using drive::Catalog;
using sync_test::converged;
using sync_test::Peer;
using Op = testing_support::MemoryStore::Op;

// What the failing machine is doing when its step fails.
enum class Swap {
  firstBase,  // its first publication: there is no base yet
  replace,    // a publication of a freshly opened engine: the base is replaced whole
  inPlace,    // a later publication of the same run: the base is brought up to date in place
  follow,     // following the other machine's head
};

// A call of the seam that fails once with EIO: the first call `line` after a call `after`
// (from the start when empty). Paths are relative to the machine's state folder.
struct Fault {
  std::string line;
  std::string after;
};

struct Case {
  const char* name;
  Swap swap;
  std::vector<Fault> faults;
  bool fails = true;  // false: the step's failure is handled and the pass succeeds
  // Something stays aside until the next pass settles it; else the step itself leaves the
  // base of the recorded head.
  bool leavesAside = false;
};

void PrintTo(const Case& c, std::ostream* out) { *out << c.name; }

const std::vector<Case>& cases() {
  static const std::vector<Case> table = {
      {"MarkerOfNoBase", Swap::firstBase, {{"open base-aside.sqlite", ""}}},
      {"StaleAsideRemoval", Swap::replace, {{"remove base-aside.sqlite-journal", ""}}},
      {"SettingAside", Swap::replace, {{"rename base.sqlite -> base-aside.sqlite", ""}}},
      {"SyncOfTheAside", Swap::replace, {{"sync .", "rename base.sqlite -> base-aside.sqlite"}}},
      {"CompanionRemoval",
       Swap::replace,
       {{"remove base.sqlite-journal", "rename base.sqlite -> base-aside.sqlite"}}},
      {"Replacing", Swap::replace, {{"rename compare.tmp -> base.sqlite", ""}}},
      {"SyncOfTheNewBase", Swap::replace, {{"sync .", "rename compare.tmp -> base.sqlite"}}},
      {"ReplacingAndPuttingBack",
       Swap::replace,
       {{"rename compare.tmp -> base.sqlite", ""}, {"rename base-aside.sqlite -> base.sqlite", ""}},
       true,
       true},
      {"RemovalOfTheAsideAfterward",
       Swap::replace,
       {{"remove base-aside.sqlite", "rename compare.tmp -> base.sqlite"}},
       false,
       true},
      {"StaleJournalRemoval", Swap::inPlace, {{"remove base-aside.journal", ""}}},
      {"KeepingTheJournal",
       Swap::inPlace,
       {{"link base.sqlite-journal -> base-aside.journal", ""}}},
      {"SyncOfTheJournal",
       Swap::inPlace,
       {{"sync .", "link base.sqlite-journal -> base-aside.journal"}}},
      {"SyncOfTheJournalAndItsRemoval",
       Swap::inPlace,
       {{"sync .", "link base.sqlite-journal -> base-aside.journal"},
        {"remove base-aside.journal", "link base.sqlite-journal -> base-aside.journal"}},
       true,
       true},
      {"RemovalOfTheJournalAfterward",
       Swap::inPlace,
       {{"remove base-aside.journal", "link base.sqlite-journal -> base-aside.journal"}},
       false,
       true},
      {"FollowSettingAside", Swap::follow, {{"rename base.sqlite -> base-aside.sqlite", ""}}},
      {"FollowReplacing", Swap::follow, {{"rename remote.tmp -> base.sqlite", ""}}},
      {"FollowReplacingAndPuttingBack",
       Swap::follow,
       {{"rename remote.tmp -> base.sqlite", ""}, {"rename base-aside.sqlite -> base.sqlite", ""}},
       true,
       true},
  };
  return table;
}

// Fails the faults' calls of one machine, each once; tells which ones were reached.
class Faults {
 public:
  Faults(testing_support::RecordingFileSystem& files, std::string dir)
      : files_(files), dir_(std::move(dir)) {
    files_.beforeCall([this](const std::string& line) { check(line); });
  }
  ~Faults() { files_.beforeCall(nullptr); }
  void arm(const std::vector<Fault>& faults) {
    std::lock_guard<std::mutex> guard(mutex_);
    pending_.clear();
    for (const Fault& fault : faults) pending_.push_back({fault, fault.after.empty(), false});
  }
  std::vector<std::string> unreached() {
    std::lock_guard<std::mutex> guard(mutex_);
    std::vector<std::string> lines;
    for (const auto& entry : pending_) {
      if (!entry.failed) lines.push_back(entry.fault.line + " after " + entry.fault.after);
    }
    return lines;
  }

 private:
  struct Entry {
    Fault fault;
    bool armed;  // `after` was seen
    bool failed;
  };

  void check(const std::string& raw) {
    std::string line = raw;
    for (std::size_t at; (at = line.find(dir_ + "/")) != std::string::npos;)
      line.erase(at, dir_.size() + 1);
    for (std::size_t at; (at = line.find(dir_)) != std::string::npos;)
      line.replace(at, dir_.size(), ".");
    std::lock_guard<std::mutex> guard(mutex_);
    bool fail = false;
    for (auto& entry : pending_) {
      if (entry.failed) continue;
      if (entry.armed && !fail && line == entry.fault.line) {
        entry.failed = fail = true;
      } else if (line == entry.fault.after) {
        entry.armed = true;
      }
    }
    if (fail) throw drive::DriveError(EIO, "injected");
  }

  testing_support::RecordingFileSystem& files_;
  const std::string dir_;
  std::mutex mutex_;
  std::vector<Entry> pending_;  // guarded by mutex_
};

class BaseSwap : public testing::TestWithParam<Case> {
 protected:
  std::shared_ptr<testing_support::MemoryStore> store =
      std::make_shared<testing_support::MemoryStore>();
  drive::MasterKey key = drive::MasterKey::generate();
  testing_support::RecordingFileSystem files;  // outlives the machines that use it
  Peer a{store, key, "Mac A"};
  Peer b{store, key, "Mac B"};
};

// The head the machine's catalog records, and the one its base is the state of, as latest
// content ids; empty for none.
std::string recordedHead(Peer& peer) {
  auto json = peer.catalog().meta("snapshot_head");
  return json ? drive::SnapshotHead::decode(*json).latestContentID() : std::string();
}
std::string baseHead(Peer& peer) {
  auto stamp = drive::readBaseStamp(peer.dir + "/base.sqlite");
  return stamp ? stamp->head : std::string();
}
bool leftAside(Peer& peer) {
  return testing_support::fileExists(peer.dir + "/" + drive::kBaseAside) ||
         testing_support::fileExists(peer.dir + "/" + drive::kBaseAsideJournal);
}

TEST_P(BaseSwap, AFailedStepLeavesTheBaseOfTheRecordedHeadAndLosesNothing) {
  const Case& c = GetParam();
  Peer& failing = c.swap == Swap::follow ? b : a;
  failing.fileSystem = &files;
  // Resolved, as the recording shows the paths of descriptors.
  char real[PATH_MAX];
  ASSERT_TRUE(::realpath(failing.temp.path().c_str(), real));
  Faults faults(files, std::string(real) + "/drive");

  // The failing step, run with its faults armed.
  auto step = [&](const std::function<void()>& run) {
    faults.arm(c.faults);
    if (c.fails) {
      try {
        run();
        ADD_FAILURE() << "the step did not fail";
      } catch (const drive::DriveError& error) {
        EXPECT_EQ(error, drive::DriveError(EIO, "cannot keep the catalog base"));
      }
    } else {
      run();
    }
    EXPECT_EQ(faults.unreached(), std::vector<std::string>{});
    faults.arm({});
    if (c.leavesAside) {
      EXPECT_TRUE(leftAside(failing)) << "nothing aside";
    } else {
      EXPECT_EQ(baseHead(failing), recordedHead(failing));
      EXPECT_FALSE(leftAside(failing)) << "left aside";
    }
  };

  a.open();
  a.storedFile(Catalog::rootID, "one.txt");
  if (c.swap == Swap::firstBase) {
    step([&] { a.d().snapshotNow(); });
  } else {
    a.d().snapshotNow();
  }
  b.restoreAndOpen();
  b.d().syncNow();
  a.storedFile(Catalog::rootID, "two.txt");
  switch (c.swap) {
    case Swap::firstBase:
      a.d().snapshotNow();
      break;
    case Swap::replace:
      a.open();  // its notes no longer cover the base: the base is replaced whole
      step([&] { a.d().snapshotNow(); });
      break;
    case Swap::inPlace:
      step([&] { a.d().snapshotNow(); });
      break;
    case Swap::follow:
      a.d().snapshotNow();
      step([&] { b.d().syncNow(); });
      break;
  }

  // Opened again, its first pass settles the base on the head its catalog records before it
  // reads the store's head (which fails here, so that nothing else changes the base).
  failing.open();
  store->failNth(Op::getTagged, 1, std::make_exception_ptr(drive::BlobError::http(503, "")));
  EXPECT_THROW(failing.d().syncNow(), drive::BlobError);
  EXPECT_EQ(baseHead(failing), recordedHead(failing));
  EXPECT_FALSE(leftAside(failing)) << "left aside";
  failing.d().syncNow();

  // Nothing lost, and its changes keep reaching the other machine.
  Peer& other = &failing == &a ? b : a;
  other.d().syncNow();
  failing.storedFile(Catalog::rootID, "three.txt");
  failing.d().snapshotNow();
  other.d().syncNow();
  for (Peer* peer : {&a, &b}) {
    for (const char* name : {"one.txt", "two.txt", "three.txt"}) {
      EXPECT_TRUE(peer->find(name)) << peer->name << " lost " << name;
    }
    EXPECT_EQ(baseHead(*peer), recordedHead(*peer)) << peer->name;
  }
  EXPECT_TRUE(converged(a, b));
}

INSTANTIATE_TEST_SUITE_P(Steps, BaseSwap, testing::ValuesIn(cases()),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
