/*
 * Turns a typed sentence such as "big videos from last week" into a SearchQuery with a kind, a
 * size, a time range and leftover words, and a SearchQuery into a Catalog::Filter. The sentence is
 * lower-cased and cut into tokens, and Parser walks them twice: first for time phrases, which mark
 * the tokens they use as consumed, then for kinds, sizes and plain words among the rest.
 * CalendarMath does the date work on an ICU calendar built from the caller's Calendar and reports
 * failure as an empty optional. The vocabulary and the kind table are constant statics shared by
 * all parses.
 */
#include "DriveCore/query/SearchQuery.h"

#include <unicode/calendar.h>
#include <unicode/locid.h>
#include <unicode/timezone.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <memory>
#include <unordered_map>
#include <unordered_set>

#include "DriveCore/common/NameKey.h"
#include "DriveCore/common/UnicodeText.h"

namespace drive {
namespace {

using Date = SearchQuery::Date;
using Kind = SearchQuery::Kind;

enum class Unit { day, week, month, year };

constexpr int kMaxWords = 5;
// Larger numbers are not counts, so "2021 days ago" is not read as an offset and 2021 is left to
// the year rule.
constexpr int kMaxCount = 999;
constexpr int kEarliestYear = 1990;
constexpr int kRecentDays = 14;
constexpr std::uint64_t kLargeBytes = 500'000'000;
constexpr std::uint64_t kSmallBytes = 1'000'000;

// A token found in words selects the kind, while raw is the exact text that kindFromRawValue looks
// for. The views point at string literals, so they stay valid for the whole run.
struct KindInfo {
  Kind kind;
  std::string_view raw;
  std::string_view title;
  std::vector<std::string> extensions;
  std::vector<std::string_view> words;
};

// An extension may stand in two rows: pdf belongs to both the pdf and the document kind, so a
// search for documents takes in PDFs as well.
const std::vector<KindInfo>& kindTable() {
  static const std::vector<KindInfo> table{
      {Kind::video,
       "video",
       "Videos",
       {"mov", "mp4", "m4v", "mkv", "avi", "webm", "mxf", "braw", "r3d", "mts"},
       {"video", "videos", "movie", "movies", "clip", "clips", "footage", "film", "films", "reel",
        "reels"}},
      {Kind::image,
       "image",
       "Images",
       {"jpg", "jpeg", "png", "heic", "heif", "gif", "tif", "tiff", "webp", "svg", "psd", "raw",
        "dng", "cr2", "cr3", "nef", "arw", "raf"},
       {"photo", "photos", "picture", "pictures", "image", "images", "pic", "pics", "screenshot",
        "screenshots"}},
      {Kind::audio,
       "audio",
       "Audio",
       {"mp3", "wav", "aif", "aiff", "m4a", "flac", "aac", "ogg"},
       {"audio", "song", "songs", "music", "podcast", "podcasts"}},
      {Kind::pdf, "pdf", "PDFs", {"pdf"}, {"pdf", "pdfs"}},
      {Kind::document,
       "document",
       "Documents",
       {"pdf", "doc", "docx", "pages", "txt", "rtf", "md", "odt"},
       {"document", "documents", "doc", "docs"}},
      {Kind::spreadsheet,
       "spreadsheet",
       "Spreadsheets",
       {"xls", "xlsx", "numbers", "csv"},
       {"spreadsheet", "spreadsheets", "excel", "csv"}},
      {Kind::presentation,
       "presentation",
       "Presentations",
       {"key", "ppt", "pptx"},
       {"presentation", "presentations", "slides", "deck", "keynote", "powerpoint"}},
      {Kind::code,
       "code",
       "Code",
       {"swift", "js", "ts",   "tsx", "jsx",  "py",  "rb",   "go", "rs",  "c",   "h",
        "cpp",   "m",  "java", "kt",  "html", "css", "json", "sh", "yml", "yaml"},
       {"code", "script", "scripts"}},
      {Kind::archive,
       "archive",
       "Archives",
       {"zip", "dmg", "tar", "gz", "tgz", "7z", "rar", "pkg", "iso", "xip"},
       {"zip", "zips", "archive", "archives", "dmg", "installer", "installers"}},
      {Kind::folder, "folder", "Folders", {}, {"folder", "folders", "directory"}},
  };
  return table;
}

// The enum value is the index and nothing checks its bounds, so the rows of kindTable must follow
// the order of the Kind enumerators without gaps.
const KindInfo& infoOf(Kind kind) { return kindTable()[static_cast<std::size_t>(kind)]; }

// The fixed vocabulary, built once (a function-local static: concurrent first uses wait).
struct Vocabulary {
  std::unordered_map<std::string_view, Kind> kinds;
  // "a", "an" and "one" are fillers too. The time pass sees them first, so "a week ago" counts one
  // week; elsewhere the second pass drops them.
  std::unordered_map<std::string_view, int> numbers{
      {"a", 1},    {"an", 1},   {"one", 1}, {"two", 2},   {"couple", 2}, {"three", 3}, {"few", 3},
      {"four", 4}, {"five", 5}, {"six", 6}, {"seven", 7}, {"eight", 8},  {"nine", 9},  {"ten", 10}};
  std::unordered_map<std::string_view, Unit> units{
      {"day", Unit::day},     {"days", Unit::day},     {"week", Unit::week}, {"weeks", Unit::week},
      {"month", Unit::month}, {"months", Unit::month}, {"year", Unit::year}, {"years", Unit::year}};
  // Must stay in calendar order, because monthOf returns the index plus one.
  std::vector<std::string_view> months{"january",   "february", "march",    "april",
                                       "may",       "june",     "july",     "august",
                                       "september", "october",  "november", "december"};
  std::unordered_set<std::string_view> large{"big",     "large",   "huge",
                                             "massive", "biggest", "largest"};
  std::unordered_set<std::string_view> small{"small", "tiny", "smallest"};
  std::unordered_set<std::string_view> beforeMay{"in", "from", "since", "last", "during"};
  std::unordered_set<std::string_view> fillers{
      "the",    "a",     "an",        "my",       "of",         "that",   "this",  "those",
      "these",  "i",     "me",        "we",       "was",        "were",   "is",    "it",
      "its",    "file",  "files",     "added",    "uploaded",   "made",   "shot",  "took",
      "taken",  "saved", "created",   "edited",   "put",        "got",    "some",  "any",
      "all",    "with",  "for",       "to",       "and",        "or",     "about", "called",
      "named",  "ones",  "one",       "thing",    "things",     "stuff",  "where", "which",
      "find",   "show",  "looking",   "from",     "in",         "on",     "at",    "during",
      "around", "since", "before",    "ago",      "have",       "had",    "did",   "do",
      "what",   "there", "something", "anything", "everything", "really", "very",  "size"};

