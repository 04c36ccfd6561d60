/*
 * Writes a moment as a short clock time in a chosen locale and zone. timeOfDayText settles the
 * locale, asks timeOfDayPattern for its pattern and formats with that, so the pattern reported and
 * the text written agree.
 */
#include "DriveCore/common/TimeOfDay.h"

#include <unicode/datefmt.h>
#include <unicode/smpdtfmt.h>
#include <unicode/timezone.h>

#include <cstdlib>
#include <memory>

namespace drive {

namespace {

bool isPlain(const std::string& locale) {
  return locale.empty() || locale == "C" || locale == "POSIX";
}

}  // namespace

std::string desktopTimeLocale() {
  // The first variable that is set and not empty decides, even when it names the C locale:
  // LC_ALL=C with LANG=de_DE.UTF-8 gives the empty text.
  for (const char* name : {"LC_ALL", "LC_TIME", "LANG"}) {
    const char* value = std::getenv(name);
    if (value == nullptr || *value == '\0') continue;
    std::string locale(value);
    // "en_US.UTF-8@euro": the language and the country decide the clock.
    locale = locale.substr(0, locale.find_first_of(".@"));
    // Tested after the cut, so that "C.UTF-8", now "C", counts as plain too.
    return isPlain(locale) ? std::string() : locale;
  }
  return {};
}

std::string timeOfDayPattern(const std::string& locale) {
  if (isPlain(locale)) return "HH:mm";
  std::unique_ptr<icu::DateFormat> format(icu::DateFormat::createTimeInstance(
      icu::DateFormat::kShort, icu::Locale::createFromName(locale.c_str())));
  // The pattern can be read only from a SimpleDateFormat; a null or other format falls back to the
  // 24-hour clock.
  auto* simple = dynamic_cast<icu::SimpleDateFormat*>(format.get());
  if (simple == nullptr) return "HH:mm";
  icu::UnicodeString pattern;
  simple->toPattern(pattern);
  std::string text;
  pattern.toUTF8String(text);
  return text;
}

std::string timeOfDayText(double millis, const std::string& locale, const std::string& zone) {
  // Still empty when the desktop's own locale is plain; isPlain covers that below.
  const std::string chosen = locale.empty() ? desktopTimeLocale() : locale;
  UErrorCode status = U_ZERO_ERROR;
  // The C locale's own ICU form writes its digits plainly, as Qt's does.
  const icu::Locale symbols =
      isPlain(chosen) ? icu::Locale("en_US_POSIX") : icu::Locale::createFromName(chosen.c_str());
  icu::SimpleDateFormat format(icu::UnicodeString::fromUTF8(timeOfDayPattern(chosen)), symbols,
                               status);
  if (U_FAILURE(status)) return {};
  if (!zone.empty())
    format.adoptTimeZone(icu::TimeZone::createTimeZone(icu::UnicodeString::fromUTF8(zone)));
  icu::UnicodeString out;
  format.format(millis, out);
  std::string text;
  out.toUTF8String(text);
  return text;
}

}  // namespace drive
