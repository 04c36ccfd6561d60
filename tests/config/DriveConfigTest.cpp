/*
 * Checks the drive's configuration record from its JSON form to an open store. The first tests
 * save, load and decode records, and pin down the file's layout, the errors for bad members and
 * the files that must go on decoding. The later ones open each kind of backend: a local folder
 * directly, the other two against fake servers running in the test. Secrets are never part of the
 * file; they sit in a secret store under names, some of them made from the drive ID, so a test has
 * to put them there before it opens a drive.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <nlohmann/json.hpp>

#include "DriveCore/common/Errors.h"
#include "DriveCore/config/DecodingError.h"
#include "DriveCore/config/DriveConfig.h"
#include "DriveCore/config/DriveSecrets.h"
#include "DriveCore/platform/SecretStore.h"
#include "DriveCore/stores/LocalFolderStore.h"
#include "DriveCore/stores/account/AccountStore.h"
#include "DriveCore/stores/s3/S3Store.h"
#include "support/FakeAccountServer.h"
#include "support/FakeS3Server.h"
#include "support/StoredKeysRule.h"
#include "support/TempDir.h"
#include "support/TestSecretStore.h"

namespace drive {
namespace {

namespace fs = std::filesystem;
using testing_support::FakeS3Server;
using testing_support::TestSecretStore;

// In upper case, the form decoding gives back. The JSON samples carry the same ID, so loaded
// records can be compared with it.
constexpr const char* kDriveID = "0F8FAD5B-D9CB-469F-A165-70867728950E";

DriveConfig::Backend s3Backend(std::string endpoint = "https://s3.example.com") {
  return S3Config{std::move(endpoint), "eu-west-1", "bucket", "drive", true};
}

// The two sizes are 2 to the power 31 for the cache budget and 2 to the power 40 for the quota.
// Both are beyond a signed 32-bit integer, so a round trip also shows that large numbers survive.
DriveConfig sampleConfig(DriveConfig::Backend backend) {
  return DriveConfig(kDriveID, "Brevanto", std::move(backend), 2147483648ull, 1099511627776ull);
}

// A file that cannot be opened reads as an empty string, so a comparison with expected text fails
// instead of throwing.
std::string readText(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// The stream is a temporary that closes at the end of the statement, so the text is in the file
// before a test goes on to load it.
void writeText(const fs::path& path, const std::string& text) {
  fs::create_directories(path.parent_path());
  std::ofstream(path, std::ios::binary) << text;
}

// A valid file as JSON, for tests that break one member of it.
nlohmann::json validJson() {
  return nlohmann::json::parse(R"({
    "backend": {"local": {"folder": "store"}},
    "cacheBudgetBytes": 1000,
    "driveID": "0F8FAD5B-D9CB-469F-A165-70867728950E",
    "quotaBytes": 2000,
    "version": 1,
    "volumeName": "Brevanto"
  })");
}

// Text that decodes after all marks the test as failed but does not stop it; the value returned
// then only lets the caller go on. An exception of another type is not caught here and ends the
// test.
DecodingError decodingErrorOf(const std::string& text) {
  try {
    DriveConfig::decode(text);
  } catch (const DecodingError& error) {
    return error;
  }
  ADD_FAILURE() << "decoded: " << text;
  return DecodingError(DecodingError::Kind::dataCorrupted, "", "");
}

// Works like decodingErrorOf for calls that fail with a DriveError. Code 0 comes back only when
// nothing was thrown, and the failure has been recorded by then.
DriveError driveErrorOf(const std::function<void()>& call) {
  try {
    call();
  } catch (const DriveError& error) {
    return error;
  }
  ADD_FAILURE() << "no DriveError";
  return DriveError(0);
}

// The order of the members matters, because stateDir is built from tmp. Only the path is set up,
// not the folder, so tests can see what saving and opening create by themselves.
class DriveConfigTest : public ::testing::Test {
 protected:
  testing_support::TempDir tmp;
  fs::path stateDir = fs::path(tmp.path()) / "data" / "com.orvane.drive" / "drive";
  std::shared_ptr<TestSecretStore> secrets = std::make_shared<TestSecretStore>();
};

TEST_F(DriveConfigTest, EveryBackendRoundTripsThroughTheFileInSortedForm) {
  const std::vector<DriveConfig::Backend> backends = {
      DriveConfig::Local{"store"}, s3Backend(),
      AccountStorageConfig{"https://drive.example.com", "acct-1"}};
  for (const auto& backend : backends) {
    const DriveConfig config = sampleConfig(backend);
    config.save(stateDir);  // the state directory does not exist yet
    EXPECT_EQ(DriveConfig::load(stateDir), config);

    const std::string text = readText(DriveConfig::url(stateDir));
    EXPECT_NE(text.find("\n  \"backend\""), std::string::npos) << "pretty-printed: " << text;
    // The keys are listed in alphabetical order, and each must be found further on than the one
    // before. The search includes the quotes, so a plain word inside a value does not match.
    std::size_t last = 0;
    for (const char* key : {"\"backend\"", "\"cacheBudgetBytes\"", "\"driveID\"", "\"quotaBytes\"",
                            "\"version\"", "\"volumeName\""}) {
      const std::size_t at = text.find(key);
      ASSERT_NE(at, std::string::npos) << key;
      EXPECT_GT(at, last) << key << " out of order in\n" << text;
      last = at;
    }
  }
  struct stat status {};
  ASSERT_EQ(::stat(stateDir.c_str(), &status), 0);
  // The mask drops the file type bits. The folder was made by the first save, and only its owner
  // may enter it.
  EXPECT_EQ(status.st_mode & 0777, 0700u);
}

TEST_F(DriveConfigTest, TheFileCarriesTheSpecifiedMembers) {
  const std::string text = sampleConfig(s3Backend()).encoded();
  // Comparing parsed JSON ignores spacing and the order of members, so this checks names, nesting
  // and values. Order is checked on the text itself below.
  EXPECT_EQ(nlohmann::json::parse(text), nlohmann::json::parse(R"({
    "backend": {"s3": {"_0": {"bucket": "bucket", "endpoint": "https://s3.example.com",
                              "pathStyle": true, "prefix": "drive", "region": "eu-west-1"}}},
    "cacheBudgetBytes": 2147483648,
    "driveID": "0F8FAD5B-D9CB-469F-A165-70867728950E",
    "quotaBytes": 1099511627776,
    "version": 1,
    "volumeName": "Brevanto"
  })"));
  // Nested objects are sorted too.
  EXPECT_LT(text.find("\"bucket\""), text.find("\"endpoint\""));
  EXPECT_LT(text.find("\"prefix\""), text.find("\"region\""));

  const std::string account =
      sampleConfig(AccountStorageConfig{"https://drive.example.com", "acct-1"}).encoded();
  EXPECT_EQ(
      nlohmann::json::parse(account)["backend"],
      nlohmann::json::parse(
          R"({"account": {"_0": {"accountID": "acct-1", "site": "https://drive.example.com"}}})"));
}

TEST_F(DriveConfigTest, UnknownKeysAreIgnoredAndDroppedOnSaveAndVersionIsKept) {
  nlohmann::json json = validJson();
  json["extra"] = {1, 2};
  // An unknown name next to "local" must not count as a second backend.
  json["backend"]["other"] = "ignored beside a known case";
  // A version other than the usual 1 is neither refused nor reset; it comes back unchanged from
  // loading and saving.
  json["version"] = 7;
  json["driveID"] = "0f8fad5b-d9cb-469f-a165-70867728950e";
  writeText(DriveConfig::url(stateDir), json.dump());

  const DriveConfig config = DriveConfig::load(stateDir);
  EXPECT_EQ(config.version, 7);
  EXPECT_EQ(config.driveID, kDriveID) << "read in upper case";
  EXPECT_EQ(config.backend, DriveConfig::Backend(DriveConfig::Local{"store"}));

  config.save(stateDir);
  // Read as plain JSON and not through load, which would hide a leftover key by ignoring it.
  const nlohmann::json saved = nlohmann::json::parse(readText(DriveConfig::url(stateDir)));
  EXPECT_FALSE(saved.contains("extra"));
  EXPECT_EQ(saved["backend"], nlohmann::json::parse(R"({"local": {"folder": "store"}})"));
  EXPECT_EQ(saved["version"], 7);
}

TEST_F(DriveConfigTest, DecodingErrorsNameWhatIsWrong) {
  using Kind = DecodingError::Kind;
  // Each case breaks one thing in a valid file. The path names the member at fault, with dots
  // between levels; for a missing key it is the object that should hold the key, so it is empty at
  // the top level. An empty message means the wording is not checked.
  struct Case {
    std::function<void(nlohmann::json&)> change;
    Kind kind;
    std::string path;
    std::string message;
  };
  // Expected whenever the number of known backend names is not one, whether that is none or two.
  const std::string oneKey = "Invalid number of keys found, expected one.";
  const std::vector<Case> cases = {
      {[](auto& j) { j.erase("version"); }, Kind::keyNotFound, "",
       "No value associated with key \"version\"."},
      {[](auto& j) { j.erase("driveID"); }, Kind::keyNotFound, "", ""},
      {[](auto& j) { j.erase("volumeName"); }, Kind::keyNotFound, "", ""},
      {[](auto& j) { j.erase("backend"); }, Kind::keyNotFound, "", ""},
      {[](auto& j) { j.erase("cacheBudgetBytes"); }, Kind::keyNotFound, "", ""},
      {[](auto& j) { j.erase("quotaBytes"); }, Kind::keyNotFound, "", ""},
      {[](auto& j) { j["version"] = "1"; }, Kind::typeMismatch, "version", ""},
      {[](auto& j) { j["quotaBytes"] = -1; }, Kind::dataCorrupted, "quotaBytes", ""},
      {[](auto& j) { j["cacheBudgetBytes"] = 1.5; }, Kind::typeMismatch, "cacheBudgetBytes", ""},
      {[](auto& j) { j["driveID"] = "not-a-uuid"; }, Kind::dataCorrupted, "driveID",
       "Attempted to decode UUID from invalid UUID string."},
      {[](auto& j) { j["backend"] = nlohmann::json::object(); }, Kind::typeMismatch, "backend",
       oneKey},
      {[](auto& j) {
         // The valid file already has "local", so adding "s3" makes two known names. The count is
         // judged before the contents, or the null would be reported instead.
         j["backend"]["s3"] = {{"_0", nullptr}};
       },
       Kind::typeMismatch, "backend", oneKey},
      {[](auto& j) {
         // This replaces the whole backend, so no known name is left and the count is zero.
         j["backend"] = {{"elsewhere", {{"folder", "x"}}}};
       },
       Kind::typeMismatch, "backend", oneKey},
      {[](auto& j) { j["backend"] = "local"; }, Kind::typeMismatch, "backend", ""},
      {[](auto& j) { j["backend"]["local"] = nlohmann::json::object(); }, Kind::keyNotFound,
       "backend.local", "No value associated with key \"folder\"."},
      {[](auto& j) {
         // The s3 settings lack only pathStyle. An empty prefix is present and so is not what the
         // error is about.
         j["backend"] = {
             {"s3",
              {{"_0",
                {{"endpoint", "https://e"}, {"region", "r"}, {"bucket", "b"}, {"prefix", ""}}}}}};
       },
       Kind::keyNotFound, "backend.s3._0", "No value associated with key \"pathStyle\"."},
      {[](auto& j) {
         // The account ID is a number here, so the path goes right down to that member.
         j["backend"] = {{"account", {{"_0", {{"site", "https://e"}, {"accountID", 5}}}}}};
       },
       Kind::typeMismatch, "backend.account._0.accountID", ""},
  };
  for (const Case& c : cases) {
    // A fresh copy for each case, so that changes do not add up.
    nlohmann::json json = validJson();
    c.change(json);
    const DecodingError error = decodingErrorOf(json.dump());
    EXPECT_EQ(error.kind(), c.kind) << json.dump() << ": " << error.what();
    EXPECT_EQ(error.path(), c.path) << json.dump() << ": " << error.what();
    if (!c.message.empty()) {
      EXPECT_EQ(error.message(), c.message) << json.dump();
    }
  }
  // Text that is not a usable JSON object: nothing at all, an object cut short, an array, a
  // trailing comma, and a string with a byte that is not UTF-8. Each must still give a decoding
  // error with a message, not an exception from the JSON library.
  for (const std::string text : {"", "{", "[1]", "{\"version\": 1,}", "\"x\xff\""}) {
    EXPECT_NE(decodingErrorOf(text).message(), "") << text;
  }
}

// A drive set up by any earlier version still mounts.
TEST_F(DriveConfigTest, EveryEarlierFileDecodesAndKeysAddedSinceAreOptional) {
  // Only a DecodingError counts as a refusal. Another exception passes through and fails the test,
  // so it cannot be mistaken for one.
  const auto decodes = [](const std::string& text) {
    try {
      DriveConfig::decode(text);
      return true;
    } catch (const DecodingError&) {
      return false;
    }
  };
  // The text ends with a comma so that a backend member can be added straight after it.
  const std::string top = R"("cacheBudgetBytes": 1000, "quotaBytes": 2000, "version": 1,
    "driveID": "0F8FAD5B-D9CB-469F-A165-70867728950E", "volumeName": "Brevanto",)";
  // These samples are written out by hand and not encoded, so they stay the same when the encoder
  // changes. Editing them to suit a new format would defeat the test.
  const std::vector<std::string> firstVersion = {
      "{" + top + R"("backend": {"local": {"folder": "store"}}})",
      "{" + top + R"("backend": {"s3": {"_0": {"bucket": "b", "endpoint": "https://s3.example.com",
         "pathStyle": true, "prefix": "", "region": "eu-west-1"}}}})",
      "{" + top + R"("backend": {"account": {"_0": {"accountID": "acct-1",
         "site": "https://drive.example.com"}}}})",
  };
  std::vector<std::string> today;
  // The list needs elements of one type, so the local and account settings are wrapped as Backend;
  // s3Backend() already returns one.
  for (const DriveConfig::Backend& backend :
       {DriveConfig::Backend(DriveConfig::Local{"store"}), s3Backend(),
        DriveConfig::Backend(AccountStorageConfig{"https://drive.example.com", "acct-1"})}) {
    today.push_back(sampleConfig(backend).encoded());
  }
  testing_support::expectStoredKeysRule(DriveConfig::storedKeys, firstVersion, today, decodes);
}

TEST_F(DriveConfigTest, ALocalFolderOutsideTheStateDirectoryOrAVolumeNameThatIsNoFolderIsRefused) {
  // Absolute paths, paths that climb out and paths that name the state folder itself are all
  // refused. In "a/../../b" the first step up only undoes "a" and the second leaves the folder.
  // The last entry gives its length, or the string would end at the NUL.
  for (const std::string& folder :
       std::vector<std::string>{"/home/user/Documents", "..", "../elsewhere", "a/../../b", "", ".",
                                "./", std::string("a\0b", 3)}) {
    nlohmann::json json = validJson();
    json["backend"]["local"]["folder"] = folder;
    const DecodingError error = decodingErrorOf(json.dump());
    EXPECT_EQ(error.path(), "backend.local.folder") << folder;
    EXPECT_EQ(error.message(),
              "The local store's folder must be a relative path inside the state folder.");
  }
  // Two dots count as a step up only when they are a whole path component, so "a..b" is an
  // ordinary name.
  for (const std::string folder : {"store", "stores/one", "./store", "a..b"}) {
    nlohmann::json json = validJson();
    json["backend"]["local"]["folder"] = folder;
    EXPECT_NO_THROW(DriveConfig::decode(json.dump())) << folder;
  }
  for (const std::string& name :
       std::vector<std::string>{"", ".", "..", "a/b", "/", std::string("a\0b", 3)}) {
    nlohmann::json json = validJson();
    json["volumeName"] = name;
    const DecodingError error = decodingErrorOf(json.dump());
    EXPECT_EQ(error.path(), "volumeName") << name;
    EXPECT_EQ(error.message(), "The volume name must be a single folder name.");
  }

  // A record the file could not hold is not written either.
  DriveConfig bad = sampleConfig(DriveConfig::Local{"../../Documents"});
  // The same rules guard saving, but there the failure is a DriveError with EINVAL and not a
  // DecodingError.
  EXPECT_EQ(driveErrorOf([&] { bad.save(stateDir); }).code(), EINVAL);
  // The folder is made valid again so that the volume name alone causes the second refusal.
  bad.backend = DriveConfig::Local{"store"};
  bad.volumeName = "..";
  EXPECT_EQ(driveErrorOf([&] { bad.save(stateDir); }).code(), EINVAL);
  EXPECT_FALSE(fs::exists(DriveConfig::url(stateDir)));
}

TEST_F(DriveConfigTest, AMissingFileIsAFileError) {
  EXPECT_EQ(driveErrorOf([&] { DriveConfig::load(stateDir); }).code(), ENOENT);
  // A folder is put where the file should be, so the path exists but cannot be read as a file. The
  // two failures must keep their own codes.
  fs::create_directories(DriveConfig::url(stateDir));
  EXPECT_EQ(driveErrorOf([&] { DriveConfig::load(stateDir); }).code(), EISDIR);
}

TEST_F(DriveConfigTest, SavingReplacesTheWholeFile) {
  DriveConfig config = sampleConfig(s3Backend());
  config.save(stateDir);
  config.backend = DriveConfig::Local{"store"};
  // A shorter record follows a longer one, so leftover bytes of the first would spoil the file for
  // load.
  config.quotaBytes = 5;
  config.save(stateDir);
  EXPECT_EQ(DriveConfig::load(stateDir), config);
  EXPECT_EQ(std::distance(fs::directory_iterator(stateDir), fs::directory_iterator()), 1)
      << "no temporary file stays behind";
}

TEST_F(DriveConfigTest, OnlyTheAccountStorageEnforcesTheQuota) {
  EXPECT_FALSE(sampleConfig(DriveConfig::Local{"store"}).enforcesQuota());
  EXPECT_FALSE(sampleConfig(s3Backend()).enforcesQuota());
  EXPECT_TRUE(sampleConfig(AccountStorageConfig{"https://x", "a"}).enforcesQuota());
}

TEST_F(DriveConfigTest, ALocalDriveOpensOnAFolderInsideTheStateDirectory) {
  const MasterKey key = MasterKey::generate();
  // The key is filed under the drive ID, and openParts finds it again through the ID in the
  // config.
  DriveSecrets(*secrets, kDriveID).setMasterKey(key);
  const DriveConfig config = sampleConfig(DriveConfig::Local{"store"});

  DriveConfig::Opening opening = config.openParts(stateDir, secrets);
  EXPECT_EQ(opening.masterKey, key);
  // The store comes back as the general type, and the cast shows which kind was made. A null
  // result stops the test before it is used.
  auto* local = dynamic_cast<LocalFolderStore*>(opening.store.get());
  ASSERT_NE(local, nullptr);
  EXPECT_EQ(local->root(), stateDir / "store");
  opening.store->put("c/ab/0", bytesOf("chunk"));
  // The slashes in a blob key become folders below the store's root, so "c/ab/0" is the file 0 in
  // c/ab.
  EXPECT_EQ(readText(stateDir / "store" / "c" / "ab" / "0"), "chunk");
}

TEST_F(DriveConfigTest, ABucketDriveSignsWithTheKeysFromTheKeychain) {
  FakeS3Server server;
  // The path style puts the bucket in the URL path and not in the host name, so the fake server
  // can be reached at its plain address.
  const DriveConfig config = sampleConfig(
      S3Config{server.address(), "us-east-1", server.bucket(), "drive", /*pathStyle=*/true});

  // No keys: refused before a store exists, with the user's sentence.
  const DriveError missing = driveErrorOf([&] { config.makeStore(stateDir, secrets); });
  EXPECT_EQ(missing, DriveError(kEAUTH, "The storage keys for this drive are not in the keyring"));

  DriveSecrets(*secrets, kDriveID)
      .setS3Credentials({FakeS3Server::accessKey, FakeS3Server::secretKey});
  std::shared_ptr<BlobStore> store = config.makeStore(stateDir, secrets);
  ASSERT_NE(dynamic_cast<S3Store*>(store.get()), nullptr);
  store->put("catalog/head", bytesOf("head"));
  // The prefix from the config and a slash go in front of the key, so "catalog/head" is stored as
  // "drive/catalog/head".
  EXPECT_EQ(server.objects().at("drive/catalog/head"), "head");

  // Keys of another account are what the store sends.
  DriveSecrets(*secrets, kDriveID).setS3Credentials({"AKIDOTHER", "other"});
  // A new store is made here because the change is to the secrets, not to the store built above.
  // The server refuses the other keys, which reaches the caller as a BlobError.
  EXPECT_THROW(config.makeStore(stateDir, secrets)->get("catalog/head"), BlobError);
}

