// Unicode questions of the search language and the naming rules, asked of UTF-8 texts:
// user-perceived characters (grapheme clusters), letters and numbers, and comparisons that
// ignore case. Shared by the core library's subsystems; every function is pure and
// thread-safe. Whether a text is valid UTF-8 is Utf8.h's question.
#pragma once

#include <unicode/uversion.h>

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

U_NAMESPACE_BEGIN
class Normalizer2;
U_NAMESPACE_END

namespace drive::unicode_text {

// ICU's NFC normalizer. ICU makes it once behind a lock of its own that the thread checker
// cannot see; every use through here is ordered after that making by a static of ours.
// Throws std::runtime_error when ICU has none.
const icu::Normalizer2& nfcNormalizer();

// The user-perceived characters of the text, in order; invalid sequences read as U+FFFD.
std::vector<std::string> characters(std::string_view text);
std::size_t characterCount(std::string_view text);

// Judged by the character's first code point: Unicode's Alphabetic property, and a numeric
// type other than none.
bool isLetter(std::string_view character);
bool isNumber(std::string_view character);

// NFC then full case folding: equal keys mean equal texts when case is ignored. Invalid
// UTF-8 bytes pass through unchanged.
std::string foldedKey(std::string_view text);
bool equalIgnoringCase(std::string_view a, std::string_view b);

// Full upper-casing (root locale) of the text.
std::string uppercased(std::string_view text);

}  // namespace drive::unicode_text
