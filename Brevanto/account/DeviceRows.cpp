/*
 * Turns a device record into the symbol and words of its list row and of its sign-out question.
 * The detail line puts the device's kind before lastUsedText, which settles very recent use and
 * "yesterday" itself and leaves the other ages to relativeText and ICU. The row title and the
 * sign-out question share deviceTitle, so both name a device alike. The current time is passed in
 * and nothing is kept between calls.
 */
#include "Brevanto/account/DeviceRows.h"

#include <unicode/calendar.h>
#include <unicode/locid.h>
#include <unicode/reldatefmt.h>
#include <unicode/timezone.h>

#include <algorithm>
#include <cctype>
#include <memory>

#include "DriveCore/common/Errors.h"

namespace brevanto {

namespace {

bool contains(const std::string& text, const char* part) {
  return text.find(part) != std::string::npos;
}

// The largest calendar unit in which the two instants differ, as the system's relative
// formatter picks it: "1 month ago" for 41 days, "3 weeks ago" for 21.
std::string relativeText(std::chrono::system_clock::time_point then,
                         std::chrono::system_clock::time_point now, const std::string& localeID) {
  const icu::Locale locale =
      localeID.empty() ? icu::Locale::getDefault() : icu::Locale::createFromName(localeID.c_str());
  UErrorCode status = U_ZERO_ERROR;
  // Counting in GMT keeps the user's time zone and its clock changes out of the result. The zone
  // is cloned because createInstance takes ownership of what it is given, while getGMT returns
  // ICU's own object.
  std::unique_ptr<icu::Calendar> calendar(
      icu::Calendar::createInstance(icu::TimeZone::getGMT()->clone(), locale, status));
  // Checked at once because the calendar is used next; the later ICU calls do nothing after a
  // failure, so one check at the end covers them.
  if (U_FAILURE(status)) throw drive::DriveError(EINVAL, "no calendar for the locale");
  const auto ms = [](auto instant) {
    return static_cast<UDate>(
        std::chrono::duration_cast<std::chrono::milliseconds>(instant.time_since_epoch()).count());
  };
  // Counting starts from the earlier instant, so amounts are not negative; the direction goes to
  // the formatter separately.
  const bool past = then <= now;
  calendar->setTime(ms(past ? then : now), status);
  const UDate target = ms(past ? now : then);
  struct Step {
    UCalendarDateFields field;
    UDateRelativeUnit unit;
  };
  const Step steps[] = {
      {UCAL_YEAR, UDAT_RELATIVE_YEARS},         {UCAL_MONTH, UDAT_RELATIVE_MONTHS},
      {UCAL_WEEK_OF_YEAR, UDAT_RELATIVE_WEEKS}, {UCAL_DATE, UDAT_RELATIVE_DAYS},
      {UCAL_HOUR_OF_DAY, UDAT_RELATIVE_HOURS},  {UCAL_MINUTE, UDAT_RELATIVE_MINUTES},
      {UCAL_SECOND, UDAT_RELATIVE_SECONDS},
  };
  int32_t amount = 0;
  UDateRelativeUnit unit = UDAT_RELATIVE_SECONDS;
  // Goes from the largest unit down and stops at the first that is not zero. For 50 hours, years,
  // months and weeks give 0 and days give 2; the remaining 2 hours are dropped.
  for (const Step& step : steps) {
    // fieldDifference moves the calendar on by the whole units it counts.
    amount = calendar->fieldDifference(target, step.field, status);
    unit = step.unit;
    if (amount != 0) break;
  }
  icu::RelativeDateTimeFormatter formatter(locale, nullptr, UDAT_STYLE_LONG,
                                           UDISPCTX_CAPITALIZATION_NONE, status);
  icu::UnicodeString text;
  formatter.format(static_cast<double>(amount), past ? UDAT_DIRECTION_LAST : UDAT_DIRECTION_NEXT,
                   unit, text, status);
  if (U_FAILURE(status)) throw drive::DriveError(EINVAL, "relative date text failed");
  std::string out;
  text.toUTF8String(out);
  return out;
}

}  // namespace

std::string deviceSymbol(const drive::AccountClient::Device& device) {
  if (device.isBrowser()) return "globe";
  std::string name = device.name.value_or("");
  // Lowercased so that the name matches in any ASCII case. The lambda takes unsigned char because
  // tolower is undefined for negative values, which bytes outside ASCII can be as plain char.
  std::transform(name.begin(), name.end(), name.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  if (contains(name, "imac") || contains(name, "studio") || contains(name, "mini"))
    return "desktopcomputer";
  // "pro" alone is not enough: "Mac Pro" is a desktop, "MacBook Pro" falls through to the laptop,
  // as does a missing or unknown name.
  if (contains(name, "pro") && !contains(name, "macbook")) return "desktopcomputer";
  return "laptopcomputer";
}

std::string lastUsedText(const drive::AccountClient::Device& device,
                         std::chrono::system_clock::time_point now, const std::string& locale) {
  if (device.current) return "now";
  // lastSeenAt counts milliseconds since the epoch; the cast is needed because system_clock's own
  // tick differs between platforms.
  const auto lastSeen = std::chrono::system_clock::time_point(
      std::chrono::duration_cast<std::chrono::system_clock::duration>(
          std::chrono::milliseconds(device.lastSeenAt)));
  const auto elapsed = std::chrono::duration<double>(now - lastSeen).count();
  // A last use later than `now`, as when two clocks disagree, gives a negative value and also
  // reads "now". At exactly 300 seconds the text becomes "5 minutes ago".
  if (elapsed < 300) return "now";
  // Measured by elapsed time, not by calendar date: 23 hours reads "23 hours ago" even across
  // midnight, 24 up to 48 hours reads "yesterday".
  if (elapsed >= 86'400 && elapsed < 172'800) return "yesterday";
  return relativeText(lastSeen, now, locale);
}

std::string deviceDetailText(const drive::AccountClient::Device& device,
                             std::chrono::system_clock::time_point now, const std::string& locale) {
  return std::string(device.isBrowser() ? "Browser" : "Computer") + " \u00B7 Last used " +
         lastUsedText(device, now, locale);
}

std::string deviceTitle(const drive::AccountClient::Device& device) {
  if (device.name && !device.name->empty()) return *device.name;
  return device.isBrowser() ? "A browser" : "A computer";
}

std::string signOutTitle(const drive::AccountClient::Device& device) {
  return "Sign out \u201C" + deviceTitle(device) + "\u201D?";
}

// The two kinds lose access at different moments, so keep each text in step with what signing out
// does there.
std::string signOutExplanation(const drive::AccountClient::Device& device) {
  return device.isBrowser() ? "It is signed out straight away, and the key to your files is wiped "
                              "from that browser the next time it opens the page."
                            : "Your drive is removed from it the next time it connects: it ejects, "
                              "and forgets the key to your files.";
}

}  // namespace brevanto
