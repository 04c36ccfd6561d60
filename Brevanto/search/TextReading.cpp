/*
 * Reads a file as text by its extension and cuts text into words for searching. Both public
 * readers go through readKind, which sends plain files to readPlain and the others to the
 * extractor for their format; text that was found then passes through finishText, which joins
 * lines and broken words and limits the length. The word functions share the splitter runs(), and
 * keywords and matchTerm build on them. The only shared state is constant sets and a constant
 * pattern.
 */
#include "Brevanto/search/TextReading.h"

#include <fcntl.h>
#include <unicode/bytestream.h>
#include <unicode/normalizer2.h>
#include <unicode/uchar.h>
#include <unicode/uscript.h>
#include <unicode/utf8.h>
#include <unistd.h>

#include <algorithm>
#include <map>
#include <regex>

#include "Brevanto/search/DocumentText.h"
#include "Brevanto/search/PlainText.h"
#include "DriveCore/common/NameKey.h"
#include "DriveCore/common/Utf8.h"

namespace brevanto::search {

namespace {

const std::set<std::string> kPlain = {
    "txt",  "md",   "markdown", "csv", "tsv", "json", "log", "srt", "vtt", "tex", "yml", "yaml",
    "xml",  "html", "htm",      "swift", "js", "ts",  "tsx", "jsx", "py",  "rb",  "go",  "rs",
    "c",    "h",    "cpp",      "m",   "java", "kt",  "css", "sh",  "sql", "toml", "ini"};
// An extension added here without its own branch in readKind goes to wordText, as doc does.
const std::set<std::string> kRich = {"rtf", "doc", "docx", "odt"};

// Compared with lower-cased words. Words under five letters need no entry, since keywords() drops
// them by length.
const std::set<std::string> kStopWords = {
    "about",   "above",   "after",  "again",   "against", "among",   "because", "before",
    "being",   "below",   "between", "could",  "during",  "every",   "first",   "further",
    "having",  "other",   "should", "since",   "their",   "theirs",  "there",   "these",
    "those",   "through", "under",  "until",   "where",   "which",   "while",   "would",
    "yours",   "please",  "thank",  "thanks",  "within",  "without", "shall",   "might",
    "number",  "total",   "class",  "return",  "import",  "string",  "false",   "function"};

// Reads whole-file bytes of a plain-text file, at most `cap`; none when it cannot be opened
// or read.
std::optional<std::string> readPlainBytes(const std::string& path, std::size_t cap) {
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return std::nullopt;
  std::string bytes;
  bytes.resize(cap);
  std::size_t got = 0;
  bool failed = false;
  // One read may return less than asked for, so the loop goes on until the cap or the end of the
  // file. A signal that interrupts a read only repeats it; another error discards what was read so
  // far, so that half a file is not taken for the whole.
  while (got < cap) {
    ssize_t n = ::read(fd, bytes.data() + got, cap - got);
    if (n < 0) {
      if (errno == EINTR) continue;
      failed = true;
      break;
    }
    if (n == 0) break;
    got += static_cast<std::size_t>(n);
  }
  ::close(fd);
  if (failed) return std::nullopt;
  bytes.resize(got);
  return bytes;
}

// Lets readKind tell a file that cannot be opened now, which is worth another try, from one whose
// extractor finds no text.
bool readable(const std::string& path) { return ::access(path.c_str(), R_OK) == 0; }

// Collects the longest runs of code points that `keep` accepts; malformed bytes decode to a
// negative value and end a run. The limit is checked when a further run starts, so "a b c" with a
// max of 1 gives "a" and "b c".
template <class Keep>
std::vector<std::string> runs(std::string_view text, std::size_t max, Keep keep) {
  std::vector<std::string> pieces;
  const auto* bytes = reinterpret_cast<const std::uint8_t*>(text.data());
  const auto length = static_cast<std::int32_t>(std::min<std::size_t>(text.size(), INT32_MAX));
  std::int32_t i = 0;
  std::int32_t start = -1;
  while (i < length) {
    // U8_NEXT moves i past the code point, so its start is kept here: it is where a run begins or
    // the previous one ends.
    std::int32_t at = i;
    UChar32 c;
    U8_NEXT(bytes, i, length, c);
    bool inWord = c >= 0 && keep(c);
    if (inWord && start < 0) {
      if (pieces.size() == max) {
        pieces.emplace_back(text.substr(static_cast<std::size_t>(at)));
        return pieces;
      }
      start = at;
    } else if (!inWord && start >= 0) {
      pieces.emplace_back(text.substr(static_cast<std::size_t>(start),
                                      static_cast<std::size_t>(at - start)));
      start = -1;
    }
  }
  // A run that reaches the end of the text has no separator after it to close it.
  if (start >= 0) pieces.emplace_back(text.substr(static_cast<std::size_t>(start)));
  return pieces;
}

// Combining marks are category M, not L, so a letter followed by a separate accent ends its run
// there.
bool isLetter(UChar32 c) { return (U_GET_GC_MASK(c) & U_GC_L_MASK) != 0; }
bool isLetterOrNumber(UChar32 c) { return (U_GET_GC_MASK(c) & (U_GC_L_MASK | U_GC_N_MASK)) != 0; }

// Counts the bytes that are not continuation bytes (binary 10xxxxxx), which is right only for
// valid UTF-8: the two bytes of "é" count once.
std::size_t codePoints(std::string_view text) {
  std::size_t count = 0;
  for (unsigned char c : text) count += (c & 0xC0) != 0x80;
  return count;
}

// The first `count` code points of a valid UTF-8 text.
std::string_view firstCodePoints(std::string_view text, std::size_t count) {
  // Cuts only in front of a byte that starts a code point, so no character is split: two code
  // points of "aéb" are its first three bytes.
  std::size_t seen = 0;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if ((static_cast<unsigned char>(text[i]) & 0xC0) != 0x80) {
      if (seen == count) return text.substr(0, i);
      ++seen;
    }
  }
  return text;
}

TextResult readPlain(const std::string& path, const std::string& extension) {
  auto bytes = readPlainBytes(path, kMaxPlainBytes);
  if (!bytes) return TextResult::unavailable();
  // An empty file was read fine and holds nothing; calling it unreadable would make every
  // pass try it again, and three of them in a row would stop every pass.
  if (bytes->empty()) return TextResult::nothing();
  const bool utf16 = bytes->starts_with("\xFF\xFE") || bytes->starts_with("\xFE\xFF");
  // The second argument is true when the read filled the cap, which is when the file may go on
  // beyond these bytes.
  std::string text = plainText(*bytes, bytes->size() == kMaxPlainBytes);
  // UTF-16 holds a zero in every other byte of Latin text: what counts there is characters.
  const std::string_view looked = utf16 ? std::string_view(text) : std::string_view(*bytes);
  // Nine zeros among the first 4096 bytes mark the file as binary; eight still pass.
  const std::size_t head = std::min<std::size_t>(looked.size(), 4096);
  if (std::count(looked.begin(), looked.begin() + static_cast<std::ptrdiff_t>(head), '\0') >= 9) {
    return TextResult::nothing();
  }
  if (extension == "html" || extension == "htm" || extension == "xml") {
    // Tags go before the entities are decoded, or an escaped "&lt;b&gt;" would turn into a tag and
    // vanish from the text. The space put in their place keeps the words of "one<br>two" apart,
    // and the length limit stops a lone "<" from swallowing distant text.
    static const std::regex tags("<[^>]{0,400}>");
    text = std::regex_replace(text, tags, " ");
  }
  // Markdown shows HTML's named characters as HTML does.
  if (extension == "html" || extension == "htm" || extension == "md" || extension == "markdown")
    text = decodeEntities(text, true);
  else if (extension == "xml")
    text = decodeEntities(text, false);
  return finishText(text);
}

}  // namespace

