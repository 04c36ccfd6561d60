/*
 * Turns a move record, a time estimate and a read-only flag into a title and a subtitle. The
 * subtitle has two halves, the progress detail and a short status, joined by a middle dot at the
 * end. The phase of the move decides whether the detail counts bytes or removed copies.
 */
#include "Brevanto/account/MoveRow.h"

#include <unicode/locid.h>
#include <unicode/numfmt.h>
#include <unicode/unistr.h>

#include <algorithm>
#include <memory>
#include <variant>

#include "Brevanto/manager/AppHelpers.h"

namespace brevanto {

namespace {


// Lowers just the first code point, which may take two UTF-16 units. The root locale keeps the
// result independent of the user's language: under Turkish rules "I" would become a dotless
// letter.
std::string lowerFirst(const std::string& text) {
  icu::UnicodeString unicode = icu::UnicodeString::fromUTF8(text);
  if (unicode.isEmpty()) return text;
  const int32_t firstLength = U16_LENGTH(unicode.char32At(0));
  icu::UnicodeString first(unicode, 0, firstLength);
  first.toLower(icu::Locale::getRoot());
  unicode.replace(0, firstLength, first);
  std::string out;
  unicode.toUTF8String(out);
  return out;
}

}  // namespace

MoveRowText moveRowText(const std::optional<drive::DriveMoveRecord>& record,
                        const std::optional<std::string>& timeLeft, bool readOnly,
                        const std::string& locale) {
  const bool toBucket = record && std::holds_alternative<drive::S3Config>(record->to);
  std::string status;
  // A paused move shows no time left, even when an estimate is passed in.
  if (record && record->paused)
    status = "paused";
  else if (timeLeft)
    status = lowerFirst(*timeLeft);

  std::string detail;
  if (record)
    detail = byteCountText(record->doneBytes) + " of " + byteCountText(record->totalBytes);
  // Removal replaces the byte counts and takes precedence over the read-only hint. The removed
  // count is capped at the total, so 12 removed of 10 reads "10 of 10".
  if (record && record->phase == drive::DriveMoveRecord::Phase::removing) {
    detail = record->toRemove ? "Removing old copies, " +
                                    groupedCount(std::min(record->removed, *record->toRemove), locale) +
                                    " of " + groupedCount(*record->toRemove, locale)
                              : "Removing old copies";
  } else if (readOnly) {
    detail = detail.empty() ? "Read-only until the move ends"
                            : detail + " \u00B7 read-only until the move ends";
  }
  MoveRowText text;
  text.title = toBucket ? "Moving to your bucket" : "Moving to " + appDisplayName() + " Storage";
  text.subtitle = status.empty() ? detail : detail + " \u00B7 " + status;
  return text;
}

std::string groupedCount(std::int64_t number, const std::string& localeID) {
  const icu::Locale locale =
      localeID.empty() ? icu::Locale::getDefault() : icu::Locale::createFromName(localeID.c_str());
  UErrorCode status = U_ZERO_ERROR;
  std::unique_ptr<icu::NumberFormat> format(icu::NumberFormat::createInstance(locale, status));
  // Without a formatter the count still appears, as ungrouped digits.
  if (U_FAILURE(status)) return std::to_string(number);
  format->setGroupingUsed(true);
  icu::UnicodeString text;
  format->format(static_cast<int64_t>(number), text);
  std::string out;
  text.toUTF8String(out);
  return out;
}

}  // namespace brevanto
