/*
 * Checks URL splitting, default ports, recognition of loopback hosts and percent-encoding, by
 * comparing results with literal values.
 */
#include "DriveCore/platform/Url.h"

#include <gtest/gtest.h>

namespace drive {
namespace {

TEST(UrlTest, ReadsTheParts) {
  auto url = parseUrl("HTTPS://Example.com:8443/a%20b/../c?x=1");
  ASSERT_TRUE(url);
  // The scheme is lower-cased, while the host keeps its spelling.
  EXPECT_EQ(url->scheme, "https");
  EXPECT_EQ(url->host, "Example.com");
  EXPECT_EQ(url->port, "8443");
  // %20 is decoded and the query cut off, but the ".." segment stays unresolved.
  EXPECT_EQ(url->path, "/a b/../c");

  auto v6 = parseUrl("http://[::1]:9000");
  ASSERT_TRUE(v6);
  EXPECT_EQ(v6->host, "[::1]");
  EXPECT_EQ(effectivePort(*parseUrl("http://h")), "80");
  EXPECT_EQ(effectivePort(*parseUrl("https://h")), "443");

  EXPECT_EQ(parseUrl("bucket.example.com"), std::nullopt);
  // With true as second argument, text without a scheme is read as https.
  EXPECT_EQ(parseUrl("bucket.example.com", true)->scheme, "https");
  EXPECT_EQ(parseUrl("http://[::1"), std::nullopt);
}

TEST(UrlTest, LoopbackHosts) {
  for (const char* host : {"localhost", "LOCALHOST", "[::1]", "127.0.0.1", "127.1.2.3"}) {
    EXPECT_TRUE(isLoopbackHost(host)) << host;
  }
  // A prefix "127." is not enough: the host must be four numbers, each at most 255.
  for (const char* host : {"127.0.0.1.example.com", "128.0.0.1", "127.0.0.256", "example.com",
                           "[::2]", "localhost.evil"}) {
    EXPECT_FALSE(isLoopbackHost(host)) << host;
  }
}

TEST(UrlTest, PercentEncodingKeepsUnreservedAndChosenCharacters) {
  EXPECT_EQ(percentEncode("a-b_c.d~e"), "a-b_c.d~e");
  EXPECT_EQ(percentEncode("a b/c+d"), "a%20b%2Fc%2Bd");
  EXPECT_EQ(percentEncode("a b/c+d", "/"), "a%20b/c%2Bd");
  EXPECT_EQ(percentEncode("\xC3\xA9"), "%C3%A9");
  // The explicit length keeps the NUL, where a plain literal would end at "a".
  EXPECT_EQ(percentEncode(std::string_view("a\0b", 3)), "a%00b");
}

}  // namespace
}  // namespace drive
