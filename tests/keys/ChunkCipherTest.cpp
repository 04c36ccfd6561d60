/*
 * Checks that a content sealed in chunks can only be read back whole, in order and with its own
 * key and id. The cipher tests seal data, change one thing (a bit, the index, the last flag, the
 * id, the key or the row of chunks) and expect opening to throw one exact CryptoError. Position
 * and last flag are not taken from the stored bytes: the reader derives them from where a chunk
 * stands, so sealing and opening must count alike. The final test covers chunk lengths and
 * equality of the reference that describes a content.
 */
#include <gtest/gtest.h>

#include <functional>
#include <random>

#include "DriveCore/common/Errors.h"
#include "DriveCore/keys/ChunkCipher.h"
#include "DriveCore/keys/ContentRef.h"

namespace drive {
namespace {

// Compares the error by value, so failing for the wrong reason also fails the test. Other
// exception types are not caught here and reach GoogleTest. ADD_FAILURE is non-fatal, so loops
// over many cases go on after a miss.
void expectError(const std::function<void()>& open, const CryptoError& expected,
                 const std::string& why) {
  try {
    open();
    ADD_FAILURE() << why << ": opened";
  } catch (const CryptoError& error) {
    EXPECT_EQ(error, expected) << why;
  }
}

// The same seed and size give the same bytes on each run, which keeps failures repeatable.
Bytes randomBytes(std::size_t size, unsigned seed) {
  std::mt19937 random(seed);
  Bytes bytes(size);
  for (auto& b : bytes) b = static_cast<std::uint8_t>(random());
  return bytes;
}

// A content cut into chunks and sealed as an upload does it.
struct SealedContent {
  // Members initialise in declaration order, so id and key exist before the constructor body seals
  // with them. The fixed seed means two contents of equal size hold equal plain bytes and differ
  // only in id and key.
  Bytes id = ContentRef::newID();
  SymmetricKey key = SymmetricKey::random();
  Bytes plain;
  std::vector<Bytes> chunks;

  explicit SealedContent(std::size_t size) : plain(randomBytes(size, 1)) {
    const std::uint64_t count = ChunkCipher::chunkCount(size);
    for (std::uint64_t i = 0; i < count; ++i) {
      const std::size_t start = i * ChunkCipher::chunkSize;
      // The last chunk may be short: with size 2,621,440, chunk 2 runs from 2,097,152 to
      // 2,621,440, which is 524,288 bytes.
      const std::size_t end = std::min<std::size_t>(start + ChunkCipher::chunkSize, size);
      chunks.push_back(ChunkCipher::seal(Bytes(plain.begin() + start, plain.begin() + end), key, id,
                                         i, i + 1 == count));
    }
  }

