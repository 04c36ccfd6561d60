/*
 * Reduces a typed address to a stored form or to a comparison key. validatedAddress and addressKey
 * both start from normalisedAddress, so outer white space and letter case do not change their
 * results. Only validatedAddress refuses input; addressKey also returns a key for text without
 * "@".
 */
#include "DriveCore/people/EmailAddress.h"

#include <unicode/locid.h>
#include <unicode/uchar.h>
#include <unicode/unistr.h>

#include "DriveCore/sharing/ShareManifest.h"

namespace drive {

namespace {

constexpr std::string_view kLongMailDomain = "googlemail.com";
constexpr std::string_view kShortMailDomain = "gmail.com";

}  // namespace

std::string normalisedAddress(std::string_view text) {
  icu::UnicodeString unicode = icu::UnicodeString::fromUTF8(
      icu::StringPiece(text.data(), static_cast<int32_t>(text.size())));
  int32_t start = 0, end = unicode.length();
  while (start < end) {
    UChar32 c = unicode.char32At(start);
    if (!u_isUWhiteSpace(c)) break;
    start += U16_LENGTH(c);
  }
  while (end > start) {
    // char32At gives the whole character even when end - 1 is the second half of a surrogate pair,
    // so U16_LENGTH then steps back over both units.
    UChar32 c = unicode.char32At(end - 1);
    if (!u_isUWhiteSpace(c)) break;
    end -= U16_LENGTH(c);
  }
  icu::UnicodeString trimmed = unicode.tempSubStringBetween(start, end);
  // The root locale keeps the result the same on every computer; Turkish rules, for one, would
  // turn "I" into a dotless i.
  trimmed.toLower(icu::Locale::getRoot());
  std::string out;
  trimmed.toUTF8String(out);
  return out;
}

std::string validatedAddress(std::string_view text) {
  std::string address = normalisedAddress(text);
  std::size_t at = address.find('@');
  bool valid = at != std::string::npos && address.find('@', at + 1) == std::string::npos &&
               at > 0 && address.find('.', at + 1) != std::string::npos &&
               address.find(' ') == std::string::npos;
  if (!valid) throw ShareProblem("That does not look like an email address.");
  return address;
}

std::string addressKey(std::string_view text) {
  std::string address = normalisedAddress(text);
  std::size_t at = address.rfind('@');
  if (at == std::string::npos) return address;
  std::string local = address.substr(0, at);
  std::string domain = address.substr(at + 1);
  if (domain == kLongMailDomain) domain = kShortMailDomain;
  if (domain == kShortMailDomain) {
    std::string plain;
    for (char c : local)
      if (c != '.') plain.push_back(c);
    local = plain.substr(0, plain.find('+'));
  }
  return local + "@" + domain;
}

}  // namespace drive
