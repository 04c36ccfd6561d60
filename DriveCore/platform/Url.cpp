/*
 * Reads URLs through libcurl's parser into plain strings and answers small questions about them.
 * parseUrl lowers the scheme and brackets IPv6 hosts, the forms that effectivePort and
 * isLoopbackHost compare against; percentEncode works alone, byte by byte.
 */
#include "DriveCore/platform/Url.h"

#include <curl/curl.h>

#include <cstdio>
#include <memory>
#include <new>

namespace drive {
namespace {

struct UrlHandleFree {
  void operator()(CURLU* handle) const { curl_url_cleanup(handle); }
};

// Changes ASCII letters only, whatever the locale.
std::string lowerAscii(std::string text) {
  for (char& c : text) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return text;
}

}  // namespace

std::optional<UrlParts> parseUrl(const std::string& url, bool httpsByDefault) {
  std::unique_ptr<CURLU, UrlHandleFree> handle(curl_url());
  if (!handle) throw std::bad_alloc();
  unsigned flags = CURLU_NON_SUPPORT_SCHEME | CURLU_PATH_AS_IS;
  if (httpsByDefault) flags |= CURLU_DEFAULT_SCHEME;
  if (curl_url_set(handle.get(), CURLUPART_URL, url.c_str(), flags) != CURLUE_OK) {
    return std::nullopt;
  }
  auto part = [&](CURLUPart which, unsigned partFlags) {
    char* text = nullptr;
    std::string value;
    // A part the URL lacks leaves the value empty, which is how effectivePort sees that no port
    // was written. The text is libcurl's allocation, so it is copied before it is freed.
    if (curl_url_get(handle.get(), which, &text, partFlags) == CURLUE_OK && text) value = text;
    curl_free(text);
    return value;
  };
  UrlParts parts;
  parts.scheme = lowerAscii(part(CURLUPART_SCHEME, 0));
  parts.host = part(CURLUPART_HOST, 0);
  // Without brackets an IPv6 literal's port would run into its address.
  if (parts.host.find(':') != std::string::npos && parts.host.front() != '[') {
    parts.host = "[" + parts.host + "]";
  }
  parts.port = part(CURLUPART_PORT, 0);
  parts.path = part(CURLUPART_PATH, CURLU_URLDECODE);
  return parts;
}

std::string effectivePort(const UrlParts& url) {
  if (!url.port.empty()) return url.port;
  if (url.scheme == "https") return "443";
  if (url.scheme == "http") return "80";
  return {};
}

bool isLoopbackHost(std::string_view host) {
  std::string lower = lowerAscii(std::string(host));
  if (lower == "localhost" || lower == "[::1]") return true;
  // 127.0.0.0/8, written as four decimal numbers.
  unsigned a, b, c, d;
  char tail;
  return std::sscanf(lower.c_str(), "%u.%u.%u.%u%c", &a, &b, &c, &d, &tail) == 4 && a == 127 &&
         b < 256 && c < 256 && d < 256;
}

std::string percentEncode(std::string_view text, std::string_view keep) {
  static constexpr char kDigits[] = "0123456789ABCDEF";
  std::string out;
  out.reserve(text.size());
  // Unsigned, so that a byte above 0x7F still shifts to an index from 0 to 15: 0xC3 gives 12 and
  // 3, written %C3.
  for (unsigned char c : text) {
    const bool plain = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') ||
                       c == '-' || c == '_' || c == '.' || c == '~' ||
                       keep.find(static_cast<char>(c)) != std::string_view::npos;
    if (plain) {
      out.push_back(static_cast<char>(c));
    } else {
      out.push_back('%');
      out.push_back(kDigits[c >> 4]);
      out.push_back(kDigits[c & 0xF]);
    }
  }
  return out;
}

}  // namespace drive