  // What a reader does: open every stored chunk in order, the last one as last.
  Bytes read(const std::vector<Bytes>& stored) const {
    Bytes out;
    for (std::size_t i = 0; i < stored.size(); ++i) {
      // The list's length decides which chunk counts as last, so dropping or adding chunks changes
      // the flag some chunk is opened with.
      Bytes chunk = ChunkCipher::open(stored[i], key, id, i, i + 1 == stored.size());
      out.insert(out.end(), chunk.begin(), chunk.end());
    }
    return out;
  }
};

TEST(ChunkCipher, CountsChunks) {
  const std::pair<std::uint64_t, std::uint64_t> cases[] = {
      {0, 0}, {1, 1}, {1'048'576, 1}, {1'048'577, 2}, {5 * 1'048'576, 5}};
  for (auto [size, count] : cases) EXPECT_EQ(ChunkCipher::chunkCount(size), count) << size;
}

TEST(ChunkCipher, BuildsNonceAndAssociatedDataFromThePlace) {
  GcmNonce one{}, big{};
  // The index sits big-endian at the end of the 12-byte nonce: 1 sets byte 11, while 256 carries
  // into byte 10.
  one[11] = 1;
  big[10] = 1;
  EXPECT_EQ(ChunkCipher::nonce(1), one);
  EXPECT_EQ(ChunkCipher::nonce(256), big);

  const Bytes id(16, 0xab);
  const Bytes aad = ChunkCipher::associatedData(id, 0x0102, true);
  // Layout: 3 leading bytes, the 16-byte id, the index as 8 big-endian bytes, then 1 for the last
  // chunk or 0 otherwise.
  ASSERT_EQ(aad.size(), 3u + 16 + 8 + 1);
  EXPECT_EQ(Bytes(aad.begin() + 3, aad.begin() + 19), id);
  EXPECT_EQ(Bytes(aad.begin() + 19, aad.begin() + 27), (Bytes{0, 0, 0, 0, 0, 0, 1, 2}));
  EXPECT_EQ(aad.back(), 1);
  EXPECT_EQ(ChunkCipher::associatedData(id, 0x0102, false).back(), 0);
}

TEST(ChunkCipher, ContentsRoundTripAtChunkBoundaries) {
  for (std::size_t size : {std::size_t{1}, std::size_t{1'048'576}, std::size_t{2'621'440}}) {
    SealedContent content(size);
    EXPECT_EQ(content.chunks.size(), ChunkCipher::chunkCount(size));
    for (std::size_t i = 0; i + 1 < content.chunks.size(); ++i) {
      // A full chunk grows by the 16-byte tag: 1,048,576 + 16 = 1,048,592.
      EXPECT_EQ(content.chunks[i].size(), 1'048'592u);
    }
    EXPECT_EQ(content.read(content.chunks), content.plain) << size;
  }
  const SymmetricKey key = SymmetricKey::random();
  // Sealed directly because chunkCount(0) is 0, so SealedContent would produce no chunk for empty
  // data. Only the tag remains.
  const Bytes empty = ChunkCipher::seal({}, key, Bytes(16, 1), 0, true);
  EXPECT_EQ(empty.size(), 16u);
  EXPECT_EQ(ChunkCipher::open(empty, key, Bytes(16, 1), 0, true), Bytes{});
}

TEST(ChunkCipher, ShortOrForeignDataDoesNotOpen) {
  const SymmetricKey key = SymmetricKey::random();
  const Bytes id = ContentRef::newID();
  // 15 bytes cannot hold a tag, so the input is malformed. 16 bytes could be an empty chunk, so
  // that case gets as far as authentication.
  expectError([&] { ChunkCipher::open(Bytes(15, 0), key, id, 0, true); }, CryptoError::malformed(),
              "15 bytes");
  expectError([&] { ChunkCipher::open(Bytes(16, 0), key, id, 0, true); },
              CryptoError::authenticationFailed(), "16 zero bytes");

  // Baseline at index 3, not last. Each case below alters a single argument, so the failure points
  // to that argument.
  const Bytes sealed = ChunkCipher::seal(bytesOf("chunk"), key, id, 3, false);
  const auto failed = CryptoError::authenticationFailed();
  expectError([&] { ChunkCipher::open(sealed, key, id, 4, false); }, failed, "index 4");
  expectError([&] { ChunkCipher::open(sealed, key, id, 3, true); }, failed, "marked last");
  expectError([&] { ChunkCipher::open(sealed, key, ContentRef::newID(), 3, false); }, failed,
              "another content");
  expectError([&] { ChunkCipher::open(sealed, SymmetricKey::random(), id, 3, false); }, failed,
              "another key");
  const Bytes last = ChunkCipher::seal(bytesOf("chunk"), key, id, 3, true);
  expectError([&] { ChunkCipher::open(last, key, id, 3, false); }, failed, "last opened as middle");
}

TEST(ChunkCipher, AnyFlippedBitOfASealedChunkFailsToOpen) {
  const SealedContent content(100);
  const Bytes& sealed = content.chunks[0];
  for (std::size_t bit = 0; bit < sealed.size() * 8; ++bit) {
    Bytes tampered = sealed;
    // Bit 13, for example, is byte 1 with mask 1 << 5. The sweep covers ciphertext and tag alike.
    tampered[bit / 8] ^= static_cast<std::uint8_t>(1u << (bit % 8));
    expectError([&] { content.read({tampered}); }, CryptoError::authenticationFailed(),
                "bit " + std::to_string(bit));
  }
}

TEST(ChunkCipher, RowsOfChunksCannotBeChanged) {
  const SealedContent content(2 * 1'048'576 + 1000);  // two full chunks and a short last one
  const SealedContent other(2 * 1'048'576 + 1000);
  ASSERT_EQ(content.read(content.chunks), content.plain);
  const auto failed = CryptoError::authenticationFailed();
  const auto& c = content.chunks;

  expectError([&] { content.read({c[1], c[0], c[2]}); }, failed, "two chunks swapped");
  // c[1] now ends the list and is opened as last, though it was sealed as a middle chunk.
  expectError([&] { content.read({c[0], c[1]}); }, failed, "last chunk cut off");
  expectError([&] { ChunkCipher::open(c[1], content.key, content.id, 1, true); }, failed,
              "middle chunk marked last");
  // Fails at the first c[2] already: it is no longer at the end, so it is opened without the last
  // flag.
  expectError([&] { content.read({c[0], c[1], c[2], c[2]}); }, failed, "a chunk appended");
  expectError(
      [&] {
        content.read({c[0], other.chunks[1], c[2]});
      },
      failed, "a chunk of another content");
  // Still far longer than a tag (1000 + 16 - 1 = 1015 bytes), hence an authentication failure and
  // not a malformed one.
  Bytes shortened = c[2];
  shortened.erase(shortened.begin() + 10);
  expectError([&] { content.read({c[0], c[1], shortened}); }, failed, "a byte cut from the last");

  // Full chunks: bits at the edges and in the middle of the ciphertext and in the tag.
  const std::size_t length = c[1].size();
  // With length 1,048,592, length - 17 is the last ciphertext byte and length - 16 the first tag
  // byte.
  for (std::size_t at : {std::size_t{0}, length / 2, length - 17, length - 16, length - 1}) {
    for (int bit : {0, 7}) {
      std::vector<Bytes> tampered = c;
      tampered[1][at] ^= static_cast<std::uint8_t>(1u << bit);
      expectError([&] { content.read(tampered); }, failed,
                  "byte " + std::to_string(at) + " bit " + std::to_string(bit));
    }
  }
}

TEST(ContentRef, KnowsTheLengthOfEachChunk) {
  ContentRef ref(ContentRef::newID(), SymmetricKey::random(), 2 * 1'048'576 + 5);
  EXPECT_EQ(ref.chunkCount(), 3u);
  EXPECT_EQ(ref.chunkLength(0), 1'048'576u);
  EXPECT_EQ(ref.chunkLength(2), 5u);
  // An index past the end or below zero yields length 0 rather than an error.
  EXPECT_EQ(ref.chunkLength(3), 0u);
  EXPECT_EQ(ref.chunkLength(-1), 0u);
  // A patch of full size under key 1 must leave the length of chunk 1 unchanged.
  ref.patches = std::map<std::int64_t, ContentRef::Patch>{
      {1, ContentRef::Patch{ContentRef::newID(), SymmetricKey::random(), 1'048'576}}};
  EXPECT_EQ(ref.chunkLength(1), 1'048'576u);

  ContentRef copy = ref;
  EXPECT_EQ(copy, ref);
  // Clearing the patches of the copy alone must break equality, so comparison has to take patches
  // into account.
  copy.patches.reset();
  EXPECT_NE(copy, ref);
  EXPECT_NE(ContentRef::newID(), ContentRef::newID());
  EXPECT_EQ(ContentRef::newID().size(), 16u);
}

}  // namespace
}  // namespace drive
