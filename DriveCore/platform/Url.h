// Absolute URLs as the network clients read and write them. The parser is libcurl's, so a
// URL means the same to the client that checks it and to the transport that sends it.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace drive {

struct UrlParts {
  std::string scheme;  // lower case
  std::string host;    // as written; an IPv6 literal keeps its brackets
  std::string port;    // as written; empty when the URL names none
  std::string path;    // percent-decoded; dot segments kept as written
};

// None for a text that cannot be read as an absolute URL. Schemes other than http and https
// are read too (callers decide). With `httpsByDefault`, a text without a scheme is https.
std::optional<UrlParts> parseUrl(const std::string& url, bool httpsByDefault = false);

// The URL's port, or the one its scheme implies ("80" for http, "443" for https).
std::string effectivePort(const UrlParts& url);

// localhost, [::1] or 127.a.b.c: this machine.
bool isLoopbackHost(std::string_view host);

// Percent-encoding of UTF-8 bytes: letters, digits, "-._~" and the characters of `keep` stay;
// every other byte becomes %XX with upper-case hex digits.
std::string percentEncode(std::string_view text, std::string_view keep = {});

}  // namespace drive
