/*
 * Checks how S3 requests are formed and how S3 answers and settings are read. The first tests
 * build requests without sending them: a prefix is joined to a key, the host and path are derived
 * from the endpoint, then the request is encoded and signed. One test gives a store a local server
 * only to show that refused keys never reach it. The rest feed fixed XML to the list parser and
 * pass a configuration through JSON and back.
 */
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "DriveCore/common/Errors.h"
#include "DriveCore/stores/s3/S3ListParser.h"
#include "DriveCore/stores/s3/S3Requests.h"
#include "DriveCore/stores/s3/S3Store.h"
#include "support/RawHttpServer.h"

namespace {

using drive::S3Config;
using drive::S3Store;
using drive::detail::S3Requests;

// The path style comes second here but last in S3Config, so that tests can leave out the prefix
// and the bucket.
S3Config configFor(const std::string& endpoint, bool pathStyle, std::string prefix = "",
                   std::string bucket = "b") {
  return S3Config{endpoint, "us-east-1", std::move(bucket), std::move(prefix), pathStyle};
}

S3Requests requestsFor(const std::string& endpoint, bool pathStyle, std::string prefix = "",
                       std::string bucket = "b") {
  // The last two arguments are null, so tests using this helper only build addresses and requests
  // and send nothing.
  return S3Requests(configFor(endpoint, pathStyle, std::move(prefix), std::move(bucket)),
                    {"AKID", drive::SecretString("secret")}, nullptr, nullptr);
}

S3Store storeFor(const std::string& endpoint, bool pathStyle, std::string prefix = "",
                 std::string bucket = "b") {
  return S3Store(configFor(endpoint, pathStyle, std::move(prefix), std::move(bucket)),
                 {"AKID", drive::SecretString("secret")});
}

// Returns the first header whose name matches exactly, including case, so tests must spell names
// as the request does. An absent header gives nullopt, which compares unequal to any expected
// text.
std::optional<std::string> headerOf(const drive::HttpRequest& request, const std::string& name) {
  for (const auto& [key, value] : request.headers)
    if (key == name) return value;
  return std::nullopt;
}

TEST(S3StoreRequest, PlacesKeysUnderThePrefix) {
  EXPECT_EQ(requestsFor("http://h", true, "drive").objectKey("c/ab/0"), "drive/c/ab/0");
  EXPECT_EQ(requestsFor("http://h", true, "").objectKey("c/ab/0"), "c/ab/0");
  // The prefix is joined as it stands: its own trailing slash is kept beside the joining one,
  // giving "drive//x". Only an empty prefix adds no slash.
  EXPECT_EQ(requestsFor("http://h", true, "drive/").objectKey("x"), "drive//x");
  // requestPath takes a key that already has its prefix. Although the store's prefix is "drive",
  // it appears once in the result, because only objectKey adds it.
  EXPECT_EQ(requestsFor("http://h", true, "drive").requestPath("drive/c/ab/0"), "/b/drive/c/ab/0");
}

TEST(S3StoreRequest, BuildsHostAndPathForBothStyles) {
  struct Case {
    std::string endpoint;
    bool pathStyle;
    std::string key;
    std::string host;
    std::string path;
  };
  // Path style puts the bucket after the endpoint's path, the other style puts it before the host.
  // With an empty key the first ends at the bucket ("/s3/b") and the second keeps a final slash
  // ("/s3/"). The path is the decoded form, so "a%20b" in the endpoint comes back as "a b".
  const std::vector<Case> cases = {
      {"http://h:9000/s3", true, "K", "h:9000", "/s3/b/K"},
      {"http://h:9000/s3", false, "K", "b.h:9000", "/s3/K"},
      {"http://h:9000/s3/", true, "", "h:9000", "/s3/b"},
      {"http://h:9000/s3", false, "", "b.h:9000", "/s3/"},
      {"https://h/", true, "K", "h", "/b/K"},
      {"https://h", false, "K", "b.h", "/K"},
      // A default port that the endpoint names is kept: it is part of what is signed.
      {"http://h:80", true, "K", "h:80", "/b/K"},
      {"http://[::1]:9000", true, "K", "[::1]:9000", "/b/K"},
      {"http://[fd00::5]", true, "K", "[fd00::5]", "/b/K"},
      {"http://h/a%20b", true, "K", "h", "/a b/b/K"},
  };
  for (const Case& c : cases) {
    const S3Requests store = requestsFor(c.endpoint, c.pathStyle);
    EXPECT_EQ(store.hostHeader(), c.host) << c.endpoint;
    EXPECT_EQ(store.requestPath(c.key), c.path) << c.endpoint;
  }
}

TEST(S3StoreRequest, RefusesAddressesThatCannotBeFormed) {
  // A bucket cannot be put in front of an IPv6 literal, nor can one with a slash be part of a host
  // name. An endpoint without a host or with a scheme other than HTTP is refused too.
  EXPECT_THROW(requestsFor("http://[::1]:9000", false).hostHeader(), drive::DriveError);
  EXPECT_THROW(requestsFor("http://h", false, "", "bad_bucket/x").hostHeader(), drive::DriveError);
  EXPECT_THROW(requestsFor("http://", true).hostHeader(), drive::DriveError);
  EXPECT_THROW(requestsFor("ftp://h", true).hostHeader(), drive::DriveError);
  // The same failure must come out of a store operation as a DriveError.
  EXPECT_THROW(storeFor("http://", true).get("k"), drive::DriveError);
}

TEST(S3StoreRequest, EncodesTheKeyOnceAndSignsOnlyTheThreeHeaders) {
  const S3Requests store = requestsFor("minio.local:9000", true, "drive");
  const drive::Bytes body = drive::bytesOf("x");
  const auto now = std::chrono::system_clock::now();
  // The space becomes %20 and the two bytes of the accented letter become %C3%A9; encoding twice
  // would give %2520. Slashes stay in the path but become %2F in the query, and "delete" keeps its
  // equals sign with no value.
  const drive::HttpRequest request = store.makeRequest({"PUT",
                                                        store.objectKey("dir/a file \xC3\xA9.txt"),
                                                        {{"prefix", "drive/c/"}, {"delete", ""}},
                                                        &body,
                                                        {{"If-Match", "\"t\""}}},
                                                       now);
  // No scheme in the endpoint: https.
  EXPECT_EQ(
      request.url,
      "https://minio.local:9000/b/drive/dir/a%20file%20%C3%A9.txt?prefix=drive%2Fc%2F&delete=");
  EXPECT_EQ(headerOf(request, "Host"), "minio.local:9000");
  // The SHA-256 of the one-byte body "x", in lower-case hex.
  EXPECT_EQ(headerOf(request, "x-amz-content-sha256"),
            "2d711642b726b04401627ca9fbac32f5c8530fb1903cc4db02258717921a4881");
  EXPECT_EQ(headerOf(request, "If-Match"), "\"t\"");
  const std::string authorization = headerOf(request, "Authorization").value_or("");
  // The comma closes the pattern, so a fourth signed header after x-amz-date would fail the check.
  // If-Match is sent, but is not among the signed headers.
  EXPECT_NE(authorization.find("SignedHeaders=host;x-amz-content-sha256;x-amz-date,"),
            std::string::npos);
  EXPECT_EQ(request.headers.back().first, "If-Match");
  EXPECT_EQ(request.timeout, std::chrono::seconds(60));

  const drive::HttpRequest bare = store.makeRequest({"GET", "drive/k", {}, nullptr, {}}, now);
  // A request without a body carries the SHA-256 of empty input, while its body stays unset rather
  // than becoming an empty one.
  EXPECT_EQ(headerOf(bare, "x-amz-content-sha256"),
            "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
  EXPECT_FALSE(bare.body.has_value());
}

TEST(S3StoreRequest, RefusesKeysThatCouldLeaveTheirPlaceWithoutSending) {
  testing_support::RawHttpServer server;
  S3Store store = storeFor(server.address(), true, "drive");
  // Covers empty path segments, dot segments and control characters. The DEL case is split into
  // two literals because a hex escape takes in every hex digit that follows, and "b" is one.
  const std::vector<std::string> keys = {"",
                                         "/a",
                                         "a/",
                                         "a//b",
                                         "a/./b",
                                         "a/../b",
                                         "..",
                                         ".",
                                         "../../x",
                                         "a\nb",
                                         "a\rb",
                                         "a\x7f"
                                         "b",
                                         "a\tb"};
  for (const std::string& key : keys) {
    EXPECT_THROW(store.get(key), drive::DriveError) << key;
    EXPECT_THROW(store.put(key, drive::bytesOf("x")), drive::DriveError) << key;
    EXPECT_THROW(store.remove(key), drive::DriveError) << key;
    EXPECT_THROW(store.putIfUnchanged(key, drive::bytesOf("x"), std::nullopt), drive::DriveError)
        << key;
  }
  // No request head arrived, so all four operations refused the keys before sending anything.
  EXPECT_TRUE(server.heads().empty());
}

TEST(S3StoreRequest, DeleteBodyEscapesMarkupButNotApostrophes) {
  // Ampersands, angle brackets and double quotes are escaped and the apostrophe stays as it is.
  // Objects follow the order of the given keys.
  EXPECT_EQ(S3Requests::deleteBody({"a&b<c>\"d'e", "k"}),
            "<?xml version=\"1.0\" encoding=\"UTF-8\"?>"
            "<Delete xmlns=\"http://s3.amazonaws.com/doc/2006-03-01/\"><Quiet>true</Quiet>"
            "<Object><Key>a&amp;b&lt;c&gt;&quot;d'e</Key></Object>"
            "<Object><Key>k</Key></Object></Delete>");
}

TEST(S3ListParser, ReadsKeysSizesAndContinuation) {
  // The Key outside Contents and the Contents without a Key must both be skipped, so six entries
  // give five items. Whitespace is trimmed around the size and the truncation flag but kept in
  // keys. A size that is negative, not a number or too large reads as 0; the last one is 2^64, one
  // more than 64 bits can hold.
  const auto page = drive::S3ListParser::page(drive::bytesOf(
      "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
      "<ListBucketResult xmlns=\"http://s3.amazonaws.com/doc/2006-03-01/\">"
      "<Name>b</Name><Prefix>drive/</Prefix><Key>outside</Key>"
      "<IsTruncated>\n true \n</IsTruncated>"
      "<Contents><Key>drive/a</Key><Size>\n12\n</Size><ETag>&quot;x&quot;</ETag></Contents>"
      "<Contents><Key> spaced </Key><Size>-5</Size></Contents>"
      "<Contents><Key>t&amp;u</Key><Size>twelve</Size></Contents>"
      "<Contents><Key><![CDATA[c<d]]></Key><Size>+7</Size></Contents>"
      "<Contents><Size>3</Size></Contents>"
      "<Contents><Key>big</Key><Size>18446744073709551616</Size></Contents>"
      "<NextContinuationToken>tok/en=</NextContinuationToken>"
      "</ListBucketResult>"));
  const std::vector<drive::BlobInfo> expected = {
      {"drive/a", 12}, {" spaced ", 0}, {"t&u", 0}, {"c<d", 7}, {"big", 0}};
  EXPECT_EQ(page.items, expected);
  EXPECT_TRUE(page.isTruncated);
  EXPECT_EQ(page.nextToken, "tok/en=");
}

TEST(S3ListParser, RefusesWhatIsNotXML) {
  // Empty input, unclosed elements, plain text and mismatched tags must all end in the same error.
  // ADD_FAILURE does not leave the loop, so the remaining inputs are still tried.
  for (const char* answer : {"", "<ListBucketResult><Contents>", "not xml at all", "<a></b>"}) {
    try {
      drive::S3ListParser::page(drive::bytesOf(answer));
      ADD_FAILURE() << "read: " << answer;
    } catch (const drive::BlobError& error) {
      EXPECT_EQ(error, drive::BlobError::invalidResponse("could not read the bucket listing"));
    }
  }
}

TEST(S3Config, RoundTripsThroughJSONAndRequiresEveryMember) {
  const S3Config config{"https://s3.example.com:9000/base", "eu-west-3", "bucket", "drive", false};
  const nlohmann::json json = config;
  EXPECT_EQ(json, nlohmann::json::parse(R"({"endpoint":"https://s3.example.com:9000/base",
      "region":"eu-west-3","bucket":"bucket","prefix":"drive","pathStyle":false})"));
  EXPECT_EQ(json.get<S3Config>(), config);
  // Each round removes one member from a fresh copy, so a member that silently fell back to a
  // default would be noticed by name.
  for (const char* member : {"endpoint", "region", "bucket", "prefix", "pathStyle"}) {
    nlohmann::json missing = json;
    missing.erase(member);
    EXPECT_THROW(missing.get<S3Config>(), nlohmann::json::exception) << member;
  }
  nlohmann::json wrong = json;
  // The number 1 must not pass for true.
  wrong["pathStyle"] = 1;
  EXPECT_THROW(wrong.get<S3Config>(), nlohmann::json::exception);
}

}  // namespace
