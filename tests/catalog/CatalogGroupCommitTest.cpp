// Group commit: creates and content changes share one open transaction. They are seen at once
// on the catalog's own connection, reach other connections when the group commits (on a pause,
// on commit(), before any other operation), a refused write leaves the rest of its group alone,
// and what commit() returned for survives a process killed right after.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <thread>

#include "CatalogTestUtil.h"
#include "DriveCore/common/Errors.h"

namespace drive::testing_catalog {
namespace {

// A long window, so that only a pause, commit() or another operation ends a group here.
constexpr auto kLongWindow = std::chrono::seconds(30);

class CatalogGroupCommit : public CatalogTest {
 protected:
  void SetUp() override {
    CatalogTest::SetUp();
    catalog->setGroupCommit(kLongWindow);
  }
  // What a second connection (the app's reader) sees.
  bool othersSee(ItemID parent, const std::string& name) {
    Catalog reader(path(), Catalog::Mode::readOnly);
    return reader.lookup(parent, name).has_value();
  }
  bool othersSeeWithin(ItemID parent, const std::string& name, std::chrono::seconds limit) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < deadline) {
      if (othersSee(parent, name)) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return false;
  }
};

TEST_F(CatalogGroupCommit, WritesAreSeenAtOnceHereAndByOthersOnceCommitted) {
  ItemRecord a = file(Catalog::rootID, "a");
  ItemRecord changed = a;
  changed.state = ItemState::dirty;
  changed.size = 5;
  ASSERT_TRUE(catalog->changeContent(a, changed));
  EXPECT_EQ(catalog->item(a.id)->size, 5u);
  EXPECT_EQ(catalog->lookup(Catalog::rootID, "a")->id, a.id);

  catalog->commit();
  EXPECT_TRUE(othersSee(Catalog::rootID, "a"));
  Catalog reader(path(), Catalog::Mode::readOnly);
  EXPECT_EQ(reader.item(a.id)->size, 5u);
}

TEST_F(CatalogGroupCommit, AGroupCommitsOnItsOwnOnceWritesPause) {
  file(Catalog::rootID, "quiet");
  EXPECT_TRUE(othersSeeWithin(Catalog::rootID, "quiet", std::chrono::seconds(10)));
}

TEST_F(CatalogGroupCommit, AnOperationOutsideTheGroupCommitsItFirst) {
  ItemID folderID = folder(Catalog::rootID, "f").id;
  file(folderID, "x");
  // A rename runs as a transaction of its own: the group before it must not be lost or nested.
  catalog->rename(folderID, Catalog::rootID, "g");
  EXPECT_TRUE(othersSee(folderID, "x"));
  reopen();
  EXPECT_TRUE(catalog->lookup(Catalog::rootID, "g").has_value());
  EXPECT_TRUE(catalog->lookup(folderID, "x").has_value());
}

TEST_F(CatalogGroupCommit, ARefusedCreateLeavesTheRestOfItsGroup) {
  file(Catalog::rootID, "one");
  EXPECT_THROW(file(Catalog::rootID, "one"), DriveError);
  file(Catalog::rootID, "two");
  catalog->commit();
  reopen();
  EXPECT_EQ(catalog->childCount(Catalog::rootID), 2);
  EXPECT_TRUE(catalog->lookup(Catalog::rootID, "two").has_value());
}

TEST_F(CatalogGroupCommit, AnUploadSessionAndAFinishedUploadCommitWithTheirGroup) {
  ItemRecord a = file(Catalog::rootID, "a", ItemState::dirty);
  UploadSession session{a.id, Bytes(16, 7), Bytes(60, 8), 3, 1, 0};
  catalog->saveUploadSession(session);
  // Both are durable when they return: the working copy goes right after a finish.
  EXPECT_TRUE(othersSee(Catalog::rootID, "a"));
  file(Catalog::rootID, "b");
  ItemRecord done = a;
  done.state = ItemState::clean;
  done.contentID = session.contentID;
  done.wrappedKey = session.wrappedKey;
  done.size = done.contentSize = 3;
  catalog->finishUpload(done, std::nullopt);
  Catalog reader(path(), Catalog::Mode::readOnly);
  EXPECT_EQ(reader.item(a.id)->state, ItemState::clean);
  EXPECT_TRUE(reader.uploadSessions().empty());
  EXPECT_TRUE(reader.lookup(Catalog::rootID, "b").has_value());
}

TEST_F(CatalogGroupCommit, WhatCommitReturnedForSurvivesAKill) {
  catalog.reset();  // the child opens the file on its own
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    Catalog inChild(path());
    inChild.setGroupCommit(kLongWindow);
    for (int i = 0; i < 50; ++i) {
      inChild.insert(Catalog::rootID, "kept" + std::to_string(i), ItemType::file, 0644,
                     std::nullopt, ItemState::dirty);
    }
    inChild.commit();
    inChild.insert(Catalog::rootID, "maybe", ItemType::file, 0644, std::nullopt, ItemState::dirty);
    ::kill(::getpid(), SIGKILL);
    ::_exit(3);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL) << status;
  catalog = std::make_unique<Catalog>(path());
  for (int i = 0; i < 50; ++i) {
    EXPECT_TRUE(catalog->lookup(Catalog::rootID, "kept" + std::to_string(i)).has_value()) << i;
  }
}

}  // namespace
}  // namespace drive::testing_catalog
