// Turns a file of the drive into plain text for the content index and the folder suggestion,
// and text into the words of full-text queries. Pure functions of their input and the file
// system; any thread may call them, and readText blocks while it reads.
#pragma once

#include <cstddef>
#include <limits>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

namespace brevanto::search {

// What reading a file gave.
struct TextResult {
  enum class Kind {
    text,         // the file's text, more than 2 and at most 400,000 characters
    nothing,      // looked at: no usable text (not a read kind, not text, locked, damaged)
    unavailable,  // cannot be opened or read at the moment: a later pass tries again
  };
  Kind kind = Kind::nothing;
  std::string text;  // only for `text`

  static TextResult nothing() { return {}; }
  static TextResult unavailable() { return {Kind::unavailable, {}}; }
  friend bool operator==(const TextResult&, const TextResult&) = default;
};

constexpr std::size_t kMaxTextCharacters = 400'000;
constexpr std::size_t kMaxPlainBytes = 2'000'000;

// The extension sets (lower case, no dot).
const std::set<std::string>& plainTextExtensions();  // 35
const std::set<std::string>& richTextExtensions();   // rtf, doc, docx, odt
const std::set<std::string>& readableExtensions();   // the two above and pdf: 40
const std::set<std::string>& pictureExtensions();    // jpg ... bmp: 10

// The lower-cased extension of the last component of the path ("" when none).
std::string lowerExtension(std::string_view path);

class PictureReader;

// The text of the file at `path`, chosen by its extension. Plain text may be UTF-8, UTF-16
// with its byte-order mark or Windows-1252 (plainText); the named characters of HTML,
// Markdown and XML are what they name.
TextResult readText(const std::string& path);
// The same, a PDF's pages without text of their own (scans) read as the pictures they are.
TextResult readTextWithPictures(const std::string& path, const PictureReader& pictures);

// The final step shared by every kind: lines joined by single spaces, empty lines dropped,
// cut to 400,000 characters; 2 characters or fewer give nothing. A soft hyphen inside a line
// goes (the word is whole without it). A word that a line end broke
// is joined again: after a soft hyphen, and between two unspaced letters (a line break there
// is no word break), with nothing between the halves; after a hyphen, which may be the word's
// own, with the hyphen and kBrokenWordMark, so the index finds both the word and its halves.
TextResult finishText(std::string_view text);

// The mark between the halves of a word that a line end broke after a hyphen: a soft hyphen
// (U+00AD) after it, invisible when shown. The content index's tokenizer gives the halves and
// the joined word.
inline constexpr std::string_view kBrokenWordMark = "\u00AD";

// Whether the code point is a letter of a script written without spaces between words: Han,
// Hiragana, Katakana or Hangul.
bool unspacedLetter(char32_t c);

constexpr std::size_t kNoLimit = std::numeric_limits<std::size_t>::max();
// The maximal runs of letters (Unicode general category L), in order. With a limit n, at
// most n + 1 pieces: the last holds the rest of the text unsplit.
std::vector<std::string> letterWords(std::string_view text, std::size_t max = kNoLimit);
// The same, with numbers (category N) belonging to words as letters do.
std::vector<std::string> letterNumberWords(std::string_view text, std::size_t max = kNoLimit);
// At most `limit` lower-case words of the text, the most telling first.
std::vector<std::string> keywords(std::string_view text, std::size_t limit);
// The word folded as foldCompatibility() does and lower-cased, with only its letters and
// numbers, between double quotes: a phrase that no typed character can turn into query
// syntax. None when nothing is left.
std::optional<std::string> matchTerm(std::string_view word);
// The text with its compatibility characters replaced by what they stand for (Unicode NFKC):
// ligatures by their letters (U+FB01 "fi" by f and i), full-width forms by plain ones. Text is
// indexed and asked for in this form, so that a word set with ligatures (PDFs made by TeX)
// is found by its letters. Invalid UTF-8 becomes U+FFFD.
std::string foldCompatibility(std::string_view text);

}  // namespace brevanto::search