const std::set<std::string>& plainTextExtensions() { return kPlain; }
const std::set<std::string>& richTextExtensions() { return kRich; }
// Built once, on the first call. It copies the two sets above, so it must not be called from
// another file's static initialiser, which may run before they exist.
const std::set<std::string>& readableExtensions() {
  static const std::set<std::string> all = [] {
    std::set<std::string> set = kPlain;
    set.insert(kRich.begin(), kRich.end());
    set.insert("pdf");
    return set;
  }();
  return all;
}
// None of these is a readable extension: readKind gives nothing for them.
const std::set<std::string>& pictureExtensions() {
  static const std::set<std::string> set = {"jpg",  "jpeg", "png", "heic", "heif",
                                            "tiff", "tif",  "gif", "webp", "bmp"};
  return set;
}

// Only the last path component counts, so a dot in a folder's name gives no extension:
// "/a.b/notes" has none, "Notes.TXT" gives "txt" and "x.tar.gz" gives "gz".
std::string lowerExtension(std::string_view path) {
  std::size_t slash = path.rfind('/');
  std::string_view name = slash == std::string_view::npos ? path : path.substr(slash + 1);
  std::size_t dot = name.rfind('.');
  // A leading dot starts a hidden name, not an extension.
  if (dot == std::string_view::npos || dot == 0) return {};
  return drive::normalizedLowercase(name.substr(dot + 1));
}

