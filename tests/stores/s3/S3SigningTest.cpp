#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "DriveCore/stores/s3/S3Requests.h"
#include "DriveCore/stores/s3/S3Signing.h"
#include "support/ChildProcess.h"

namespace {

using drive::detail::S3Requests;
using namespace std::chrono;

constexpr const char* kEmptyHash =
    "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855";

system_clock::time_point utc(int year, unsigned month, unsigned day, int hour, int minute,
                             int second) {
  return sys_days{std::chrono::year{year} / std::chrono::month{month} / std::chrono::day{day}} +
         hours{hour} + minutes{minute} + seconds{second};
}

std::string signatureOf(const std::string& authorization) {
  return authorization.substr(authorization.rfind("Signature=") + 10);
}

struct Published {
  const char* name;
  S3Requests::SigningInput input;
  const char* signature;
};

// The single-chunk examples of the S3 API reference (header authorization, hashed payload).
S3Requests::SigningInput s3Example(std::string method, std::string path,
                                   S3Requests::QueryItems query, drive::HttpHeaders extra,
                                   std::string payloadHash) {
  S3Requests::SigningInput input;
  input.method = std::move(method);
  input.path = std::move(path);
  input.query = std::move(query);
  input.headers = {{"Host", "examplebucket.s3.amazonaws.com"},
                   {"x-amz-date", "20130524T000000Z"},
                   {"x-amz-content-sha256", payloadHash}};
  input.headers.insert(input.headers.end(), extra.begin(), extra.end());
  input.payloadHash = std::move(payloadHash);
  input.region = "us-east-1";
  input.credentials = {"AKIAIOSFODNN7EXAMPLE",
                       drive::SecretString("wJalrXUtnFEMI/K7MDENG/bPxRfiCYEXAMPLEKEY")};
  input.time = utc(2013, 5, 24, 0, 0, 0);
  return input;
}

// The get-vanilla cases of the generic Signature Version 4 test suite.
S3Requests::SigningInput suiteCase(S3Requests::QueryItems query) {
  S3Requests::SigningInput input;
  input.method = "GET";
  input.path = "/";
  input.query = std::move(query);
  input.headers = {{"Host", "example.amazonaws.com"}, {"X-Amz-Date", "20150830T123600Z"}};
  input.payloadHash = kEmptyHash;
  input.region = "us-east-1";
  input.service = "service";
  input.credentials = {"AKIDEXAMPLE",
                       drive::SecretString("wJalrXUtnFEMI/K7MDENG+bPxRfiCYEXAMPLEKEY")};
  input.time = utc(2015, 8, 30, 12, 36, 0);
  return input;
}

TEST(S3Signing, ReproducesThePublishedSignatures) {
  const std::string welcome = drive::sha256Hex(std::string_view("Welcome to Amazon S3."));
  ASSERT_EQ(welcome, "44ce7dd67c959e0d3524ffac1771dfbba87d2b6b4b4e99e42034a8b803f8b072");
  const std::string unreserved =
      "-._~0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz";
  const std::vector<Published> cases = {
      {"GET object with Range",
       s3Example("GET", "/test.txt", {}, {{"Range", "bytes=0-9"}}, kEmptyHash),
       "f0e8bdb87c964420e857bd35b5d6ed310bd44f0170aba48dd91039c6036bdb41"},
      {"PUT object with storage class",
       s3Example("PUT", "/test$file.text", {},
                 {{"Date", "Fri, 24 May 2013 00:00:00 GMT"},
                  {"x-amz-storage-class", "REDUCED_REDUNDANCY"}},
                 welcome),
       "98ad721746da40c64f1a55b78f14c238d841ea1380cd77a1b5971af0ece108bd"},
      {"GET ?lifecycle", s3Example("GET", "/", {{"lifecycle", ""}}, {}, kEmptyHash),
       "fea454ca298b7da1c68078a5d1bdbfbbe0d65c699e0f91ac7a200a0136783543"},
      {"GET ?max-keys=2&prefix=J",
       s3Example("GET", "/", {{"max-keys", "2"}, {"prefix", "J"}}, {}, kEmptyHash),
       "34b48302e7b5fa45bde8084f4b7868a86f0a534bc59db6670ed5711ef69dc6f7"},
      {"get-vanilla", suiteCase({}),
       "5fa00fa31553b73ebf1942676e86291e8372ff2a2260956d9b8aae1d763fbf31"},
      {"get-vanilla-empty-query-key", suiteCase({{"Param1", "value1"}}),
       "a67d582fa61cc504c4bae71f336f98b97f1ea3c7a6bfe1b6e45aec72011b9aeb"},
      {"get-vanilla-query-order-key", suiteCase({{"Param1", "value2"}, {"Param1", "Value1"}}),
       "eedbc4e291e521cf13422ffca22be7d2eb8146eecf653089df300a15b2382bd1"},
      {"get-vanilla-query-order-key-case", suiteCase({{"Param2", "value2"}, {"Param1", "value1"}}),
       "b97d918cfa904a5beff61c982a1b6f458b799221646efd99d3219ec94cdf2500"},
      {"get-vanilla-query-order-value", suiteCase({{"Param1", "value2"}, {"Param1", "value1"}}),
       "5772eed61e12b33fae39ee5e7012498b51d56abc0abb7c60486157bd471c4694"},
      {"get-vanilla-query-unreserved", suiteCase({{unreserved, unreserved}}),
       "9c3e54bfcdf0b19771a7f523ee5669cdf59bc7cc0884027167c21bb143a40197"},
      {"get-vanilla-utf8-query", suiteCase({{"\xE1\x88\xB4", "bar"}}),
       "2cdec8eed098649ff3a119c94853b13c643bcf08f8b0a1d91e12c9027818dd04"},
  };
  for (const Published& published : cases)
    EXPECT_EQ(signatureOf(S3Requests::authorization(published.input)), published.signature)
        << published.name;

  EXPECT_EQ(S3Requests::authorization(suiteCase({})),
            "AWS4-HMAC-SHA256 Credential=AKIDEXAMPLE/20150830/us-east-1/service/aws4_request, "
            "SignedHeaders=host;x-amz-date, "
            "Signature=5fa00fa31553b73ebf1942676e86291e8372ff2a2260956d9b8aae1d763fbf31");
}

TEST(S3Signing, EncodesBytewiseWithUpperCaseDigits) {
  const std::vector<std::tuple<std::string, bool, std::string>> cases = {
      {"", false, ""},
      {"AZaz09-_.~", false, "AZaz09-_.~"},
      {"a b+c=d&e/f", false, "a%20b%2Bc%3Dd%26e%2Ff"},
      {"dir/a b", true, "dir/a%20b"},
      {"\xC3\xA9", true, "%C3%A9"},
      {"*'()!$", true, "%2A%27%28%29%21%24"},
  };
  for (const auto& [text, keepSlash, encoded] : cases)
    EXPECT_EQ(drive::uriEncode(text, keepSlash), encoded) << text;
}

TEST(S3Signing, TimestampsAndScopeFollowTheUTCDay) {
  const auto before = utc(2026, 3, 15, 23, 59, 59);
  const auto after = before + seconds(1);
  EXPECT_EQ(S3Requests::timestamps(before).time, "20260315T235959Z");
  EXPECT_EQ(S3Requests::timestamps(before).date, "20260315");
  EXPECT_EQ(S3Requests::timestamps(after).time, "20260316T000000Z");

  S3Requests::SigningInput input = suiteCase({});
  input.time = before;
  const std::string late = S3Requests::authorization(input);
  input.time = after;
  const std::string early = S3Requests::authorization(input);
  EXPECT_NE(late.find("/20260315/us-east-1/"), std::string::npos);
  EXPECT_NE(early.find("/20260316/us-east-1/"), std::string::npos);
  EXPECT_NE(signatureOf(late), signatureOf(early));
}

TEST(S3Signing, SignsHeaderValuesTrimmedOfBlanks) {
  S3Requests::SigningInput plain = suiteCase({});
  S3Requests::SigningInput padded = plain;
  padded.headers[0].second = " \texample.amazonaws.com \t";
  EXPECT_EQ(S3Requests::authorization(plain), S3Requests::authorization(padded));
}

// botocore signs the very request the store builds (URL, headers, time) the same way.
TEST(S3Signing, AgreesWithBotocore) {
  if (testing_support::ChildProcess::run({"/usr/bin/python3", "-c", "import botocore"}) != 0)
    GTEST_SKIP() << "python3-botocore is not installed";

  const S3Requests store({"http://127.0.0.1:9000/base", "eu-central-1", "bucket", "drive", true},
                         {"AKIDBOTO", drive::SecretString("botocore/secret+key")}, nullptr,
                         nullptr);
  const auto time = utc(2026, 3, 15, 9, 5, 1);
  const drive::Bytes body = drive::bytesOf("some bytes");
  const std::vector<drive::HttpRequest> requests = {
      store.makeRequest({"PUT", store.objectKey("dir/a file \xC3\xA9(1).txt"), {}, &body, {}},
                        time),
      store.makeRequest(
          {"GET",
           "",
           {{"list-type", "2"}, {"prefix", "drive/c/"}, {"continuation-token", "a/b=c+d"}},
           nullptr,
           {}},
          time),
      store.makeRequest({"POST", "", {{"delete", ""}}, &body, {}}, time),
  };
  const char* script = R"(
import json, sys
from botocore.auth import S3SigV4Auth
from botocore.awsrequest import AWSRequest
from botocore.credentials import Credentials
given = json.loads(sys.argv[1])
request = AWSRequest(method=given['method'], url=given['url'], headers=given['headers'])
request.context['timestamp'] = given['time']
auth = S3SigV4Auth(Credentials(given['access'], given['secret']), 's3', given['region'])
canonical = auth.canonical_request(request)
print(auth.signature(auth.string_to_sign(request, canonical), request))
)";
  for (const drive::HttpRequest& request : requests) {
    nlohmann::json given{{"method", request.method},        {"url", request.url},
                         {"time", "20260315T090501Z"},      {"access", "AKIDBOTO"},
                         {"secret", "botocore/secret+key"}, {"region", "eu-central-1"}};
    std::string authorization;
    for (const auto& [name, value] : request.headers) {
      if (name == "Authorization")
        authorization = value;
      else
        given["headers"][name] = value;
    }
    std::string output;
    ASSERT_EQ(testing_support::ChildProcess::run({"/usr/bin/python3", "-c", script, given.dump()},
                                                 &output),
              0)
        << output;
    while (!output.empty() && output.back() == '\n') output.pop_back();
    EXPECT_EQ(signatureOf(authorization), output) << request.method << " " << request.url;
  }
}

}  // namespace
