// The bucket check against our fake S3, which honours conditional writes or can be told not
// to, and against s3rver, which ignores them.
#include <gtest/gtest.h>

#include <memory>

#include "Brevanto/manager/DriveManager.h"
#include "Brevanto/manager/MountTable.h"
#include "Brevanto/manager/StorageConnectionTest.h"
#include "DriveCore/common/Errors.h"
#include "DriveCore/stores/s3/S3Config.h"
#include "manager/ToolAnswerPrinting.h"
#include "support/CatalogRows.h"
#include "support/FakeS3Server.h"
#include "support/HeapProbe.h"
#include "support/MemoryStore.h"
#include "support/S3rverProcess.h"
#include "support/TempDir.h"
#include "support/TestSecretStore.h"

namespace {

using brevanto::ToolAnswer;
using testing_support::FakeS3Server;
using testing_support::S3rverProcess;
using testing_support::TempDir;

class CheckNoMounts : public brevanto::MountTable {
 public:
  bool isDriveMounted(const std::filesystem::path&) override { return false; }
};

class StorageCheck : public testing::Test {
 protected:
  // The answer of --check-storage for a drive in this bucket.
  ToolAnswer checkBucket(const std::string& endpoint, const std::string& bucket,
                         const std::string& access, const std::string& secret) {
    return answerFor(endpoint, bucket, access, secret, &brevanto::DriveManager::checkStorage);
  }
  // The answer of one storage tool for a drive in this bucket.
  // With `catalog`, the state directory holds a catalog that names no content.
  ToolAnswer answerFor(const std::string& endpoint, const std::string& bucket,
                       const std::string& access, const std::string& secret,
                       ToolAnswer (brevanto::DriveManager::*tool)(), bool catalog = false) {
    TempDir home;
    brevanto::DriveManagerEnvironment environment(drive::Places(home.path()));
    environment.secrets = std::make_shared<testing_support::TestSecretStore>();
    environment.processes = std::make_shared<brevanto::SystemProcesses>();
    environment.mounts = std::make_shared<CheckNoMounts>();
    environment.storageTest = &brevanto::testStorageConnection;
    brevanto::DriveManager manager(std::move(environment));
    manager.setUpDrive("Bucket", drive::S3Config{endpoint, "us-east-1", bucket, "drive", true},
                       drive::S3Credentials{access, drive::SecretString(secret)}, std::nullopt);
    if (catalog)
      testing_support::writeCatalog(
          (drive::Places(home.path()).stateDir() / "catalog.sqlite").string(),
          testing_support::CatalogRows::withRoot());
    return (manager.*tool)();
  }
  TempDir home_;
};

TEST_F(StorageCheck, ABucketThatHonoursConditionsIsOkAndKeepsNoTestObject) {
  FakeS3Server server;
  EXPECT_EQ(checkBucket(server.address(), server.bucket(), FakeS3Server::accessKey,
                        FakeS3Server::secretKey),
            ToolAnswer::done("storage ok: writes, reads, and refuses out-of-date changes"));
  for (const auto& [key, data] : server.objects())
    EXPECT_EQ(key.find("connection-test-"), std::string::npos) << key;
}

TEST_F(StorageCheck, ABucketThatIgnoresConditionsLetsOutOfDateChangesThrough) {
  FakeS3Server server;
  server.setHonoursConditions(false);
  EXPECT_EQ(checkBucket(server.address(), server.bucket(), FakeS3Server::accessKey,
                        FakeS3Server::secretKey),
            ToolAnswer::notDone("storage check failed: this "
                                "storage cannot be shared between computers: it let an "
                                "out-of-date change through"));
}

TEST_F(StorageCheck, S3rverIgnoresConditionsAndChecksKeys) {
  std::unique_ptr<S3rverProcess> server;
  try {
    server = std::make_unique<S3rverProcess>("bucket");
  } catch (const std::exception& error) {
    FAIL() << error.what();  // the real peer must be reached
  }
  EXPECT_EQ(
      checkBucket(server->endpoint(), "bucket", S3rverProcess::accessKey, S3rverProcess::secretKey),
      ToolAnswer::notDone(
          "storage check failed: this storage cannot be shared between computers: it let an "
          "out-of-date change through"));
  // Wrong keys fail at the first write, which leaves nothing behind.
  const ToolAnswer answer =
      checkBucket(server->endpoint(), "bucket", S3rverProcess::accessKey, "wrong");
  EXPECT_EQ(answer.text,
            "storage check failed: The bucket refused the keys (403). Check the access key, "
            "secret key and that the key may read and write this bucket.");
  EXPECT_EQ(answer.outcome, brevanto::Outcome::notDone);
}

// Wrong settings read as the problem they are, never as a raw key, status page or code.
TEST_F(StorageCheck, WrongSettingsAreWordedAsStorageProblems) {
  FakeS3Server server;
  FakeS3Server webServer;
  webServer.answerEverything(testing_support::FakeHttpServer::webPage());
  std::string closedPort;
  {
    FakeS3Server gone;
    closedPort = gone.address();
  }
  const std::string keys =
      "The bucket refused the keys (403). Check the access key, secret key and that the key may "
      "read and write this bucket.";
  const std::string missing = "The bucket was not found. Check its name and the endpoint.";
  const struct {
    const char* name;
    std::string endpoint, bucket, access;
    std::string check;   // the answer of --check-storage begins with this
    std::string report;  // and that of --storage-report; empty: not asked (slow retries)
  } cases[] = {
      {"wrong keys", server.address(), server.bucket(), "AKIDWRONG",
       "storage check failed: " + keys, "could not read the storage: " + keys},
      {"missing bucket", server.address(), "missing", FakeS3Server::accessKey,
       "storage check failed: " + missing, "could not read the storage: " + missing},
      {"web page", webServer.address(), "bucket", FakeS3Server::accessKey,
       "storage check failed: The storage reply was not understood: the storage gave no ETag "
       "for connection-test-",
       "could not read the storage: The storage reply was not understood: could not read the "
       "bucket listing"},
      {"closed port", closedPort, "bucket", FakeS3Server::accessKey,
       "storage check failed: Could not reach the storage: Could not connect to the server.", ""},
      {"no TLS there", "https" + server.address().substr(4), "bucket", FakeS3Server::accessKey,
       "storage check failed: Could not reach the storage: A secure connection to the server "
       "cannot be made.",
       ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const ToolAnswer check = answerFor(c.endpoint, c.bucket, c.access, FakeS3Server::secretKey,
                                       &brevanto::DriveManager::checkStorage);
    EXPECT_EQ(check.outcome, brevanto::Outcome::notDone);
    EXPECT_EQ(check.text.rfind(c.check, 0), 0u) << check.text;
    if (c.report.empty()) continue;
    EXPECT_EQ(answerFor(c.endpoint, c.bucket, c.access, FakeS3Server::secretKey,
                        &brevanto::DriveManager::storageReport),
              ToolAnswer::notDone(c.report));
  }
}

// A bucket whose listing hands out fresh keys and tokens for ever: the report and the sweep end
// at the bound, with the sentence of a listing that failed.
TEST_F(StorageCheck, TheReportAndTheSweepEndOnAListingThatNeverDoes) {
  FakeS3Server server;
  server.setPageSize(100);
  server.setTokens(FakeS3Server::Tokens::endless);
  const drive::detail::LoweredListingBounds lowered({20, drive::kMaxListingBytes});
  const std::string endless =
      "The storage reply was not understood: the bucket listing did not end after 20 pages";
  EXPECT_EQ(answerFor(server.address(), server.bucket(), FakeS3Server::accessKey,
                      FakeS3Server::secretKey, &brevanto::DriveManager::storageReport, true),
            ToolAnswer::notDone("could not read the storage: " + endless));
  // The catalog's folder lists as it should, so the sweep goes on to the chunks.
  server.setBrokenUnder("drive/c/");
  EXPECT_EQ(answerFor(server.address(), server.bucket(), FakeS3Server::accessKey,
                      FakeS3Server::secretKey, &brevanto::DriveManager::sweepStorage, true),
            ToolAnswer::notDone("could not clean the storage: " + endless));
  // Any object in it refuses the sweep; the look for one reads a page.
  server.setBrokenUnder("drive/");
  server.clearRequests();
  EXPECT_EQ(
      answerFor(server.address(), server.bucket(), FakeS3Server::accessKey, FakeS3Server::secretKey,
                &brevanto::DriveManager::sweepStorage, true),
      ToolAnswer::notDone("refused: the storage holds changes this computer has not merged yet"));
  std::size_t pages = 0;
  for (const auto& request : server.requests()) pages += request.param("list-type") ? 1 : 0;
  EXPECT_EQ(pages, 1u);
}

TEST_F(StorageCheck, TheReportOfALargeBucketHoldsLittleOfItInMemory) {
  FakeS3Server server;
  server.setGeneratedObjects("drive/", 60'000, 7);
  server.putObject("drive/catalog/head", "head");
  testing_support::HeapPeak peak;
  server.setOnListing([&] { peak.sample(); });
  EXPECT_EQ(answerFor(server.address(), server.bucket(), FakeS3Server::accessKey,
                      FakeS3Server::secretKey, &brevanto::DriveManager::storageReport, true),
            ToolAnswer::done("objects: 60001\n"
                             "chunks: 60000 in 60000 contents, 420000 bytes\n"
                             "other: catalog/head (4 bytes)\n"
                             "not referred to by the catalog: 60000 contents, 420000 bytes"));
  server.setOnListing(nullptr);
  // Gathered in memory, the report held a listing, every content id and, for the contents no
  // catalog names, every key at once: some 500 bytes an object, 31 MB here. On disk it holds
  // under 5 MB.
  EXPECT_LT(peak.growth(), 12u << 20) << peak.growth() << " bytes";
}

TEST_F(StorageCheck, OnlyBucketDrivesAreChecked) {
  brevanto::DriveManagerEnvironment environment(drive::Places(home_.path()));
  environment.secrets = std::make_shared<testing_support::TestSecretStore>();
  environment.processes = std::make_shared<brevanto::SystemProcesses>();
  environment.mounts = std::make_shared<CheckNoMounts>();
  brevanto::DriveManager manager(std::move(environment));
  EXPECT_EQ(manager.checkStorage(), ToolAnswer::notDone("this drive is not stored in a bucket"));
  manager.setUpDrive("A", drive::AccountStorageConfig{"https://example.invalid", "a"}, std::nullopt,
                     1);
  EXPECT_EQ(manager.checkStorage(), ToolAnswer::notDone("this drive is not stored in a bucket"));
}

// A store that breaks one rule on purpose, over the in-memory store.
class RuleBreakingStore : public testing_support::MemoryStore {
 public:
  bool refuseEveryCondition = false;
  bool changeFirstRead = false;
  drive::Bytes get(const std::string& key) override {
    drive::Bytes data = MemoryStore::get(key);
    if (changeFirstRead && reads_++ == 0) data.push_back('!');
    return data;
  }
  std::optional<std::string> putIfUnchanged(const std::string& key, const drive::Bytes& data,
                                            const std::optional<std::string>& tag) override {
    if (refuseEveryCondition) return std::nullopt;
    return MemoryStore::putIfUnchanged(key, data, tag);
  }

 private:
  int reads_ = 0;
};

std::string failureOf(drive::BlobStore& store) {
  try {
    brevanto::testStorageConnection(store);
    return "";
  } catch (const drive::BlobError& error) {
    return error.text();
  }
}

TEST(StorageConnectionTest, ContentChecksComeBeforeTheRefusalCheck) {
  RuleBreakingStore refusing;
  refusing.refuseEveryCondition = true;
  EXPECT_EQ(
      failureOf(refusing),
      "this storage cannot be shared between computers: it let an out-of-date change through");

  RuleBreakingStore changing;
  changing.changeFirstRead = true;
  changing.refuseEveryCondition = true;
  EXPECT_EQ(failureOf(changing), "the bucket returned different bytes");
  EXPECT_TRUE(changing.list("").empty());

  RuleBreakingStore honest;
  EXPECT_EQ(failureOf(honest), "");
}

}  // namespace
