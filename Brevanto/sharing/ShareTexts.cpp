/*
 * Turns a share record and a given moment into the short English lines shown for it, with dates
 * read through ICU in the clock's locale and time zone. To choose words such as "today" or
 * "tomorrow", a date becomes ICU milliseconds, a calendar finds the start of its day, and two such
 * starts are compared. Nothing is kept between calls, and the ICU helpers report failure as an
 * empty optional or string.
 */
#include "Brevanto/sharing/ShareTexts.h"

#include <unicode/calendar.h>
#include <unicode/datefmt.h>
#include <unicode/dtptngen.h>
#include <unicode/smpdtfmt.h>
#include <unicode/timezone.h>

#include <cstdint>
#include <limits>
#include <memory>

#include "DriveCore/common/ByteCount.h"
#include "DriveCore/common/TimeOfDay.h"

namespace brevanto::sharing {

using drive::ShareDate;
using drive::ShareKind;
using drive::ShareRecord;

namespace {

icu::Locale localeOf(const TextClock& clock) {
  return clock.locale.empty() ? icu::Locale::getDefault() : icu::Locale(clock.locale.c_str());
}

// The caller owns the returned zone and must pass it to something that adopts it, as
// Calendar::createInstance and adoptTimeZone do; otherwise it leaks. For an unknown name ICU gives
// a zone that behaves like GMT, not null.
icu::TimeZone* zoneOf(const TextClock& clock) {
  return clock.timeZone.empty()
             ? icu::TimeZone::createDefault()
             : icu::TimeZone::createTimeZone(icu::UnicodeString::fromUTF8(clock.timeZone));
}

UDate udate(ShareDate date) {
  return static_cast<UDate>(
      std::chrono::duration_cast<std::chrono::milliseconds>(date.time_since_epoch()).count());
}

ShareDate shareDate(UDate value) {
  return ShareDate(std::chrono::duration_cast<ShareDate::duration>(
      std::chrono::milliseconds(static_cast<std::int64_t>(value))));
}

std::unique_ptr<icu::Calendar> calendarAt(ShareDate date, const TextClock& clock) {
  UErrorCode status = U_ZERO_ERROR;
  std::unique_ptr<icu::Calendar> calendar(
      icu::Calendar::createInstance(zoneOf(clock), localeOf(clock), status));
  if (U_FAILURE(status)) return nullptr;
  calendar->setTime(udate(date), status);
  return U_FAILURE(status) ? nullptr : std::move(calendar);
}

// Midnight that starts the day of `date`, as an ICU time.
std::optional<UDate> startOfDay(ShareDate date, const TextClock& clock) {
  auto calendar = calendarAt(date, clock);
  if (!calendar) return std::nullopt;
  // Only the time fields are cleared, so the day stays the one seen in the clock's zone: 17
  // December 14:05 becomes 17 December 00:00 there.
  for (auto field : {UCAL_HOUR_OF_DAY, UCAL_MINUTE, UCAL_SECOND, UCAL_MILLISECOND})
    calendar->set(field, 0);
  UErrorCode status = U_ZERO_ERROR;
  const UDate at = calendar->getTime(status);
  if (U_FAILURE(status)) return std::nullopt;
  return at;
}

std::string utf8(const icu::UnicodeString& text) {
  std::string out;
  text.toUTF8String(out);
  return out;
}

// The date in the locale's order of the fields a skeleton names ("dMMMM": day, full month).
std::string formatSkeleton(ShareDate date, const char* skeleton, const TextClock& clock) {
  UErrorCode status = U_ZERO_ERROR;
  const icu::Locale locale = localeOf(clock);
  std::unique_ptr<icu::DateTimePatternGenerator> generator(
      icu::DateTimePatternGenerator::createInstance(locale, status));
  if (U_FAILURE(status)) return {};
  const icu::UnicodeString pattern = generator->getBestPattern(skeleton, status);
  if (U_FAILURE(status)) return {};
  icu::SimpleDateFormat format(pattern, locale, status);
  if (U_FAILURE(status)) return {};
  // Without this the format would use the process's default zone and could print a neighbouring
  // day.
  format.adoptTimeZone(zoneOf(clock));
  icu::UnicodeString out;
  format.format(udate(date), out);
  return utf8(out);
}

std::string shortTime(ShareDate date, const TextClock& clock) {
  return drive::timeOfDayText(udate(date), clock.locale, clock.timeZone);
}

// Whole calendar days from the start of `from`'s day to the start of `to`'s day.
std::optional<int> calendarDays(ShareDate from, ShareDate to, const TextClock& clock) {
  // Day starts are compared, not the moments themselves, so 23:50 to 00:10 counts as 1 day. The
  // result is negative when `to` lies on an earlier day.
  const auto start = startOfDay(from, clock);
  const auto end = startOfDay(to, clock);
  if (!start || !end) return std::nullopt;
  auto calendar = calendarAt(from, clock);
  if (!calendar) return std::nullopt;
  UErrorCode status = U_ZERO_ERROR;
  calendar->setTime(*start, status);
  // Counts in calendar dates from the time set just above, so a day of 23 or 25 hours is still one
  // day.
  const std::int32_t days = calendar->fieldDifference(*end, UCAL_DATE, status);
  if (U_FAILURE(status)) return std::nullopt;
  return days;
}

std::string count(std::int64_t n, const char* one, const char* many) {
  return n == 1 ? std::string("1 ") + one : std::to_string(n) + " " + many;
}

}  // namespace

std::string sizeText(std::uint64_t bytes) {
  constexpr auto largest = static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max());
  return drive::byteCountText(bytes > largest ? largest : bytes);
}

