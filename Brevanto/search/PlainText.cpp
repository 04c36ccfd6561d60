/*
 * Turns the bytes of a text file into UTF-8 and, separately, replaces character references in
 * markup text. plainText() lets a byte-order mark decide; without one it takes valid UTF-8 as it
 * is, and mostlyUtf8() chooses between repairing the text and reading it as Windows-1252.
 * decodeEntities() finds what stands between an ampersand and a semicolon, and referenced() says
 * which character it is, if any. The UTF-16, Windows-1252 and reference paths all write through
 * appendUtf8(), which keeps surrogates out of the result. The functions share only constant
 * tables.
 */
#include "Brevanto/search/PlainText.h"

#include <unicode/utf8.h>

#include <algorithm>
#include <cstdint>
#include <utility>

#include "DriveCore/common/Utf8.h"

namespace brevanto::search {

namespace {

// Bytes 0x80 to 0x9F; the rest of the range is Latin-1.
const char32_t kWindows1252High[32] = {
    0x20AC, 0xFFFD, 0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021, 0x02C6, 0x2030, 0x0160,
    0x2039, 0x0152, 0xFFFD, 0x017D, 0xFFFD, 0xFFFD, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022,
    0x2013, 0x2014, 0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0xFFFD, 0x017E, 0x0178};

// HTML 4's named characters and &apos;, in byte order of their names.
// clang-format off
const std::pair<std::string_view, char32_t> kEntities[] = {
    {"AElig", 0xC6}, {"Aacute", 0xC1}, {"Acirc", 0xC2}, {"Agrave", 0xC0}, {"Alpha", 0x391},
    {"Aring", 0xC5}, {"Atilde", 0xC3}, {"Auml", 0xC4}, {"Beta", 0x392}, {"Ccedil", 0xC7},
    {"Chi", 0x3A7}, {"Dagger", 0x2021}, {"Delta", 0x394}, {"ETH", 0xD0}, {"Eacute", 0xC9},
    {"Ecirc", 0xCA}, {"Egrave", 0xC8}, {"Epsilon", 0x395}, {"Eta", 0x397}, {"Euml", 0xCB},
    {"Gamma", 0x393}, {"Iacute", 0xCD}, {"Icirc", 0xCE}, {"Igrave", 0xCC}, {"Iota", 0x399},
    {"Iuml", 0xCF}, {"Kappa", 0x39A}, {"Lambda", 0x39B}, {"Mu", 0x39C}, {"Ntilde", 0xD1},
    {"Nu", 0x39D}, {"OElig", 0x152}, {"Oacute", 0xD3}, {"Ocirc", 0xD4}, {"Ograve", 0xD2},
    {"Omega", 0x3A9}, {"Omicron", 0x39F}, {"Oslash", 0xD8}, {"Otilde", 0xD5}, {"Ouml", 0xD6},
    {"Phi", 0x3A6}, {"Pi", 0x3A0}, {"Prime", 0x2033}, {"Psi", 0x3A8}, {"Rho", 0x3A1},
    {"Scaron", 0x160}, {"Sigma", 0x3A3}, {"THORN", 0xDE}, {"Tau", 0x3A4}, {"Theta", 0x398},
    {"Uacute", 0xDA}, {"Ucirc", 0xDB}, {"Ugrave", 0xD9}, {"Upsilon", 0x3A5}, {"Uuml", 0xDC},
    {"Xi", 0x39E}, {"Yacute", 0xDD}, {"Yuml", 0x178}, {"Zeta", 0x396}, {"aacute", 0xE1},
    {"acirc", 0xE2}, {"acute", 0xB4}, {"aelig", 0xE6}, {"agrave", 0xE0}, {"alefsym", 0x2135},
    {"alpha", 0x3B1}, {"amp", 0x26}, {"and", 0x2227}, {"ang", 0x2220}, {"apos", 0x27},
    {"aring", 0xE5}, {"asymp", 0x2248}, {"atilde", 0xE3}, {"auml", 0xE4}, {"bdquo", 0x201E},
    {"beta", 0x3B2}, {"brvbar", 0xA6}, {"bull", 0x2022}, {"cap", 0x2229}, {"ccedil", 0xE7},
    {"cedil", 0xB8}, {"cent", 0xA2}, {"chi", 0x3C7}, {"circ", 0x2C6}, {"clubs", 0x2663},
    {"cong", 0x2245}, {"copy", 0xA9}, {"crarr", 0x21B5}, {"cup", 0x222A}, {"curren", 0xA4},
    {"dArr", 0x21D3}, {"dagger", 0x2020}, {"darr", 0x2193}, {"deg", 0xB0}, {"delta", 0x3B4},
    {"diams", 0x2666}, {"divide", 0xF7}, {"eacute", 0xE9}, {"ecirc", 0xEA}, {"egrave", 0xE8},
    {"empty", 0x2205}, {"emsp", 0x2003}, {"ensp", 0x2002}, {"epsilon", 0x3B5}, {"equiv", 0x2261},
    {"eta", 0x3B7}, {"eth", 0xF0}, {"euml", 0xEB}, {"euro", 0x20AC}, {"exist", 0x2203},
    {"fnof", 0x192}, {"forall", 0x2200}, {"frac12", 0xBD}, {"frac14", 0xBC}, {"frac34", 0xBE},
    {"frasl", 0x2044}, {"gamma", 0x3B3}, {"ge", 0x2265}, {"gt", 0x3E}, {"hArr", 0x21D4},
    {"harr", 0x2194}, {"hearts", 0x2665}, {"hellip", 0x2026}, {"iacute", 0xED}, {"icirc", 0xEE},
    {"iexcl", 0xA1}, {"igrave", 0xEC}, {"image", 0x2111}, {"infin", 0x221E}, {"int", 0x222B},
    {"iota", 0x3B9}, {"iquest", 0xBF}, {"isin", 0x2208}, {"iuml", 0xEF}, {"kappa", 0x3BA},
    {"lArr", 0x21D0}, {"lambda", 0x3BB}, {"lang", 0x2329}, {"laquo", 0xAB}, {"larr", 0x2190},
    {"lceil", 0x2308}, {"ldquo", 0x201C}, {"le", 0x2264}, {"lfloor", 0x230A}, {"lowast", 0x2217},
    {"loz", 0x25CA}, {"lrm", 0x200E}, {"lsaquo", 0x2039}, {"lsquo", 0x2018}, {"lt", 0x3C},
    {"macr", 0xAF}, {"mdash", 0x2014}, {"micro", 0xB5}, {"middot", 0xB7}, {"minus", 0x2212},
    {"mu", 0x3BC}, {"nabla", 0x2207}, {"nbsp", 0xA0}, {"ndash", 0x2013}, {"ne", 0x2260},
    {"ni", 0x220B}, {"not", 0xAC}, {"notin", 0x2209}, {"nsub", 0x2284}, {"ntilde", 0xF1},
    {"nu", 0x3BD}, {"oacute", 0xF3}, {"ocirc", 0xF4}, {"oelig", 0x153}, {"ograve", 0xF2},
    {"oline", 0x203E}, {"omega", 0x3C9}, {"omicron", 0x3BF}, {"oplus", 0x2295}, {"or", 0x2228},
    {"ordf", 0xAA}, {"ordm", 0xBA}, {"oslash", 0xF8}, {"otilde", 0xF5}, {"otimes", 0x2297},
    {"ouml", 0xF6}, {"para", 0xB6}, {"part", 0x2202}, {"permil", 0x2030}, {"perp", 0x22A5},
    {"phi", 0x3C6}, {"pi", 0x3C0}, {"piv", 0x3D6}, {"plusmn", 0xB1}, {"pound", 0xA3},
    {"prime", 0x2032}, {"prod", 0x220F}, {"prop", 0x221D}, {"psi", 0x3C8}, {"quot", 0x22},
    {"rArr", 0x21D2}, {"radic", 0x221A}, {"rang", 0x232A}, {"raquo", 0xBB}, {"rarr", 0x2192},
    {"rceil", 0x2309}, {"rdquo", 0x201D}, {"real", 0x211C}, {"reg", 0xAE}, {"rfloor", 0x230B},
    {"rho", 0x3C1}, {"rlm", 0x200F}, {"rsaquo", 0x203A}, {"rsquo", 0x2019}, {"sbquo", 0x201A},
    {"scaron", 0x161}, {"sdot", 0x22C5}, {"sect", 0xA7}, {"shy", 0xAD}, {"sigma", 0x3C3},
    {"sigmaf", 0x3C2}, {"sim", 0x223C}, {"spades", 0x2660}, {"sub", 0x2282}, {"sube", 0x2286},
    {"sum", 0x2211}, {"sup", 0x2283}, {"sup1", 0xB9}, {"sup2", 0xB2}, {"sup3", 0xB3},
    {"supe", 0x2287}, {"szlig", 0xDF}, {"tau", 0x3C4}, {"there4", 0x2234}, {"theta", 0x3B8},
    {"thetasym", 0x3D1}, {"thinsp", 0x2009}, {"thorn", 0xFE}, {"tilde", 0x2DC}, {"times", 0xD7},
    {"trade", 0x2122}, {"uArr", 0x21D1}, {"uacute", 0xFA}, {"uarr", 0x2191}, {"ucirc", 0xFB},
    {"ugrave", 0xF9}, {"uml", 0xA8}, {"upsih", 0x3D2}, {"upsilon", 0x3C5}, {"uuml", 0xFC},
    {"weierp", 0x2118}, {"xi", 0x3BE}, {"yacute", 0xFD}, {"yen", 0xA5}, {"yuml", 0xFF},
    {"zeta", 0x3B6}, {"zwj", 0x200D}, {"zwnj", 0x200C},
};
// clang-format on

// The bytes without a character that a read cut off at their end.
std::string_view withoutSplitTail(std::string_view bytes) {
  const auto* data = reinterpret_cast<const std::uint8_t*>(bytes.data());
  for (std::size_t back = 1; back <= 3 && back <= bytes.size(); ++back) {
    const std::uint8_t byte = data[bytes.size() - back];
    if ((byte & 0xC0) == 0x80) continue;  // a continuation: look further back
    // needs is the length the lead byte promises. At the end E2 82, back is 2 and needs is 3, so
    // both bytes go; with E2 82 AC both are 3 and nothing goes.
    const std::size_t needs = byte >= 0xF0 ? 4 : byte >= 0xE0 ? 3 : byte >= 0xC0 ? 2 : 1;
    return needs > back ? bytes.substr(0, bytes.size() - back) : bytes;
  }
  // Three continuations in a row end a whole 4-byte character or are no UTF-8; neither is a cut
  // tail. Empty input ends here too.
  return bytes;
}

std::string fromUtf16(std::string_view bytes, bool bigEndian) {
  std::string out;
  out.reserve(bytes.size());
  auto unit = [&](std::size_t at) {
    const auto first = static_cast<std::uint8_t>(bytes[at]);
    const auto second = static_cast<std::uint8_t>(bytes[at + 1]);
    return static_cast<char32_t>(bigEndian ? first << 8 | second : second << 8 | first);
  };
  // An odd last byte has no partner and is left out.
  for (std::size_t at = 0; at + 1 < bytes.size(); at += 2) {
    char32_t c = unit(at);
    if (c >= 0xD800 && c <= 0xDBFF) {
      if (at + 3 >= bytes.size()) break;  // a pair that the end cut in two
      const char32_t low = unit(at + 2);
      if (low >= 0xDC00 && low <= 0xDFFF) {
        // Each half carries 10 bits: D83D DE00 gives 0x10000 + (0x3D << 10) + 0x200 = 0x1F600. The
        // extra step passes over the low half.
        c = 0x10000 + ((c - 0xD800) << 10) + (low - 0xDC00);
        at += 2;
      } else {
        // Only the lone high half is replaced; the unit after it is read on its own in the next
        // round.
        c = 0xFFFD;
      }
    } else if (c >= 0xDC00 && c <= 0xDFFF) {
      c = 0xFFFD;
    }
    appendUtf8(out, c);
  }
  return out;
}

std::string fromWindows1252(std::string_view bytes) {
  std::string out;
  out.reserve(bytes.size() + bytes.size() / 4);
  for (unsigned char byte : bytes) appendUtf8(out, windows1252(byte));
  return out;
}

// Whether the well-formed sequences of more than one byte outnumber the broken ones.
bool mostlyUtf8(std::string_view bytes) {
  // ASCII counts for neither side, as it reads the same in both encodings. Two good é (C3 A9)
  // against one stray E9 give 2 > 1, so the text is UTF-8; a tie gives Windows-1252.
  const auto* data = reinterpret_cast<const std::uint8_t*>(bytes.data());
  // U8_NEXT works here with 32-bit signed indexes, so past 2 GiB only the beginning is judged.
  const auto length = static_cast<std::int32_t>(std::min<std::size_t>(bytes.size(), INT32_MAX));
  std::size_t good = 0, broken = 0;
  for (std::int32_t i = 0; i < length;) {
    const std::int32_t at = i;
    UChar32 c;
    U8_NEXT(data, i, length, c);
    if (c < 0)
      ++broken;
    else if (i - at > 1)
      ++good;
  }
  return good > broken;
}

bool isNameCharacter(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
}

// The character a reference's inside (between "&" and ";") stands for.
std::optional<char32_t> referenced(std::string_view inside, bool html) {
  if (inside.size() >= 2 && inside[0] == '#') {
    const bool hex = inside[1] == 'x' || inside[1] == 'X';
    const std::string_view digits = inside.substr(hex ? 2 : 1);
    // Eight digits fit in 32 bits even as FFFFFFFF, so value cannot overflow. Leading zeros count
    // toward the eight.
    if (digits.empty() || digits.size() > 8) return std::nullopt;
    char32_t value = 0;
    for (char d : digits) {
      int digit;
      if (d >= '0' && d <= '9')
        digit = d - '0';
      else if (hex && d >= 'a' && d <= 'f')
        digit = d - 'a' + 10;
      else if (hex && d >= 'A' && d <= 'F')
        digit = d - 'A' + 10;
      else
        return std::nullopt;
      // For "#233" value goes 2, 23, 233, which is é; "#xE9" gets there by 14, then 14 * 16 + 9.
      value = value * (hex ? 16 : 10) + static_cast<char32_t>(digit);
    }
    // Pages name Windows characters by their byte (&#150; for a dash), as browsers read them.
    if (html && value >= 0x80 && value < 0xA0)
      return windows1252(static_cast<unsigned char>(value));
    // A number that is no character still counts as a reference, so it turns into U+FFFD and is
    // not left as written.
    if (value == 0 || value > 0x10FFFF || (value >= 0xD800 && value <= 0xDFFF)) return 0xFFFD;
    return value;
  }
  if (!html) {
    static const std::pair<std::string_view, char32_t> xml[] = {
        {"amp", '&'}, {"apos", '\''}, {"gt", '>'}, {"lt", '<'}, {"quot", '"'}};
    for (const auto& [name, c] : xml)
      if (inside == name) return c;
    return std::nullopt;
  }
  // A binary search, so a name added to kEntities out of byte order may not be found. Case counts:
  // "Dagger" and "dagger" are two entries.
  const auto found = std::lower_bound(std::begin(kEntities), std::end(kEntities), inside,
                                      [](const std::pair<std::string_view, char32_t>& entry,
                                         std::string_view name) { return entry.first < name; });
  // lower_bound gives the first entry not before the name, which need not be the name: "foo" lands
  // on "forall".
  if (found == std::end(kEntities) || found->first != inside) return std::nullopt;
  return found->second;
}

}  // namespace

// Outside 0x80 to 0x9F the byte is its own code point. 0x96 takes entry 22 of the table, U+2013.
char32_t windows1252(unsigned char byte) {
  return byte >= 0x80 && byte < 0xA0 ? kWindows1252High[byte - 0x80] : byte;
}

// The bounds 0x80, 0x800 and 0x10000 are where one, two and three bytes run out, so each character
// gets its shortest form. A value past 0x10FFFF adds nothing.
void appendUtf8(std::string& out, char32_t c) {
  if (c >= 0xD800 && c <= 0xDFFF) c = 0xFFFD;
  if (c < 0x80) {
    out += static_cast<char>(c);
  } else if (c < 0x800) {
    out += static_cast<char>(0xC0 | (c >> 6));
    out += static_cast<char>(0x80 | (c & 0x3F));
  } else if (c < 0x10000) {
    // The upper 4 bits go into the lead byte, then 6 and 6: U+20AC becomes E2 82 AC.
    out += static_cast<char>(0xE0 | (c >> 12));
    out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (c & 0x3F));
  } else if (c <= 0x10FFFF) {
    out += static_cast<char>(0xF0 | (c >> 18));
    out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (c & 0x3F));
  }
}

