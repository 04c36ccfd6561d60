// The common base brought up to date in place: a publication that ends before its commit
// leaves the base as it was; a committed update stays only once the catalog records the head
// it belongs to, and is undone from its kept journal otherwise (as a restart finds it).
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>

#include "DriveCore/catalog/Catalog.h"
#include "DriveCore/engine/CatalogBase.h"
#include "DriveCore/platform/FileSystem.h"
#include "support/CatalogRows.h"
#include "support/TempDir.h"

namespace {

using drive::BaseStamp;
using drive::BaseUpdate;
using drive::Catalog;
using testing_support::fileRow;

bool exists(const std::string& path) { return std::filesystem::exists(path); }
drive::FileSystem& fs() { return drive::FileSystem::standard(); }

// A base stamped as the state of head "old", a newer state with one more file and a renamed
// one, and the change file between them.
struct BaseFiles {
  testing_support::TempDir dir;
  std::string base = dir.file("base.sqlite");
  std::string newer = dir.file("newer.sqlite");
  std::string changes = dir.file("changes.tmp");
  std::string journal = dir.file(drive::kBaseAsideJournal);
  std::string aside = dir.file(drive::kBaseAside);
  std::string oldDigest;
  std::string newDigest;

  BaseFiles() {
    auto rows = testing_support::CatalogRows::withRoot();
    rows.items[11] = fileRow(11, 2, "a.txt", "v1");
    testing_support::writeCatalog(base, rows);
    rows.items[11] = fileRow(11, 2, "renamed.txt", "v1");
    rows.items[12] = fileRow(12, 2, "b.txt", "w1");
    testing_support::writeCatalog(newer, rows);
    Catalog::writeChanges(base, newer, changes);
    oldDigest = Catalog::fingerprint(base);
    newDigest = Catalog::fingerprint(newer);
    drive::stampBase(base, {"old", oldDigest});
  }

  // Applies the change file in place and commits it as head "new".
  void commitUpdate() {
    BaseUpdate update(fs(), base, changes);
    Catalog::FingerprintTrail after;
    ASSERT_EQ(update.fingerprint(Catalog::FingerprintTrail(), after), newDigest);
    update.commit({"new", newDigest}, journal);
  }
};

TEST(CatalogBaseUpdate, NotCommittedLeavesTheBaseAsItWas) {
  BaseFiles files;
  {
    BaseUpdate update(fs(), files.base, files.changes);
    Catalog::FingerprintTrail after;
    EXPECT_EQ(update.fingerprint(Catalog::FingerprintTrail(), after), files.newDigest);
  }
  EXPECT_EQ(Catalog::fingerprint(files.base), files.oldDigest);
  EXPECT_EQ(drive::readBaseStamp(files.base)->head, "old");
  EXPECT_FALSE(exists(files.journal));
  EXPECT_FALSE(exists(files.base + "-journal"));
}

TEST(CatalogBaseUpdate, CommittedStaysOnlyUnderTheHeadItBelongsTo) {
  struct Case {
    std::optional<std::string> recorded;  // the head the catalog records after the cut-off
    bool kept;
  };
  for (const Case& c : {Case{"new", true}, Case{"old", false}, Case{std::nullopt, false}}) {
    SCOPED_TRACE(c.recorded.value_or("(none)"));
    BaseFiles files;
    files.commitUpdate();
    ASSERT_EQ(Catalog::fingerprint(files.base), files.newDigest);
    ASSERT_TRUE(exists(files.journal));

    EXPECT_EQ(drive::settleBase(fs(), files.base, files.aside, c.recorded, files.journal), !c.kept);
    EXPECT_EQ(Catalog::fingerprint(files.base), c.kept ? files.newDigest : files.oldDigest);
    EXPECT_EQ(drive::readBaseStamp(files.base)->head, c.kept ? "new" : "old");
    EXPECT_FALSE(exists(files.journal));
    EXPECT_FALSE(exists(files.base + "-journal"));
    // Settled once: the next pass finds nothing to do.
    EXPECT_FALSE(drive::settleBase(fs(), files.base, files.aside, c.recorded, files.journal));
  }
}

// A commit cut off midway leaves SQLite's own journal beside the base, the same file as the
// kept one: the base comes back whole and the kept name goes.
TEST(CatalogBaseUpdate, CommitCutOffComesBackWhole) {
  BaseFiles files;
  files.commitUpdate();
  // What the cut-off leaves: the journal under both names.
  ASSERT_EQ(::link(files.journal.c_str(), (files.base + "-journal").c_str()), 0);
  drive::settleBase(fs(), files.base, files.aside, std::string("old"), files.journal);
  EXPECT_EQ(Catalog::fingerprint(files.base), files.oldDigest);
  EXPECT_EQ(drive::readBaseStamp(files.base)->head, "old");
  EXPECT_FALSE(exists(files.journal));
  EXPECT_FALSE(exists(files.base + "-journal"));
}

}  // namespace