std::optional<ShareDate> daysAfter(ShareDate date, int days, const TextClock& clock) {
  auto calendar = calendarAt(date, clock);
  if (!calendar) return std::nullopt;
  UErrorCode status = U_ZERO_ERROR;
  // Adding to the date field keeps the wall-clock time: 10:00 plus 2 days is 10:00, even if a
  // clock change makes that 47 or 49 hours.
  calendar->add(UCAL_DATE, days, status);
  const UDate at = calendar->getTime(status);
  if (U_FAILURE(status)) return std::nullopt;
  return shareDate(at);
}

std::string longDate(ShareDate date, const TextClock& clock) {
  return formatSkeleton(date, "dMMMMy", clock);
}

std::string whenText(ShareDate date, const TextClock& clock) {
  const std::string time = shortTime(date, clock);
  // A later day gives a negative count and, like a calendar failure, falls through to the dated
  // form.
  if (const auto days = calendarDays(date, clock.now, clock)) {
    if (*days == 0) return "today at " + time;
    if (*days == 1) return "yesterday at " + time;
  }
  return "on " + formatSkeleton(date, "dMMMM", clock);
}

std::string statusText(const ShareRecord& record, const std::optional<drive::ShareSummary>& summary,
                       const TextClock& clock) {
  if (record.kind == ShareKind::request) {
    if (record.received < 1) return "Nothing received yet";
    return count(record.received, "file", "files") + " received, " +
           sizeText(record.receivedBytes) + ". Requests / " + record.name;
  }
  if (summary && summary->missing) return "No longer in the drive";
  std::string line;
  // The folder test comes first, so a folder shows its item count even while files are pending. A
  // folder of 3 files opened twice reads "Folder, 3 items. Opened 2 times, last today at 14:05".
  if (summary && record.isFolder)
    line = "Folder, " + std::to_string(summary->files) + (summary->files == 1 ? " item." : " items.");
  else if (summary && summary->files == 0 && summary->pending >= 1)
    line = "Still uploading.";
  if (!line.empty()) line += " ";
  if (record.opens == 0) return line + "Not opened yet";
  line += record.opens == 1 ? "Opened once" : "Opened " + std::to_string(record.opens) + " times";
  if (record.lastOpened) line += ", last " + whenText(*record.lastOpened, clock);
  return line;
}

ExpiryText expiryText(const ShareRecord& record, const TextClock& clock) {
  const bool request = record.kind == ShareKind::request;
  if (!record.expires) return {request ? "No closing date" : "No expiry", false};
  // The exact moment is tested before days are counted, so a link that ended an hour ago is
  // "Expired", not "Expires today".
  if (*record.expires <= clock.now) return {request ? "Closed" : "Expired", true};
  // Dates decide, not hours: at 23:00, an end at 01:00 reads "Expires tomorrow". If the calendar
  // fails, 0 selects the urgent "today" text.
  const int days = calendarDays(clock.now, *record.expires, clock).value_or(0);
  if (days == 1) return {request ? "Closes tomorrow" : "Expires tomorrow", true};
  if (days == 0) return {request ? "Closes today" : "Expires today", true};
  const std::string n = std::to_string(days);
  return {request ? "Open for " + n + " days" : "Expires in " + n + " days", false};
}

}  // namespace brevanto::sharing
