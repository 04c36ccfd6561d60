/*
 * Builds lookup keys and compares texts by their NFC forms. ASCII texts are settled byte by byte
 * without ICU; others go through mapValidUtf8Runs, which hands each valid stretch to keyOf or
 * nfcOf and copies the invalid bytes between them.
 */
#include "DriveCore/common/NameKey.h"

#include <unicode/locid.h>
#include <unicode/normalizer2.h>
#include <unicode/unistr.h>

#include <stdexcept>

#include "DriveCore/common/UnicodeText.h"
#include "DriveCore/common/Utf8.h"

namespace drive {
namespace {

const icu::Normalizer2& nfc() { return unicode_text::nfcNormalizer(); }

std::string nfcOf(std::string_view run) {
  UErrorCode status = U_ZERO_ERROR;
  icu::UnicodeString normalized = nfc().normalize(
      icu::UnicodeString::fromUTF8(icu::StringPiece(run.data(), run.size())), status);
  if (U_FAILURE(status)) throw std::runtime_error("ICU normalization failed");
  std::string out;
  normalized.toUTF8String(out);
  return out;
}

std::string keyOf(std::string_view run) {
  UErrorCode status = U_ZERO_ERROR;
  icu::UnicodeString normalized = nfc().normalize(
      icu::UnicodeString::fromUTF8(icu::StringPiece(run.data(), run.size())), status);
  if (U_FAILURE(status)) throw std::runtime_error("ICU normalization failed");
  // The root locale: Unicode's default, locale-independent full case mapping.
  normalized.toLower(icu::Locale::getRoot());
  std::string out;
  normalized.toUTF8String(out);
  return out;
}

}  // namespace

std::string nameKey(std::string_view name) {
  // ASCII is already in NFC and only A to Z change when lower-cased, so this shortcut gives the
  // key that keyOf would.
  if (isAscii(name)) {
    std::string key(name);
    for (char& c : key) {
      if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    }
    return key;
  }
  return mapValidUtf8Runs(name, keyOf);
}

bool canonicallyEqual(std::string_view a, std::string_view b) {
  if (a == b) return true;
  // Each ASCII text is its own NFC form, so two different ones cannot become equal.
  if (isAscii(a) && isAscii(b)) return false;
  // U+00E9 and "e" followed by U+0301 both normalize to U+00E9 and so compare equal.
  return mapValidUtf8Runs(a, nfcOf) == mapValidUtf8Runs(b, nfcOf);
}

}  // namespace drive