std::string plainText(std::string_view bytes, bool cut) {
  // The mark settles the encoding, so broken bytes behind it never lead to a reading as
  // Windows-1252.
  if (bytes.starts_with("\xEF\xBB\xBF")) {
    bytes.remove_prefix(3);
    return drive::validUTF8(cut ? withoutSplitTail(bytes) : bytes);
  }
  // cut is not needed for UTF-16: fromUtf16() itself drops half a unit or half a pair at the end.
  if (bytes.starts_with("\xFF\xFE")) return fromUtf16(bytes.substr(2), false);
  if (bytes.starts_with("\xFE\xFF")) return fromUtf16(bytes.substr(2), true);
  // Comes before the test below, since one split character would make a good UTF-8 text fail it.
  if (cut) bytes = withoutSplitTail(bytes);
  if (drive::isValidUTF8(bytes)) return std::string(bytes);
  return mostlyUtf8(bytes) ? drive::validUTF8(bytes) : fromWindows1252(bytes);
}

std::string decodeEntities(std::string_view text, bool html) {
  std::string out;
  out.reserve(text.size());
  std::size_t at = 0;
  // One pass over the input, and what is written is not read again: "&amp;lt;" becomes "&lt;", not
  // "<".
  while (at < text.size()) {
    const std::size_t amp = text.find('&', at);
    if (amp == std::string_view::npos) break;
    out.append(text.substr(at, amp - at));
    // Takes an optional # and at most 33 characters in all up to the semicolon; a longer run is
    // left as ordinary text. The longest name in kEntities, "thetasym", has 8.
    std::size_t end = amp + 1;
    if (end < text.size() && text[end] == '#') ++end;
    while (end < text.size() && end - amp <= 33 && isNameCharacter(text[end])) ++end;
    std::optional<char32_t> c;
    if (end < text.size() && text[end] == ';')
      c = referenced(text.substr(amp + 1, end - amp - 1), html);
    if (c) {
      appendUtf8(out, *c);
      at = end + 1;
    } else {
      // Only the ampersand is copied and the search goes on right behind it, so in "&&lt;" the
      // second one is still found and the result is "&<".
      out += '&';
      at = amp + 1;
    }
  }
  // What is left behind the last ampersand handled, or the whole text if it had none.
  out.append(text.substr(std::min(at, text.size())));
  return out;
}

}  // namespace brevanto::search
