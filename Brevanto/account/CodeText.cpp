/*
 * Trims typed text, picks the number characters out of a code and counts characters, working on
 * UTF-8 and keeping no state.
 */
#include "Brevanto/account/CodeText.h"

#include <unicode/uchar.h>
#include <unicode/utf8.h>

#include <cstdint>

namespace brevanto {

std::string trimSpacesAndTabs(std::string_view text) {
  const auto first = text.find_first_not_of(" \t");
  // Text of blanks alone ends here, since substr from npos would throw.
  if (first == std::string_view::npos) return {};
  return std::string(text.substr(first, text.find_last_not_of(" \t") - first + 1));
}

drive::SecretString codeDigits(std::string_view text) {
  drive::SecretString kept;
  int count = 0;
  std::int32_t i = 0;
  const auto length = static_cast<std::int32_t>(text.size());
  while (i < length && count < 6) {
    const std::int32_t start = i;
    UChar32 c;
    // U8_NEXT moves i past the whole character, so start to i spans all its bytes.
    U8_NEXT(text.data(), i, length, c);
    if (c < 0) continue;  // a byte that is not UTF-8 is no number
    const auto type = u_charType(c);
    if (type == U_DECIMAL_DIGIT_NUMBER || type == U_LETTER_NUMBER || type == U_OTHER_NUMBER) {
      kept.append(text.substr(start, i - start));
      ++count;
    }
  }
  return kept;
}

std::size_t characterCount(std::string_view text) {
  std::size_t count = 0;
  // Continuation bytes (10xxxxxx) add nothing: a three-byte digit counts 1.
  for (const char byte : text) count += (static_cast<unsigned char>(byte) & 0xC0) != 0x80;
  return count;
}

}  // namespace brevanto
