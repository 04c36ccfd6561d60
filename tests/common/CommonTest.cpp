#include <gtest/gtest.h>

#include <cerrno>

#include "DriveCore/common/Errors.h"
#include "DriveCore/common/Hex.h"
#include "DriveCore/common/SecretBytes.h"
#include "DriveCore/common/Sha256.h"
#include "DriveCore/common/Uuid.h"

namespace drive {
namespace {

TEST(DriveErrorTest, NamedValuesCarryLinuxCodesAndDescribeThemselves) {
  struct Case {
    DriveError error;
    int code;
  } cases[] = {
      {DriveError::notFound(), ENOENT},     {DriveError::exists(), EEXIST},
      {DriveError::notDirectory(), ENOTDIR}, {DriveError::isDirectory(), EISDIR},
      {DriveError::invalid(), EINVAL},      {DriveError::notEmpty(), ENOTEMPTY},
      {DriveError::ioError(), EIO},          {DriveError::noAttribute(), ENODATA},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(c.error.code(), c.code);
    EXPECT_EQ(std::string(c.error.what()), "DriveError(" + std::to_string(c.code) + ")");
  }
  DriveError withMessage(EIO, "cannot lock the store");
  EXPECT_EQ(withMessage.description(), "DriveError(" + std::to_string(EIO) + "): cannot lock the store");
  EXPECT_NE(withMessage, DriveError::ioError());
  EXPECT_EQ(withMessage, DriveError(EIO, "cannot lock the store"));
}

TEST(BlobErrorTest, CasesCompareByKindAndPayload) {
  EXPECT_EQ(BlobError::notFound("c/1"), BlobError::notFound("c/1"));
  EXPECT_NE(BlobError::notFound("c/1"), BlobError::notFound("c/2"));
  EXPECT_NE(BlobError::notFound("x"), BlobError::invalidResponse("x"));
  EXPECT_NE(BlobError::http(500, "a"), BlobError::http(503, "a"));
  EXPECT_TRUE(BlobError::notFound("k").isNotFound());
  EXPECT_EQ(BlobError::http(507, "full").status(), 507);
}

TEST(HexTest, PairsAndRoundTrip) {
  Bytes bytes{0x00, 0x0f, 0xa0, 0xff};
  EXPECT_EQ(hexPairs(bytes), (std::vector<std::string>{"00", "0f", "a0", "ff"}));
  EXPECT_TRUE(hexPairs(Bytes{}).empty());
  EXPECT_EQ(hexString(bytes), "000fa0ff");
  EXPECT_EQ(dataFromHex("000FA0ff"), bytes);
  EXPECT_EQ(dataFromHex(""), Bytes{});
  EXPECT_EQ(dataFromHex("abc"), std::nullopt);
  EXPECT_EQ(dataFromHex("zz"), std::nullopt);
  EXPECT_EQ(dataFromHex("0g"), std::nullopt);
}

TEST(Sha256Test, KnownDigests) {
  EXPECT_EQ(hexString(Sha256::digest(Bytes{})),
            "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
  Sha256 hash;
  hash.update("a", 1);
  hash.update("bc", 2);
  EXPECT_EQ(hexString(hash.finish()),
            "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
}

TEST(UuidTest, UpperCaseVersionFour) {
  std::string uuid = newUUIDString();
  ASSERT_EQ(uuid.size(), 36u);
  EXPECT_EQ(uuid[14], '4');
  for (char c : uuid) EXPECT_TRUE(c == '-' || isdigit(c) || (c >= 'A' && c <= 'F')) << uuid;
  EXPECT_NE(uuid, newUUIDString());
}

}  // namespace
}  // namespace drive

TEST(SecretStringTest, MovingAwayLeavesNoCopyInTheSource) {
  drive::SecretString source("hunter2-short");
  const char* inline_buffer = source.data();
  drive::SecretString target(std::move(source));
  EXPECT_EQ(target.view(), "hunter2-short");
  EXPECT_TRUE(source.empty());
  for (int i = 0; i < 13; ++i) EXPECT_EQ(inline_buffer[i], '\0') << i;

  drive::SecretString assigned("something else");
  assigned = std::move(target);
  EXPECT_EQ(assigned.view(), "hunter2-short");
  EXPECT_TRUE(target.empty());
}

TEST(SecretBytesTest, BehavesAsAByteVector) {
  drive::SecretBytes bytes = drive::secretBytesOf("key material");
  bytes.push_back('!');
  EXPECT_EQ(std::string(bytes.begin(), bytes.end()), "key material!");
}
