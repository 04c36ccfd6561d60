// The S3 store against our fake S3, for conditional writes and injected faults.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <future>
#include <set>
#include <thread>

#include "DriveCore/common/Errors.h"
#include "DriveCore/platform/CancellationToken.h"
#include "DriveCore/platform/HttpError.h"
#include "DriveCore/stores/s3/S3Store.h"
#include "support/FakeS3Server.h"
#include "support/RecordingSleep.h"

namespace {

using drive::BlobError;
using drive::bytesOf;
using testing_support::FakeHttpServer;
using testing_support::FakeS3Server;
using namespace std::chrono_literals;

const std::vector<std::chrono::milliseconds> kThreePauses = {600ms, 1200ms, 2400ms};

class S3StoreFake : public testing::Test {
 protected:
  S3StoreFake()
      : store_({server_.address(), "us-east-1", server_.bucket(), "drive", true},
               {FakeS3Server::accessKey, drive::SecretString(FakeS3Server::secretKey)},
               sleep_.client()) {}

  // Requests other than the one-time check of conditional writes.
  std::vector<FakeHttpServer::Request> storeRequests() const {
    std::vector<FakeHttpServer::Request> seen;
    for (auto& request : server_.requests())
      if (request.path.find("/.probe/") == std::string::npos) seen.push_back(request);
    return seen;
  }

