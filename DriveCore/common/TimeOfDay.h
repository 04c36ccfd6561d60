// The time of day as the desktop writes it, so that every view of the app writes times alike:
// hours and minutes on the clock (12- or 24-hour) of the locale the desktop's programs take
// from the environment (LC_ALL, then LC_TIME, then LANG, as Qt's system locale does), 24-hour
// for the C locale. Any thread.
#pragma once

#include <string>

namespace drive {

// The locale times are written in: "en_US" from "en_US.UTF-8"; empty for the C or POSIX locale.
std::string desktopTimeLocale();

// The ICU pattern of a short time in `locale` ("h:mm a" in en_US, "HH:mm" in de_DE); "HH:mm"
// for an empty, C or POSIX locale.
std::string timeOfDayPattern(const std::string& locale);

// `millis` (since 1970) as a short time: in `locale` (empty: the desktop's) and the zone of
// that id (empty: the system's).
std::string timeOfDayText(double millis, const std::string& locale = {},
                          const std::string& zone = {});

}  // namespace drive
