// The record of a streamed upload: its file layout, piece states, and the checks before a
// write or a truncate.
#include <gtest/gtest.h>

#include "DriveCore/engine/StreamMap.h"
#include "DriveCore/keys/ContentRef.h"
#include "support/EngineFixture.h"

using drive::Bytes;
using drive::StreamMap;
using namespace testing_support;

namespace {

// Offsets and sizes below are given in whole pieces, so n * kMapMiB is the first byte of piece n.
constexpr std::uint64_t kMapMiB = StreamMap::kPiece;

// A map file of its own for each test, with a random content id. The folder is declared before the
// path because members are initialised in that order and the path is built from it.
struct Record {
  TempDir dir;
  std::string path = dir.file("7.map");
  Bytes id = drive::ContentRef::newID();

  // Takes raw numbers so that a test can also record a state the engine does not know, such as 9.
  // Each one goes through set(), as in real use.
  std::unique_ptr<StreamMap> create(const std::vector<std::uint8_t>& states = {}) {
    auto map = StreamMap::create(path, id);
    for (std::size_t i = 0; i < states.size(); ++i)
      map->set(static_cast<std::int64_t>(i), states[i]);
    return map;
  }
  Bytes bytes() const { return drive::bytesOf(readText(path)); }
};

// The header is 10 bytes of signature, 6 zero bytes and the 16-byte id. After it comes one byte
// per piece, so piece 5 sits at offset 32 + 5 = 37 and the file grows to 38 bytes. The skipped
// pieces 0 to 4 read as zero.
TEST(StreamMap, FileLayout) {
  Record r;
  auto map = r.create();
  auto head = r.bytes();
  ASSERT_EQ(head.size(), 32u);
  EXPECT_EQ(std::string(head.begin(), head.begin() + 10), "TSSTREAM1\n");
  EXPECT_EQ(Bytes(head.begin() + 10, head.begin() + 16), Bytes(6, 0));
  EXPECT_EQ(Bytes(head.begin() + 16, head.end()), r.id);
  EXPECT_EQ(modeOf(r.path), 0600u);

  map->set(5, StreamMap::sending);
  auto grown = r.bytes();
  ASSERT_EQ(grown.size(), 38u);
  EXPECT_EQ(Bytes(grown.begin() + 32, grown.begin() + 37), Bytes(5, 0));
  EXPECT_EQ(grown[37], 1);
  EXPECT_EQ(map->states().size(), 6u);
  EXPECT_EQ(map->sendingCount(), 1);

  // Setting the state a piece already has writes nothing: cut the file and see it stay so.
  ASSERT_EQ(::ftruncate(map->fd(), 32), 0);
  // The map still holds state 1 for piece 5 in memory. A second write would bring the file back to
  // 38 bytes.
  map->set(5, StreamMap::sending);
  EXPECT_EQ(r.bytes().size(), 32u);
}

TEST(StreamMap, OpensOnlyItsOwnWholeRecord) {
  Record r;
  r.create({StreamMap::stored});
  EXPECT_TRUE(StreamMap::open(r.path, r.id));
  EXPECT_FALSE(StreamMap::open(r.path, drive::ContentRef::newID()));
  EXPECT_FALSE(StreamMap::open(r.dir.file("missing.map"), r.id));
  auto bytes = r.bytes();
  // One byte short of the 32-byte header.
  writeText(r.path, std::string(bytes.begin(), bytes.begin() + 31));
  EXPECT_FALSE(StreamMap::open(r.path, r.id));
}

TEST(StreamMap, SettlingAfterARestart) {
  Record r;
  // A piece that was being sent (1) has an unknown outcome after a restart, so it turns stale (3).
  // State 4 settles as stored (2), and the unknown 9 is carried along untouched.
  r.create({0, 1, 2, 3, 4, 9});
  auto map = StreamMap::open(r.path, r.id);
  ASSERT_TRUE(map);
  map->settleAfterRestart();
  EXPECT_EQ(map->states(), (std::vector<std::uint8_t>{0, 3, 2, 3, 2, 9}));
  EXPECT_EQ(map->storedCount(), 2);
  EXPECT_EQ(map->staleCount(), 2);
  EXPECT_EQ(map->sendingCount(), 0);
  EXPECT_FALSE(map->isStored(5)) << "an unknown state counts as nothing";
  auto reread = StreamMap::open(r.path, r.id);
  EXPECT_EQ(reread->states(), map->states()) << "settled states are on disk";
  EXPECT_EQ(map->storedPieces(0, 10), (std::vector<std::int64_t>{2, 4}));
  EXPECT_EQ(map->piecesInState(0, 10, StreamMap::stale), (std::vector<std::int64_t>{1, 3}));
}

// A write from 3 pieces + 5 with a length of 3 pieces + 10 ends at 6 pieces + 15, so it touches
// pieces 3 to 6. The ones sending or stored turn stale, while a piece in state 0 stays 0.
TEST(StreamMap, BeforeAWrite) {
  struct Case {
    std::vector<std::uint8_t> states;
    std::uint64_t offset, length;
    std::optional<std::int64_t> fetch;
    std::vector<std::uint8_t> after;
  };
  const Case cases[] = {
      // A partial write into a stored piece needs the piece back first; nothing is marked.
      {{2}, 100, 100, 0, {2}},
      {{4}, 100, 100, 0, {4}},
      // A whole stored piece turns stale.
      {{2}, 0, kMapMiB, std::nullopt, {3}},
      // Pieces 3 to 6, partly covered at both ends but not stored there.
      {{0, 0, 0, 1, 2, 4, 0},
       3 * kMapMiB + 5,
       3 * kMapMiB + 10,
       std::nullopt,
       {0, 0, 0, 3, 3, 3, 0}},
      {{0, 0, 0, 0, 1, 2, 1},
       3 * kMapMiB + 5,
       3 * kMapMiB + 10,
       std::nullopt,
       {0, 0, 0, 0, 3, 3, 3}},
      // Beyond the recorded pieces, or empty: nothing.
      {{2}, 2 * kMapMiB, 10, std::nullopt, {2}},
      {{2}, 0, 0, std::nullopt, {2}},
  };
  for (const auto& c : cases) {
    Record r;
    auto map = r.create(c.states);
    EXPECT_EQ(map->prepareWrite(c.offset, c.length), c.fetch) << c.offset << "+" << c.length;
    EXPECT_EQ(map->states(), c.after) << c.offset << "+" << c.length;
  }
}

// A cut inside stored piece 5 asks for that piece and marks nothing yet, not even piece 6 beyond
// the new end. A cut exactly at piece 5 needs no fetch: pieces 5 and 6 turn stale and piece 7,
// with nothing recorded, stays 0.
TEST(StreamMap, BeforeATruncate) {
  struct Case {
    std::uint64_t size;
    std::optional<std::int64_t> fetch;
    std::vector<std::uint8_t> after;
  };
  const std::vector<std::uint8_t> states = {2, 2, 2, 2, 2, 2, 1, 0};
  const Case cases[] = {
      {5 * kMapMiB + 10, 5, states},
      {5 * kMapMiB, std::nullopt, {2, 2, 2, 2, 2, 3, 3, 0}},
      {8 * kMapMiB, std::nullopt, states},
  };
  for (const auto& c : cases) {
    Record r;
    auto map = r.create(states);
    EXPECT_EQ(map->prepareTruncate(c.size), c.fetch) << c.size;
    EXPECT_EQ(map->states(), c.after) << c.size;
  }
}

}  // namespace
