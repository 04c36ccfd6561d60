// Group commit: creates and content changes share one open transaction. They are seen at once
// on the catalog's own connection, reach other connections when the group commits (on a pause,
// on commit(), before any other operation), a refused write leaves the rest of its group alone,
// and what commit() returned for survives a process killed right after.
#include <gtest/gtest.h>
#include <signal.h>
#include <sqlite3.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <string>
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

// A create's new times for its folder, and the next id, wait for the group's commit; every
// read before it shows them all the same, a refused create leaves the times, and a time set on
// the folder later wins.
TEST_F(CatalogGroupCommit, AFolderShowsItsLatestCreateBeforeAndAfterTheCommit) {
  ItemRecord f = folder(Catalog::rootID, "f");
  catalog->commit();
  file(f.id, "a");
  ItemRecord b = file(f.id, "b");
  auto seen = [&] {
    auto byLookup = catalog->lookup(Catalog::rootID, "f");
    auto listed = catalog->children(Catalog::rootID, 0, -1);
    EXPECT_TRUE(byLookup.has_value());
    EXPECT_EQ(listed.size(), 1u);
    if (!byLookup || listed.empty()) return std::vector<std::int64_t>{};
    return std::vector<std::int64_t>{catalog->item(f.id)->modifyTime, catalog->item(f.id)->changeTime,
                                     byLookup->modifyTime, listed.front().modifyTime};
  };
  EXPECT_EQ(seen(), std::vector<std::int64_t>(4, b.birthTime));
  EXPECT_THROW(file(f.id, "a"), DriveError);
  EXPECT_EQ(seen(), std::vector<std::int64_t>(4, b.birthTime));
  catalog->commit();
  EXPECT_EQ(seen(), std::vector<std::int64_t>(4, b.birthTime));
  Catalog reader(path(), Catalog::Mode::readOnly);
  EXPECT_EQ(reader.item(f.id)->modifyTime, b.birthTime);
  // The refused create drew an id too, and the next id the file holds counts it.
  EXPECT_EQ(reader.meta("next_id"), bytesOf(std::to_string(b.id + 2)));

  file(f.id, "c");
  Catalog::AttributeChange restored;
  restored.modifyTime = f.modifyTime;
  restored.changeTime = b.birthTime;
  ASSERT_TRUE(catalog->changeAttributes(f.id, restored).has_value());
  EXPECT_EQ(catalog->item(f.id)->modifyTime, f.modifyTime);
  reopen();
  EXPECT_EQ(catalog->item(f.id)->modifyTime, f.modifyTime);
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

// The system's files, with the syncs of write-ahead logs counted: a power cut keeps only what
// was synced.
struct CountedFile {
  sqlite3_file base;
  sqlite3_file* real;
  bool log;
};
std::atomic<int> logSyncs{0};
sqlite3_io_methods countedMethods;

CountedFile* counted(sqlite3_file* file) { return reinterpret_cast<CountedFile*>(file); }
sqlite3_file* real(sqlite3_file* file) { return counted(file)->real; }

int countedOpen(sqlite3_vfs* vfs, sqlite3_filename name, sqlite3_file* file, int flags,
                int* outFlags) {
  auto* system = static_cast<sqlite3_vfs*>(vfs->pAppData);
  auto* wrapped = counted(file);
  wrapped->real = static_cast<sqlite3_file*>(sqlite3_malloc(system->szOsFile));
  std::memset(wrapped->real, 0, static_cast<std::size_t>(system->szOsFile));
  wrapped->log = (flags & SQLITE_OPEN_WAL) != 0;
  const int code = system->xOpen(system, name, wrapped->real, flags, outFlags);
  if (wrapped->real->pMethods == nullptr) {
    sqlite3_free(wrapped->real);
    file->pMethods = nullptr;
    return code;
  }
  if (countedMethods.iVersion == 0) {
    countedMethods = *wrapped->real->pMethods;
    countedMethods.xClose = [](sqlite3_file* f) {
      const int code = real(f)->pMethods->xClose(real(f));
      sqlite3_free(real(f));
      return code;
    };
    countedMethods.xRead = [](sqlite3_file* f, void* b, int n, sqlite3_int64 o) {
      return real(f)->pMethods->xRead(real(f), b, n, o);
    };
    countedMethods.xWrite = [](sqlite3_file* f, const void* b, int n, sqlite3_int64 o) {
      return real(f)->pMethods->xWrite(real(f), b, n, o);
    };
    countedMethods.xTruncate = [](sqlite3_file* f, sqlite3_int64 n) {
      return real(f)->pMethods->xTruncate(real(f), n);
    };
    countedMethods.xSync = [](sqlite3_file* f, int flags) {
      if (counted(f)->log) ++logSyncs;
      return real(f)->pMethods->xSync(real(f), flags);
    };
    countedMethods.xFileSize = [](sqlite3_file* f, sqlite3_int64* n) {
      return real(f)->pMethods->xFileSize(real(f), n);
    };
    countedMethods.xLock = [](sqlite3_file* f, int l) {
      return real(f)->pMethods->xLock(real(f), l);
    };
    countedMethods.xUnlock = [](sqlite3_file* f, int l) {
      return real(f)->pMethods->xUnlock(real(f), l);
    };
    countedMethods.xCheckReservedLock = [](sqlite3_file* f, int* r) {
      return real(f)->pMethods->xCheckReservedLock(real(f), r);
    };
    countedMethods.xFileControl = [](sqlite3_file* f, int op, void* a) {
      return real(f)->pMethods->xFileControl(real(f), op, a);
    };
    countedMethods.xSectorSize = [](sqlite3_file* f) {
      return real(f)->pMethods->xSectorSize(real(f));
    };
    countedMethods.xDeviceCharacteristics = [](sqlite3_file* f) {
      return real(f)->pMethods->xDeviceCharacteristics(real(f));
    };
    countedMethods.xShmMap = [](sqlite3_file* f, int i, int n, int w, void volatile** p) {
      return real(f)->pMethods->xShmMap(real(f), i, n, w, p);
    };
    countedMethods.xShmLock = [](sqlite3_file* f, int o, int n, int fl) {
      return real(f)->pMethods->xShmLock(real(f), o, n, fl);
    };
    countedMethods.xShmBarrier = [](sqlite3_file* f) { real(f)->pMethods->xShmBarrier(real(f)); };
    countedMethods.xShmUnmap = [](sqlite3_file* f, int d) {
      return real(f)->pMethods->xShmUnmap(real(f), d);
    };
    countedMethods.xFetch = [](sqlite3_file* f, sqlite3_int64 o, int n, void** p) {
      return real(f)->pMethods->xFetch(real(f), o, n, p);
    };
    countedMethods.xUnfetch = [](sqlite3_file* f, sqlite3_int64 o, void* p) {
      return real(f)->pMethods->xUnfetch(real(f), o, p);
    };
  }
  file->pMethods = &countedMethods;
  return code;
}

TEST_F(CatalogGroupCommit, AFinishedUploadIsOnTheDiskBeforeItsWorkingCopyGoes) {
  catalog.reset();
  static sqlite3_vfs vfs;
  sqlite3_vfs* system = sqlite3_vfs_find(nullptr);
  vfs = *system;
  vfs.zName = "counted-syncs";
  vfs.szOsFile = static_cast<int>(sizeof(CountedFile));
  vfs.pAppData = system;
  vfs.xOpen = countedOpen;
  ASSERT_EQ(sqlite3_vfs_register(&vfs, 1), SQLITE_OK);
  struct Unregister {
    sqlite3_vfs* back;
    ~Unregister() {
      sqlite3_vfs_unregister(&vfs);
      sqlite3_vfs_register(back, 1);
    }
  } unregister{system};
  auto counting = std::make_unique<Catalog>(path());
  counting->setGroupCommit(kLongWindow);
  const auto create = [&](const std::string& name) {
    counting->insert(Catalog::rootID, name, ItemType::file, 0644, std::nullopt, ItemState::dirty);
    counting->commit();
  };
  // Creates are not synced (their working copies stay); the log is begun by the first.
  create("first");
  const int atStart = logSyncs.load();
  create("second");
  EXPECT_EQ(logSyncs.load(), atStart);
  const auto finish = [&](const std::string& name) {
    ItemRecord done = *counting->lookup(Catalog::rootID, name);
    done.state = ItemState::clean;
    done.contentID = Bytes(16, static_cast<std::uint8_t>(name.size()));
    done.wrappedKey = Bytes(60, 8);
    done.size = done.contentSize = 3;
    counting->finishUpload(done, std::nullopt);
  };
  finish("second");
  const int afterFirst = logSyncs.load();
  EXPECT_GT(afterFirst, atStart) << "the finish is committed but not on the disk";
  // Not only the log's first sync: every finish returns synced.
  create("third");
  finish("third");
  const int afterSecond = logSyncs.load();
  EXPECT_GT(afterSecond, afterFirst) << "a later finish is committed but not on the disk";
  // Finishes made together share one sync.
  create("fourth");
  create("fifth");
  std::vector<Catalog::FinishedUpload> both;
  for (const std::string name : {"fourth", "fifth"}) {
    ItemRecord done = *counting->lookup(Catalog::rootID, name);
    done.state = ItemState::clean;
    done.contentID = Bytes(16, static_cast<std::uint8_t>(name.size()));
    done.wrappedKey = Bytes(60, 8);
    done.size = done.contentSize = 3;
    both.push_back({done, std::nullopt});
  }
  counting->finishUploads(both);
  EXPECT_EQ(logSyncs.load(), afterSecond + 1);
  for (const std::string name : {"fourth", "fifth"}) {
    EXPECT_EQ(counting->lookup(Catalog::rootID, name)->state, ItemState::clean) << name;
  }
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
