// Share keys and boxes against vectors.json, which vectors.py computes independently (and
// the share page's script reads too): a changed label, derivation step or layout fails here.
#include <gtest/gtest.h>
#include <openssl/evp.h>

#include <fstream>
#include <nlohmann/json.hpp>
#include <sstream>

#include "DriveCore/common/Errors.h"
#include "DriveCore/common/Hex.h"
#include "DriveCore/keys/ChunkCipher.h"
#include "DriveCore/keys/CryptoLabels.h"
#include "DriveCore/sharing/Base64.h"
#include "DriveCore/sharing/ShareKeys.h"

namespace drive {
namespace {

// Derives share keys from a secret, a salt and an optional password, compares them with expected
// values, then opens, damages and reseals boxes with them. The fixture parses the JSON again
// before each test that uses it, and its helpers decode fields by name, so those tests share no
// state. They build their keys through keys() or withPassword() and derive per-upload keys from
// the result. The plain tests after them need no vectors: they check ranges, password stretching,
// share ids and the two base64 forms with fixed inputs, OpenSSL and round trips.
class ShareVectors : public ::testing::Test {
 protected:
  void SetUp() override {
    std::ifstream file(std::string(BREVANTO_SOURCE_DIR) + "/tests/sharing/vectors.json");
    // A fatal failure in SetUp keeps the test body from running, so no test goes on to look up
    // fields in an empty v_.
    ASSERT_TRUE(file) << "vectors.json is missing";
    std::stringstream text;
    text << file.rdbuf();
    v_ = nlohmann::json::parse(text.str());
  }

  std::string text(const std::string& name) const { return v_.at(name).get<std::string>(); }
  // Text that doesn't decode gives the bytes 1, 2, 3 instead of an exception; uploadID() below
  // differs, since value() throws on bad hex.
  Bytes url(const std::string& name) const {
    return dataFromBase64URL(text(name)).value_or(Bytes{1, 2, 3});
  }
  SecretBytes secret() const {
    const Bytes bytes = url("secret");
    return SecretBytes(bytes.begin(), bytes.end());
  }
  // Passing nullopt derives keys without any stretching. A missing JSON field throws from at(),
  // which fails the test.
  ShareKeys keys(std::optional<SecretString> password) const {
    return ShareKeys(secret(), url("salt"), password, v_.at("iterations").get<std::int64_t>());
  }
  ShareKeys withPassword() const { return keys(SecretString(text("password"))); }
  Bytes uploadID() const { return dataFromHex(text("uploadID")).value(); }

  static std::string hexOf(const SecretBytes& bytes) {
    return hexString(bytes.data(), bytes.size());
  }
  // The set's name is added to each message, because one test calls this several times with
  // different sets.
  void expectKeys(const ShareKeys& keys, const std::string& set) const {
    const nlohmann::json& want = v_.at(set);
    EXPECT_EQ(hexOf(keys.auth()), want.at("auth").get<std::string>()) << set;
    EXPECT_EQ(hexOf(keys.manifest().bytes()), want.at("manifest").get<std::string>()) << set;
    EXPECT_EQ(hexOf(keys.upload().bytes()), want.at("upload").get<std::string>()) << set;
  }