TEST_F(DriveConfigTest, AnAccountDriveReadsTheSessionTokenFromTheKeychain) {
  testing_support::FakeAccountServer server("token-1", "acct-1");
  const DriveConfig config = sampleConfig(AccountStorageConfig{server.site(), "acct-1"});
  // The token is filed under one fixed name, while the master key's name is made from the drive
  // ID.
  secrets->set(AccountStore::tokenName, bytesOf("token-1"));
  std::shared_ptr<BlobStore> store = config.makeStore(stateDir, secrets);
  ASSERT_NE(dynamic_cast<AccountStore*>(store.get()), nullptr);
  store->put("catalog/head", bytesOf("head"));
  // Unlike the bucket drive, the key arrives at the server with nothing in front of it.
  EXPECT_EQ(server.objects().at("catalog/head"), "head");
}

TEST_F(DriveConfigTest, OpeningFailsOnTheMasterKeyBeforeAnyStoreIsMade) {
  const DriveConfig config = sampleConfig(DriveConfig::Local{"store"});
  // A missing key has its own error with a sentence for the user. The folder check after it shows
  // that the key is looked up before the local store can create anything.
  EXPECT_EQ(driveErrorOf([&] { config.openParts(stateDir, secrets); }),
            DriveError(kEAUTH, "The key for this drive is not in the keyring"));
  EXPECT_FALSE(fs::exists(stateDir / "store")) << "no store was made";

  // A key that is present but has only 31 bytes is a different failure from a missing one, and it
  // too must stop the opening before a store is made.
  secrets->set(DriveSecrets::masterKeyName(kDriveID), Bytes(31, 7));
  EXPECT_THROW(config.openParts(stateDir, secrets), CryptoError);
  EXPECT_FALSE(fs::exists(stateDir / "store"));

  // When the secret store itself fails, its own error must come through and not be reported as a
  // missing key.
  secrets->failWith(-2);
  EXPECT_THROW(config.openParts(stateDir, secrets), SecretError);

  // A bucket drive with its key but without its bucket keys.
  auto withKey = std::make_shared<TestSecretStore>();
  DriveSecrets(*withKey, kDriveID).setMasterKey(MasterKey::generate());
  // The master key is there this time, so opening gets past it and stops at the bucket keys. The
  // message tells the two failures apart.
  EXPECT_EQ(driveErrorOf([&] { sampleConfig(s3Backend()).openParts(stateDir, withKey); }).message(),
            "The storage keys for this drive are not in the keyring");
}

}  // namespace
}  // namespace drive
