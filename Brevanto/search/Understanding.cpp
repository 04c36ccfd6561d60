/*
 * Turns a typed sentence into a search query with the language model's help, and turns a query
 * into the short texts shown for it. In `Understanding::read` the sentence goes out with a schema
 * and instructions that name today; `decode` accepts only a complete answer, `readDay` makes
 * instants of its dates, and the result fills what the word parse left open. The constructor then
 * writes the chips, with `DateWords` for the time. Throughout, a query's `until` is the first
 * instant excluded, so reading a last day moves it forward to the next midnight and showing it
 * steps back again.
 */
#include "Brevanto/search/Understanding.h"

#include <unicode/calendar.h>
#include <unicode/datefmt.h>
#include <unicode/dtintrv.h>
#include <unicode/dtitvfmt.h>
#include <unicode/gregocal.h>
#include <unicode/smpdtfmt.h>
#include <unicode/timezone.h>

#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <stdexcept>

#include "Brevanto/platform/LanguageModel.h"

namespace brevanto::search {

namespace {

using Date = drive::SearchQuery::Date;

// ICU counts time as a floating-point number of milliseconds since 1970; anything finer in the
// date is cut off here.
UDate udate(Date date) {
  return static_cast<UDate>(
      std::chrono::duration_cast<std::chrono::milliseconds>(date.time_since_epoch()).count());
}

Date dateOf(UDate when) {
  return Date(std::chrono::milliseconds(static_cast<std::int64_t>(when)));
}

// ICU answers an unknown zone name with a zone that behaves like GMT, not with null. Callers
// `release()` the pointer into ICU objects that take ownership of it.
std::unique_ptr<icu::TimeZone> zoneOf(const std::string& id) {
  return std::unique_ptr<icu::TimeZone>(
      icu::TimeZone::createTimeZone(icu::UnicodeString::fromUTF8(id)));
}

icu::Locale localeOf(const std::string& id) {
  return id.empty() ? icu::Locale::getDefault() : icu::Locale(id.c_str());
}

std::string utf8(const icu::UnicodeString& text) {
  std::string out;
  text.toUTF8String(out);
  return out;
}

// The model's date format: "yyyy-MM-dd" or "EEEE" in en_US_POSIX, Gregorian, in the zone.
std::string posix(const char* pattern, Date date, const std::string& zone) {
  UErrorCode status = U_ZERO_ERROR;
  icu::SimpleDateFormat format(icu::UnicodeString(pattern), icu::Locale("en_US_POSIX"), status);
  if (U_FAILURE(status)) return {};
  // The format takes ownership of the calendar, and the calendar of its zone. The fixed locale
  // keeps weekday names English whatever the user's language is, to match the English
  // instructions.
  format.adoptCalendar(new icu::GregorianCalendar(zoneOf(zone).release(),
                                                  icu::Locale("en_US_POSIX"), status));
  icu::UnicodeString out;
  format.format(udate(date), out);
  return utf8(out);
}

// The start of the day "yyyy-MM-dd" names in the zone, and the start of the day after it;
// none when the text is not such a day.
struct Day {
  Date start;
  Date next;
};

// For "2023-12-31" the result is midnight of 31 December 2023 and midnight of 1 January 2024, both
// in the zone. An empty string, the model's way of saying that no time was mentioned, fails the
// length check and gives none.
std::optional<Day> readDay(const std::string& text, const std::string& zone) {
  if (text.size() != 10 || text[4] != '-' || text[7] != '-') return std::nullopt;
  // With digits ensured at these places, the `std::stoi` calls below can neither throw nor accept
  // a sign or a space.
  for (std::size_t i : {0, 1, 2, 3, 5, 6, 8, 9})
    if (text[i] < '0' || text[i] > '9') return std::nullopt;
  const int year = std::stoi(text.substr(0, 4));
  const int month = std::stoi(text.substr(5, 2));
  const int day = std::stoi(text.substr(8, 2));
  UErrorCode status = U_ZERO_ERROR;
  icu::GregorianCalendar calendar(zoneOf(zone).release(), status);
  if (U_FAILURE(status)) return std::nullopt;
  // A strict calendar makes `getTime` fail for "2023-02-30"; a lenient one would roll it over into
  // March.
  calendar.setLenient(false);
  // A new calendar holds the current time, and `set` leaves the milliseconds alone, so without
  // this the day would not start exactly at midnight.
  calendar.clear();
  // ICU months count from 0, so December goes in as 11.
  calendar.set(year, month - 1, day, 0, 0, 0);
  const UDate start = calendar.getTime(status);
  if (U_FAILURE(status)) return std::nullopt;
  // Adding a calendar day instead of 24 hours still lands on the next midnight when a clock change
  // makes the day 23 or 25 hours long.
  calendar.add(UCAL_DATE, 1, status);
  const UDate next = calendar.getTime(status);
  if (U_FAILURE(status)) return std::nullopt;
  return Day{dateOf(start), dateOf(next)};
}

struct ModelReading {
  std::string kind, from, to, size;
};

// Only a whole reading is a reading: every property present, and a string.
ModelReading decode(const std::string& answer) {
  // With exceptions off, malformed JSON comes back as a discarded value, so it ends in the same
  // error as JSON that is not an object.
  const auto json = nlohmann::json::parse(answer, nullptr, false);
  if (json.is_discarded() || !json.is_object())
    throw std::runtime_error("The model's answer is not a reading.");
  ModelReading reading;
  const std::pair<const char*, std::string*> fields[] = {
      {"kind", &reading.kind}, {"from", &reading.from}, {"to", &reading.to}, {"size", &reading.size}};
  for (const auto& [name, field] : fields) {
    const auto found = json.find(name);
    if (found == json.end() || !found->is_string())
      throw std::runtime_error(std::string("The model's reading lacks its ") + name + ".");
    *field = found->get<std::string>();
  }
  return reading;
}

}  // namespace

DateWords::DateWords(drive::Calendar calendar, std::string locale)
    : calendar_(std::move(calendar)), locale_(std::move(locale)) {}

std::string DateWords::day(std::int64_t nanoseconds) const {
  return day(Date(std::chrono::duration_cast<Date::duration>(std::chrono::nanoseconds(nanoseconds))));
}

std::string DateWords::day(Date date) const {
  std::unique_ptr<icu::DateFormat> format(
      icu::DateFormat::createDateInstance(icu::DateFormat::kMedium, localeOf(locale_)));
  if (!format) return {};
  format->adoptTimeZone(zoneOf(calendar_.timeZone).release());
  icu::UnicodeString out;
  format->format(udate(date), out);
  return utf8(out);
}

// Both instants are written as days, so `last` must lie inside the last day meant, not at the
// midnight after it. ICU merges the parts the two days share, as in "Dec 20 – 31, 2023" in
// English; if it fails, the two full days are joined by a dash.
std::string DateWords::range(Date first, Date last) const {
  // A range whose start lies after its end cannot be written; it shows its first day.
  if (first > last) return day(first);
  UErrorCode status = U_ZERO_ERROR;
  std::unique_ptr<icu::DateIntervalFormat> format(icu::DateIntervalFormat::createInstance(
      UDAT_YEAR_ABBR_MONTH_DAY, localeOf(locale_), status));
  if (U_FAILURE(status) || !format) return day(first) + " \u2013 " + day(last);
  format->adoptTimeZone(zoneOf(calendar_.timeZone).release());
  icu::DateInterval interval(udate(first), udate(last));
  icu::UnicodeString out;
  icu::FieldPosition position;
  format->format(&interval, out, position, status);
  if (U_FAILURE(status)) return day(first) + " \u2013 " + day(last);
  return utf8(out);
}

// Compares era, year and day of the year in the user's calendar and zone, so 00:00 and 23:59:59 of
// one date match while two instants a second apart across midnight do not. An ICU error anywhere
// counts as different days.
bool DateWords::sameDay(Date a, Date b) const {
  UErrorCode status = U_ZERO_ERROR;
  std::unique_ptr<icu::Calendar> calendar(icu::Calendar::createInstance(
      zoneOf(calendar_.timeZone).release(),
      icu::Locale(("@calendar=" + calendar_.identifier).c_str()), status));
  if (U_FAILURE(status)) return false;
  auto dayOf = [&](Date date) {
    calendar->setTime(udate(date), status);
    return std::tuple(calendar->get(UCAL_ERA, status), calendar->get(UCAL_EXTENDED_YEAR, status),
                      calendar->get(UCAL_DAY_OF_YEAR, status));
  };
  const auto first = dayOf(a);
  const auto second = dayOf(b);
  return U_SUCCESS(status) && first == second;
}

// The body reads the member `query`, because the parameter `q` has already been moved from.
Understanding::Understanding(drive::SearchQuery q, bool model, const DateWords& words)
    : query(std::move(q)), byModel(model) {
  if (query.kind) chips.emplace_back(drive::SearchQuery::title(*query.kind));
  if (query.from && !query.until) {
    chips.push_back("Since " + words.day(*query.from));
  } else if (!query.from && query.until) {
    chips.push_back("Before " + words.day(*query.until));
  } else if (query.from && query.until) {
    // One second back from the excluded bound lies in the last day included: 2023-01-01 until
    // 2024-01-01 shows as January 1 to December 31, 2023, and a query for a single day shows that
    // one day.
    const Date end = *query.until - std::chrono::seconds(1);
    chips.push_back(words.sameDay(*query.from, end) ? words.day(*query.from)
                                                    : words.range(*query.from, end));
  }
  if (query.size == drive::SearchQuery::Size::large) chips.push_back("Over 500 MB");
  if (query.size == drive::SearchQuery::Size::small) chips.push_back("Under 1 MB");
  for (const auto& word : query.words) chips.push_back("\u201c" + word + "\u201d");
}

const ReadingSchema& Understanding::schema() {
  // Built on the first call and shared afterwards; the language makes this initialization safe
  // when several threads arrive together.
  static const ReadingSchema reading = [] {
    ReadingSchema s;
    s.name = "ModelReading";
    s.description = "What someone is looking for among their files, taken from one sentence they typed.";
    ReadingSchema::Property kind{"kind", ReadingSchema::Type::string,
                                 "The kind of file asked for.", {"any"}, {}, {}, {}};
    // The choices are the raw values that `read` later passes to `kindFromRawValue`, so both sides
    // use the same spelling.
    for (auto k : drive::SearchQuery::allKinds)
      kind.oneOf.emplace_back(drive::SearchQuery::rawValue(k));
    s.properties = {
        kind,
        {"from", ReadingSchema::Type::string,
         "The earliest date meant, as YYYY-MM-DD. An empty string when no time is mentioned.",
         {}, {}, {}, 10},
        {"to", ReadingSchema::Type::string,
         "The latest date meant, as YYYY-MM-DD. An empty string when no time is mentioned.",
         {}, {}, {}, 10},
        {"size", ReadingSchema::Type::string,
         "large when they say big, huge or large; small when they say small or tiny; otherwise any.",
         {"any", "large", "small"}, {}, {}, {}},
    };
    return s;
  }();
  return reading;
}

// Today is written in the same zone in which `readDay` interprets the answer, so a day means the
// same in both directions. "Dates include both ends" is what lets `read` use the day after "to" as
// the bound.
std::string Understanding::instructions(Date now, const drive::Calendar& calendar) {
  return "You read one sentence about a file someone is looking for. Today is " +
         posix("EEEE", now, calendar.timeZone) + ", " + posix("yyyy-MM-dd", now, calendar.timeZone) +
         ". Work out dates from today. A season, a holiday or a year means the whole of it: "
         "\"2023\" is 2023-01-01 to 2023-12-31, \"around Christmas\" is about 20 to 31 December, "
         "\"the summer\" is June to August of the most recent summer. Dates include both ends. If "
         "no time is mentioned, leave both dates empty.";
}

drive::SearchQuery Understanding::read(const std::string& sentence,
                                       const drive::SearchQuery& parsed, Date now,
                                       LanguageModel& model, const drive::Calendar& calendar) {
  // An exception from the model or from `decode` leaves here before any result exists, so a caller
  // never gets a half-filled query.
  const ModelReading reading =
      decode(model.respond(instructions(now, calendar), sentence, schema(), 0));
  drive::SearchQuery result = parsed;
  if (!parsed.kind) result.kind = drive::SearchQuery::kindFromRawValue(reading.kind);
  if (!parsed.size) {
    // "any", or any other text, leaves the size open.
    if (reading.size == "large") result.size = drive::SearchQuery::Size::large;
    if (reading.size == "small") result.size = drive::SearchQuery::Size::small;
  }
  // A time found by the word parse wins as a whole: neither of the model's dates is then mixed
  // into it.
  if (parsed.hasTime()) return result;
  auto from = readDay(reading.from, calendar.timeZone);
  auto to = readDay(reading.to, calendar.timeZone);
  // Whole days are swapped, not just their starts, so that `next` still belongs to the later day.
  if (from && to && from->start > to->start) std::swap(from, to);
  if (from) {
    // A range that starts in the future is dropped together with its end. One that began in the
    // past keeps its end even if that is still to come, as with "this year".
    if (from->start <= now) {
      result.from = from->start;
      if (to) result.until = to->next;
    }
  } else if (to && to->start <= now) {
    result.until = to->next;
  }
  return result;
}

}  // namespace brevanto::search
