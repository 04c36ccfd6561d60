/*
 * Turns names into lookup keys that ignore case and Unicode composition, and compares names by
 * composition alone. Pure ASCII takes a short path without ICU; other text is split by
 * mapValidRuns, which passes valid UTF-8 to keyOf or nfcOf and keeps broken bytes as they are. ICU
 * failures surface as std::runtime_error.
 */
#include "DriveCore/catalog/NameKey.h"

#include <unicode/locid.h>
#include <unicode/normalizer2.h>
#include <unicode/unistr.h>
#include <unicode/utf8.h>

#include <stdexcept>

namespace drive {
namespace {

bool isAscii(std::string_view text) {
  for (unsigned char c : text) {
    if (c >= 0x80) return false;
  }
  return true;
}

// The instance belongs to ICU and must not be deleted.
const icu::Normalizer2& nfc() {
  UErrorCode status = U_ZERO_ERROR;
  const icu::Normalizer2* normalizer = icu::Normalizer2::getNFCInstance(status);
  if (U_FAILURE(status) || normalizer == nullptr) {
    throw std::runtime_error("ICU has no NFC normalizer");
  }
  return *normalizer;
}

// Applies `convert` to each maximal run of valid UTF-8 and copies other bytes unchanged.
template <class Convert>
std::string mapValidRuns(std::string_view text, Convert&& convert) {
  std::string result;
  result.reserve(text.size());
  const auto* bytes = reinterpret_cast<const std::uint8_t*>(text.data());
  const std::int32_t length = static_cast<std::int32_t>(text.size());
  std::int32_t runStart = 0;
  std::int32_t i = 0;
  while (i < length) {
    std::int32_t start = i;
    UChar32 c;
    U8_NEXT(bytes, i, length, c);
    if (c < 0) {
      // ICU would turn broken bytes into U+FFFD and make different names equal, so they bypass it:
      // "A", 0xFF, "B" becomes "a", 0xFF, "b" under keyOf.
      if (start > runStart) result += convert(text.substr(runStart, start - runStart));
      result.append(text.substr(start, i - start));
      runStart = i;
    }
  }
  if (length > runStart) result += convert(text.substr(runStart));
  return result;
}

std::string nfcOf(std::string_view run) {
  UErrorCode status = U_ZERO_ERROR;
  icu::UnicodeString normalized =
      nfc().normalize(icu::UnicodeString::fromUTF8(icu::StringPiece(run.data(), run.size())), status);
  if (U_FAILURE(status)) throw std::runtime_error("ICU normalization failed");
  std::string out;
  normalized.toUTF8String(out);
  return out;
}

std::string keyOf(std::string_view run) {
  UErrorCode status = U_ZERO_ERROR;
  icu::UnicodeString normalized =
      nfc().normalize(icu::UnicodeString::fromUTF8(icu::StringPiece(run.data(), run.size())), status);
  if (U_FAILURE(status)) throw std::runtime_error("ICU normalization failed");
  // The root locale: Unicode's default, locale-independent full case mapping.
  normalized.toLower(icu::Locale::getRoot());
  std::string out;
  normalized.toUTF8String(out);
  return out;
}

}  // namespace

// The ASCII branch gives what keyOf would, since NFC leaves ASCII unchanged.
std::string nameKey(std::string_view name) {
  if (isAscii(name)) {
    std::string key(name);
    for (char& c : key) {
      if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    }
    return key;
  }
  return mapValidRuns(name, keyOf);
}

// Case still counts: "A" and "a" differ here but share a nameKey. Precomposed and decomposed "é"
// are equal.
bool canonicallyEqual(std::string_view a, std::string_view b) {
  if (a == b) return true;
  if (isAscii(a) && isAscii(b)) return false;
  return mapValidRuns(a, nfcOf) == mapValidRuns(b, nfcOf);
}

}  // namespace drive