  // Inverts the kind table into a lookup from word to kind. emplace leaves an existing entry
  // alone, so a word listed under two kinds would keep the earlier row.
  Vocabulary() {
    for (const auto& info : kindTable()) {
      for (auto word : info.words) kinds.emplace(word, info.kind);
    }
  }
};

const Vocabulary& vocabulary() {
  static const Vocabulary words;
  return words;
}

// An optional sign, then ASCII digits only, within the signed 64-bit range.
std::optional<std::int64_t> decimalInteger(std::string_view text) {
  bool negative = false;
  if (!text.empty() && (text.front() == '+' || text.front() == '-')) {
    negative = text.front() == '-';
    text.remove_prefix(1);
  }
  if (text.empty()) return std::nullopt;
  // Accumulated as a negative number, whose range is the larger one.
  std::int64_t value = 0;
  constexpr std::int64_t kMin = std::numeric_limits<std::int64_t>::min();
  for (char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
    int digit = c - '0';
    // Tests before multiplying, since signed overflow is undefined. Division rounds toward zero,
    // which gives the exact limit: after -922337203685477580 a digit 8 still fits and lands on the
    // minimum, while a digit 9 moves the limit to -922337203685477579 and is refused.
    if (value < (kMin + digit) / 10) return std::nullopt;
    value = value * 10 - digit;
  }
  if (!negative) {
    // The minimum has no positive counterpart, so without a minus sign it is out of range.
    if (value == kMin) return std::nullopt;
    value = -value;
  }
  return value;
}

struct Token {
  std::string text;
  std::size_t length = 0;  // user-perceived characters
};

// Lower-cased, then cut at every character that is neither a letter nor a number.
std::vector<Token> tokenize(std::string_view sentence) {
  std::vector<Token> tokens;
  Token current;
  // Closes the running token. The length test drops the empty tokens that two separators in a row
  // would give, and the reset is needed because a moved-from string has no promised content.
  auto finish = [&] {
    if (current.length > 0) tokens.push_back(std::move(current));
    current = Token{};
  };
  for (auto& character : unicode_text::characters(normalizedLowercase(sentence))) {
    if (unicode_text::isLetter(character) || unicode_text::isNumber(character)) {
      current.text += character;
      ++current.length;
    } else {
      finish();
    }
  }
  // The last token has no separator after it, so it is closed here.
  finish();
  return tokens;
}

// The calendar's date arithmetic. Every answer is optional: where ICU cannot compute a date
// the caller falls back as the search language says.
class CalendarMath {
 public:
  // If ICU cannot build the calendar, calendar_ stays null. setTime and date test for that, so the
  // public methods then return nullopt; zeroTime and time do not test and must run after one of
  // those checks.
  explicit CalendarMath(const Calendar& spec) {
    std::unique_ptr<icu::TimeZone> zone(
        icu::TimeZone::createTimeZone(icu::UnicodeString::fromUTF8(spec.timeZone)));
    icu::UnicodeString id;
    if (zone) zone->getID(id);
    // ICU answers an unrecognised id with a special unknown zone instead of null, so the id has to
    // be compared as well.
    if (!zone || id == icu::UnicodeString(UCAL_UNKNOWN_ZONE_ID)) {
      zone.reset(icu::TimeZone::createTimeZone("UTC"));
    }
    UErrorCode status = U_ZERO_ERROR;
    icu::Locale locale(("@calendar=" + spec.identifier).c_str());
    // createInstance adopts the zone, so release() gives up ownership here; keeping it would
    // delete the zone twice.
    calendar_.reset(icu::Calendar::createInstance(zone.release(), locale, status));
    if (U_FAILURE(status)) {
      calendar_.reset();
      return;
    }
    int first = spec.firstWeekday >= 1 && spec.firstWeekday <= 7 ? spec.firstWeekday : 1;
    firstWeekday_ = first;
    calendar_->setFirstDayOfWeek(static_cast<UCalendarDaysOfWeek>(first));
    // The skipped-time option below works only on a lenient calendar; a strict one treats a
    // missing wall time as an error.
    calendar_->setLenient(true);
    // A midnight skipped by a clock change starts the day at the first valid moment after it.
    calendar_->setSkippedWallTimeOption(UCAL_WALLTIME_NEXT_VALID);
    // When clocks go back over midnight, the day starts at the first of the two midnights, so the
    // repeated hour belongs to it in full.
    calendar_->setRepeatedWallTimeOption(UCAL_WALLTIME_FIRST);
  }

