// The drive's own formats against vectors computed independently (golden_vectors.py): any
// change to a label, the salt or a layout makes stored drives unreadable and fails here.
#include <gtest/gtest.h>

#include <fstream>
#include <map>
#include <sstream>

#include "DriveCore/common/Hex.h"
#include "DriveCore/keys/ChunkCipher.h"
#include "DriveCore/keys/KeyHierarchy.h"
#include "keys/FixedNonce.h"

namespace drive {
namespace {

std::string hexOf(const SecretBytes& bytes) { return hexString(bytes.data(), bytes.size()); }

class GoldenVectors : public ::testing::Test {
 protected:
  // Runs before each test, since every test gets its own fixture. A vector line is a name and a
  // value parted by white space; blank lines and those starting with # are skipped. A name given
  // twice keeps its last value. The ASSERT is fatal, so with the file missing the test body does
  // not run.
  void SetUp() override {
    std::ifstream file(std::string(BREVANTO_SOURCE_DIR) + "/tests/keys/golden_vectors.txt");
    ASSERT_TRUE(file) << "golden_vectors.txt is missing";
    std::string line;
    while (std::getline(file, line)) {
      if (line.empty() || line[0] == '#') continue;
      std::istringstream fields(line);
      std::string name, value;
      fields >> name >> value;
      values_[name] = value;
    }
  }

  // An unknown name fails the test but returns an empty string, so the comparisons after it still
  // run and report.
  std::string text(const std::string& name) {
    auto found = values_.find(name);
    if (found == values_.end()) ADD_FAILURE() << "no vector " << name;
    return found == values_.end() ? std::string() : found->second;
  }
  // Malformed hex turns into empty bytes here without a failure of its own; it shows only in the
  // comparison that uses it.
  Bytes bytes(const std::string& name) { return dataFromHex(text(name)).value_or(Bytes{}); }
  SecretBytes secret(const std::string& name) {
    const Bytes plain = bytes(name);
    return SecretBytes(plain.begin(), plain.end());
  }
  GcmNonce nonce(const std::string& name) {
    GcmNonce nonce{};
    const Bytes value = bytes(name);
    EXPECT_EQ(value.size(), nonce.size());
    // The size check above does not stop the test, so the copy is bounded by the shorter length. A
    // short vector leaves the rest of the nonce zero.
    std::copy_n(value.begin(), std::min(value.size(), nonce.size()), nonce.begin());
    return nonce;
  }

  std::map<std::string, std::string> values_;
};

TEST_F(GoldenVectors, FixedMasterKeyGivesFixedKeysAndCode) {
  const MasterKey master(secret("master"));
  const KeyHierarchy keys(master);
  EXPECT_EQ(hexOf(master.derive("").bytes()), text("derive-empty"));
  EXPECT_EQ(hexOf(keys.wrapKey().bytes()), text("wrap-key"));
  EXPECT_EQ(hexOf(keys.headKey().bytes()), text("head-key"));
  EXPECT_EQ(master.recoveryCode().view(), text("recovery-code"));
  EXPECT_EQ(MasterKey::fromRecoveryCode(text("recovery-code")), master);
}

TEST_F(GoldenVectors, WrappedKeyAndSealedHeadAreFixedForAFixedNonce) {
  const KeyHierarchy keys(MasterKey(secret("master")));
  const SymmetricKey contentKey(secret("content-key"));
  const Bytes contentID = bytes("content-id");

  // The library picks its own nonce, so the helper seals with the vector's. The unwrap below then
  // opens the same vector with library code, which ties the helper's layout to the real one.
  EXPECT_EQ(
      hexString(testing_nonce::wrapWithNonce(keys, contentKey, contentID, nonce("wrap-nonce"))),
      text("wrapped-key"));
  EXPECT_EQ(keys.unwrap(bytes("wrapped-key"), contentID), contentKey);

  EXPECT_EQ(
      hexString(testing_nonce::sealHeadWithNonce(keys, bytes("head-plain"), nonce("head-nonce"))),
      text("sealed-head"));
  EXPECT_EQ(keys.openHead(bytes("sealed-head")), bytes("head-plain"));
}

TEST_F(GoldenVectors, SealedChunksAreFixed) {
  const SymmetricKey key(secret("content-key"));
  const Bytes id = bytes("content-id");
  const Bytes plain = bytes("chunk-plain");
  // Sealing takes no nonce, so the output must follow from the arguments alone. The two vectors
  // share plaintext, key and ID and differ in index and last flag.
  EXPECT_EQ(hexString(ChunkCipher::seal(plain, key, id, 3, true)), text("sealed-chunk-3-last"));
  EXPECT_EQ(hexString(ChunkCipher::seal(plain, key, id, 0, false)), text("sealed-chunk-0"));
  EXPECT_EQ(ChunkCipher::open(bytes("sealed-chunk-3-last"), key, id, 3, true), plain);
}

}  // namespace
}  // namespace drive
