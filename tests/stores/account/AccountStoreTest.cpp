// The account store against a fake of the account server's storage interface.
#include <gtest/gtest.h>

#include <atomic>
#include <nlohmann/json.hpp>

#include "DriveCore/common/Errors.h"
#include "DriveCore/platform/SecretStore.h"
#include "DriveCore/stores/account/AccountStore.h"
#include "support/FakeAccountServer.h"
#include "support/RawHttpServer.h"
#include "support/RecordingSleep.h"
#include "support/TestSecretStore.h"

namespace {

using drive::AccountStore;
using drive::BlobError;
using drive::bytesOf;
using testing_support::FakeAccountServer;
using testing_support::FakeHttpServer;
using namespace std::chrono_literals;

// Each pause is twice the one before. Three pauses mean four tries at most for one request.
const std::vector<std::chrono::milliseconds> kThreePauses = {600ms, 1200ms, 2400ms};

// The body goes out as given, whether or not it is JSON: several tests send plain words to see
// them come back in the error.
FakeHttpServer::Answer jsonAnswer(int status, const std::string& body) {
  return {status, {{"Content-Type", "application/json"}}, body, false};
}

// The store is the last member and is made in the constructor's body, when the server, the pause
// recorder and the secrets already exist. It is also destroyed first. The token and account match
// those the fake server is given, so requests succeed unless a test changes one side.
class AccountStoreTest : public testing::Test {
 protected:
  AccountStoreTest() {
    secrets_->set(AccountStore::tokenName, bytesOf("session-token"));
    store_ = std::make_unique<AccountStore>(
        drive::AccountStorageConfig{server_.site(), "account-1"}, secrets_, sleep_.client());
  }

  // Returns the error for the caller to compare as a whole. If nothing was thrown, the failure is
  // recorded and some error is still returned, so the test goes on. Exceptions of other types are
  // not caught.
  template <typename Operation>
  BlobError blobErrorOf(Operation operation) {
    try {
      operation();
    } catch (const BlobError& error) {
      return error;
    }
    ADD_FAILURE() << "no BlobError";
    return BlobError::invalidResponse("none");
  }