  std::optional<UDate> startOfDay(UDate date) {
    if (!setTime(date)) return std::nullopt;
    zeroTime();
    return time();
  }

  // Moves by calendar units and keeps the wall time, so a day may last 23 or 25 hours. ICU pins a
  // day the target month lacks: 31 March minus one month is the last day of February.
  std::optional<UDate> adding(Unit unit, int amount, UDate date) {
    if (!setTime(date)) return std::nullopt;
    UErrorCode status = U_ZERO_ERROR;
    calendar_->add(field(unit), amount, status);
    if (U_FAILURE(status)) return std::nullopt;
    return time();
  }

  // The day, week, month or year that contains the date: its start and the next one's start.
  std::optional<std::pair<UDate, UDate>> interval(Unit unit, UDate date) {
    std::optional<UDate> start;
    switch (unit) {
      case Unit::day:
        start = startOfDay(date);
        break;
      case Unit::week: {
        auto day = startOfDay(date);
        if (!day || !setTime(*day)) return std::nullopt;
        UErrorCode status = U_ZERO_ERROR;
        int weekday = calendar_->get(UCAL_DAY_OF_WEEK, status);
        if (U_FAILURE(status)) return std::nullopt;
        // Days since the week began; adding 7 keeps the result from going negative. With weeks
        // starting on Monday (2), Wednesday (4) goes back 2 days and Sunday (1) goes back (1 - 2 +
        // 7) % 7 = 6.
        int back = (weekday - firstWeekday_ + 7) % 7;
        auto first = adding(Unit::day, -back, *day);
        if (first) start = startOfDay(*first);
        break;
      }
      case Unit::month:
        if (!setTime(date)) return std::nullopt;
        calendar_->set(UCAL_DATE, 1);
        zeroTime();
        start = time();
        break;
      case Unit::year:
        if (!setTime(date)) return std::nullopt;
        // ICU lets the most recently set field win, so this overrides the month and day that
        // setTime loaded.
        calendar_->set(UCAL_DAY_OF_YEAR, 1);
        zeroTime();
        start = time();
        break;
    }
    if (!start) return std::nullopt;
    auto next = adding(unit == Unit::week ? Unit::day : unit, unit == Unit::week ? 7 : 1, *start);
    if (!next) return std::nullopt;
    // If the start was pushed to 01:00 by a skipped midnight, adding a day lands on 01:00 too;
    // this brings the end back to the real start of its day.
    auto end = startOfDay(*next);
    if (!end) return std::nullopt;
    return std::make_pair(*start, *end);
  }

