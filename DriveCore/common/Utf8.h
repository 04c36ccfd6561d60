// UTF-8 text that may hold invalid bytes (Linux names can hold any byte).
#pragma once

#include <string>
#include <string_view>

namespace drive {

// The one test of UTF-8 validity in the core library: well-formed sequences only (no
// overlong forms, no surrogates, nothing above U+10FFFF).
bool isValidUTF8(std::string_view text);

// Whether every byte is below 0x80.
bool isAscii(std::string_view text);

// The text with every invalid UTF-8 sequence replaced by U+FFFD.
std::string validUTF8(std::string_view text);

// Applies `convert` to each maximal run of valid UTF-8 and copies the other bytes unchanged,
// so that distinct invalid texts stay distinct after the conversion.
std::string mapValidUtf8Runs(std::string_view text, std::string (*convert)(std::string_view));

}  // namespace drive
