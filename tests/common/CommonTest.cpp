/*
 * Checks the small building blocks the rest of the program rests on: HMAC and SHA-256 against
 * known digests, error values, hex, UUIDs, a slab allocator for node containers, and the byte and
 * string types for secrets. Most tests compare a result with a fixed expected value. The allocator
 * test instead runs a slab-backed set beside a plain one and compares them after a long random
 * sequence. No state passes from one test to another.
 */
#include <gtest/gtest.h>

#include <cerrno>
#include <random>
#include <set>

#include "DriveCore/common/Errors.h"
#include "DriveCore/common/Hex.h"
#include "DriveCore/common/Hmac.h"
#include "DriveCore/common/NodeSlabs.h"
#include "DriveCore/common/SecretBytes.h"
#include "DriveCore/common/Sha256.h"
#include "DriveCore/common/Uuid.h"

namespace drive {
namespace {

// The upper bound is left out, so range(0x01, 0x1a) gives the 25 bytes 0x01 to 0x19. Each value is
// cut to one byte, so a bound above 256 would wrap round to 0.
Bytes range(int from, int to) {
  Bytes bytes;
  for (int b = from; b < to; ++b) bytes.push_back(static_cast<std::uint8_t>(b));
  return bytes;
}

TEST(HmacSha256, MatchesRfc4231Cases1To7) {
  // SHA-256 works on 64-byte blocks, and HMAC first hashes a key longer than one block. 131 bytes
  // force that path, which the shorter keys do not reach.
  const Bytes longKey(131, 0xaa);
  const struct {
    Bytes key;
    std::string data;
    const char* mac;  // case 5 is published truncated to 128 bits
  } cases[] = {
      {Bytes(20, 0x0b), "Hi There",
       "b0344c61d8db38535ca8afceaf0bf12b881dc200c9833da726e9376c2e32cff7"},
      {bytesOf("Jefe"), "what do ya want for nothing?",
       "5bdcc146bf60754e6a042426089575c75a003f089d2739839dec58b964ec3843"},
      {Bytes(20, 0xaa), std::string(50, '\xdd'),
       "773ea91e36800e46854db8ebd09181a72959098b3ef8c122d9635514ced565fe"},
      {range(0x01, 0x1a), std::string(50, '\xcd'),
       "82558a389a443c0ea4cc819899f2083a85f0faa3e578f8077a2e3ff46729665b"},
      {Bytes(20, 0x0c), "Test With Truncation", "a3b6167473100ee06e0c796c2955552b"},
      {longKey, "Test Using Larger Than Block-Size Key - Hash Key First",
       "60e431591ee0b67f0d8a26aacbf5b77f8e0bc6213728c5140546040f0ee37f54"},
      {longKey,
       "This is a test using a larger than block-size key and a larger than block-size data. The "
       "key needs to be hashed before being used by the HMAC algorithm.",
       "9b09ffa71b942fcb27635fbcd5b0e944bfdc63644f0713938a7f51535c3a35e2"},
  };
  int number = 1;
  for (const auto& c : cases) {
    const SecretBytes mac = hmacSha256(c.key.data(), c.key.size(), c.data.data(), c.data.size());
    const std::string expected = c.mac;
    // Only as many hex digits as the expected text has are compared: 32 for the truncated case 5,
    // all 64 for the others.
    EXPECT_EQ(hexString(mac.data(), mac.size()).substr(0, expected.size()), expected)
        << "case " << number;
    ++number;
  }
}

TEST(DriveErrorTest, NamedValuesCarryLinuxCodesAndDescribeThemselves) {
  struct Case {
    DriveError error;
    int code;
  } cases[] = {
      {DriveError::notFound(), ENOENT},      {DriveError::exists(), EEXIST},
      {DriveError::notDirectory(), ENOTDIR}, {DriveError::isDirectory(), EISDIR},
      {DriveError::invalid(), EINVAL},       {DriveError::notEmpty(), ENOTEMPTY},
      {DriveError::ioError(), EIO},          {DriveError::noAttribute(), ENODATA},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(c.error.code(), c.code);
    // Without a message the text ends at the bracket, so ENOENT, which is 2 on Linux, reads
    // "DriveError(2)".
    EXPECT_EQ(std::string(c.error.what()), "DriveError(" + std::to_string(c.code) + ")");
  }
  DriveError withMessage(EIO, "cannot lock the store");
  EXPECT_EQ(withMessage.description(),
            "DriveError(" + std::to_string(EIO) + "): cannot lock the store");
  // The message takes part in equality: both sides carry EIO, yet they differ. Code that cares
  // only about the kind of failure has to compare code().
  EXPECT_NE(withMessage, DriveError::ioError());
  EXPECT_EQ(withMessage, DriveError(EIO, "cannot lock the store"));
}

TEST(BlobErrorTest, CasesCompareByKindAndPayload) {
  EXPECT_EQ(BlobError::notFound("c/1"), BlobError::notFound("c/1"));
  EXPECT_NE(BlobError::notFound("c/1"), BlobError::notFound("c/2"));
  EXPECT_NE(BlobError::notFound("x"), BlobError::invalidResponse("x"));
  // The text is the same on both sides, so the status alone must tell them apart.
  EXPECT_NE(BlobError::http(500, "a"), BlobError::http(503, "a"));
  EXPECT_TRUE(BlobError::notFound("k").isNotFound());
  EXPECT_EQ(BlobError::http(507, "full").status(), 507);
}

TEST(HexTest, PairsAndRoundTrip) {
  Bytes bytes{0x00, 0x0f, 0xa0, 0xff};
  EXPECT_EQ(hexPairs(bytes), (std::vector<std::string>{"00", "0f", "a0", "ff"}));
  EXPECT_TRUE(hexPairs(Bytes{}).empty());
  EXPECT_EQ(hexString(bytes), "000fa0ff");
  // Decoding takes digits of either case, while encoding writes lower case.
  EXPECT_EQ(dataFromHex("000FA0ff"), bytes);
  EXPECT_EQ(dataFromHex(""), Bytes{});
  // An odd number of digits cannot form whole bytes and gives no value, unlike empty input, which
  // gives an empty byte string.
  EXPECT_EQ(dataFromHex("abc"), std::nullopt);
  EXPECT_EQ(dataFromHex("zz"), std::nullopt);
  // The first digit is good and the second is not, so both halves of a pair must be checked.
  EXPECT_EQ(dataFromHex("0g"), std::nullopt);
}

TEST(Sha256Test, KnownDigests) {
  EXPECT_EQ(hexString(Sha256::digest(Bytes{})),
            "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
  // Feeding "abc" in two pieces must give the digest of the whole, so the state has to carry over
  // between updates.
  Sha256 hash;
  hash.update("a", 1);
  hash.update("bc", 2);
  EXPECT_EQ(hexString(hash.finish()),
            "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
}

TEST(UuidTest, UpperCaseVersionFour) {
  std::string uuid = newUUIDString();
  ASSERT_EQ(uuid.size(), 36u);
  // Eight digits, a dash, four digits and a dash come first, so index 14 is the version digit.
  EXPECT_EQ(uuid[14], '4');
  for (char c : uuid) EXPECT_TRUE(c == '-' || isdigit(c) || (c >= 'A' && c <= 'F')) << uuid;
  EXPECT_NE(uuid, newUUIDString());
}


// A set on the slab allocator holds what a plain one holds through inserts and erases in any
// order, across many slabs; an emptied set gives every slab back, and a copy has slabs of its own.
TEST(NodeSlabs, ASetOnThemMatchesAPlainSetAndGivesTheSlabsBackWhenEmpty) {
  std::set<std::uint64_t, std::less<std::uint64_t>, NodeSlabAllocator<std::uint64_t>> slabbed;
  std::set<std::uint64_t> plain;
  // A fixed seed makes each run take the same steps, so a failure can be repeated.
  std::mt19937_64 random(7);
  for (int round = 0; round < 2; ++round) {
    for (int step = 0; step < 200000; ++step) {
      const std::uint64_t value = random() % 100000;
      // About two steps in three insert. Values come from a range of 100000, so over 200000 steps
      // many inserts are duplicates and many erases find nothing.
      if (random() % 3 != 0) {
        slabbed.insert(value);
        plain.insert(value);
      } else {
        // Both erases return the number of elements removed, 0 or 1, so a set that lost or kept a
        // value wrongly shows up at this step.
        EXPECT_EQ(slabbed.erase(value), plain.erase(value));
      }
    }
    ASSERT_TRUE(std::equal(slabbed.begin(), slabbed.end(), plain.begin(), plain.end()));
    EXPECT_GT(slabbed.get_allocator().slabs().slabs(), 1u);

    auto copy = slabbed;
    // Allocators that compare unequal tell the container that neither may free the other's nodes.
    // The copy can therefore be cleared without touching the slabs of its source.
    EXPECT_FALSE(copy.get_allocator() == slabbed.get_allocator());
    EXPECT_TRUE(std::equal(copy.begin(), copy.end(), plain.begin(), plain.end()));
    copy.clear();
    EXPECT_EQ(copy.get_allocator().slabs().slabs(), 0u);
    EXPECT_GT(slabbed.get_allocator().slabs().slabs(), 1u);

    // Values are erased one by one, walking the plain set so that the iterator stays valid. The
    // slabs must come back through single erases as well as through clear().
    for (auto at = plain.begin(); at != plain.end(); ++at) slabbed.erase(*at);
    plain.clear();
    EXPECT_EQ(slabbed.get_allocator().slabs().slabs(), 0u);  // and it is used again after
  }
}

}  // namespace
}  // namespace drive

TEST(SecretStringTest, MovingAwayLeavesNoCopyInTheSource) {
  drive::SecretString source("hunter2-short");
  // Taken before the move, so the old place of the text can be looked at afterwards. The text is
  // 13 characters long, and the pointer stays usable because source lives to the end of the test.
  const char* inline_buffer = source.data();
  drive::SecretString target(std::move(source));
  EXPECT_EQ(target.view(), "hunter2-short");
  EXPECT_TRUE(source.empty());
  for (int i = 0; i < 13; ++i) EXPECT_EQ(inline_buffer[i], '\0') << i;

  drive::SecretString assigned("something else");
  // The target already holds other text, which the move must replace.
  assigned = std::move(target);
  EXPECT_EQ(assigned.view(), "hunter2-short");
  EXPECT_TRUE(target.empty());
}

TEST(SecretBytesTest, BehavesAsAByteVector) {
  drive::SecretBytes bytes = drive::secretBytesOf("key material");
  bytes.push_back('!');
  EXPECT_EQ(std::string(bytes.begin(), bytes.end()), "key material!");
}

TEST(SecretStringTest, GrowsCharacterByCharacterPastTheInlineBuffer) {
  drive::SecretString text;
  std::string expected;
  // Growing one character at a time crosses each change of capacity up to 100 characters, and the
  // letters repeat after 26, so lost or shifted text shows in the comparison.
  for (int i = 0; i < 100; ++i) {
    text.push_back(static_cast<char>('a' + i % 26));
    expected.push_back(static_cast<char>('a' + i % 26));
  }
  EXPECT_EQ(text.view(), expected);
}
