// Unicode questions of the search language and the naming rules, asked of UTF-8 texts:
// user-perceived characters (grapheme clusters), letters and numbers, and comparisons that
// ignore case. Internal to the core library; every function is pure and thread-safe.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace drive::unicode_text {

bool isValidUTF8(std::string_view text);

// The text with every invalid UTF-8 sequence replaced by U+FFFD.
std::string validUTF8(std::string_view text);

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