namespace {

// The code point that starts at `at`, or -1.
UChar32 codePointAt(std::string_view text, std::size_t at) {
  // The caller makes sure that `at` lies inside the text; the macro reads its first byte
  // unchecked.
  const auto* bytes = reinterpret_cast<const std::uint8_t*>(text.data());
  auto i = static_cast<std::int32_t>(at);
  UChar32 c;
  U8_NEXT(bytes, i, static_cast<std::int32_t>(text.size()), c);
  return c;
}

// The last code point of the text and where it starts, or -1.
UChar32 lastCodePoint(std::string_view text, std::size_t* start = nullptr) {
  // U8_PREV steps i back to the start of the code point. For an empty text `start` is left as it
  // was.
  const auto* bytes = reinterpret_cast<const std::uint8_t*>(text.data());
  auto i = static_cast<std::int32_t>(text.size());
  if (i == 0) return -1;
  UChar32 c;
  U8_PREV(bytes, 0, i, c);
  if (start != nullptr) *start = static_cast<std::size_t>(i);
  return c;
}

// The length of the line break at `at` (a carriage return and a line feed are one), or 0.
std::size_t lineBreakAt(std::string_view text, std::size_t at) {
  // The result is in bytes, and `at` must lie inside the text. Counting "\r\n" as two breaks would
  // look like an empty line to finishText and keep broken words apart. The longer sequences are
  // U+0085, U+2028 and U+2029 in UTF-8.
  unsigned char c = static_cast<unsigned char>(text[at]);
  if (c == '\r' && at + 1 < text.size() && text[at + 1] == '\n') return 2;
  if (c == '\n' || c == '\r' || c == '\v' || c == '\f') return 1;
  if (c == 0xC2 && at + 1 < text.size() && static_cast<unsigned char>(text[at + 1]) == 0x85) {
    return 2;
  }
  if (c == 0xE2 && at + 2 < text.size() && static_cast<unsigned char>(text[at + 1]) == 0x80 &&
      (static_cast<unsigned char>(text[at + 2]) == 0xA8 ||
       static_cast<unsigned char>(text[at + 2]) == 0xA9)) {
    return 3;
  }
  return 0;
}

// Whether a soft hyphen starts at `at` that no line end follows: it marks where the word may
// break and shows nothing, so the word is whole without it. One at a line end is the break
// itself (joinBrokenWord).
bool softHyphenInLine(std::string_view text, std::size_t at) {
  if (at + 1 >= text.size() || static_cast<unsigned char>(text[at]) != 0xC2 ||
      static_cast<unsigned char>(text[at + 1]) != 0xAD)
    return false;
  // Blanks between the soft hyphen and the line break still count as a line end. At the end of the
  // text no other half can follow, so the hyphen is dropped there too.
  std::size_t after = at + 2;
  while (after < text.size() && (text[after] == ' ' || text[after] == '\t')) ++after;
  return after == text.size() || lineBreakAt(text, after) == 0;
}

// Joins the line that starts at `next` to the text so far when a line end broke a word there;
// false when the lines only meet with a space.
bool joinBrokenWord(std::string& joined, std::string_view next) {
  std::size_t end = joined.size();
  while (end > 0 && (joined[end - 1] == ' ' || joined[end - 1] == '\t')) --end;
  // This view points into `joined`, so the string may change only after the last look at it; on
  // false it is left untouched.
  std::string_view before(joined.data(), end);
  std::size_t lastStart = 0;
  const UChar32 last = lastCodePoint(before, &lastStart);
  const UChar32 first = next.empty() ? -1 : codePointAt(next, 0);
  if (last < 0 || first < 0) return false;
  if (unspacedLetter(static_cast<char32_t>(last)) && unspacedLetter(static_cast<char32_t>(first))) {
    joined.resize(end);
    return true;
  }
  if (!isLetter(first) || (last != '-' && last != 0x2010 && last != 0xAD)) return false;
  // The hyphen must follow a letter directly: a dash after a space, or one that opens the text, is
  // no broken word.
  if (!isLetter(lastCodePoint(before.substr(0, lastStart)))) return false;
  if (last == 0xAD) {
    // A soft hyphen shows only where the line breaks: the word is whole without it.
    joined.resize(lastStart);
  } else {
    joined.resize(end);
    // Gives "well-", the mark and "known" for a word broken after "well-". finishText does not
    // scan its output again; a second pass over it would drop the mark as a soft hyphen inside a
    // line.
    joined += kBrokenWordMark;
  }
  return true;
}

}  // namespace