  std::optional<int> year(UDate date) {
    if (!setTime(date)) return std::nullopt;
    UErrorCode status = U_ZERO_ERROR;
    int value = calendar_->get(UCAL_YEAR, status);
    if (U_FAILURE(status)) return std::nullopt;
    return value;
  }

  // The first moment of the day year/month/day.
  std::optional<UDate> date(int year, int month, int day) {
    if (!calendar_) return std::nullopt;
    // Drops the time of day and other fields left by earlier calls, which would otherwise leak
    // into the result. ICU months count from 0, hence month - 1 below.
    calendar_->clear();
    calendar_->set(year, month - 1, day);
    return time();
  }

 private:
  static UCalendarDateFields field(Unit unit) {
    switch (unit) {
      case Unit::day:
        return UCAL_DATE;
      case Unit::week:
        return UCAL_WEEK_OF_YEAR;
      case Unit::month:
        return UCAL_MONTH;
      case Unit::year:
        break;
    }
    return UCAL_YEAR;
  }

  bool setTime(UDate date) {
    if (!calendar_) return false;
    UErrorCode status = U_ZERO_ERROR;
    calendar_->setTime(date, status);
    return U_SUCCESS(status);
  }

  void zeroTime() {
    calendar_->set(UCAL_HOUR_OF_DAY, 0);
    calendar_->set(UCAL_MINUTE, 0);
    calendar_->set(UCAL_SECOND, 0);
    calendar_->set(UCAL_MILLISECOND, 0);
  }

  // Setting a field does not compute anything yet. The instant is worked out here, so this is
  // where a bad combination of fields shows up as an error.
  std::optional<UDate> time() {
    UErrorCode status = U_ZERO_ERROR;
    UDate value = calendar_->getTime(status);
    if (U_FAILURE(status)) return std::nullopt;
    return value;
  }

  // One ICU object serves all the methods, and each call overwrites the moment left by the one
  // before. Results are therefore plain values, and an instance must not be used from two threads
  // at once.
  std::unique_ptr<icu::Calendar> calendar_;
  int firstWeekday_ = 1;
};

// Rounds down to whole milliseconds, also before 1970, where a plain cast would round up toward
// zero.
UDate toUDate(Date date) {
  return static_cast<UDate>(
      std::chrono::floor<std::chrono::milliseconds>(date.time_since_epoch()).count());
}

// Dates outside what a time point holds (about 292 years either side of 1970) are no dates.
std::optional<Date> fromUDate(UDate milliseconds) {
  if (!std::isfinite(milliseconds) || std::fabs(milliseconds) > 9.2e15) return std::nullopt;
  return Date(std::chrono::milliseconds(static_cast<std::int64_t>(milliseconds)));
}

// One parse: the tokens, which of them are consumed, and the query being built.
class Parser {
 public:
  Parser(std::string_view sentence, Date now, const Calendar& calendar)
      : words_(vocabulary()),
        tokens_(tokenize(sentence)),
        consumed_(tokens_.size()),
        calendar_(calendar),
        now_(now),
        nowDate_(toUDate(now)) {}

