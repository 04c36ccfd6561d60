/*
 * Cleans and cuts UTF-8 text without splitting a character. Trimming and the control test walk the
 * text by code point through next(), with the is... tests deciding what each one is. The cuts go
 * by whole user-perceived characters instead, so an accent stays with its letter. No state is kept
 * between calls.
 */
#include "DriveCore/sharing/ShareText.h"

#include <unicode/normalizer2.h>
#include <unicode/uchar.h>
#include <unicode/unistr.h>
#include <unicode/utf8.h>

#include <stdexcept>

#include "DriveCore/common/UnicodeText.h"
#include "DriveCore/common/Utf8.h"

namespace drive::share_text {
namespace {

// The code point at `at` and the index after it; invalid bytes read as U+FFFD.
char32_t next(std::string_view text, std::size_t& at) {
  // `at` must be below the text's size; each call moves it forward, which is what ends the
  // callers' loops.
  UChar32 c = 0;
  std::int32_t i = static_cast<std::int32_t>(at);
  U8_NEXT(reinterpret_cast<const std::uint8_t*>(text.data()), i,
          static_cast<std::int32_t>(text.size()), c);
  at = static_cast<std::size_t>(i);
  return c < 0 ? 0xFFFD : static_cast<char32_t>(c);
}

}  // namespace

std::string nfc(std::string_view text) {
  const icu::Normalizer2* normalizer = nullptr;
  try {
    // Without a normalizer the text comes back byte for byte, not even made valid.
    normalizer = &unicode_text::nfcNormalizer();
  } catch (const std::runtime_error&) {
    return std::string(text);
  }
  UErrorCode status = U_ZERO_ERROR;
  const std::string valid = validUTF8(text);
  const icu::UnicodeString source = icu::UnicodeString::fromUTF8(valid);
  icu::UnicodeString result = normalizer->normalize(source, status);
  if (U_FAILURE(status)) return valid;
  std::string out;
  result.toUTF8String(out);
  return out;
}

bool isBlank(char32_t c) {
  // A tab is a control character in Unicode, not a space separator, so it needs its own test.
  return c == U'\t' || u_charType(static_cast<UChar32>(c)) == U_SPACE_SEPARATOR;
}

bool isWhiteSpace(char32_t c) { return u_isUWhiteSpace(static_cast<UChar32>(c)); }

bool isControlOrBreak(char32_t c) {
  return u_charType(static_cast<UChar32>(c)) == U_CONTROL_CHAR || c == 0x2028 || c == 0x2029;
}

bool isBidiControl(char32_t c) {
  return c == 0x061C || c == 0x200E || c == 0x200F || (c >= 0x202A && c <= 0x202E) ||
         (c >= 0x2066 && c <= 0x2069);
}

std::string trimmed(std::string_view text, bool (*strip)(char32_t)) {
  std::size_t start = 0;
  while (start < text.size()) {
    std::size_t after = start;
    if (!strip(next(text, after))) break;
    start = after;
  }
  std::size_t end = start;
  // `keep` is the end of the last code point not stripped. For " a b " start is 1 and keep ends at
  // 4, giving "a b"; text that is all stripped gives an empty result.
  std::size_t keep = start;
  while (end < text.size()) {
    const char32_t c = next(text, end);
    if (!strip(c)) keep = end;
  }
  return std::string(text.substr(start, keep - start));
}

bool hasControl(std::string_view text) {
  for (std::size_t at = 0; at < text.size();) {
    if (isControlOrBreak(next(text, at))) return true;
  }
  return false;
}

std::string firstCharacters(std::string_view text, std::size_t count) {
  std::string out;
  std::size_t taken = 0;
  for (const std::string& character : unicode_text::characters(text)) {
    if (taken++ == count) break;
    out += character;
  }
  return out;
}

std::string cutToBytes(std::string_view text, std::size_t bytes) {
  if (text.size() <= bytes) return std::string(text);
  std::string out;
  for (const std::string& character : unicode_text::characters(text)) {
    // Stops at the first character that does not fit, even if a later one would: "aéb" cut to 2
    // bytes is "a".
    if (out.size() + character.size() > bytes) break;
    out += character;
  }
  return out;
}

}  // namespace drive::share_text
