/*
 * Tests, repairs and converts texts that may hold invalid UTF-8. Decoding relies on U8_NEXT, which
 * moves the index past one code point or one ill-formed sequence and yields a negative value for
 * the latter. validUTF8 replaces such sequences, while mapValidUtf8Runs keeps their bytes.
 */
#include "DriveCore/common/Utf8.h"

#include <unicode/unistr.h>
#include <unicode/utf8.h>

#include <cstdint>

namespace drive {

bool isAscii(std::string_view text) {
  for (unsigned char c : text) {
    if (c >= 0x80) return false;
  }
  return true;
}

bool isValidUTF8(std::string_view text) {
  const auto* bytes = reinterpret_cast<const std::uint8_t*>(text.data());
  const auto length = static_cast<std::int32_t>(text.size());
  std::int32_t i = 0;
  while (i < length) {
    UChar32 c;
    U8_NEXT(bytes, i, length, c);
    if (c < 0) return false;
  }
  return true;
}

std::string validUTF8(std::string_view text) {
  if (isValidUTF8(text)) return std::string(text);
  // ICU replaces each invalid sequence with U+FFFD.
  std::string out;
  icu::UnicodeString::fromUTF8(
      icu::StringPiece(text.data(), static_cast<std::int32_t>(text.size())))
      .toUTF8String(out);
  return out;
}

// Passes each valid stretch to convert whole, so a base letter and its combining marks are seen
// together. For the bytes 41 FF 42 it converts "A", copies FF and converts "B".
std::string mapValidUtf8Runs(std::string_view text, std::string (*convert)(std::string_view)) {
  std::string result;
  result.reserve(text.size());
  const auto* bytes = reinterpret_cast<const std::uint8_t*>(text.data());
  const auto length = static_cast<std::int32_t>(text.size());
  std::int32_t runStart = 0;
  std::int32_t i = 0;
  while (i < length) {
    std::int32_t start = i;
    UChar32 c;
    U8_NEXT(bytes, i, length, c);
    if (c < 0) {
      // Nothing lies between two adjacent invalid sequences, so convert never receives an empty
      // text.
      if (start > runStart) result += convert(text.substr(runStart, start - runStart));
      result.append(text.substr(start, i - start));
      runStart = i;
    }
  }
  // The stretch after the last invalid sequence, or the whole text when there was none.
  if (length > runStart) result += convert(text.substr(runStart));
  return result;
}

}  // namespace drive
