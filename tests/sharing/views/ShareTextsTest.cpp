/*
 * Pins down the exact wording shown for a share: its status, when something last happened, when it
 * ends and how a date is written out. at() turns London wall-clock values into instants, and
 * clockAt() packs one of them with a locale and zone as the current moment. Each test passes such
 * a clock to the text functions, so results don't depend on when or where the tests run. The table
 * tests print the expected text on failure to show which case broke.
 */
#include <gtest/gtest.h>
#include <unicode/gregocal.h>
#include <unicode/timezone.h>

#include "Brevanto/sharing/ShareTexts.h"

namespace brevanto::sharing {
namespace {

using drive::ShareDate;
using drive::ShareKind;
using drive::ShareRecord;
using drive::ShareSummary;

constexpr const char* kZone = "Europe/London";

// A wall-clock moment in London.
ShareDate at(int year, int month, int day, int hour, int minute, int second = 0) {
  UErrorCode status = U_ZERO_ERROR;
  icu::GregorianCalendar calendar(icu::TimeZone::createTimeZone(kZone), status);
  // A new calendar starts at the current time, and set() below leaves the milliseconds alone.
  // Without clear(), two calls with the same arguments could give different instants, and the
  // daysAfter comparison would fail.
  calendar.clear();
  // ICU counts months from 0, so December goes in as 12 and is set as 11.
  calendar.set(year, month - 1, day, hour, minute, second);
  const UDate when = calendar.getTime(status);
  EXPECT_TRUE(U_SUCCESS(status));
  // UDate is a double holding milliseconds since 1970, so it is cast to an integer before it
  // becomes a chrono duration.
  return ShareDate(std::chrono::milliseconds(static_cast<std::int64_t>(when)));
}

TextClock clockAt(ShareDate now) { return TextClock{now, "en_GB", kZone}; }

ShareRecord request(std::int64_t received, std::uint64_t bytes) {
  ShareRecord r;
  r.kind = ShareKind::request;
  r.name = "Holiday photos";
  r.received = received;
  r.receivedBytes = bytes;
  return r;
}

TEST(ShareTexts, RequestStatusCountsFilesAndSizes) {
  const TextClock clock = clockAt(at(2026, 12, 17, 12, 0));
  // The file count alone decides this text: with 0 files, the 5000 bytes are ignored.
  EXPECT_EQ(statusText(request(0, 5000), std::nullopt, clock), "Nothing received yet");
  EXPECT_EQ(statusText(request(1, 1), std::nullopt, clock),
            "1 file received, 1 byte. Requests / Holiday photos");
  EXPECT_EQ(statusText(request(2, 999), std::nullopt, clock),
            "2 files received, 999 bytes. Requests / Holiday photos");
  // Sizes step up at 1000, not 1024, so 999 stays in bytes and 1000 becomes 1 KB. The file count
  // has no thousands separator.
  EXPECT_EQ(statusText(request(1234, 1000), std::nullopt, clock),
            "1234 files received, 1 KB. Requests / Holiday photos");
  EXPECT_EQ(statusText(request(3, 2'500'000'000ULL), std::nullopt, clock),
            "3 files received, 2.5 GB. Requests / Holiday photos");
}

TEST(ShareTexts, LinkStatusFollowsSummaryAndOpens) {
  const ShareDate now = at(2026, 12, 17, 15, 0);
  const TextClock clock = clockAt(now);
  struct Case {
    bool folder;
    std::optional<ShareSummary> summary;
    std::int64_t opens;
    std::optional<ShareDate> last;
    std::string expected;
  };
  // A missing summary adds nothing before the opens. A nonzero third number gives "Still
  // uploading", and a true last flag replaces the whole text, hiding even the 5 opens. The item
  // count shows only for folders.
  const std::vector<Case> cases = {
      {false, std::nullopt, 0, std::nullopt, "Not opened yet"},
      {false, ShareSummary{0, 0, 2, false}, 0, std::nullopt, "Still uploading. Not opened yet"},
      {false, ShareSummary{1, 10, 0, true}, 5, now, "No longer in the drive"},
      {true, ShareSummary{1, 10, 0, false}, 0, std::nullopt, "Folder, 1 item. Not opened yet"},
      {true, ShareSummary{4, 10, 0, false}, 1, at(2026, 3, 3, 10, 0),
       "Folder, 4 items. Opened once, last on 3 March"},
      {false, ShareSummary{1, 10, 0, false}, 1, std::nullopt, "Opened once"},
      {false, std::nullopt, 2, at(2026, 12, 17, 14, 5), "Opened 2 times, last today at 14:05"},
  };
  for (const auto& c : cases) {
    ShareRecord link;
    link.isFolder = c.folder;
    link.opens = c.opens;
    link.lastOpened = c.last;
    EXPECT_EQ(statusText(link, c.summary, clock), c.expected) << c.expected;
  }
}

TEST(ShareTexts, WhenTextNamesTodayYesterdayOrTheDay) {
  const TextClock clock = clockAt(at(2026, 12, 17, 0, 10));
  // Days are split at midnight, not by elapsed time: at 00:10, a moment 11 minutes earlier is
  // already yesterday.
  EXPECT_EQ(whenText(at(2026, 12, 17, 0, 5), clock), "today at 00:05");
  EXPECT_EQ(whenText(at(2026, 12, 16, 23, 59), clock), "yesterday at 23:59");
  EXPECT_EQ(whenText(at(2026, 12, 15, 23, 59), clock), "on 15 December");
  TextClock american = clock;
  american.locale = "en_US";
  EXPECT_EQ(whenText(at(2026, 3, 3, 9, 0), american), "on March 3");
}

TEST(ShareTexts, ExpiryCountsCalendarDays) {
  // Ten minutes before midnight, 30 seconds later is still today, while 00:30, only 40 minutes
  // away, is tomorrow.
  const ShareDate evening = at(2026, 12, 17, 23, 50);
  struct Case {
    ShareKind kind;
    std::optional<ShareDate> expires;
    ShareDate now;
    ExpiryText expected;
  };
  // A share has ended at the very instant of its expiry, not just after it. From 17 December 11:00
  // to 19 December 12:00 is 49 hours but counts as 2 days, as only dates matter. The flag is true
  // for ended shares and those ending today or tomorrow, and false from two days on.
  const std::vector<Case> cases = {
      {ShareKind::link, std::nullopt, evening, {"No expiry", false}},
      {ShareKind::request, std::nullopt, evening, {"No closing date", false}},
      {ShareKind::link, evening - std::chrono::seconds(1), evening, {"Expired", true}},
      {ShareKind::link, evening, evening, {"Expired", true}},
      {ShareKind::request, evening, evening, {"Closed", true}},
      {ShareKind::link, evening + std::chrono::seconds(30), evening, {"Expires today", true}},
      {ShareKind::request, evening + std::chrono::seconds(30), evening, {"Closes today", true}},
      {ShareKind::link, at(2026, 12, 18, 0, 30), evening, {"Expires tomorrow", true}},
      {ShareKind::request, at(2026, 12, 18, 0, 30), evening, {"Closes tomorrow", true}},
      {ShareKind::link, at(2026, 12, 19, 12, 0), at(2026, 12, 17, 11, 0),
       {"Expires in 2 days", false}},
      {ShareKind::request, at(2026, 12, 31, 12, 0), at(2026, 12, 17, 11, 0),
       {"Open for 14 days", false}},
  };
  for (const auto& c : cases) {
    ShareRecord record;
    record.kind = c.kind;
    record.expires = c.expires;
    EXPECT_EQ(expiryText(record, clockAt(c.now)), c.expected) << c.expected.text;
  }
}

TEST(ShareTexts, DaysAfterKeepsTheWallClockAcrossDaylightSaving) {
  const TextClock clock = clockAt(at(2026, 3, 20, 12, 0));
  // The clocks go forward on 29 March: 30 days later is still 12:00 there, one hour short of
  // 30 × 24 hours.
  EXPECT_EQ(daysAfter(clock.now, 30, clock), at(2026, 4, 19, 12, 0));
  // longDate includes the year, which whenText leaves out.
  EXPECT_EQ(longDate(at(2026, 4, 19, 12, 0), clock), "19 April 2026");
}

}  // namespace
}  // namespace brevanto::sharing