  FakeAccountServer server_{"session-token", "account-1"};
  testing_support::RecordingSleep sleep_;
  std::shared_ptr<testing_support::TestSecretStore> secrets_ =
      std::make_shared<testing_support::TestSecretStore>();
  std::unique_ptr<AccountStore> store_;
};

TEST_F(AccountStoreTest, ServesEveryRoute) {
  store_->put("c/ab/0", bytesOf("chunk"));
  store_->put("catalog/head", bytesOf("head"));
  EXPECT_EQ(store_->get("c/ab/0"), bytesOf("chunk"));
  EXPECT_EQ(store_->getTagged("catalog/head").data, bytesOf("head"));
  const std::vector<drive::BlobInfo> all = {{"c/ab/0", 5}, {"catalog/head", 4}};
  EXPECT_EQ(store_->list(""), all);
  // 5 bytes of "chunk" and 4 of "head" make 9 used; the quota is 2 to the power of 40 bytes.
  EXPECT_EQ(store_->usage(), (AccountStore::Usage{9, 1ull << 40}));
  store_->deleteMany({"c/ab/0"});
  store_->remove("catalog/head");
  EXPECT_TRUE(server_.objects().empty());
  EXPECT_TRUE(store_->usesNetwork());

  const auto seen = server_.requests();
  // One request for each call, in order: two puts, two gets, the list, the usage, the batch delete
  // and the single delete. The indexes below rely on this.
  ASSERT_EQ(seen.size(), 8u);
  EXPECT_EQ(seen[0].method, "PUT");
  // The slashes of a key stay slashes in the path, unlike in the query of a listing, where they
  // are encoded.
  EXPECT_EQ(seen[0].path, "/api/store/o/c/ab/0");
  EXPECT_EQ(seen[4].target, "/api/store/list?prefix=");
  EXPECT_EQ(seen[5].target, "/api/store/usage");
  EXPECT_EQ(seen[6].target, "/api/store/delete");
  // Compared as parsed JSON, so that spacing does not matter.
  EXPECT_EQ(nlohmann::json::parse(seen[6].body), nlohmann::json::parse(R"({"keys":["c/ab/0"]})"));
  EXPECT_EQ(seen[7].method, "DELETE");
  for (const auto& request : seen) {
    EXPECT_EQ(request.header("Authorization"), "Bearer session-token");
    EXPECT_EQ(request.header("X-Account"), "account-1");
    // Plain puts must not carry a condition, or they would fail on an object that exists.
    EXPECT_FALSE(request.header("If-Match") || request.header("If-None-Match"));
  }
}

TEST_F(AccountStoreTest, TaggedPutsStoreOnlyWhenTheConditionHolds) {
  const auto created = store_->putIfUnchanged("people/book", bytesOf("v1"), std::nullopt);
  ASSERT_TRUE(created);
  EXPECT_EQ(store_->putIfUnchanged("people/book", bytesOf("x"), std::nullopt), std::nullopt);
  const drive::TaggedBlob current = store_->getTagged("people/book");
  EXPECT_EQ(current.tag, *created);
  const auto updated = store_->putIfUnchanged("people/book", bytesOf("v2"), current.tag);
  ASSERT_TRUE(updated);
  EXPECT_NE(*updated, *created);
  EXPECT_EQ(store_->putIfUnchanged("people/book", bytesOf("stale"), current.tag), std::nullopt);
  // A 409 means that the condition did not hold, just as a refusal by tag does: the answer is
  // nullopt, not an error.
  server_.queue(jsonAnswer(409, R"({"reason":"conflict"})"));
  EXPECT_EQ(store_->putIfUnchanged("people/book", bytesOf("x"), *updated), std::nullopt);
  EXPECT_EQ(server_.objects().at("people/book"), "v2");

  const auto seen = server_.requests();
  // "If-None-Match: *" asks for a put only where no object exists. Request 3 is the first put with
  // a tag, after two puts and a get.
  EXPECT_EQ(seen[0].header("If-None-Match"), "*");
  EXPECT_EQ(seen[3].header("If-Match"), current.tag);

  // The storage move's unconditional tagged put: no condition, the server's tag back.
  server_.clearRequests();
  const auto moved = store_->putTagged("people/book", bytesOf("moved"), std::nullopt, true);
  EXPECT_EQ(moved,
            "11dfd868d93bc2b0e4ce0bee5756f8b1");  // the MD5 of the bytes, as the server tags them
  EXPECT_EQ(moved, store_->getTagged("people/book").tag);
  EXPECT_FALSE(server_.requests()[0].header("If-Match").has_value());
  EXPECT_FALSE(server_.requests()[0].header("If-None-Match").has_value());
}

TEST_F(AccountStoreTest, ATaggedPutWhoseAnswerWasLostFindsItsOwnWrite) {
  // The server stores the object but its answer is lost. The retry is then refused because the
  // object exists, and the store has to recognise its own write instead of reporting a lost race.
  server_.loseAnswers(1);
  const auto created = store_->putIfUnchanged("people/book", bytesOf("v1"), std::nullopt);
  EXPECT_EQ(created, store_->getTagged("people/book").tag);
  // The same with a tag: after the lost answer the object no longer has the tag that the retry
  // asks for.
  server_.loseAnswers(1);
  const auto updated = store_->putIfUnchanged("people/book", bytesOf("v2"), created);
  EXPECT_EQ(updated, store_->getTagged("people/book").tag);
  EXPECT_EQ(server_.objects().at("people/book"), "v2");

  // Refused after a retry by an object that holds other bytes: not stored.
  server_.queue(jsonAnswer(503, "busy"));
  EXPECT_EQ(store_->putIfUnchanged("people/book", bytesOf("mine"), std::nullopt), std::nullopt);
  EXPECT_EQ(server_.objects().at("people/book"), "v2");
}

TEST_F(AccountStoreTest, APutWithoutETagIsReadBack) {
  // Without an ETag in the answer to the put, the store needs a second request, a GET, to learn
  // the tag.
  server_.setSendsETagOnPut(false);
  const auto tag = store_->putIfUnchanged("k", bytesOf("data"), std::nullopt);
  // Copied before the getTagged below, which sends a request of its own.
  const auto seen = server_.requests();
  ASSERT_EQ(seen.size(), 2u);
  EXPECT_EQ(seen[1].method, "GET");
  EXPECT_EQ(tag, store_->getTagged("k").tag);

  // Here the read itself has no ETag. There is nowhere else to get one, so this is an error.
  server_.queue({200, {}, "bytes", false});
  EXPECT_EQ(blobErrorOf([&] { store_->getTagged("k"); }),
            BlobError::invalidResponse("the storage gave no ETag for k"));
}

TEST_F(AccountStoreTest, NotFoundCarriesTheKeyAndDeletingNothingSucceeds) {
  EXPECT_EQ(blobErrorOf([&] { store_->get("c/00/1"); }), BlobError::notFound("c/00/1"));
  EXPECT_NO_THROW(store_->remove("c/00/1"));
}

TEST_F(AccountStoreTest, AFullStorageFailsAtOnce) {
  // A quota of 3 bytes against the 4 of "four".
  server_.setQuota(3);
  const BlobError error = blobErrorOf([&] { store_->put("k", bytesOf("four")); });
  EXPECT_EQ(error, BlobError::http(507, "full"));
  EXPECT_TRUE(AccountStore::isFull(error));
  EXPECT_FALSE(AccountStore::isSignedOut(error));
  // One request and no pause: a 507 is not retried, although other server errors are.
  EXPECT_EQ(server_.requests().size(), 1u);
  EXPECT_TRUE(sleep_.pauses().empty());
}

TEST_F(AccountStoreTest, RetriesServerErrorsAndThrottling) {
  server_.putObject("k", "v");
  // Three refusals and then the real answer, so the fourth and last try succeeds.
  server_.queue(jsonAnswer(503, "busy"), 3);
  EXPECT_EQ(store_->get("k"), bytesOf("v"));
  EXPECT_EQ(sleep_.pauses(), kThreePauses);

  // One 429 and three 503s use up the four tries. The error reported is that of the last one, not
  // the first.
  server_.queue(jsonAnswer(429, "slow down"));
  server_.queue(jsonAnswer(503, "first"), 2);
  server_.queue(jsonAnswer(503, "last"));
  EXPECT_EQ(blobErrorOf([&] { store_->get("k"); }), BlobError::http(503, "last"));
  // Three pauses from the first get and three from this one: no pause follows the final try.
  EXPECT_EQ(sleep_.pauses().size(), 6u);
}

TEST_F(AccountStoreTest, OtherRefusalsFailAtOnceWithTheStartOfTheBody) {
  for (int status : {400, 403}) {
    // 700 characters are sent and the error keeps the first 500.
    server_.queue(jsonAnswer(status, std::string(700, 'r')));
    EXPECT_EQ(blobErrorOf([&] { store_->put("k", bytesOf("x")); }),
              BlobError::http(status, std::string(500, 'r')));
  }
  EXPECT_EQ(server_.requests().size(), 2u);
  EXPECT_TRUE(sleep_.pauses().empty());
}

TEST_F(AccountStoreTest, WithoutASessionNothingIsSent) {
  // No token, an empty one, and bytes that are not valid UTF-8 all count as signed out.
  const std::vector<std::optional<drive::Bytes>> tokens = {std::nullopt, drive::Bytes{},
                                                           drive::Bytes{0xff, 0xfe}};
  for (const auto& token : tokens) {
    if (token)
      secrets_->set(AccountStore::tokenName, *token);
    else
      secrets_->erase(AccountStore::tokenName);
    const BlobError error = blobErrorOf([&] { store_->list(""); });
    EXPECT_EQ(error, BlobError::http(401, "signed-out"));
    EXPECT_TRUE(AccountStore::isSignedOut(error));
    EXPECT_EQ(blobErrorOf([&] { store_->put("k", bytesOf("x")); }),
              BlobError::http(401, "signed-out"));
  }
  EXPECT_TRUE(server_.requests().empty());

  // A secret store that fails is not the same as one without a token. The error must come through
  // as it is, or a passing fault would look like being signed out.
  secrets_->failWith(-25300);
  try {
    store_->usage();
    FAIL() << "a keychain failure was hidden";
  } catch (const drive::SecretError& error) {
    EXPECT_EQ(error.status(), -25300);
    EXPECT_EQ(error.text(), "read account-session");
  }
  EXPECT_TRUE(server_.requests().empty());
}

TEST_F(AccountStoreTest, ASessionEndedElsewhereIsSignedOut) {
  server_.signOutRemotely();
  const BlobError error = blobErrorOf([&] { store_->get("k"); });
  EXPECT_EQ(error.status(), 401);
  EXPECT_NE(error.body().find("signed-out-remotely"), std::string::npos);
  EXPECT_TRUE(AccountStore::isSignedOut(error));
  // A 401 is final: asking again with the same token would not help.
  EXPECT_EQ(server_.requests().size(), 1u);

  // A token written by a new sign-in is read on the next request.
  secrets_->set(AccountStore::tokenName, bytesOf("another-token"));
  // The server does not know this token and refuses again; what matters is that the new one was
  // sent.
  EXPECT_THROW(store_->get("k"), BlobError);
  EXPECT_EQ(server_.requests().back().header("Authorization"), "Bearer another-token");
}

TEST_F(AccountStoreTest, SendsTheAccountHeaderOnlyWhenThereIsAnID) {
  // The request heads are looked at as raw text, which tells an empty header from a missing one.
  testing_support::RawHttpServer raw;
  // An empty ID is still an ID, so the header is sent with no value. With nullopt, in the next
  // store, there is no header at all.
  AccountStore emptyID(drive::AccountStorageConfig{raw.address(), ""}, secrets_);
  AccountStore noID(
      raw.address(), [] { return drive::SecretString("t"); }, std::nullopt);
  emptyID.put("k", bytesOf("x"));
  noID.put("k", bytesOf("x"));
  const auto heads = raw.heads();
  ASSERT_EQ(heads.size(), 2u);
  EXPECT_NE(heads[0].find("\r\nX-Account:\r\n"), std::string::npos) << heads[0];
  EXPECT_EQ(heads[1].find("X-Account"), std::string::npos) << heads[1];
}

TEST_F(AccountStoreTest, DeletesInBatchesOfTwentyAndStopsAtTheFirstFailure) {
  std::vector<std::string> keys;
  // Keys run from c/100 to c/144, 45 in all, which makes batches of 20, 20 and 5.
  for (int i = 0; i < 45; ++i) {
    keys.push_back("c/" + std::to_string(100 + i));
    server_.putObject(keys.back(), "x");
  }
  store_->deleteMany(keys);
  auto seen = server_.requests();
  ASSERT_EQ(seen.size(), 3u);
  const std::vector<std::size_t> sizes = {20, 20, 5};
  for (std::size_t i = 0; i < 3; ++i) {
    const auto body = nlohmann::json::parse(seen[i].body);
    EXPECT_EQ(body["keys"].size(), sizes[i]);
    // The batches start at keys 0, 20 and 40, so none is skipped or sent twice.
    EXPECT_EQ(body["keys"][0], keys[i * 20]);
    EXPECT_EQ(seen[i].header("Content-Type"), "application/json");
  }

  server_.clearRequests();
  store_->deleteMany({});
  EXPECT_TRUE(server_.requests().empty());
  // The first batch succeeds and the second is refused. Two requests in the end mean that the
  // third batch was never sent.
  server_.queue(jsonAnswer(200, "{}"));
  server_.queue(jsonAnswer(404, R"({"reason":"no-such-route"})"));
  // A server without the route: not "the first key of the batch was absent", which callers
  // would take for a deleted object.
  const BlobError missingRoute = blobErrorOf([&] { store_->deleteMany(keys); });
  EXPECT_FALSE(missingRoute.isNotFound());
  EXPECT_EQ(missingRoute, BlobError::http(404, R"({"reason":"no-such-route"})"));
  EXPECT_EQ(server_.requests().size(), 2u);
}

TEST_F(AccountStoreTest, ListsFollowingCursors) {
  server_.setPageSize(2);
  for (const char* key : {"c/1", "c/2", "c/3", "c/4", "c/5", "d/1"}) server_.putObject(key, "xy");
  // A page without items but with a cursor still leads to the next page.
  server_.queue(jsonAnswer(200, R"({"items":[],"cursor":"c/2","note":"ignored"})"));
  // c/1 and c/2 are missing because the queued page stood in their place and its cursor points
  // past them. The second request brings c/3 and c/4, the third c/5; d/1 lies outside the prefix.
  const std::vector<drive::BlobInfo> expected = {{"c/3", 2}, {"c/4", 2}, {"c/5", 2}};
  EXPECT_EQ(store_->list("c/"), expected);
  const auto seen = server_.requests();
  ASSERT_EQ(seen.size(), 3u);
  EXPECT_EQ(seen[0].target, "/api/store/list?prefix=c%2F");
  EXPECT_EQ(seen[1].target, "/api/store/list?prefix=c%2F&cursor=c%2F2");
  EXPECT_EQ(seen[2].param("cursor"), "c/4");
}

TEST_F(AccountStoreTest, ListingsThatWouldNeverEndFailInsteadOfLoopingForEver) {
  server_.setPageSize(2);
  for (const char* key : {"c/1", "c/2", "c/3", "c/4", "c/5"}) server_.putObject(key, "xy");
  // The bounds lowered, so that reaching them takes tens of requests, not ten thousand.
  const drive::detail::LoweredListingBounds lowered({20, drive::kMaxListingBytes, 10});
  // How many requests each kind of listing may take before the store gives up. An answer is needed
  // to go over a limit, so 10 empty pages allowed means 11 requests, and 20 pages allowed means
  // 21.
  const struct {
    FakeAccountServer::Cursors cursors;
    std::size_t requests;
    std::string text;
  } cases[] = {
      {FakeAccountServer::Cursors::unchanged, 2, "the list of c/ repeated a cursor"},
      {FakeAccountServer::Cursors::alternating, 4, "the list of c/ repeated a cursor"},
      {FakeAccountServer::Cursors::repeating, 2, "the list of c/ sent the same objects again"},
      {FakeAccountServer::Cursors::empty, 11,
       "the list of c/ sent more than 10 empty pages in a row"},
      {FakeAccountServer::Cursors::endless, 21, "the list of c/ did not end after 20 pages"},
  };
  for (const auto& example : cases) {
    server_.setCursors(example.cursors);
    // The count below is for this case alone.
    server_.clearRequests();
    EXPECT_EQ(blobErrorOf([&] { store_->list("c/"); }), BlobError::invalidResponse(example.text));
    EXPECT_EQ(server_.requests().size(), example.requests) << example.text;
  }
}

TEST_F(AccountStoreTest, AWalkHoldsOnePageAtATimeAndHasNoPageBound) {
  server_.setPageSize(2);
  server_.setCursors(FakeAccountServer::Cursors::endless);
  const drive::detail::LoweredListingBounds lowered({20, drive::kMaxListingBytes, 10});
  // A type of its own, unrelated to the store's errors, so that catching it below cannot hide one
  // of them.
  struct Enough {};
  // With the bound lowered to 20 this is 40 pages, twice as far as list() would go.
  const int pages = drive::detail::listingBounds().pages + 20;
  int seen = 0;
  try {
    store_->listEach("c/", [&](std::vector<drive::BlobInfo>& page) {
      EXPECT_EQ(page.size(), 2u);  // this page's objects only, however many came before
      // Throwing is how the callback ends the walk: listEach lets the exception through.
      if (++seen == pages) throw Enough{};
    });
    FAIL() << "an endless listing ended";
  } catch (const Enough&) {
  }
  EXPECT_EQ(seen, pages);
}

TEST_F(AccountStoreTest, AReadTakesNoMoreThanItsObjectCanHold) {
  // A key of this shape is held to the limit for chunks; catalog/head, below, is held to the one
  // for other objects.
  const std::string chunk = "c/" + std::string(32, 'a') + "/7";
  server_.putObject(chunk, std::string(drive::kMaxChunkObjectBytes, 'x'));
  // Exactly the limit still passes; one byte more, just below, does not.
  EXPECT_EQ(store_->get(chunk).size(), drive::kMaxChunkObjectBytes);
  server_.putObject(chunk, std::string(drive::kMaxChunkObjectBytes + 1, 'x'));
  server_.putObject("catalog/head", std::string(drive::kMaxOtherObjectBytes + 1, 'x'));
  for (const std::string& key : {chunk, std::string("catalog/head")}) {
    EXPECT_EQ(blobErrorOf([&] { store_->get(key); }),
              BlobError::invalidResponse("the answer is too large"))
        << key;
    // The tagged read keeps the same limits as the plain one.
    EXPECT_EQ(blobErrorOf([&] { store_->getTagged(key); }),
              BlobError::invalidResponse("the answer is too large"))
        << key;
  }
}

TEST_F(AccountStoreTest, UnreadableAnswersFailClearly) {
  // Each page has one thing wrong: a size that is negative, fractional or absent, a key that is a
  // number, items that are no array or missing, a cursor that is a number, or no JSON object at
  // all. The listing fails as a whole; a bad entry is not skipped, since the caller would take
  // that object for absent.
  for (const char* page :
       {R"({"items":[{"key":"a","size":-1}]})", R"({"items":[{"key":"a","size":1.5}]})",
        R"({"items":[{"key":"a"}]})", R"({"items":[{"key":7,"size":1}]})", R"({"items":{}})",
        R"({"cursor":"x"})", R"({"items":[],"cursor":5})", "not json", "[]"}) {
    server_.queue(jsonAnswer(200, page));
    EXPECT_EQ(blobErrorOf([&] { store_->list("c/"); }),
              BlobError::invalidResponse("the list of c/ was not understood"))
        << page;
  }
  // The same for the usage: both numbers must be there and be whole and not negative.
  for (const char* usage : {R"({"usedBytes":-1,"quotaBytes":5})", R"({"usedBytes":1})",
                            R"({"usedBytes":1,"quotaBytes":2.5})", "{"}) {
    server_.queue(jsonAnswer(200, usage));
    EXPECT_EQ(blobErrorOf([&] { store_->usage(); }),
              BlobError::invalidResponse("the usage was not understood"))
        << usage;
  }
}

TEST_F(AccountStoreTest, RefusesKeysThatCouldReachAnotherEndpoint) {
  // Objects live under /api/store/o/, so "../usage" would resolve to the usage route. The last key
  // would end its line of the request and begin a header.
  for (const char* key : {"../usage", "o/../../delete", "a//b", "/a", "", "a/.", "a\r\nX: y"}) {
    EXPECT_THROW(store_->get(key), drive::DriveError) << key;
    EXPECT_THROW(store_->put(key, bytesOf("x")), drive::DriveError) << key;
    EXPECT_THROW(store_->remove(key), drive::DriveError) << key;
  }
  EXPECT_TRUE(server_.requests().empty());
}

TEST_F(AccountStoreTest, SendsTheTokenOnlyOverHttpsOrToThisMachine) {
  // Counts how often the store asks for the token, which shows that a refused address is turned
  // away before the token is even read.
  std::atomic<int> tokenReads{0};
  auto token = [&] {
    ++tokenReads;
    return drive::SecretString("session-token");
  };
  AccountStore plain("http://storage.example.com", token, "account-1");
  EXPECT_THROW(plain.get("k"), drive::DriveError);
  EXPECT_THROW(plain.usage(), drive::DriveError);
  EXPECT_EQ(tokenReads, 0);

  const std::string local = "http://localhost:" + std::to_string(server_.port());
  // The address is given with a slash at its end, which must not show up doubled in base().
  AccountStore loopback(local + "/", token, "account-1", sleep_.client());
  loopback.put("k", bytesOf("x"));
  EXPECT_EQ(loopback.base(), local + "/api/store");
  // One request, one read: the token is fetched when a request is made, not when the store is
  // built.
  EXPECT_EQ(tokenReads, 1);
  EXPECT_EQ(server_.objects().at("k"), "x");
}

}  // namespace