// The category test leaves out the punctuation of these scripts; letter numbers (Nl) stay in for
// signs such as U+3007, the ideographic zero. uscript_hasScript also accepts signs shared between
// scripts, such as the long vowel mark U+30FC.
bool unspacedLetter(char32_t c) {
  const auto point = static_cast<UChar32>(c);
  if ((U_GET_GC_MASK(point) & (U_GC_L_MASK | U_GC_NL_MASK)) == 0) return false;
  return uscript_hasScript(point, USCRIPT_HAN) || uscript_hasScript(point, USCRIPT_HIRAGANA) ||
         uscript_hasScript(point, USCRIPT_KATAKANA) || uscript_hasScript(point, USCRIPT_HANGUL);
}

TextResult finishText(std::string_view text) {
  std::string joined;
  joined.reserve(text.size());
  std::size_t i = 0;
  int breaks = 0;  // line breaks since the last text
  while (i < text.size()) {
    // Breaks are only counted here and acted on when the next other byte comes. Those before the
    // first text are ignored and those at the end add nothing, so neither leaves a space.
    if (std::size_t n = lineBreakAt(text, i)) {
      if (!joined.empty()) ++breaks;
      i += n;
      continue;
    }
    if (breaks > 0) {
      std::size_t start = i;
      while (start < text.size() && (text[start] == ' ' || text[start] == '\t')) ++start;
      // Only inside a paragraph: an empty line ends whatever came before it.
      if (breaks == 1 && joinBrokenWord(joined, text.substr(start))) {
        // Jumps over the indentation of the next line, which would otherwise split the joined
        // word.
        i = start;
      } else {
        joined += ' ';
      }
      // The byte at i has not been copied yet; with the count back at zero the next round treats
      // it as ordinary text.
      breaks = 0;
      continue;
    }
    // Skips the two UTF-8 bytes of the soft hyphen. One before a line end is copied instead,
    // because joinBrokenWord looks for it at the end of `joined`.
    if (softHyphenInLine(text, i)) {
      i += 2;
      continue;
    }
    joined += text[i++];
  }
  // Spaces count as well: "ab" gives nothing, while "a b" is three characters and stays.
  if (codePoints(joined) <= 2) return TextResult::nothing();
  return {TextResult::Kind::text, std::string(firstCodePoints(joined, kMaxTextCharacters))};
}

