// The S3 store against s3rver, a real S3 implementation, started for the test on loopback.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <memory>
#include <random>
#include <thread>

#include "DriveCore/common/Errors.h"
#include "DriveCore/stores/s3/S3Store.h"
#include "support/S3rverProcess.h"

namespace {

using drive::BlobError;
using drive::bytesOf;
using testing_support::S3rverProcess;

// Shares one server among the tests, while each test makes its own stores through storeWith. The
// server and its start error are static because GoogleTest builds a new fixture object for each
// test.
class S3StoreS3rver : public testing::Test {
 protected:
  // One server per test program run; it is stopped after the last test.
  // Without s3rver the tests fail: they exist to show the real peer was reached.
  static void SetUpTestSuite() {
    try {
      server_ = std::make_unique<S3rverProcess>("bucket");
    } catch (const std::exception& error) {
      // The message is kept so that SetUp can show it as the reason when each test fails.
      startError_ = error.what();
    }
  }
  static void TearDownTestSuite() { server_.reset(); }
  // A fatal failure here keeps the test body from running, so storeWith can use server_ without
  // checking it.
  void SetUp() override { ASSERT_TRUE(server_) << startError_; }

  // Each test works under a prefix of its own.
  drive::S3Store storeWith(std::string bucket = "bucket",
                           std::string secret = S3rverProcess::secretKey,
                           std::string access = S3rverProcess::accessKey) {
    // For example "t/PutsGetsAndDeletesObjects". Tests that count everything under list("") rely
    // on this, since they share one bucket.
    const std::string prefix =
        std::string("t/") + testing::UnitTest::GetInstance()->current_test_info()->name();
    return drive::S3Store({server_->endpoint(), "us-east-1", std::move(bucket), prefix, true},
                          {std::move(access), drive::SecretString(secret)});
  }

