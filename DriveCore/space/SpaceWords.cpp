/*
 * Joins a count to a word in its singular or plural form, with the digits either grouped by ICU
 * for the default locale or left plain.
 */
#include "DriveCore/space/SpaceWords.h"

#include <unicode/locid.h>
#include <unicode/numfmt.h>

#include <memory>

namespace drive {
namespace {

// The count in the user's locale's integer format: 1,234 in English, 1.234 in German.
std::string grouped(std::int64_t count) {
  UErrorCode status = U_ZERO_ERROR;
  std::unique_ptr<icu::NumberFormat> format(
      icu::NumberFormat::createInstance(icu::Locale::getDefault(), status));
  // Without a usable ICU formatter the count still appears, only with ungrouped digits.
  if (U_FAILURE(status) || !format) return std::to_string(count);
  icu::UnicodeString text;
  format->format(static_cast<int64_t>(count), text);
  std::string out;
  text.toUTF8String(out);
  return out;
}

std::string counted(const std::string& number, std::int64_t count, const std::string& word,
                    const std::optional<std::string>& plural) {
  // Tests the value, not its text, so 0 and -1 take the plural: 0 with "file" gives "0 files". A
  // word that does not simply add an s needs the plural argument.
  if (count == 1) return "1 " + word;
  return number + " " + (plural ? *plural : word + "s");
}

}  // namespace

std::string groupedCount(std::int64_t count) { return grouped(count); }

std::string countText(std::int64_t count, const std::string& word, const std::optional<std::string>& plural) {
  return counted(grouped(count), count, word, plural);
}

std::string plainCountText(std::int64_t count, const std::string& word,
                           const std::optional<std::string>& plural) {
  return counted(std::to_string(count), count, word, plural);
}

}  // namespace drive
