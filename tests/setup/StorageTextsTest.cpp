// The sentences failures turn into, and the bucket form's rules over the lists of hosts and
// endpoints a person may type.
#include <gtest/gtest.h>

#include <functional>

#include "Brevanto/move/BucketDetails.h"
#include "Brevanto/move/MoveProblemText.h"
#include "Brevanto/manager/StorageProblemText.h"
#include "DriveCore/account/AccountRefusal.h"
#include "DriveCore/common/Errors.h"
#include "DriveCore/move/StoreMove.h"
#include "DriveCore/platform/HttpError.h"
#include "support/FakeS3Server.h"

namespace {

using brevanto::BucketDetails;

// Checks the sentences that storageProblemText and moveProblemText give for thrown errors, then
// how BucketDetails turns typed text into an S3 configuration. Details pass through two gates:
// isComplete looks for missing or malformed fields, while s3Config also applies the endpoint rule,
// under which plain http is taken only for local hosts. The testBucket function applies that same
// rule before it calls the connection test handed to it, and reports whether the bucket already
// holds a drive. The last test runs it against a fake S3 server, so what it finds and stores can
// be seen.
TEST(StorageProblemText, EveryKindOfFailure) {
  // Longer than the 160 characters a sentence quotes from a reply, so the 500 case below must come
  // back cut from 200 to 160.
  const std::string longBody(200, 'x');
  struct Case {
    // An exception_ptr lets one table hold error classes of different types, each reaching the
    // function as a caught exception would.
    std::exception_ptr error;
    std::string text;
  };
  // 401, 403 and 507 have sentences of their own, which leave out the reply's body. Other statuses
  // fall back to the number and the body, so an empty body leaves the trailing space seen in the
  // 502 case. A DriveError without a message shows its code instead.
  const std::vector<Case> cases = {
      {std::make_exception_ptr(
           drive::AccountRefusal(drive::AccountRefusal::Reason::busy, "The server is busy.")),
       "The server is busy."},
      {std::make_exception_ptr(drive::BlobError::http(401, "signed-out")),
       "This computer is no longer signed in. Sign in again in Settings, under Account."},
      {std::make_exception_ptr(drive::BlobError::http(403, "AccessDenied")),
       "The bucket refused the keys (403). Check the access key, secret key and that the key may "
       "read and write this bucket."},
      {std::make_exception_ptr(drive::BlobError::http(507, "")), "Your storage is full."},
      {std::make_exception_ptr(drive::BlobError::http(500, longBody)),
       "The storage replied 500. " + std::string(160, 'x')},
      {std::make_exception_ptr(drive::BlobError::http(502, "")), "The storage replied 502. "},
      {std::make_exception_ptr(drive::BlobError::notFound("bucket")),
       "The bucket was not found. Check its name and the endpoint."},
      {std::make_exception_ptr(drive::BlobError::invalidResponse("no XML")),
       "The storage reply was not understood: no XML"},
      {std::make_exception_ptr(drive::CryptoError::badRecoveryCode()),
       "That recovery code is not valid. Check it for typing mistakes."},
      {std::make_exception_ptr(drive::CryptoError::authenticationFailed()),
       "That recovery code does not match this storage."},
      {std::make_exception_ptr(drive::DriveError(EEXIST, "A drive is already set up")),
       "A drive is already set up"},
      {std::make_exception_ptr(drive::DriveError(EIO)),
       "Something went wrong (" + std::to_string(EIO) + ")."},
      {std::make_exception_ptr(drive::HttpError(drive::HttpError::Kind::offline, 6, "")),
       "Could not reach the storage: The internet connection appears to be offline."},
      {std::make_exception_ptr(std::runtime_error("plain")), "plain"},
  };
  for (const Case& c : cases) EXPECT_EQ(brevanto::storageProblemText(c.error), c.text);
  // A body cut at 160 characters never splits one.
  std::string body;
  // Each é takes two bytes in UTF-8, so 170 of them make 340 bytes. The expected 160 characters
  // are therefore the first 320 bytes; a cut counted in bytes would keep only 80 letters.
  for (int i = 0; i < 170; ++i) body += "\u00e9";
  EXPECT_EQ(brevanto::storageProblemText(drive::BlobError::http(500, body)),
            "The storage replied 500. " + body.substr(0, 320));
}

TEST(MoveProblemText, MovesOwnSentencesThenTheStorageOnes) {
  // The count given to notEmpty does not appear in the sentence, nor does the key given to missing
  // below.
  EXPECT_EQ(brevanto::moveProblemText(drive::StoreMove::Problem::notEmpty(3)),
            "That storage already holds a drive. Use an empty bucket, or open that drive with its "
            "recovery code.");
  EXPECT_EQ(brevanto::moveProblemText(drive::StoreMove::Problem::missing("c/1")),
            "A piece did not arrive the same as it left. It is copied again on the next try.");
  // An error that is not a move problem gets the same text as from storageProblemText: a refusal
  // keeps its own message, and 507 still means full storage.
  EXPECT_EQ(brevanto::moveProblemText(
                drive::AccountRefusal(drive::AccountRefusal::Reason::denied, "No.")),
            "No.");
  EXPECT_EQ(brevanto::moveProblemText(drive::BlobError::http(507, "")), "Your storage is full.");
}

TEST(BucketDetails, EndpointsTheRuleTakesAndRefuses) {
  // The numeric hosts sit at the edges of their ranges: 172.16 to 172.31 and 100.64 to 100.127 are
  // taken, while the refused list holds their neighbours 172.15, 172.32 and 100.128. A name counts
  // as local when it has a single label or ends in .local, with or without the final dot. The
  // scheme may be in capitals.
  const std::vector<const char*> taken = {"https://anything.example.com",
                                          "http://localhost:9000",
                                          "http://127.0.0.1",
                                          "http://10.1.2.3",
                                          "http://172.16.0.1",
                                          "http://172.31.255.255",
                                          "http://192.168.1.20:9000",
                                          "http://169.254.3.4",
                                          "http://100.64.0.1",
                                          "http://100.127.255.254",
                                          "http://nas.local",
                                          "http://nas.local.",
                                          "http://nas",
                                          "http://[::1]:9000",
                                          "http://[fe80::1]",
                                          "http://[fd12:3456::1]",
                                          "HTTP://192.168.1.2",
                                          "HTTPS://s3.example.com"};
  // Each entry fails for one reason: a public address or name over http, a scheme other than http
  // and https even with a local host, no scheme at all, or an octet above 255.
  const std::vector<const char*> refused = {
      "http://172.15.0.1",  "http://172.32.0.1",     "http://192.169.0.1",   "http://100.128.0.1",
      "http://203.0.113.5", "http://s3.example.com", "http://[2001:db8::1]", "ftp://nas.local",
      "s3.example.com",     "http://256.1.1.1"};
  for (const char* endpoint : taken) {
    // The fields are endpoint, region, bucket, access key and secret key. All but the endpoint
    // stay the same through both loops, so the endpoint alone decides the result.
    BucketDetails details{endpoint, "", "b", "k", "s"};
    EXPECT_TRUE(details.s3Config()) << endpoint;
  }
  for (const char* endpoint : refused) {
    BucketDetails details{endpoint, "", "b", "k", "s"};
    EXPECT_FALSE(details.s3Config()) << endpoint;
  }
  // The localhost name passes with http above, yet is refused when the first argument is absent.
  EXPECT_FALSE(brevanto::endpointAllowed(std::nullopt, "localhost"));
  // Brackets around an IPv6 host and capitals in it make no difference.
  EXPECT_TRUE(brevanto::isLocalNetworkHost("[FE80::1]"));
  EXPECT_FALSE(brevanto::isLocalNetworkHost(""));
}

TEST(BucketDetails, CompletenessTrimmingAndLaunchDefaults) {
  // Trimming must go beyond ASCII blanks: the region holds a no-break space and the secret key
  // starts with an em space. Once trimmed, the region is empty and becomes "auto".
  BucketDetails details{" https://s3.example.com\t", "\u00a0 ", " my-bucket ", " key ",
                        "\u2003secret\t"};
  EXPECT_TRUE(details.isComplete());
  const auto config = details.s3Config();
  ASSERT_TRUE(config);
  EXPECT_EQ(config->endpoint, "https://s3.example.com");
  EXPECT_EQ(config->region, "auto");
  EXPECT_EQ(config->bucket, "my-bucket");
  EXPECT_EQ(config->prefix, "");
  EXPECT_TRUE(config->pathStyle);
  EXPECT_EQ(details.credentials().accessKey, "key");
  EXPECT_EQ(std::string(details.credentials().secretKey.view()), "secret");

  // Each change spoils one field: an endpoint with no host, an endpoint with no scheme, a blank
  // bucket, a blank access key and an empty secret key.
  for (auto change : std::vector<std::function<void(BucketDetails&)>>{
           [](BucketDetails& d) { d.endpoint = "https://"; },
           [](BucketDetails& d) { d.endpoint = "s3.example.com"; },
           [](BucketDetails& d) { d.bucket = " "; }, [](BucketDetails& d) { d.accessKey = "\t"; },
           [](BucketDetails& d) { d.secretKey = ""; }}) {
    // A fresh copy each time keeps one change from hiding whether the next is caught.
    BucketDetails incomplete = details;
    change(incomplete);
    EXPECT_FALSE(incomplete.isComplete());
  }
  // Complete, yet refused by the rule before any traffic.
  BucketDetails publicHttp{"http://203.0.113.5", "", "b", "k", "s"};
  EXPECT_TRUE(publicHttp.isComplete());
  try {
    // This callback must not run: the refusal has to come before the connection test is called.
    brevanto::testBucket(publicHttp, [](const drive::S3Config&, const drive::S3Credentials&) {
      ADD_FAILURE() << "no connection test for a refused endpoint";
    });
    // Reached only when testBucket returns without throwing.
    ADD_FAILURE() << "refused endpoint accepted";
  } catch (const drive::DriveError& error) {
    EXPECT_EQ(error.code(), EINVAL);
    EXPECT_EQ(error.message(), brevanto::endpointRuleText);
  }

  const BucketDetails launched = BucketDetails::launchDefaults(
      {"Brevanto", "--setup-endpoint", "http://nas:9000", "--setup-bucket", "drive"});
  // The extra parentheses keep the commas inside the braces from being read as separate macro
  // arguments. The region is "auto" though no flag gave it, and both keys stay empty.
  EXPECT_EQ(launched, (BucketDetails{"http://nas:9000", "auto", "drive", "", ""}));
  EXPECT_EQ(BucketDetails::launchDefaults({"Brevanto"}), (BucketDetails{"", "auto", "", "", ""}));
}

TEST(BucketDetails, TestOfAnEmptyBucketAndOfOneThatHoldsADrive) {
  testing_support::FakeS3Server server;
  BucketDetails details{server.address(), "", server.bucket(),
                        testing_support::FakeS3Server::accessKey,
                        testing_support::FakeS3Server::secretKey};
  int tests = 0;
  // Counts its calls instead of connecting, so holdsDrive cannot come from it.
  const auto connection = [&](const drive::S3Config&, const drive::S3Credentials&) { ++tests; };
  auto answer = brevanto::testBucket(details, connection);
  EXPECT_EQ(tests, 1);
  EXPECT_FALSE(answer.holdsDrive);
  EXPECT_EQ(answer.config.bucket, server.bucket());
  // One object under this key is enough for the bucket to count as holding a drive.
  server.putObject("catalog/head", "x");
  EXPECT_TRUE(brevanto::testBucket(details, connection).holdsDrive);
  // The one object is the one put above, so neither call to testBucket left anything behind.
  EXPECT_TRUE(server.objects().size() == 1u);  // the test stored nothing
}

}  // namespace
