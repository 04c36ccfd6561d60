// The catalog used as the engine uses it: several threads on one read-write catalog (the
// volume's calls, uploads, the trash, publishing and merging) beside a read-only catalog on
// the same file (the app's searches). This is the ThreadSanitizer target for the catalog; it
// checks that every thread's work arrived whole and the tree stayed one tree.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdint>
#include <exception>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "DriveCore/catalog/Catalog.h"
#include "support/CatalogRows.h"
#include "support/TempDir.h"

namespace drive {
namespace {

using testing_support::CatalogRows;
using testing_support::describeCatalog;
using testing_support::fileRow;
using testing_support::writeCatalog;

constexpr int kWriters = 3;
constexpr int kRounds = 40;

Bytes contentID(int writer, int round, int version) {
  return bytesOf("c" + std::to_string(writer) + "-" + std::to_string(round) + "-" +
                 std::to_string(version));
}

// What one writer thread does in each round, as the engine would for a file the user writes,
// renames, tags and removes.
void writerRound(Catalog& catalog, ItemID folder, ItemID trash, int writer, int round) {
  const std::string name = "f" + std::to_string(round);
  ItemRecord file =
      catalog.insert(folder, name, ItemType::file, 0644, std::nullopt, ItemState::dirty);
  catalog.saveUploadSession({file.id, contentID(writer, round, 1), Bytes{1}, 5, 1, 0});
  catalog.setUploadProgress(file.id, contentID(writer, round, 1), 1);
  file.contentID = contentID(writer, round, 1);
  file.wrappedKey = Bytes{1};
  file.size = file.contentSize = 5;
  file.state = ItemState::clean;
  catalog.finishUpload(file, std::nullopt);
  catalog.setXattr(file.id, "user.round", bytesOf(std::to_string(round)));
  catalog.rename(file.id, folder, name + ".txt");
  catalog.lookup(folder, name + ".TXT");
  catalog.path(file.id);
  // Every other file goes to the trash; the rest stay.
  if (round % 2 == 1) catalog.moveToTrash(file.id, trash, round);
  catalog.changeState();
}

TEST(CatalogConcurrencyTest, EngineLikeMixOnSeveralThreadsBesideAReadOnlyReader) {
  testing_support::TempDir dir;
  const std::string path = dir.file("catalog.sqlite");
  // Another machine's catalog to merge in while the writers work: one folder of its own.
  const std::string base = dir.file("base.sqlite");
  const std::string remote = dir.file("remote.sqlite");
  writeCatalog(base, CatalogRows::withRoot());
  CatalogRows remoteRows = CatalogRows::withRoot();
  remoteRows.items[50] = testing_support::folderRow(50, Catalog::rootID, "from attic");
  remoteRows.items[51] = fileRow(51, 50, "a.txt", "a1");
  writeCatalog(remote, remoteRows);

  Catalog catalog(path);
  Catalog reader(path, Catalog::Mode::readOnly);
  const ItemID trash = catalog
                           .insert(Catalog::rootID, "Trash", ItemType::directory, 0755,
                                   std::nullopt, ItemState::clean)
                           .id;
  std::vector<ItemID> folders;
  for (int w = 0; w < kWriters; ++w) {
    folders.push_back(catalog
                          .insert(Catalog::rootID, "w" + std::to_string(w), ItemType::directory,
                                  0755, std::nullopt, ItemState::clean)
                          .id);
  }

  std::mutex failuresLock;
  std::vector<std::string> failures;
  auto guarded = [&](auto body) {
    return [&, body] {
      try {
        body();
      } catch (const std::exception& error) {
        std::lock_guard<std::mutex> guard(failuresLock);
        failures.emplace_back(error.what());
      }
    };
  };
  std::atomic<int> writersLeft{kWriters};
  std::vector<std::thread> threads;
  for (int w = 0; w < kWriters; ++w) {
    threads.emplace_back(guarded([&, w] {
      for (int round = 0; round < kRounds; ++round) {
        writerRound(catalog, folders[w], trash, w, round);
      }
      --writersLeft;
    }));
  }
  // Publishing and merging, as the sync code does between the volume's calls.
  threads.emplace_back(guarded([&] {
    MergeResult merged = catalog.merge(remote, base, std::string("Attic"));
    EXPECT_EQ(merged.added, 2);
    int snapshots = 0;
    while (writersLeft > 0 || snapshots == 0) {
      const std::string copy = dir.file("snapshot.sqlite");
      catalog.snapshot(copy);
      Catalog::fingerprint(copy);
      catalog.referencedContentIDs();
      catalog.trashEntries(INT64_MAX, 10);
      ++snapshots;
    }
  }));
  // The app's reader on its own connection.
  threads.emplace_back(guarded([&] {
    Catalog::Filter filter;
    filter.words = {"f1"};
    while (writersLeft > 0) {
      for (ItemID folder : folders) reader.children(folder, 0, -1);
      reader.find(filter, 20, std::nullopt);
      reader.search("txt", 20, std::nullopt);
      reader.totals();
      reader.recentFiles(10);
    }
  }));
  for (auto& thread : threads) thread.join();
  ASSERT_TRUE(failures.empty()) << failures.front();

  // Every writer's work arrived whole: half its files in its folder, half in the trash.
  for (int w = 0; w < kWriters; ++w) {
    SCOPED_TRACE(w);
    auto kept = catalog.children(folders[w], 0, -1);
    ASSERT_EQ(kept.size(), static_cast<std::size_t>(kRounds / 2));
    for (const ItemRecord& file : kept) {
      EXPECT_TRUE(file.name.ends_with(".txt"));
      EXPECT_EQ(file.state, ItemState::clean);
      EXPECT_TRUE(catalog.xattr(file.id, "user.round").has_value());
    }
  }
  EXPECT_EQ(catalog.trashEntries(INT64_MAX, -1).size(),
            static_cast<std::size_t>(kWriters * kRounds / 2));
  EXPECT_TRUE(catalog.uploadSessions().empty());
  EXPECT_TRUE(catalog.lookup(Catalog::rootID, "from attic").has_value());
  // One tree: every item's path leads to the root.
  for (const std::string& line : describeCatalog(path)) EXPECT_FALSE(line.starts_with("?/"));
  // The reader sees what the writer committed.
  EXPECT_EQ(reader.totals(), catalog.totals());
}

}  // namespace
}  // namespace drive