  // Time phrases need a pass of their own because they reach back one token: in "clips after
  // 2020", a single pass would have stored "after" as a search word before seeing the year. Call
  // it once, since it moves the query out.
  SearchQuery run() {
    // Where date arithmetic fails, today_ and tomorrow_ fall back to the present moment, so
    // phrases built on them still have values to work with.
    today_ = calendar_.startOfDay(nowDate_).value_or(nowDate_);
    auto tomorrow = calendar_.adding(Unit::day, 1, today_);
    tomorrow_ = tomorrow ? fromUDate(*tomorrow).value_or(now_) : now_;
    for (std::size_t i = 0; i < tokens_.size(); ++i) {
      if (!consumed_[i]) timePhrase(i);
    }
    for (std::size_t i = 0; i < tokens_.size(); ++i) {
      if (!consumed_[i]) kindSizeOrWord(tokens_[i].text);
    }
    return std::move(query_);
  }

 private:
  // Past the end this gives an empty string, which matches no vocabulary word, so callers can look
  // ahead without bounds checks.
  const std::string& at(std::size_t i) const {
    static const std::string kEmpty;
    return i < tokens_.size() ? tokens_[i].text : kEmpty;
  }
  std::size_t lengthAt(std::size_t i) const { return i < tokens_.size() ? tokens_[i].length : 0; }

  std::optional<Unit> unitOf(const std::string& token) const {
    auto found = words_.units.find(token);
    if (found == words_.units.end()) return std::nullopt;
    return found->second;
  }

  std::optional<int> countOf(const std::string& token) const {
    if (auto value = decimalInteger(token); value && *value >= 1 && *value <= kMaxCount) {
      return static_cast<int>(*value);
    }
    auto found = words_.numbers.find(token);
    if (found == words_.numbers.end()) return std::nullopt;
    return found->second;
  }

  bool isFiller(const std::string& token) const { return words_.fillers.contains(token); }

  // The first month (in calendar order) that the token names, 1 to 12.
  std::optional<int> monthOf(std::size_t i) const {
    const std::string& token = at(i);
    for (std::size_t m = 0; m < words_.months.size(); ++m) {
      std::string_view name = words_.months[m];
      // A three-character token also matches as a prefix: "sep" finds September at index 8 and
      // yields 9.
      if (token == name || (lengthAt(i) == 3 && name.starts_with(token))) {
        return static_cast<int>(m) + 1;
      }
    }
    return std::nullopt;
  }

  // The range rule: the first time phrase of a sentence wins; the word before it may turn the
  // range into an open one.
  void propose(std::size_t first, std::size_t last, UDate start, UDate end) {
    if (query_.hasTime()) return;
    auto from = fromUDate(start);
    auto until = fromUDate(end);
    if (!from || !until) return;
    static const std::string kNone;
    const std::string& before = first > 0 ? at(first - 1) : kNone;
    // For "2020" the range runs from 1 January 2020 to 1 January 2021. "since" opens it from the
    // start, "after" opens it from the end, and "before" sets the start as the upper limit.
    if (before == "since") {
      query_.from = from;
    } else if (before == "after") {
      query_.from = until;
    } else if (before == "before") {
      query_.until = from;
    } else {
      query_.from = from;
      // Caps ranges that are still running: in June, the current year ends at tomorrow and not
      // next January.
      query_.until = std::min(*until, tomorrow_);
    }
    // Reached when the range was accepted. A phrase turned down above leaves its tokens for the
    // second pass, which may keep them as search words.
    for (std::size_t i = first; i <= last && i < tokens_.size(); ++i) consumed_[i] = true;
    // "after" is not a filler, so unless it is consumed here it would end up among the search
    // words.
    if (first > 0 && (isFiller(before) || before == "after")) consumed_[first - 1] = true;
  }

