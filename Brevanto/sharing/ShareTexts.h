// The lines the Shared section writes under and beside each share: what happened to it, when
// something happened, and when it ends. Pure functions of the record, its counts and a moment
// in a calendar; the calendar, time zone and locale are the user's unless a test names them.
// Any thread.
#pragma once

#include <optional>
#include <string>

#include "DriveCore/sharing/ShareManifest.h"
#include "DriveCore/sharing/ShareRecord.h"

namespace brevanto::sharing {

// The present moment and the calendar it is read in. Empty names: the user's own.
struct TextClock {
  drive::ShareDate now;
  std::string locale;
  std::string timeZone;
};

struct ExpiryText {
  std::string text;
  bool urgent = false;
  friend bool operator==(const ExpiryText&, const ExpiryText&) = default;
};

// The status line of a link or a file request; `summary` is the link's counts when known.
std::string statusText(const drive::ShareRecord& record,
                       const std::optional<drive::ShareSummary>& summary, const TextClock& clock);
// "today at 14:05", "yesterday at 9:30", "on 3 March": a past moment, lower-case first.
std::string whenText(drive::ShareDate date, const TextClock& clock);
// The end of a link or the closing of a request, urgent when it is today or past.
ExpiryText expiryText(const drive::ShareRecord& record, const TextClock& clock);

// `days` calendar days after `date` (a day of a daylight-saving change is a day); none when
// the calendar cannot say.
std::optional<drive::ShareDate> daysAfter(drive::ShareDate date, int days, const TextClock& clock);
// Day, full month name and year in the clock's locale ("17 December 2026").
std::string longDate(drive::ShareDate date, const TextClock& clock);
// "1 byte", "<n> bytes" below 1000, else decimal KB to TB ("0 KB" for 0).
std::string sizeText(std::uint64_t bytes);

}  // namespace brevanto::sharing
