// The catalog's log is copied back into the database by its own thread: a long run of writes
// leaves a log that the next write starts over, and nothing written is lost on the way.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <chrono>
#include <cstdint>
#include <fstream>

#include "CatalogTestUtil.h"
#include "DriveCore/catalog/CatalogCore.h"

namespace drive::testing_catalog {
namespace {

constexpr std::uint64_t kWalHeader = 32;
constexpr std::uint64_t kFrame = 24 + 4096;

std::uint64_t fileSize(const std::string& path) {
  struct stat info {};
  return ::stat(path.c_str(), &info) == 0 ? static_cast<std::uint64_t>(info.st_size) : 0;
}

// The log header's checkpoint sequence number, which grows each time the log starts over.
std::uint32_t logSequence(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  unsigned char header[16] = {};
  in.read(reinterpret_cast<char*>(header), sizeof header);
  return (std::uint32_t{header[12]} << 24) | (header[13] << 16) | (header[14] << 8) | header[15];
}

using CatalogCheckpoint = CatalogTest;

TEST_F(CatalogCheckpoint, ALongRunOfWritesIsCopiedBackAndTheLogStartsOver) {
  const std::string wal = path() + "-wal";
  const auto wanted = kWalHeader + (detail::WalCheckpointer::kRequestFrames + 50) * kFrame;
  ItemID folderID = folder(Catalog::rootID, "many").id;
  int written = 0;
  while (fileSize(wal) < wanted) {
    ASSERT_LT(written, 20000) << "the log never grew past the checkpoint request";
    file(folderID, "f" + std::to_string(written++));
  }
  detail::WalCheckpointer& checkpointer = detail::coreOf(*catalog).checkpointer();
  ASSERT_TRUE(checkpointer.awaitCompleted(1, std::chrono::seconds(30)));  // the commits asked
  const std::uint32_t before = logSequence(wal);
  // A checkpoint that starts after the last write copies the whole log, so the next write
  // starts the log over. The first round may end one that was already running.
  for (int round = 0; round < 2; ++round) {
    const std::uint64_t done = checkpointer.completed();
    checkpointer.request();
    ASSERT_TRUE(checkpointer.awaitCompleted(done + 1, std::chrono::seconds(30)));
  }
  file(folderID, "after");
  EXPECT_GT(logSequence(wal), before);
  EXPECT_LT(fileSize(wal), wanted + 8 * kFrame);

  reopen();
  EXPECT_EQ(catalog->childCount(folderID), written + 1);
}

TEST_F(CatalogCheckpoint, ALogGrownPastItsLimitIsCutBackWhenItStartsOver) {
  const std::string wal = path() + "-wal";
  constexpr auto limit = static_cast<std::uint64_t>(detail::WalCheckpointer::kLogSizeLimit);
  // One commit twice the limit: the file grows past it whatever the checkpoints do.
  catalog->setMeta("bulk", Bytes(2 * limit, 0x5a));
  ASSERT_GT(fileSize(wal), 2 * limit);
  detail::WalCheckpointer& checkpointer = detail::coreOf(*catalog).checkpointer();
  for (int round = 0; round < 2; ++round) {
    const std::uint64_t done = checkpointer.completed();
    checkpointer.request();
    ASSERT_TRUE(checkpointer.awaitCompleted(done + 1, std::chrono::seconds(30)));
  }
  const std::uint32_t before = logSequence(wal);
  catalog->setMeta("after", Bytes(16, 1));
  EXPECT_GT(logSequence(wal), before);
  EXPECT_LE(fileSize(wal), limit);

  reopen();
  EXPECT_EQ(catalog->meta("bulk"), Bytes(2 * limit, 0x5a));
  EXPECT_EQ(catalog->meta("after"), Bytes(16, 1));
}

TEST_F(CatalogCheckpoint, ClosingStopsTheThreadAndLaterWritesAreRefusedAsBefore) {
  ItemID folderID = folder(Catalog::rootID, "many").id;
  const std::string wal = path() + "-wal";
  for (int i = 0; fileSize(wal) < kWalHeader + 1100 * kFrame; ++i) {
    ASSERT_LT(i, 20000);
    file(folderID, "f" + std::to_string(i));
  }
  catalog->close();
  EXPECT_ANY_THROW(file(folderID, "late"));
}

}  // namespace
}  // namespace drive::testing_catalog