  void proposeUntilTomorrow(std::size_t first, std::size_t last, UDate start) {
    propose(first, last, start, toUDate(tomorrow_));
  }

  UDate todayMinus(Unit unit, int amount) const {
    return calendar_.adding(unit, -amount, today_).value_or(today_);
  }

  // Tries the phrases that can begin at token i, looking ahead as far as "couple of weeks ago"
  // needs. When nothing fits, no token is consumed and the second pass gets them.
  void timePhrase(std::size_t i) {
    const std::string& word = at(i);
    const std::string& next = at(i + 1);
    const std::string& next2 = at(i + 2);
    if (word == "today") {
      proposeUntilTomorrow(i, i, today_);
      return;
    }
    if (word == "yesterday") {
      propose(i, i, todayMinus(Unit::day, 1), today_);
      return;
    }
    if (word == "recent" || word == "recently" || word == "lately") {
      proposeUntilTomorrow(i, i, todayMinus(Unit::day, kRecentDays));
      return;
    }
    // "last" and "previous" take the whole calendar unit before this one, while "past" rolls back
    // from today. On Wednesday 12 June with Monday weeks, "last week" is 3 June up to 10 June, and
    // "past week" is 5 June up to 13 June.
    if (word == "last" || word == "past" || word == "previous") {
      if (auto unit = unitOf(next)) {
        if (word == "past") {
          proposeUntilTomorrow(i, i + 1, todayMinus(*unit, 1));
        } else if (auto earlier = calendar_.adding(*unit, -1, nowDate_)) {
          if (auto range = calendar_.interval(*unit, *earlier)) {
            propose(i, i + 1, range->first, range->second);
          }
        }
      } else if (auto count = countOf(next)) {
        if (auto unit2 = unitOf(next2)) {
          proposeUntilTomorrow(i, i + 2, todayMinus(*unit2, *count));
        }
      }
      return;
    }
    // From the start of the current unit through today; "this week" on that Wednesday starts on 10
    // June.
    if (word == "this") {
      if (auto unit = unitOf(next)) {
        if (auto range = calendar_.interval(*unit, nowDate_)) {
          proposeUntilTomorrow(i, i + 1, range->first);
        }
      }
      return;
    }
    // "ago" names the whole unit that holds the earlier moment: "3 days ago" on 12 June covers 9
    // June up to 10 June. Without "ago" the code falls through, because a number may still be a
    // year.
    if (auto count = countOf(word)) {
      std::size_t unitAt = next == "of" ? i + 2 : i + 1;
      if (auto unit = unitOf(at(unitAt)); unit && at(unitAt + 1) == "ago") {
        if (auto earlier = calendar_.adding(*unit, -*count, nowDate_)) {
          if (auto range = calendar_.interval(*unit, *earlier)) {
            propose(i, unitAt + 1, range->first, range->second);
            return;
          }
        }
      }
    }
    if (auto month = monthOf(i)) {
      // "may" is also a common verb, so it needs a number after it or one of the beforeMay words
      // ahead of it. "photos from may" gets the month, while in "may report" it stays a search
      // word.
      bool mayIsMonth =
          word != "may" || decimalInteger(next) || (i > 0 && words_.beforeMay.contains(at(i - 1)));
      if (mayIsMonth) {
        monthPhrase(i, *month);
        return;
      }
    }
    // A year needs exactly four characters and must lie between 1990 and the current year, so 2160
    // remains a plain word.
    if (lengthAt(i) == 4) {
      auto typed = decimalInteger(word);
      auto current = calendar_.year(nowDate_);
      if (typed && current && *typed >= kEarliestYear && *typed <= *current) {
        auto january = calendar_.date(static_cast<int>(*typed), 1, 1);
        if (!january) return;
        if (auto range = calendar_.interval(Unit::year, *january)) {
          propose(i, i, range->first, range->second);
        }
      }
    }
  }

