// The search-query language, fixed in time and place: Wednesday 15 April 2026, 14:00 in
// Berlin, Gregorian weeks starting on Monday.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <ctime>
#include <fstream>
#include <ostream>

#include "DriveCore/query/SearchQuery.h"

namespace drive {

// Readable failures: dates in UTC.
void PrintTo(const SearchQuery& query, std::ostream* out) {
  // A bound that is not set prints as "-". One that is set prints as an instant, so Berlin's
  // midnight of 15 April 2026 shows as "2026-04-14 22:00:00Z", two hours earlier and on the day
  // before.
  auto date = [](const std::optional<SearchQuery::Date>& value) -> std::string {
    if (!value) return "-";
    std::time_t seconds = std::chrono::system_clock::to_time_t(*value);
    char text[32];
    // gmtime hands back a pointer to storage the C library shares between calls, so the fields are
    // formatted at once and never kept. The text takes 20 characters and a terminator, which fits
    // in 32.
    std::strftime(text, sizeof text, "%Y-%m-%d %H:%M:%SZ", std::gmtime(&seconds));
    return text;
  };
  *out << "{kind " << (query.kind ? SearchQuery::rawValue(*query.kind) : "-") << ", from "
       << date(query.from) << ", until " << date(query.until) << ", size "
       << (query.size ? (*query.size == SearchQuery::Size::large ? "large" : "small") : "-")
       << ", words [";
  // Each word gets its own ";", so an empty word or a space inside a word still shows in a
  // failure.
  for (const auto& word : query.words) *out << word << ";";
  *out << "]}";
}

namespace {

using Date = SearchQuery::Date;
using Kind = SearchQuery::Kind;
using Size = SearchQuery::Size;
using ::testing::ElementsAre;

// Berlin's wall clock, with the summer-time dates of these years written out (UTC+2 from the
// last Sunday of March to the last Sunday of October, UTC+1 otherwise), so that expectations
// do not come from the calendar code under test.
Date berlin(int year, int month, int day, int hour = 0) {
  struct Summer {
    int year;
    int marchDay;
    int octoberDay;
  };
  // A year without a row here falls through to UTC+1 for all its months, so an expectation in the
  // summer of another year needs a row first.
  static constexpr Summer kSummers[] = {{2024, 31, 27}, {2025, 30, 26}, {2026, 29, 25}};
  int offset = 1;
  for (const auto& summer : kSummers) {
    if (summer.year != year) continue;
    // On the March day the clock jumps from 02:00 to 03:00, so 3 is the first hour that counts as
    // summer time.
    bool afterStart =
        month > 3 ||
        (month == 3 && (day > summer.marchDay || (day == summer.marchDay && hour >= 3)));
    // On the October day the hour from 02:00 comes twice; this takes the first pass, so 02:00 on
    // 25 October 2026 is still UTC+2, that is 00:00 UTC.
    bool beforeEnd =
        month < 10 ||
        (month == 10 && (day < summer.octoberDay || (day == summer.octoberDay && hour < 3)));
    if (afterStart && beforeEnd) offset = 2;
  }
  std::tm fields{};
  fields.tm_year = year - 1900;
  fields.tm_mon = month - 1;
  fields.tm_mday = day;
  // The hour may go below zero, and timegm carries it into the day before: midnight of 15 April
  // gives hour -2, which becomes 22:00 on the 14th. timegm reads the fields as UTC, so the time
  // zone of the machine running the test plays no part.
  fields.tm_hour = hour - offset;
  return std::chrono::system_clock::from_time_t(timegm(&fields));
}

// Noon in UTC, so the date is 15 April both in Berlin and in UTC.
const Date kNow = berlin(2026, 4, 15, 14);
// The last value is the first weekday, counted from Sunday as 1; 2 is Monday.
const Calendar kMondayFirst{"gregorian", "Europe/Berlin", 2};

SearchQuery parse(std::string_view sentence, const Calendar& calendar = kMondayFirst) {
  return SearchQuery::parse(sentence, kNow, calendar);
}

// Rows name only the fields they expect to be set; the others keep the defaults of an empty query.
struct Case {
  std::string sentence;
  SearchQuery expected;
};

TEST(SearchQueryTest, SentencesReadAsTheLanguageSays) {
  const auto day = [](int month, int d) { return berlin(2026, month, d); };
  // Until is exclusive: "today" runs from midnight of the 15th to midnight of the 16th. "last
  // week" is the calendar week before this one, 6 to 13 April, while "past week" goes back seven
  // days and keeps today, 8 to 16 April. "a couple of weeks ago" lands on 1 April and widens to
  // that day's week, 30 March to 6 April. A bare month that has not begun this year means last
  // year's, so "in may" is May 2025. Of two kinds or two times in a sentence, the first one wins.
  const std::vector<Case> cases{
      {"", {}},
      {"today", {.from = day(4, 15), .until = day(4, 16)}},
      {"yesterday", {.from = day(4, 14), .until = day(4, 15)}},
      {"recent photos", {.kind = Kind::image, .from = day(4, 1), .until = day(4, 16)}},
      {"big videos from last week",
       {.kind = Kind::video, .from = day(4, 6), .until = day(4, 13), .size = Size::large}},
      {"past week", {.from = day(4, 8), .until = day(4, 16)}},
      {"this week", {.from = day(4, 13), .until = day(4, 16)}},
      {"this month", {.from = day(4, 1), .until = day(4, 16)}},
      {"this year", {.from = day(1, 1), .until = day(4, 16)}},
      {"last 3 days", {.from = day(4, 12), .until = day(4, 16)}},
      {"past 2 months", {.from = day(2, 15), .until = day(4, 16)}},
      {"previous month", {.from = day(3, 1), .until = day(4, 1)}},
      {"last year", {.from = berlin(2025, 1, 1), .until = day(1, 1)}},
      {"3 days ago", {.from = day(4, 12), .until = day(4, 13)}},
      {"a couple of weeks ago", {.from = day(3, 30), .until = day(4, 6)}},
      {"one year ago", {.from = berlin(2025, 1, 1), .until = day(1, 1)}},
      {"1000 days ago", {.words = {"1000", "days"}}},
      {"since yesterday", {.from = day(4, 14)}},
      {"since 2024", {.from = berlin(2024, 1, 1)}},
      {"before 2025", {.until = berlin(2025, 1, 1)}},
      {"after march", {.from = day(4, 1)}},
      {"files from 2026", {.from = day(1, 1), .until = day(4, 16)}},
      {"november", {.from = berlin(2025, 11, 1), .until = berlin(2025, 12, 1)}},
      {"march 2024", {.from = berlin(2024, 3, 1), .until = berlin(2024, 4, 1)}},
      {"march 2031", {.from = day(3, 1), .until = day(4, 1), .words = {"2031"}}},
      {"in may", {.from = berlin(2025, 5, 1), .until = berlin(2025, 6, 1)}},
      {"may 2025", {.from = berlin(2025, 5, 1), .until = berlin(2025, 6, 1)}},
      {"may 5", {.from = berlin(2025, 5, 1), .until = berlin(2025, 6, 1)}},
      {"may invoice", {.words = {"may", "invoice"}}},
      {"jan", {.from = day(1, 1), .until = day(2, 1)}},
      {"dec 2025", {.from = berlin(2025, 12, 1), .until = day(1, 1)}},
      {"sept", {.words = {"sept"}}},
      {"today yesterday", {.from = day(4, 15), .until = day(4, 16), .words = {"yesterday"}}},
      {"2031", {.words = {"2031"}}},
      {"1989", {.words = {"1989"}}},
      {"screenshots", {.kind = Kind::image, .words = {"screenshot"}}},
      {"small huge files", {.size = Size::large}},
      {"photos videos", {.kind = Kind::image}},
      {"a b c d e f g h", {}},
      {"alpha beta gamma delta epsilon zeta",
       {.words = {"alpha", "beta", "gamma", "delta", "epsilon"}}},
      {"alpha Alpha ALPHA", {.words = {"alpha"}}},
      {"Caf\u00E9", {.words = {"caf\u00E9"}}},
      {"Report-2024.PDF",
       {.kind = Kind::pdf,
        .from = berlin(2024, 1, 1),
        .until = berlin(2025, 1, 1),
        .words = {"report"}}},
      {"invoice pdf march 2024",
       {.kind = Kind::pdf,
        .from = berlin(2024, 3, 1),
        .until = berlin(2024, 4, 1),
        .words = {"invoice"}}},
      {"don't", {.words = {"don"}}},
  };
  for (const auto& c : cases) {
    // The sentence tells which row failed, and EXPECT lets the rows after it run.
    EXPECT_EQ(parse(c.sentence), c.expected) << "sentence: " << c.sentence;
  }
}

TEST(SearchQueryTest, WeeksFollowTheCalendarsFirstWeekday) {
  // With 1 the week starts on Sunday: 12 April 2026 is a Sunday, so "this week" begins a day
  // earlier than with Monday first, and "last week" is 5 to 12 April.
  const Calendar sundayFirst{"gregorian", "Europe/Berlin", 1};
  EXPECT_EQ(parse("this week", sundayFirst),
            (SearchQuery{.from = berlin(2026, 4, 12), .until = berlin(2026, 4, 16)}));
  EXPECT_EQ(parse("last week", sundayFirst),
            (SearchQuery{.from = berlin(2026, 4, 5), .until = berlin(2026, 4, 12)}));
  // Out of range reads as Sunday; an unknown zone reads as UTC.
  EXPECT_EQ(parse("this week", {"gregorian", "Europe/Berlin", 9}), parse("this week", sundayFirst));
  // Midnight in UTC is 02:00 in Berlin in April, so falling back to Berlin's zone instead of UTC
  // would fail here.
  EXPECT_EQ(parse("today", {"gregorian", "Nowhere/Else", 2}),
            parse("today", {"gregorian", "UTC", 2}));
}

TEST(SearchQueryTest, FilterCarriesKindTimeAndSize) {
  auto videos = parse("big videos from last week").filter();
  // ElementsAre checks the order as well as the members, so reordering the list of extensions
  // fails too.
  EXPECT_THAT(videos.extensions,
              ElementsAre("mov", "mp4", "m4v", "mkv", "avi", "webm", "mxf", "braw", "r3d", "mts"));
  // A large size sets only the lower limit and a small one, further down, only the upper; the
  // other limit stays empty.
  EXPECT_EQ(videos.minBytes, 500'000'000u);
  EXPECT_FALSE(videos.maxBytes);
  EXPECT_EQ(videos.after, berlin(2026, 4, 6));
  EXPECT_EQ(videos.before, berlin(2026, 4, 13));
  EXPECT_FALSE(videos.foldersOnly);

  // The folder kind turns into a flag and not into extensions, and "called" is dropped as a
  // filler, leaving "tax" as the one word.
  auto folders = parse("folders called tax").filter();
  EXPECT_TRUE(folders.foldersOnly);
  EXPECT_TRUE(folders.extensions.empty());
  EXPECT_THAT(folders.words, ElementsAre("tax"));

  auto small = parse("tiny pdfs").filter();
  EXPECT_EQ(small.maxBytes, 1'000'000u);
  EXPECT_FALSE(small.minBytes);
  EXPECT_THAT(small.extensions, ElementsAre("pdf"));

  EXPECT_EQ(SearchQuery{}.filter(), Catalog::Filter{});
  // Words alone are no shape, but a size alone is.
  EXPECT_FALSE(parse("alpha").hasShape());
  EXPECT_TRUE(parse("today").hasTime());
  EXPECT_TRUE(parse("tiny").hasShape());
}

TEST(SearchQueryTest, KindsKeepTheirRawValuesTitlesAndExtensions) {
  std::vector<std::string_view> raw;
  for (Kind kind : SearchQuery::allKinds) {
    raw.push_back(SearchQuery::rawValue(kind));
    // Each kind must come back from its own raw value, so two kinds sharing one would fail here.
    EXPECT_EQ(SearchQuery::kindFromRawValue(SearchQuery::rawValue(kind)), kind);
  }
  EXPECT_THAT(raw, ElementsAre("video", "image", "audio", "pdf", "document", "spreadsheet",
                               "presentation", "code", "archive", "folder"));
  EXPECT_EQ(SearchQuery::title(Kind::pdf), "PDFs");
  EXPECT_EQ(SearchQuery::title(Kind::audio), "Audio");
  // Raw values match by exact case, and an empty string names no kind.
  EXPECT_FALSE(SearchQuery::kindFromRawValue("Video"));
  EXPECT_FALSE(SearchQuery::kindFromRawValue(""));
  // The kinds overlap: "pdf" belongs to documents as well as to the kind of its own.
  EXPECT_THAT(SearchQuery::extensions(Kind::document), ::testing::Contains("pdf"));
  EXPECT_EQ(SearchQuery::extensions(Kind::image).size(), 18u);
  EXPECT_EQ(SearchQuery::extensions(Kind::code).size(), 21u);
  EXPECT_TRUE(SearchQuery::extensions(Kind::folder).empty());
}

TEST(SearchQueryTest, BadInputStillGivesAQuery) {
  // Bytes that are not UTF-8, control characters and a NUL separate words.
  EXPECT_EQ(parse("inv\xFFoice 2024"), (SearchQuery{.from = berlin(2024, 1, 1),
                                                    .until = berlin(2025, 1, 1),
                                                    .words = {"inv", "oice"}}));
  // The length is given because a string built from the bare literal would end at the NUL: 6
  // letters, 3 control bytes, a space and "pdf" make 13.
  EXPECT_EQ(parse(std::string("report\0\x01\x1b pdf", 13)),
            (SearchQuery{.kind = Kind::pdf, .words = {"report"}}));
  // Lengths count user-perceived characters: an accented letter in two code points is one.
  EXPECT_EQ(parse("e\u0301"), SearchQuery{});
  // The i and its combining diaeresis come back joined as the single code point U+00EF, and the
  // emoji leaves no word behind.
  EXPECT_EQ(parse("nai\u0308ve \U0001F389 party"), (SearchQuery{.words = {"na\u00EFve", "party"}}));
  // A very long sentence is read whole and still keeps at most five words.
  std::string longSentence;
  // The remainder makes seven different words, word0 to word6, so the limit of five is reached by
  // distinct words and not merely by dropping repeats.
  for (int i = 0; i < 40'000; ++i) longSentence += "word" + std::to_string(i % 7) + " ";
  // The time stands at the very end, so from is set only if reading goes on after the five words
  // are full.
  longSentence += "today";
  auto query = parse(longSentence);
  EXPECT_EQ(query.words.size(), 5u);
  EXPECT_EQ(query.from, berlin(2026, 4, 15));
}

}  // namespace
}  // namespace drive

namespace drive {
namespace {

// The feature notes' examples of the language are sentences it understands whole: nothing of
// them is left over as a search word.
TEST(SearchQueryTest, TheFeatureNotesExamplesAreUnderstoodWhole) {
  std::ifstream in(std::string(BREVANTO_SOURCE_DIR) + "/docs/features.md");
  std::string text;
  // Joining the words with single spaces removes the line breaks, so a phrase wrapped over two
  // lines is still found. A file that does not open gives an empty text, which the assertion on
  // start reports.
  for (std::string word; in >> word;) text += (text.empty() ? "" : " ") + word;
  const auto start = text.find("search-query language (");
  ASSERT_NE(start, std::string::npos);
  // The examples end at the first closing parenthesis, so none of them can contain one.
  const std::string examples = text.substr(start, text.find(')', start) - start);
  std::vector<std::string> sentences;
  for (auto open = examples.find('"'); open != std::string::npos;) {
    const auto close = examples.find('"', open + 1);
    // Quotes are taken in pairs, and an opening quote without its partner ends the test instead of
    // yielding a wrong sentence.
    ASSERT_NE(close, std::string::npos);
    sentences.push_back(examples.substr(open + 1, close - open - 1));
    open = examples.find('"', close + 1);
  }
  // Without this, a list with no quoted example would pass, as the loop below would check nothing.
  ASSERT_FALSE(sentences.empty());
  for (const std::string& sentence : sentences) {
    const SearchQuery query = parse(sentence);
    EXPECT_TRUE(query.hasShape()) << sentence;
    EXPECT_THAT(query.words, ::testing::IsEmpty()) << sentence;
  }
}

}  // namespace
}  // namespace drive