namespace {

// The extension alone decides, and a file of another kind is never opened. A null `pictures` is
// handed on to pdfText, which is the one difference between the two public readers.
TextResult readKind(const std::string& path, const PictureReader* pictures) {
  std::string extension = lowerExtension(path);
  if (kPlain.count(extension) != 0) return readPlain(path, extension);
  if (extension == "pdf" || kRich.count(extension) != 0) {
    if (!readable(path)) return TextResult::unavailable();
    std::optional<std::string> text;
    if (extension == "pdf") {
      text = pdfText(path, pictures);
    } else if (extension == "docx" || extension == "odt") {
      text = officeText(path, extension);
    } else if (extension == "rtf") {
      text = rtfText(path);
    } else {
      text = wordText(path);
    }
    // The file could be read, so a failed extraction is final rather than something to try again.
    if (!text) return TextResult::nothing();
    return finishText(*text);
  }
  return TextResult::nothing();
}

}  // namespace

TextResult readText(const std::string& path) { return readKind(path, nullptr); }

TextResult readTextWithPictures(const std::string& path, const PictureReader& pictures) {
  return readKind(path, &pictures);
}

std::vector<std::string> letterWords(std::string_view text, std::size_t max) {
  return runs(text, max, isLetter);
}

std::vector<std::string> letterNumberWords(std::string_view text, std::size_t max) {
  return runs(text, max, isLetterOrNumber);
}

// Counts words of 5 to 24 letters among the first 6000 and ranks them by count times length, with
// the length capped at 9. "invoice" three times scores 21 and comes before "international" twice,
// which scores 18.
std::vector<std::string> keywords(std::string_view text, std::size_t limit) {
  std::vector<std::string> words = letterWords(drive::normalizedLowercase(text));
  if (words.size() > 6000) words.resize(6000);
  std::map<std::string, int> counts;
  for (auto& word : words) {
    std::size_t length = codePoints(word);
    if (length < 5 || length > 24 || kStopWords.count(word) != 0) continue;
    ++counts[word];
  }
  struct Scored {
    std::string word;
    std::size_t score;
  };
  std::vector<Scored> scored;
  for (auto& [word, count] : counts) {
    scored.push_back({word, static_cast<std::size_t>(count) * std::min<std::size_t>(
                                                                  codePoints(word), 9)});
  }
  // Equal scores fall back to reverse alphabetical order; as each word occurs once here, the same
  // text gives the same list.
  std::sort(scored.begin(), scored.end(), [](const Scored& a, const Scored& b) {
    if (a.score != b.score) return a.score > b.score;
    return a.word > b.word;
  });
  std::vector<std::string> result;
  for (auto& entry : scored) {
    if (result.size() >= limit) break;
    result.push_back(std::move(entry.word));
  }
  return result;
}

// The pieces are joined without a gap, so "Rock-n-Roll" becomes "rocknroll" in quotes. Quotes
// typed by the user are neither letters nor numbers and drop out, so they cannot end the phrase
// early.
std::optional<std::string> matchTerm(std::string_view word) {
  std::string kept;
  for (auto& piece : letterNumberWords(drive::normalizedLowercase(foldCompatibility(word))))
    kept += piece;
  if (kept.empty()) return std::nullopt;
  return "\"" + kept + "\"";
}

std::string foldCompatibility(std::string_view text) {
  std::string valid = drive::validUTF8(text);
  UErrorCode status = U_ZERO_ERROR;
  const icu::Normalizer2* nfkc = icu::Normalizer2::getNFKCInstance(status);
  // ICU takes 32-bit lengths, so a longer text comes back valid but unfolded, as it does when the
  // normalizer fails. The instance belongs to ICU and must not be deleted.
  if (U_FAILURE(status) || valid.size() > static_cast<std::size_t>(INT32_MAX)) return valid;
  std::string folded;
  icu::StringByteSink<std::string> sink(&folded, static_cast<int32_t>(valid.size()));
  nfkc->normalizeUTF8(0, icu::StringPiece(valid.data(), static_cast<int32_t>(valid.size())), sink,
                      nullptr, status);
  // A failure midway may leave `folded` incomplete, so the whole unfolded text is returned
  // instead.
  return U_FAILURE(status) ? valid : folded;
}

}  // namespace brevanto::search