  // A year typed after the month is consumed with it. Without one, "december" asked in June first
  // gives the coming December, which lies ahead of now, so the year before is used; "june" itself
  // has begun and keeps the current year.
  void monthPhrase(std::size_t i, int month) {
    auto current = calendar_.year(nowDate_);
    if (!current) return;
    int year = *current;
    std::size_t last = i;
    auto typed = decimalInteger(at(i + 1));
    if (typed && *typed >= kEarliestYear && *typed <= *current) {
      year = static_cast<int>(*typed);
      last = i + 1;
    }
    auto first = calendar_.date(year, month, 1);
    // An untyped year means the latest such month that has begun.
    if (first && last == i && *first > nowDate_) first = calendar_.date(year - 1, month, 1);
    if (!first) return;
    if (auto range = calendar_.interval(Unit::month, *first)) {
      propose(i, last, range->first, range->second);
    }
  }

  // The first kind word decides and later ones are dropped, whereas a later size word replaces an
  // earlier one.
  void kindSizeOrWord(const std::string& token) {
    if (auto found = words_.kinds.find(token); found != words_.kinds.end()) {
      if (!query_.kind) query_.kind = found->second;
      // The image kind by itself also admits photos, so the singular is kept as a search word
      // beside it.
      if (token.starts_with("screenshot")) query_.words.emplace_back("screenshot");
      return;
    }
    if (words_.large.contains(token)) {
      query_.size = SearchQuery::Size::large;
      return;
    }
    if (words_.small.contains(token)) {
      query_.size = SearchQuery::Size::small;
      return;
    }
    // Single characters go too, such as the "s" that tokenize cuts from "it's".
    if (isFiller(token) || unicode_text::characterCount(token) < 2) return;
    if (std::find(query_.words.begin(), query_.words.end(), token) != query_.words.end()) return;
    // Words beyond the fifth are ignored, so the earliest ones in the sentence are kept.
    if (query_.words.size() >= static_cast<std::size_t>(kMaxWords)) return;
    query_.words.push_back(token);
  }

  const Vocabulary& words_;
  std::vector<Token> tokens_;
  // Sized from tokens_, and members are initialised in declaration order, so it must stay declared
  // after tokens_.
  std::vector<bool> consumed_;
  // Mutable because todayMinus is const, yet any date computation changes the ICU calendar inside.
  mutable CalendarMath calendar_;
  Date now_;
  UDate nowDate_;
  UDate today_ = 0;
  Date tomorrow_;
  SearchQuery query_;
};

}  // namespace

// Lists the kinds by hand, so a new kind has to be added here as well as in kindTable.
const std::array<Kind, 10> SearchQuery::allKinds{
    Kind::video,       Kind::image,        Kind::audio, Kind::pdf,     Kind::document,
    Kind::spreadsheet, Kind::presentation, Kind::code,  Kind::archive, Kind::folder};

std::string_view SearchQuery::rawValue(Kind kind) { return infoOf(kind).raw; }
std::string_view SearchQuery::title(Kind kind) { return infoOf(kind).title; }
// The reference points into the static table and stays valid for the whole run.
const std::vector<std::string>& SearchQuery::extensions(Kind kind) {
  return infoOf(kind).extensions;
}

// Matches the raw text exactly, including case; unknown text gives nullopt.
std::optional<Kind> SearchQuery::kindFromRawValue(std::string_view raw) {
  for (const auto& info : kindTable()) {
    if (info.raw == raw) return info.kind;
  }
  return std::nullopt;
}

// Each call builds its own Parser and ICU calendar, so parses share nothing that changes.
SearchQuery SearchQuery::parse(std::string_view sentence, Date now, const Calendar& calendar) {
  return Parser(sentence, now, calendar).run();
}

Catalog::Filter SearchQuery::filter() const {
  Catalog::Filter filter;
  filter.words = words;
  if (kind) filter.extensions = extensions(*kind);
  // The folder kind has an empty extension list, so this flag is what carries the choice. With no
  // kind set, the comparison is false.
  filter.foldersOnly = kind == Kind::folder;
  filter.after = from;
  filter.before = until;
  // The two sizes exclude each other, so at most one byte limit is set; with no size word both
  // keep the filter's defaults.
  if (size == Size::large) filter.minBytes = kLargeBytes;
  if (size == Size::small) filter.maxBytes = kSmallBytes;
  return filter;
}

}  // namespace drive