  nlohmann::json v_;
};

TEST_F(ShareVectors, KeysMatchWithAndWithoutPasswordAndTheNfkcFormGivesTheSame) {
  const std::int64_t iterations = v_.at("iterations").get<std::int64_t>();
  // The two spellings must be different strings, or the passwordNFKC check below would only repeat
  // the one before it.
  EXPECT_NE(text("password"), text("passwordNFKC"));
  EXPECT_EQ(hexOf(stretchPassword(text("password"), url("salt"), iterations)), text("stretched"));
  expectKeys(withPassword(), "withPassword");
  expectKeys(keys(SecretString(text("passwordNFKC"))), "withPassword");
  expectKeys(keys(std::nullopt), "withoutPassword");
  expectKeys(keys(SecretString("")), "withoutPassword");  // empty counts as none
}

TEST_F(ShareVectors, TokensAndUploadKeysMatch) {
  const ShareKeys keys = withPassword();
  EXPECT_EQ(keys.bearer().view(), text("bearer"));
  // 32 bytes make 43 base64url characters without padding: 42 characters carry 252 bits and the
  // last one carries the remaining 4.
  EXPECT_EQ(keys.bearer().size(), 43u);
  EXPECT_EQ(keys.onlineAuth(), text("onlineAuth"));
  EXPECT_EQ(hexOf(keys.uploadKey(labels::kUploadFile, uploadID()).bytes()), text("uploadFileKey"));
  EXPECT_EQ(hexOf(keys.uploadKey(labels::kUploadMeta, uploadID()).bytes()), text("uploadMetaKey"));
  // acceptsToken takes the decoded bytes, not the text. The onlineAuth value comes from the same
  // keys and is still refused, so the two can't stand in for each other.
  EXPECT_TRUE(keys.acceptsToken(*secretFromBase64URL(text("bearer"))));
  EXPECT_FALSE(keys.acceptsToken(*secretFromBase64URL(text("onlineAuth"))));
  EXPECT_FALSE(keys.acceptsToken(SecretBytes{}));
}

TEST_F(ShareVectors, BoxesSealedElsewhereOpenHere) {
  const ShareKeys keys = withPassword();
  EXPECT_EQ(stringOf(keys.openManifest(url("sealedManifest"), text("shareID"))),
            text("manifestJSON"));
  EXPECT_EQ(stringOf(keys.openUploadMeta(url("sealedUploadMeta"), uploadID())),
            text("uploadMetaJSON"));
  const SymmetricKey pieceKey = keys.uploadKey(labels::kUploadFile, uploadID());
  EXPECT_EQ(ChunkCipher::open(url("sealedPiece0Last"), pieceKey, uploadID(), 0, true),
            url("piece"));
  // The sealed piece is compared byte for byte, so the same key, id, index and last flag must give
  // the same box. Manifest boxes differ on each sealing, so they are checked only by opening them.
  EXPECT_EQ(ChunkCipher::seal(url("piece"), pieceKey, uploadID(), 0, true),
            url("sealedPiece0Last"));
}

TEST_F(ShareVectors, BoxesFailForAnythingButTheirOwnKeysAndId) {
  const ShareKeys keys = withPassword();
  const Bytes sealed = url("sealedManifest");
  const std::string id = text("shareID");
  // Works on a copy, so each case starts from the intact box and differs from it by one bit.
  auto flipped = [&](std::size_t at) {
    Bytes copy = sealed;
    copy[at] ^= 0x01;
    return copy;
  };
  struct Case {
    const char* what;
    Bytes box;
    std::string id;
    ShareKeys keys;
  };
  // Each case changes one thing: the id, a bit of the box, its length or the password. A box is 28
  // bytes longer than its content, so 27 bytes can't hold even an empty one. Inside this test keys
  // is a local variable, hence this->keys for the fixture's method.
  const Case cases[] = {
      {"another share's id", sealed, "aB3dEfGh9K", keys},
      {"a byte of the nonce", flipped(0), id, keys},
      {"a byte of the ciphertext", flipped(20), id, keys},
      {"a byte of the tag", flipped(sealed.size() - 1), id, keys},
      {"27 bytes", Bytes(sealed.begin(), sealed.begin() + 27), id, keys},
      {"no bytes", Bytes{}, id, keys},
      {"no password", sealed, id, this->keys(std::nullopt)},
      {"a wrong password", sealed, id, this->keys(SecretString("profile-7 word"))},
  };
  for (const Case& c : cases) {
    // Caught by hand because EXPECT_THROW checks only the type. The kind must be the same for a
    // wrong password, a damaged box and a short one.
    try {
      c.keys.openManifest(c.box, c.id);
      ADD_FAILURE() << c.what << " opened";
    } catch (const CryptoError& error) {
      EXPECT_EQ(error.kind(), CryptoError::Kind::authenticationFailed) << c.what;
    }
  }
  Bytes otherUpload = uploadID();
  otherUpload[15] ^= 1;
  EXPECT_THROW(keys.openUploadMeta(url("sealedUploadMeta"), otherUpload), CryptoError);
  EXPECT_THROW(keys.openUploadMeta(Bytes(27, 0), uploadID()), CryptoError);
}

TEST_F(ShareVectors, SealingTwiceGivesTwoBoxesThatBothOpen) {
  const ShareKeys keys = withPassword();
  const Bytes json = bytesOf(text("manifestJSON"));
  const Bytes a = keys.sealManifest(json, "aB3dEfGh9k");
  const Bytes b = keys.sealManifest(json, "aB3dEfGh9k");
  // Equal content under equal keys and id must still give different boxes, so sealing can't be a
  // pure function of its arguments.
  EXPECT_NE(a, b);
  EXPECT_EQ(a.size(), json.size() + 28);
  EXPECT_EQ(keys.openManifest(a, "aB3dEfGh9k"), json);
  EXPECT_EQ(keys.openManifest(b, "aB3dEfGh9k"), json);
  EXPECT_EQ(keys.openUploadMeta(keys.sealUploadMeta(json, uploadID()), uploadID()), json);
}

TEST(ShareKeys, UploadKeysDifferByIdAndByLabel) {
  const SecretBytes secret(16, 7);
  // Without a password the iteration count has no effect, so this stays fast whatever its value.
  const ShareKeys keys(secret, Bytes(16, 9), std::nullopt, ShareKeys::iterations);
  const Bytes first(16, 1), second(16, 2);
  EXPECT_FALSE(keys.uploadKey(labels::kUploadFile, first) ==
               keys.uploadKey(labels::kUploadFile, second));
  EXPECT_FALSE(keys.uploadKey(labels::kUploadFile, first) ==
               keys.uploadKey(labels::kUploadMeta, first));
  EXPECT_EQ(keys.auth().size(), 32u);
}

TEST(ShareKeys, IterationsOutsideThirtyTwoBitsAreRefusedOnlyWithAPassword) {
  const SecretBytes secret(16, 7);
  const Bytes salt(16, 9);
  // The last value is 2^32, one more than an unsigned 32-bit integer holds; cut down to 32 bits it
  // would become 0. With no password nothing is stretched, so the same counts are accepted.
  for (std::int64_t bad : {std::int64_t{0}, std::int64_t{-1}, std::int64_t{4'294'967'296}}) {
    EXPECT_THROW(ShareKeys(secret, salt, SecretString("password"), bad), CryptoError) << bad;
    EXPECT_NO_THROW(ShareKeys(secret, salt, std::nullopt, bad)) << bad;
  }
  EXPECT_NO_THROW(stretchPassword("p", salt, 1));
}

// The stretch is checked against OpenSSL's PBKDF2 where the HMAC's key handling changes: a
// password shorter than, as long as and longer than SHA-256's block, salts of several lengths,
// a single round and many.
TEST(ShareKeys, StretchIsPbkdf2HmacSha256) {
  struct Case {
    std::string password;
    std::size_t saltLength;
    std::int64_t iterations;
  };
  // HMAC-SHA-256 uses a key of up to 64 bytes as it is, padded with zeros, and hashes a longer one
  // first, so 64 and 65 fall on either side of that change.
  const Case cases[] = {{"p", 16, 1},
                        {"correct horse", 16, 2},
                        {std::string(64, 'k'), 0, 3},
                        {std::string(65, 'k'), 1, 1000},
                        {std::string(200, 'z'), 64, 4096}};
  for (const Case& c : cases) {
    Bytes salt(c.saltLength);
    // Gives 5, 42, 79 and so on, wrapping at 256 (the eighth byte is 8). Bytes that differ by
    // position reveal a salt read in the wrong order or cut short.
    for (std::size_t i = 0; i < salt.size(); ++i) salt[i] = static_cast<std::uint8_t>(i * 37 + 5);
    Bytes want(32);
    // OpenSSL returns 1 on success. Without the assertion a failed call would leave want as zeros
    // and blame the stretch.
    ASSERT_EQ(PKCS5_PBKDF2_HMAC(c.password.data(), static_cast<int>(c.password.size()),
                                salt.data(), static_cast<int>(salt.size()),
                                static_cast<int>(c.iterations), EVP_sha256(), 32, want.data()),
              1);
    const SecretBytes got = stretchPassword(c.password, salt, c.iterations);
    EXPECT_EQ(Bytes(got.begin(), got.end()), want)
        << c.password.size() << " " << c.saltLength << " " << c.iterations;
  }
}

TEST(ShareRandom, PickCharactersWrapsAroundTheAlphabet) {
  // Each byte picks the character at its value modulo 57: 56 is the last one, 57 wraps to the
  // first, and 255 leaves 27, which is C.
  EXPECT_EQ(pickCharacters(Bytes{0, 56, 57, 255}, kShareIDAlphabet), "a9aC");
  EXPECT_EQ(kShareIDAlphabet.size(), 57u);
  const std::string id = newShareID();
  EXPECT_TRUE(isShareID(id)) << id;
  EXPECT_NE(newShareID(), id);
  EXPECT_EQ(randomBytes(16).size(), 16u);
}

TEST(ShareRandom, OnlyTenCharactersOfTheAlphabetAreAShareID) {
  EXPECT_TRUE(isShareID("abcdefghij"));
  EXPECT_TRUE(isShareID("ZZ23456789"));
  for (const char* bad : {"", "abcdefghi", "abcdefghijk", "../../etc/", "abcdefghi/", "abcdefghil",
                          "abcdefgh0j", "abcdefghI1", "abc efghij", ".........."}) {
    EXPECT_FALSE(isShareID(bad)) << bad;
  }
  // The explicit length keeps the NUL as a tenth character; a plain C string would end at nine and
  // be refused for its length instead.
  EXPECT_FALSE(isShareID(std::string_view("abcdefghi\0", 10)));
}

TEST(Base64URL, WritesWithoutPaddingAndReadsOnlyCanonicalText) {
  EXPECT_EQ(base64URL(Bytes{}), "");
  // The 16 bits split into 62, 63 and a last group of 1111 filled up with two zeros, which is 60,
  // the character 8.
  EXPECT_EQ(base64URL(Bytes{0xfb, 0xff}), "-_8");
  EXPECT_EQ(base64URL(Bytes(16, 0)).size(), 22u);
  EXPECT_EQ(base64URL(Bytes(32, 0)).size(), 43u);
  EXPECT_EQ(dataFromBase64URL(""), Bytes{});
  EXPECT_EQ(dataFromBase64URL("-_8"), (Bytes{0xfb, 0xff}));
  EXPECT_EQ(dataFromBase64URL("AA"), Bytes{0});
  // One character left over after groups of four can't hold a byte. AB and AAB have set bits in
  // the unused tail, so accepting them would give one value two spellings. The last literal is
  // split so that its hex escape doesn't swallow the As.
  for (const char* bad :
       {"A", "AAAAA", "AA==", "AA=", "+/8", "-_8=", "AA AA", "AA\nAA", " AA", "AB", "AAB", "A*",
        "\xc3\xa9"
        "AA"}) {
    EXPECT_FALSE(dataFromBase64URL(bad)) << bad;
  }
  // Lengths 0 to 39 cover each remainder modulo 3, and the secret variants must agree with the
  // plain ones in both directions.
  for (std::size_t n = 0; n < 40; ++n) {
    const Bytes bytes = randomBytes(n);
    EXPECT_EQ(dataFromBase64URL(base64URL(bytes)), bytes) << n;
    const SecretBytes secret(bytes.begin(), bytes.end());
    EXPECT_EQ(secretBase64URL(secret).view(), base64URL(bytes));
    EXPECT_EQ(secretFromBase64URL(base64URL(bytes)), secret);
  }
}

TEST(Base64, KeepsItsPaddingAndRefusesTextWithout) {
  EXPECT_EQ(base64(Bytes(16, 0xff)), "/////////////////////w==");
  EXPECT_EQ(dataFromBase64("/////////////////////w=="), Bytes(16, 0xff));
  EXPECT_EQ(dataFromBase64("YWI="), bytesOf("ab"));
  // YW== and YWJ= are padded correctly but leave set bits in the unused tail; YWI= ends in zeros
  // there and decodes.
  for (const char* bad : {"YWI", "YW==", "Y===", "YWJ=", "=YWI", "YW=I", "-_8=", "YWI=\n"}) {
    EXPECT_FALSE(dataFromBase64(bad)) << bad;
  }
  for (std::size_t n = 0; n < 10; ++n) {
    const Bytes bytes = randomBytes(n);
    EXPECT_EQ(dataFromBase64(base64(bytes)), bytes) << n;
  }
}

}  // namespace
}  // namespace drive