  static std::unique_ptr<S3rverProcess> server_;
  static std::string startError_;
};

std::unique_ptr<S3rverProcess> S3StoreS3rver::server_;
std::string S3StoreS3rver::startError_;

// The fixed seed gives the same bytes on every run; the cast keeps the low eight bits of each
// number.
drive::Bytes randomBytes(std::size_t size, unsigned seed) {
  std::mt19937 random(seed);
  drive::Bytes bytes(size);
  for (auto& byte : bytes) byte = static_cast<std::uint8_t>(random());
  return bytes;
}

TEST_F(S3StoreS3rver, PutsGetsAndDeletesObjects) {
  drive::S3Store store = storeWith();
  const drive::Bytes chunk = randomBytes(1 << 20, 1);
  // The space, the accented letter, the plus, the ampersand and the equals sign only work if the
  // sent path and the signed path are encoded alike.
  const std::string odd = "notes/a file \xC3\xA9 (1)+&=.txt";
  store.put("c/000102/0", chunk);
  store.put(odd, bytesOf("text"));
  store.put("empty", {});

  EXPECT_EQ(store.get("c/000102/0"), chunk);
  EXPECT_EQ(store.get(odd), bytesOf("text"));
  EXPECT_TRUE(store.get("empty").empty());
  const drive::TaggedBlob tagged = store.getTagged(odd);
  EXPECT_EQ(tagged.data, bytesOf("text"));
  EXPECT_FALSE(tagged.tag.empty());

  store.remove(odd);
  try {
    store.get(odd);
    FAIL() << "a deleted object was read";
  } catch (const BlobError& error) {
    // The error names the key as the caller gave it, without the test's prefix.
    EXPECT_EQ(error, BlobError::notFound(odd));
  }
  // Removing an object that is already gone counts as success.
  EXPECT_NO_THROW(store.remove(odd));
  EXPECT_TRUE(store.usesNetwork());
}

TEST_F(S3StoreS3rver, ListsAndBatchDeletesMoreThanAThousandKeys) {
  drive::S3Store store = storeWith();
  // S3 lists at most 1000 keys per answer and deletes at most 1000 per batch, so both operations
  // need more than one request here.
  constexpr int kCount = 1105;
  std::vector<std::string> keys;
  // Counting from 10000 keeps every number at five digits, so text order equals number order and
  // the sorted listing can be compared index by index.
  for (int i = 0; i < kCount; ++i) keys.push_back("c/" + std::to_string(10000 + i) + "/0");
  std::atomic<std::size_t> next{0};
  std::vector<std::thread> writers;
  for (int w = 0; w < 8; ++w)
    writers.emplace_back([&] {
      // The atomic increment hands each index to one thread only, so every key is written once.
      // Sizes run from 0 to 6, which puts empty objects into the listing as well.
      for (std::size_t i; (i = next++) < keys.size();) store.put(keys[i], drive::Bytes(i % 7, 'x'));
    });
  for (auto& writer : writers) writer.join();
  // Lies outside "c/", so it must be missing from that listing and survive the batch delete.
  store.put("other/x", bytesOf("x"));

  std::vector<drive::BlobInfo> listed = store.list("c/");
  ASSERT_EQ(listed.size(), static_cast<std::size_t>(kCount));
  std::sort(listed.begin(), listed.end(),
            [](const auto& a, const auto& b) { return a.key < b.key; });
  for (int i = 0; i < kCount; ++i) {
    EXPECT_EQ(listed[i].key, keys[i]);
    EXPECT_EQ(listed[i].size, static_cast<std::uint64_t>(i % 7));
  }
  EXPECT_EQ(store.list("").size(), static_cast<std::size_t>(kCount + 1));

  store.deleteMany(keys);
  EXPECT_TRUE(store.list("c/").empty());
  EXPECT_EQ(store.list("").size(), 1u);
}

TEST_F(S3StoreS3rver, RefusesAWrongSecretAndAnUnknownKeyWith403) {
  drive::S3Store wrongSecret = storeWith("bucket", "not-the-secret");
  try {
    wrongSecret.put("k", bytesOf("x"));
    FAIL() << "a wrong signature was accepted";
  } catch (const BlobError& error) {
    EXPECT_EQ(error.status(), 403);
    EXPECT_NE(error.body().find("SignatureDoesNotMatch"), std::string::npos) << error.body();
  }
  drive::S3Store unknown = storeWith("bucket", "x", "NOBODY");
  try {
    unknown.list("");
    FAIL() << "an unknown access key was accepted";
  } catch (const BlobError& error) {
    EXPECT_EQ(error.status(), 403);
    EXPECT_NE(error.body().find("InvalidAccessKeyId"), std::string::npos) << error.body();
  }
  // With the right credentials the same prefix is readable and empty, so the refused put stored
  // nothing.
  EXPECT_TRUE(storeWith().list("").empty());
}

TEST_F(S3StoreS3rver, MissingObjectsAndBucketsAreNotFound) {
  drive::S3Store store = storeWith();
  EXPECT_THROW(store.get("nothing"), BlobError);
  // A prefix without objects is an empty result, whereas a missing bucket is an error that carries
  // the listed prefix.
  EXPECT_TRUE(store.list("nothing/").empty());
  drive::S3Store noBucket = storeWith("no-such-bucket");
  try {
    noBucket.list("c/");
    FAIL();
  } catch (const BlobError& error) {
    EXPECT_EQ(error, BlobError::notFound("c/"));
  }
}

// s3rver ignores If-None-Match and If-Match on PUT, like some providers: a conditional put must
// fail rather than overwrite.
TEST_F(S3StoreS3rver, RefusesConditionalPutsBecauseTheServerIgnoresConditions) {
  drive::S3Store store = storeWith();
  store.put("people/book", bytesOf("theirs"));
  try {
    // No tag is expected although the object exists, so the condition cannot hold and the put must
    // not go through.
    store.putIfUnchanged("people/book", bytesOf("mine"), std::nullopt);
    FAIL() << "a conditional put overwrote an object";
  } catch (const BlobError& error) {
    EXPECT_EQ(error, BlobError::invalidResponse("the storage does not honour conditional writes"));
  }
  EXPECT_EQ(store.get("people/book"), bytesOf("theirs"));
  // Six bytes is the length of "theirs"; "mine" would show as 4.
  const std::vector<drive::BlobInfo> expected = {{"people/book", 6}};
  EXPECT_EQ(store.list(""), expected);  // the check left nothing behind
}

}  // namespace
