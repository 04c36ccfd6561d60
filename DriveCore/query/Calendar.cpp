/*
 * Reads the process's locale and time zone through ICU into a plain Calendar; whatever ICU cannot
 * supply keeps the struct's default of gregorian, UTC or Sunday.
 */
#include "DriveCore/query/Calendar.h"

#include <unicode/calendar.h>
#include <unicode/timezone.h>

#include <memory>

namespace drive {

Calendar Calendar::current() {
  Calendar calendar;
  UErrorCode status = U_ZERO_ERROR;
  // ICU's defaults come from the environment: LANG/LC_* for the locale, TZ or /etc/localtime.
  std::unique_ptr<icu::Calendar> user(icu::Calendar::createInstance(status));
  if (U_SUCCESS(status) && user) {
    calendar.identifier = user->getType();
    UCalendarDaysOfWeek first = user->getFirstDayOfWeek(status);
    // ICU also counts weekdays from 1 for Sunday, so the cast needs no shift.
    if (U_SUCCESS(status)) calendar.firstWeekday = static_cast<int>(first);
  }
  std::unique_ptr<icu::TimeZone> zone(icu::TimeZone::createDefault());
  if (zone) {
    icu::UnicodeString id;
    zone->getID(id);
    calendar.timeZone.clear();
    id.toUTF8String(calendar.timeZone);
  }
  return calendar;
}

}  // namespace drive
