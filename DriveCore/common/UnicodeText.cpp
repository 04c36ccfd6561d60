/*
 * Answers questions about characters, letters, numbers and case by converting UTF-8 to ICU's
 * UTF-16 strings and back. Case-blind comparison goes through foldedKey, which folds valid
 * stretches and keeps invalid bytes; characters and uppercased convert the whole text, so invalid
 * sequences become U+FFFD there.
 */
#include "DriveCore/common/UnicodeText.h"

#include <unicode/brkiter.h>
#include <unicode/locid.h>
#include <unicode/normalizer2.h>
#include <unicode/uchar.h>
#include <unicode/unistr.h>
#include <unicode/utf8.h>

#include <memory>
#include <stdexcept>

#include "DriveCore/common/Utf8.h"

namespace drive::unicode_text {
namespace {

icu::UnicodeString fromUTF8(std::string_view text) {
  return icu::UnicodeString::fromUTF8(
      icu::StringPiece(text.data(), static_cast<std::int32_t>(text.size())));
}

std::string toUTF8(const icu::UnicodeString& text) {
  std::string out;
  text.toUTF8String(out);
  return out;
}

// Normalizing first lets composed and decomposed spellings fold alike. Full folding can lengthen a
// text: "ß" becomes "ss" and so matches "SS".
std::string foldRun(std::string_view run) {
  UErrorCode status = U_ZERO_ERROR;
  icu::UnicodeString text = nfcNormalizer().normalize(fromUTF8(run), status);
  if (U_FAILURE(status)) throw std::runtime_error("ICU normalization failed");
  text.foldCase(U_FOLD_CASE_DEFAULT);
  return toUTF8(text);
}

// Negative for an empty text and for an ill-formed start, since U8_NEXT reports errors that way;
// callers must test the sign before asking for a property.
UChar32 firstCodePoint(std::string_view character) {
  if (character.empty()) return -1;
  const auto* bytes = reinterpret_cast<const std::uint8_t*>(character.data());
  const auto length = static_cast<std::int32_t>(character.size());
  std::int32_t i = 0;
  UChar32 c;
  U8_NEXT(bytes, i, length, c);
  return c;
}

}  // namespace

const icu::Normalizer2& nfcNormalizer() {
  // Made once, on first use. A failure is remembered as null, so later calls throw as well. ICU
  // owns the instance, so it is never deleted here.
  static const icu::Normalizer2* const made = [] {
    UErrorCode status = U_ZERO_ERROR;
    const icu::Normalizer2* normalizer = icu::Normalizer2::getNFCInstance(status);
    return U_FAILURE(status) ? nullptr : normalizer;
  }();
  if (made == nullptr) throw std::runtime_error("ICU has no NFC normalizer");
  return *made;
}

std::vector<std::string> characters(std::string_view text) {
  std::vector<std::string> result;
  if (text.empty()) return result;
  icu::UnicodeString unicode = fromUTF8(text);
  UErrorCode status = U_ZERO_ERROR;
  std::unique_ptr<icu::BreakIterator> breaks(
      icu::BreakIterator::createCharacterInstance(icu::Locale::getRoot(), status));
  if (U_FAILURE(status)) throw std::runtime_error("ICU has no character break iterator");
  // The iterator refers to this string, which must stay alive and unchanged during the loop. Its
  // boundaries count UTF-16 units, so the pieces are cut from the converted string and not from
  // the UTF-8 bytes.
  breaks->setText(unicode);
  std::int32_t start = breaks->first();
  for (std::int32_t end = breaks->next(); end != icu::BreakIterator::DONE;
       start = end, end = breaks->next()) {
    // The temporary substring shares the string's buffer; toUTF8 makes the lasting copy.
    result.push_back(toUTF8(unicode.tempSubStringBetween(start, end)));
  }
  return result;
}

// "a\r\n" has three bytes but two characters, so a CR sends the text to the full segmentation, as
// a non-ASCII byte does.
std::size_t characterCount(std::string_view text) {
  bool ascii = true;
  for (unsigned char c : text) {
    // ASCII without CR: one character per byte (CR LF is a single character).
    if (c >= 0x80 || c == '\r') {
      ascii = false;
      break;
    }
  }
  return ascii ? text.size() : characters(text).size();
}

bool isLetter(std::string_view character) {
  UChar32 c = firstCodePoint(character);
  return c >= 0 && u_hasBinaryProperty(c, UCHAR_ALPHABETIC);
}

bool isNumber(std::string_view character) {
  UChar32 c = firstCodePoint(character);
  // Wider than the decimal digits: "½" has a numeric type and counts too.
  return c >= 0 && u_getIntPropertyValue(c, UCHAR_NUMERIC_TYPE) != U_NT_NONE;
}

std::string foldedKey(std::string_view text) { return mapValidUtf8Runs(text, foldRun); }

bool equalIgnoringCase(std::string_view a, std::string_view b) {
  // Identical bytes have identical keys, so folding is skipped for them.
  return a == b || foldedKey(a) == foldedKey(b);
}

// The result may be longer than the input: "straße" becomes "STRASSE".
std::string uppercased(std::string_view text) {
  icu::UnicodeString unicode = fromUTF8(text);
  unicode.toUpper(icu::Locale::getRoot());
  return toUTF8(unicode);
}

}  // namespace drive::unicode_text
