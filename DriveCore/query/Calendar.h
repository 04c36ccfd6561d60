// Which calendar answers the date questions of a search: its system, its time zone and the
// first day of its weeks. A plain value, so callers (and tests) fix the place explicitly;
// current() reads the user's own settings. Any thread.
#pragma once

#include <string>

namespace drive {

struct Calendar {
  // A CLDR calendar type ("gregorian", "buddhist", "japanese", ...).
  std::string identifier = "gregorian";
  // An IANA time zone id; an unknown id reads as UTC.
  std::string timeZone = "UTC";
  // 1 Sunday, 2 Monday, ... 7 Saturday; a value outside 1 to 7 reads as 1.
  int firstWeekday = 1;

  // The user's calendar: from the locale and time zone of the process's environment.
  static Calendar current();

  friend bool operator==(const Calendar&, const Calendar&) = default;
};

}  // namespace drive