  FakeS3Server server_;
  testing_support::RecordingSleep sleep_;
  drive::S3Store store_;
};

TEST_F(S3StoreFake, ConditionalPutsStoreOnlyWhenTheConditionHolds) {
  const auto created = store_.putIfUnchanged("people/book", bytesOf("v1"), std::nullopt);
  ASSERT_TRUE(created.has_value());
  EXPECT_EQ(created->front(), '"');
  EXPECT_EQ(store_.putIfUnchanged("people/book", bytesOf("other"), std::nullopt), std::nullopt);

  const drive::TaggedBlob current = store_.getTagged("people/book");
  EXPECT_EQ(current.tag, *created);
  const auto updated = store_.putIfUnchanged("people/book", bytesOf("v2"), current.tag);
  ASSERT_TRUE(updated.has_value());
  EXPECT_NE(*updated, *created);
  EXPECT_EQ(store_.putIfUnchanged("people/book", bytesOf("stale"), current.tag), std::nullopt);
  EXPECT_EQ(server_.objects().at("drive/people/book"), "v2");

  // A tag for an object that is gone: S3 answers 404 NoSuchKey, which is "not stored".
  EXPECT_EQ(store_.putIfUnchanged("people/gone", bytesOf("x"), current.tag), std::nullopt);
  EXPECT_EQ(server_.objects().count("drive/people/gone"), 0u);

  const auto seen = storeRequests();
  ASSERT_GE(seen.size(), 4u);
  EXPECT_EQ(seen[0].header("If-None-Match"), "*");
  EXPECT_EQ(seen[3].header("If-Match"), current.tag);
}

TEST_F(S3StoreFake, ChecksOnceThatTheBucketHonoursConditionsAndLeavesNoTrace) {
  store_.putIfUnchanged("a", bytesOf("1"), std::nullopt);
  store_.putIfUnchanged("b", bytesOf("2"), std::nullopt);
  int probes = 0;
  for (const auto& request : server_.requests())
    if (request.path.find("/drive/.probe/") != std::string::npos) ++probes;
  EXPECT_EQ(probes, 4);  // three conditional PUTs and the DELETE of the probe
  for (const auto& [key, data] : server_.objects())
    EXPECT_EQ(key.find(".probe"), std::string::npos) << key;
}

TEST_F(S3StoreFake, ABucketThatIgnoresConditionsFailsConditionalPutsInsteadOfOverwriting) {
  server_.setHonoursConditions(false);
  server_.putObject("drive/people/book", "theirs");
  for (int attempt = 0; attempt < 2; ++attempt) {
    try {
      store_.putIfUnchanged("people/book", bytesOf("mine"), std::nullopt);
      FAIL() << "a conditional put went through";
    } catch (const BlobError& error) {
      EXPECT_EQ(error,
                BlobError::invalidResponse("the storage does not honour conditional writes"));
    }
  }
  EXPECT_EQ(server_.objects().at("drive/people/book"), "theirs");
  EXPECT_TRUE(storeRequests().empty());
  // Unconditional writes still work.
  store_.put("people/book", bytesOf("mine"));
  EXPECT_EQ(server_.objects().at("drive/people/book"), "mine");
}

TEST_F(S3StoreFake, TheConditionCheckRunsOnItsOwnAndTakesARefusalForNoConditions) {
  EXPECT_NO_THROW(store_.requireConditionalWrites());
  EXPECT_TRUE(storeRequests().empty());

  FakeS3Server refusing;
  refusing.setRefusesConditions(true);
  drive::S3Store store({refusing.address(), "us-east-1", refusing.bucket(), "drive", true},
                       {FakeS3Server::accessKey, drive::SecretString(FakeS3Server::secretKey)},
                       sleep_.client());
  std::size_t checked = 0;
  for (int attempt = 0; attempt < 2; ++attempt) {
    try {
      store.requireConditionalWrites();
      FAIL() << "a bucket without conditional writes passed the check";
    } catch (const BlobError& error) {
      EXPECT_EQ(error, BlobError::invalidResponse(drive::kConditionalWritesIgnored));
    }
    // Decided once: the second call sends nothing.
    if (attempt == 0) checked = refusing.requests().size();
  }
  EXPECT_EQ(refusing.requests().size(), checked);
  EXPECT_EQ(refusing.requests().back().method, "DELETE");  // the probe's name cleaned up
  EXPECT_TRUE(refusing.objects().empty());
}

TEST_F(S3StoreFake, ConflictAnswersMeanNotStoredAndMissingETagsAreReadBack) {
  store_.putIfUnchanged("warm-up", bytesOf("x"), std::nullopt);
  server_.queue({409, {}, "<Error><Code>ConditionalRequestConflict</Code></Error>", false});
  EXPECT_EQ(store_.putIfUnchanged("k", bytesOf("x"), std::nullopt), std::nullopt);

  server_.setSendsETagOnPut(false);
  server_.clearRequests();
  const auto tag = store_.putIfUnchanged("k", bytesOf("data"), std::nullopt);
  EXPECT_EQ(tag, store_.getTagged("k").tag);
  const auto seen = server_.requests();
  ASSERT_GE(seen.size(), 2u);
  EXPECT_EQ(seen[1].method, "GET");

  server_.queue({200, {}, "no tag here", false});
  try {
    store_.getTagged("k");
    FAIL() << "an answer without ETag was accepted";
  } catch (const BlobError& error) {
    EXPECT_EQ(error, BlobError::invalidResponse("the storage gave no ETag for k"));
  }
}

TEST_F(S3StoreFake, AConditionalPutWhoseAnswerWasLostFindsItsOwnWrite) {
  store_.putIfUnchanged("warm-up", bytesOf("x"), std::nullopt);

  // Stored, answer lost, retried: the retry meets its own write (412).
  server_.loseAnswers(1);
  const auto created = store_.putIfUnchanged("people/book", bytesOf("v1"), std::nullopt);
  EXPECT_EQ(created, store_.getTagged("people/book").tag);
  server_.loseAnswers(1);
  const auto updated = store_.putIfUnchanged("people/book", bytesOf("v2"), created);
  EXPECT_EQ(updated, store_.getTagged("people/book").tag);
  EXPECT_NE(updated, created);

  // A retried put refused by someone else's object is still not stored.
  server_.queue({503, {}, "busy", false});
  EXPECT_EQ(store_.putIfUnchanged("people/book", bytesOf("mine"), std::nullopt), std::nullopt);
  EXPECT_EQ(server_.objects().at("drive/people/book"), "v2");
}

TEST_F(S3StoreFake, AConflictOnTheCheckCreateTriesAFreshNameBeforeJudging) {
  server_.queue({409, {}, "<Error><Code>ConditionalRequestConflict</Code></Error>", false});
  const auto tag = store_.putIfUnchanged("k", bytesOf("v"), std::nullopt);
  EXPECT_EQ(tag, store_.getTagged("k").tag);
  std::set<std::string> probeNames;
  for (const auto& request : server_.requests())
    if (request.path.find("/.probe/") != std::string::npos) probeNames.insert(request.path);
  EXPECT_EQ(probeNames.size(), 2u);
  for (const auto& [key, data] : server_.objects())
    EXPECT_EQ(key.find(".probe"), std::string::npos) << key;
}

TEST_F(S3StoreFake, AConditionalPutOnAMissingBucketNamesTheAskedKey) {
  drive::S3Store missing({server_.address(), "us-east-1", "missing", "drive", true},
                         {FakeS3Server::accessKey, drive::SecretString(FakeS3Server::secretKey)},
                         sleep_.client());
  try {
    missing.putIfUnchanged("people/book", bytesOf("v"), std::nullopt);
    FAIL() << "a put into a missing bucket succeeded";
  } catch (const BlobError& error) {
    EXPECT_EQ(error, BlobError::notFound("people/book"));
  }
}

TEST_F(S3StoreFake, WaitersForTheConditionCheckCanBeCancelled) {
  server_.hold();
  auto first = std::async(std::launch::async,
                          [&] { return store_.putIfUnchanged("a", bytesOf("1"), std::nullopt); });
  ASSERT_TRUE(server_.waitForHeld(1));

  auto token = std::make_shared<drive::CancellationToken>();
  auto waiter = std::async(std::launch::async, [&] {
    drive::CancellationToken::Scope scope(token);
    store_.putIfUnchanged("b", bytesOf("2"), std::nullopt);
  });
  token->cancel();
  const bool ended = waiter.wait_for(10s) == std::future_status::ready;
  server_.release();
  ASSERT_TRUE(ended) << "a cancelled waiter stayed blocked behind the check";
  EXPECT_THROW(waiter.get(), drive::CancelledError);
  EXPECT_TRUE(first.get().has_value());
}

TEST_F(S3StoreFake, EachAttemptIsSignedAfresh) {
  // Every reading of the clock is 10 minutes after the last: the attempts of one request span
  // more than a signature's 15 minutes of validity.
  auto now = std::chrono::system_clock::time_point(std::chrono::hours(24 * 20000));
  drive::S3Store store({server_.address(), "us-east-1", server_.bucket(), "drive", true},
                       {FakeS3Server::accessKey, drive::SecretString(FakeS3Server::secretKey)},
                       sleep_.client(), [&] { return now += 10min; });
  server_.queue({503, {}, "slow", false}, 2);
  store.put("k", bytesOf("v"));
  const auto seen = server_.requests();
  ASSERT_EQ(seen.size(), 3u);
  std::set<std::string> dates, signatures;
  for (const auto& request : seen) {
    const std::string date = request.header("x-amz-date").value_or("");
    const std::string authorization = request.header("Authorization").value_or("");
    // The scope's day and the signature follow the attempt's own time.
    EXPECT_NE(authorization.find("/" + date.substr(0, 8) + "/us-east-1/s3/"), std::string::npos);
    dates.insert(date);
    signatures.insert(authorization);
  }
  EXPECT_EQ(dates.size(), 3u);
  EXPECT_EQ(signatures.size(), 3u);
}

TEST_F(S3StoreFake, RetriesServerErrorsAndThrottlingWithDoublingPauses) {
  server_.putObject("drive/k", "value");
  server_.queue({503, {}, "slow", false}, 3);
  EXPECT_EQ(store_.get("k"), bytesOf("value"));
  EXPECT_EQ(sleep_.pauses(), kThreePauses);

  server_.queue({429, {}, "throttled", false}, 1);
  server_.queue({503, {}, "still busy", false}, 3);
  try {
    store_.get("k");
    FAIL() << "four failures succeeded";
  } catch (const BlobError& error) {
    EXPECT_EQ(error, BlobError::http(503, "still busy"));
  }
  EXPECT_EQ(sleep_.pauses().size(), 6u);
}

TEST_F(S3StoreFake, FailsAtOnceOnOtherStatusesWithTheStartOfTheBody) {
  const std::string longBody(800, 'e');
  server_.queue({403, {}, longBody, false});
  try {
    store_.put("k", bytesOf("x"));
    FAIL();
  } catch (const BlobError& error) {
    EXPECT_EQ(error, BlobError::http(403, std::string(500, 'e')));
  }
  EXPECT_TRUE(sleep_.pauses().empty());
  EXPECT_EQ(server_.requests().size(), 1u);
}

TEST_F(S3StoreFake, RetriesDroppedConnections) {
  server_.queue({200, {}, "", true}, 2);
  store_.put("k", bytesOf("x"));
  EXPECT_EQ(server_.objects().at("drive/k"), "x");

  server_.queue({200, {}, "", true}, 4);
  EXPECT_THROW(store_.get("k"), drive::HttpError);
  EXPECT_EQ(sleep_.pauses().size(), 2u + 3u);
}

TEST_F(S3StoreFake, NotFoundCarriesTheCallersKeyAndDeletingNothingSucceeds) {
  try {
    store_.get("c/00/0");
    FAIL();
  } catch (const BlobError& error) {
    EXPECT_EQ(error, BlobError::notFound("c/00/0"));
  }
  server_.queue({404, {}, "<Error><Code>NoSuchKey</Code></Error>", false});
  EXPECT_NO_THROW(store_.remove("c/00/0"));
}

TEST_F(S3StoreFake, ListsPageByPageWithTokensAndStripsThePrefix) {
  server_.setPageSize(2);
  for (const char* key :
       {"drive/c/1", "drive/c/2", "drive/c/3", "drive/c/4", "drive/c/5", "drive/d/1", "other/c/1"})
    server_.putObject(key, std::string(std::strlen(key), 'x'));
  const std::vector<drive::BlobInfo> expected = {
      {"c/1", 9}, {"c/2", 9}, {"c/3", 9}, {"c/4", 9}, {"c/5", 9}};
  EXPECT_EQ(store_.list("c/"), expected);

  const auto seen = server_.requests();
  ASSERT_EQ(seen.size(), 3u);
  EXPECT_EQ(seen[0].target, "/bucket?list-type=2&prefix=drive%2Fc%2F");
  EXPECT_FALSE(seen[0].param("continuation-token"));
  EXPECT_TRUE(seen[1].param("continuation-token"));
  EXPECT_NE(seen[1].param("continuation-token"), seen[2].param("continuation-token"));
  EXPECT_EQ(store_.list("").size(), 6u);
  EXPECT_TRUE(store_.list("none/").empty());
}

TEST_F(S3StoreFake, ATruncatedPageWithoutTokenIsAnErrorNotTheEnd) {
  server_.setPageSize(2);
  server_.setOmitsContinuationToken(true);
  for (int i = 0; i < 5; ++i) server_.putObject("drive/c/" + std::to_string(i), "x");
  try {
    store_.list("c/");
    FAIL() << "a cut listing passed for complete";
  } catch (const BlobError& error) {
    EXPECT_EQ(error.kind(), BlobError::Kind::invalidResponse);
  }
}

TEST_F(S3StoreFake, ListingsThatWouldNeverEndFailInsteadOfLoopingForEver) {
  server_.setPageSize(2);
  for (int i = 0; i < 5; ++i) server_.putObject("drive/c/" + std::to_string(i), "x");
  // The bounds lowered, so that reaching them takes tens of requests, not ten thousand.
  const drive::detail::LoweredListingBounds lowered({20, drive::kMaxListingBytes, 10});
  const struct {
    FakeS3Server::Tokens tokens;
    std::size_t requests;
    std::string text;
  } cases[] = {
      {FakeS3Server::Tokens::unchanged, 2, "the bucket listing repeated a continuation token"},
      {FakeS3Server::Tokens::alternating, 4, "the bucket listing repeated a continuation token"},
      {FakeS3Server::Tokens::repeating, 2, "the bucket listing sent the same objects again"},
      {FakeS3Server::Tokens::empty, 11,
       "the bucket listing sent more than 10 empty pages in a row"},
      {FakeS3Server::Tokens::endless, 21, "the bucket listing did not end after 20 pages"},
  };
  for (const auto& example : cases) {
    server_.setTokens(example.tokens);
    server_.clearRequests();
    try {
      store_.list("c/");
      FAIL() << "a listing that never ends ended";
    } catch (const BlobError& error) {
      EXPECT_EQ(error, BlobError::invalidResponse(example.text));
    }
    EXPECT_EQ(server_.requests().size(), example.requests) << example.text;
  }
}

TEST_F(S3StoreFake, AWalkHoldsOnePageAtATimeAndHasNoPageBound) {
  server_.setPageSize(3);
  server_.setTokens(FakeS3Server::Tokens::endless);
  const drive::detail::LoweredListingBounds lowered({20, drive::kMaxListingBytes, 10});
  struct Enough {};
  const int pages = drive::detail::listingBounds().pages + 20;
  int seen = 0;
  std::string last;
  try {
    store_.listEach("c/", [&](std::vector<drive::BlobInfo>& page) {
      // Each call holds this page's objects only, however many came before.
      EXPECT_EQ(page.size(), 3u);
      EXPECT_EQ(page.front().key.rfind("c/endless/", 0), 0u) << "the store prefix is stripped";
      EXPECT_GT(page.front().key, last);
      last = page.back().key;
      if (++seen == pages) throw Enough{};
    });
    FAIL() << "an endless listing ended";
  } catch (const Enough&) {
  }
  EXPECT_EQ(seen, pages);
  EXPECT_EQ(server_.requests().size(), static_cast<std::size_t>(pages));
}

TEST_F(S3StoreFake, AReadTakesNoMoreThanItsObjectCanHold) {
  const std::string chunk = "c/" + std::string(32, 'a') + "/0";
  server_.putObject("drive/" + chunk, std::string(drive::kMaxChunkObjectBytes, 'x'));
  EXPECT_EQ(store_.get(chunk).size(), drive::kMaxChunkObjectBytes);
  server_.putObject("drive/" + chunk, std::string(drive::kMaxChunkObjectBytes + 1, 'x'));
  server_.putObject("drive/catalog/head", std::string(drive::kMaxOtherObjectBytes + 1, 'x'));
  const BlobError tooLarge = BlobError::invalidResponse("the answer is too large");
  for (const std::string& key : {chunk, std::string("catalog/head")}) {
    try {
      store_.get(key);
      FAIL() << key << " was read beyond what it can hold";
    } catch (const BlobError& error) {
      EXPECT_EQ(error, tooLarge) << key;
    }
    try {
      store_.getTagged(key);
      FAIL() << key << " was read beyond what it can hold";
    } catch (const BlobError& error) {
      EXPECT_EQ(error, tooLarge) << key;
    }
  }
  EXPECT_TRUE(sleep_.pauses().empty());
}

TEST_F(S3StoreFake, AWebServerThatAnswersEverythingIsNotTakenForStorage) {
  server_.answerEverything(FakeHttpServer::webPage());
  const auto failure = [](auto operation) -> std::optional<BlobError> {
    try {
      operation();
    } catch (const BlobError& error) {
      return error;
    }
    return std::nullopt;
  };
  EXPECT_EQ(failure([&] { store_.put("c/ab/0", bytesOf("chunk")); }),
            BlobError::invalidResponse("the storage gave no ETag for c/ab/0"));
  EXPECT_EQ(failure([&] { store_.list(""); }),
            BlobError::invalidResponse("could not read the bucket listing"));
  EXPECT_EQ(failure([&] { store_.putIfUnchanged("catalog/head", bytesOf("h"), std::nullopt); }),
            BlobError::invalidResponse(drive::kConditionalWritesIgnored));
  // An error document answered with 200 is no listing either.
  server_.answerEverything(FakeHttpServer::Answer{
      200, {}, "<?xml version=\"1.0\"?><Error><Code>AccessDenied</Code></Error>", false});
  EXPECT_EQ(failure([&] { store_.list(""); }),
            BlobError::invalidResponse("could not read the bucket listing"));
  server_.answerEverything(std::nullopt);
  EXPECT_TRUE(server_.objects().empty());
}

TEST_F(S3StoreFake, APutAnsweredWithAnotherObjectsMD5Fails) {
  const std::string otherMD5 = "\"0123456789abcdef0123456789abcdef\"";
  server_.queue({200, {{"ETag", otherMD5}}, "", false});
  try {
    store_.put("c/ab/0", bytesOf("chunk"));
    FAIL() << "a wrong MD5 was accepted";
  } catch (const BlobError& error) {
    EXPECT_EQ(error, BlobError::invalidResponse(
                         "the storage's ETag for c/ab/0 does not match the bytes sent"));
  }
  // Tags that are no MD5 of the bytes by design are taken as they are.
  server_.queue({200, {{"ETag", "\"0123456789abcdef0123456789abcdef-2\""}}, "", false});
  EXPECT_NO_THROW(store_.put("c/ab/0", bytesOf("chunk")));
  server_.queue(
      {200, {{"ETag", otherMD5}, {"x-amz-server-side-encryption", "aws:kms"}}, "", false});
  EXPECT_NO_THROW(store_.put("c/ab/0", bytesOf("chunk")));
  // The fake's own answers carry the right MD5, quoted, in any case.
  EXPECT_NO_THROW(store_.put("c/ab/0", bytesOf("chunk")));
}

TEST_F(S3StoreFake, DeletesInBatchesOfAThousand) {
  std::vector<std::string> keys;
  for (int i = 0; i < 2500; ++i) {
    keys.push_back("c/" + std::to_string(i));
    server_.putObject("drive/c/" + std::to_string(i), "x");
  }
  server_.putObject("drive/keep", "x");
  store_.deleteMany(keys);
  EXPECT_EQ(server_.objects().size(), 1u);
  const auto seen = server_.requests();
  ASSERT_EQ(seen.size(), 3u);
  for (std::size_t i = 0; i < seen.size(); ++i) {
    EXPECT_EQ(seen[i].method, "POST");
    EXPECT_EQ(seen[i].target, "/bucket?delete=");
    EXPECT_EQ(seen[i].header("Content-Type"), "application/xml");
    std::size_t objects = 0;
    for (std::size_t at = 0; (at = seen[i].body.find("<Object>", at)) != std::string::npos; ++at)
      ++objects;
    EXPECT_EQ(objects, i < 2 ? 1000u : 500u);
  }
  EXPECT_NE(seen[0].body.find("<Key>drive/c/0</Key>"), std::string::npos);
  EXPECT_NE(seen[2].body.find("<Key>drive/c/2499</Key>"), std::string::npos);

  server_.clearRequests();
  store_.deleteMany({});
  store_.deleteMany({"keep"});
  ASSERT_EQ(server_.requests().size(), 1u);
  EXPECT_EQ(server_.requests()[0].method, "DELETE");
}

TEST_F(S3StoreFake, FindsPerKeyErrorsLateInTheAnswer) {
  std::vector<std::string> keys;
  for (int i = 0; i < 300; ++i) {
    keys.push_back("c/" + std::to_string(i));
    server_.putObject("drive/c/" + std::to_string(i), "x");
  }
  server_.setUndeletable({"drive/c/299"});
  try {
    store_.deleteMany(keys);
    FAIL() << "an incomplete batch delete succeeded";
  } catch (const BlobError& error) {
    EXPECT_EQ(error.status(), 200);
    EXPECT_EQ(error.body().rfind("some objects were not deleted: <Error><Key>drive/c/299</Key>", 0),
              0u)
        << error.body();
  }
  EXPECT_EQ(server_.objects().size(), 1u);
}

TEST_F(S3StoreFake, FallsBackToSingleDeletesWhereBatchesAreRefused) {
  server_.setBatchDeleteStatus(501);
  std::vector<std::string> keys;
  for (int i = 0; i < 1010; ++i) {
    keys.push_back("c/" + std::to_string(i));
    server_.putObject("drive/c/" + std::to_string(i), "x");
  }
  store_.deleteMany(keys);
  EXPECT_TRUE(server_.objects().empty());
  auto seen = server_.requests();
  // Each batch of the call is offered; 501 lies among the retried statuses, so 4 times each.
  EXPECT_EQ(std::count_if(seen.begin(), seen.end(), [](auto& r) { return r.method == "POST"; }),
            2 * 4);
  EXPECT_EQ(std::count_if(seen.begin(), seen.end(), [](auto& r) { return r.method == "DELETE"; }),
            1010);

  server_.clearRequests();
  server_.putObject("drive/x", "1");
  server_.putObject("drive/y", "2");
  store_.deleteMany({"x", "y"});
  seen = server_.requests();
  ASSERT_EQ(seen.size(), 2u);
  EXPECT_EQ(seen[0].method, "DELETE");
  EXPECT_EQ(seen[1].method, "DELETE");
}

TEST_F(S3StoreFake, OtherBatchFailuresFailTheCall) {
  server_.queue({404, {}, "<Error><Code>NoSuchBucket</Code></Error>", false});
  try {
    store_.deleteMany({"a", "b"});
    FAIL();
  } catch (const BlobError& error) {
    EXPECT_EQ(error, BlobError::notFound("batch delete"));
  }
  // Not a refusal of batches: the next call offers a batch again.
  server_.clearRequests();
  store_.deleteMany({"a", "b"});
  ASSERT_FALSE(server_.requests().empty());
  EXPECT_EQ(server_.requests()[0].method, "POST");
}

}  // namespace
