// The text inside the bytes of a plain-text file as programs on other systems write them:
// UTF-8 with or without a byte-order mark, UTF-16 with one (either byte order), and the
// Windows code page of Western Europe; and the named and numbered characters of HTML and XML.
// Pure functions; any thread.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace brevanto::search {

// The bytes as UTF-8 text. A byte-order mark says UTF-8 or UTF-16 and goes; without one,
// bytes that are not UTF-8 are read as Windows-1252 (a superset of Latin-1), unless their
// well-formed UTF-8 sequences outnumber the broken ones: a UTF-8 file with a damaged byte
// keeps its letters, the damage becomes U+FFFD. `cut` says the bytes end where a read stopped,
// so a character split there is no sign of another encoding.
std::string plainText(std::string_view bytes, bool cut = false);

// The character of a Windows-1252 byte; U+FFFD for the five it leaves undefined.
char32_t windows1252(unsigned char byte);
void appendUtf8(std::string& out, char32_t c);

// The text with its character references replaced by what they stand for: numbered ones
// (&#233; &#xE9;) and, with `html`, the named ones of HTML 4 (&eacute; &shy; &nbsp;), else
// only XML's five. A reference that names nothing stays as it is written.
std::string decodeEntities(std::string_view text, bool html);

}  // namespace brevanto::search
