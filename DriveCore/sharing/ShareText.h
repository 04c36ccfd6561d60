// Text rules of the sharing code: Unicode normal form, trimming by kind of blank, and cuts
// at character boundaries. Internal to DriveCore/sharing; pure functions, any thread.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace drive::share_text {

std::string nfc(std::string_view text);
// Spaces, tabs and the other space separators; line breaks are not blanks here.
bool isBlank(char32_t c);
// Unicode's White_Space: blanks and line breaks.
bool isWhiteSpace(char32_t c);
// Control characters (Cc) and the line and paragraph separators.
bool isControlOrBreak(char32_t c);
// The marks and overrides that change the direction text is shown in: a name holding them
// can show "txt.exe" for "exe.txt".
bool isBidiControl(char32_t c);

// The text without the code points at either end for which `strip` holds.
std::string trimmed(std::string_view text, bool (*strip)(char32_t));
// Whether some code point of the text is a control character or a line break.
bool hasControl(std::string_view text);
// The first `count` user-perceived characters.
std::string firstCharacters(std::string_view text, std::size_t count);
// The longest front of the text of whole characters that is at most `bytes` UTF-8 bytes.
std::string cutToBytes(std::string_view text, std::size_t bytes);

}  // namespace drive::share_text
