/*
 * Turns one snapshot of facts into the finished texts and fractions of the home page. `figures`
 * settles the greeting, usage and quota first, then asks `status` for the panel and fills each
 * card whose facts are present. Days and hours are reckoned by ICU calendars in the model's zone,
 * against a `now` that the caller passes in, so the same facts, moment and locale give the same
 * page. The one thing remembered between calls is the peak of the upload run, which `appear` and
 * `pendingChanged` must keep up to date for the "2 of 14" counter.
 */
#include "Brevanto/home/HomeModel.h"

#include <unicode/calendar.h>
#include <unicode/datefmt.h>
#include <unicode/dtptngen.h>
#include <unicode/smpdtfmt.h>
#include <unicode/timezone.h>

#include <algorithm>
#include <cmath>
#include <memory>
#include <set>
#include <variant>

#include "Brevanto/manager/AppHelpers.h"
#include "DriveCore/config/DriveConfig.h"
#include "DriveCore/engine/UploadPace.h"

namespace brevanto::home {

namespace {

constexpr std::uint64_t kSampleUsed = 2'980'000'000;
constexpr const char* kSampleName = "Ann Lee";
// The sample card's fixed summary speaks of 3 people and its notice takes the first name, so the
// list and those texts must change together.
const std::vector<std::string> kSamplePeople = {"Maya Okafor", "Jonas Weber", "Lena Park"};

// The calendar takes ownership of the time zone, so `tz` must not be deleted here. Null when ICU
// cannot make a calendar; callers then fall back to a plain date or to hour 0.
std::unique_ptr<icu::Calendar> calendarIn(const std::string& zone) {
  UErrorCode status = U_ZERO_ERROR;
  icu::TimeZone* tz = zone.empty() ? icu::TimeZone::createDefault()
                                   : icu::TimeZone::createTimeZone(icu::UnicodeString::fromUTF8(zone));
  std::unique_ptr<icu::Calendar> calendar(icu::Calendar::createInstance(tz, status));
  if (U_FAILURE(status)) return nullptr;
  return calendar;
}

UDate udate(Date date) {
  return static_cast<UDate>(
      std::chrono::duration_cast<std::chrono::milliseconds>(date.time_since_epoch()).count());
}

// The start of the date's day in the calendar's zone, in ICU milliseconds.
std::optional<UDate> startOfDay(icu::Calendar& calendar, Date date) {
  // Moves the calendar itself to that midnight. A caller that needs another moment afterwards has
  // to set the time again.
  UErrorCode status = U_ZERO_ERROR;
  calendar.setTime(udate(date), status);
  calendar.set(UCAL_HOUR_OF_DAY, 0);
  calendar.set(UCAL_MINUTE, 0);
  calendar.set(UCAL_SECOND, 0);
  calendar.set(UCAL_MILLISECOND, 0);
  const UDate start = calendar.getTime(status);
  if (U_FAILURE(status)) return std::nullopt;
  return start;
}

// The skeleton only names the wanted fields; the generator puts them in the locale's order, so
// "dMMMM" may give "3 March" or "March 3". Empty when ICU fails.
std::string formatted(const char* skeleton, Date date, const std::string& zone) {
  UErrorCode status = U_ZERO_ERROR;
  const icu::Locale locale = icu::Locale::getDefault();
  std::unique_ptr<icu::DateTimePatternGenerator> generator(
      icu::DateTimePatternGenerator::createInstance(locale, status));
  if (U_FAILURE(status)) return {};
  const icu::UnicodeString pattern = generator->getBestPattern(skeleton, status);
  icu::SimpleDateFormat format(pattern, locale, status);
  if (U_FAILURE(status)) return {};
  // The format adopts the zone and frees it. It has to be set before formatting, or the day would
  // be that of the system's zone.
  format.adoptTimeZone(zone.empty() ? icu::TimeZone::createDefault()
                                    : icu::TimeZone::createTimeZone(icu::UnicodeString::fromUTF8(zone)));
  icu::UnicodeString text;
  format.format(udate(date), text);
  std::string out;
  text.toUTF8String(out);
  return out;
}

std::string plural(std::int64_t n, const std::string& one, const std::string& many) {
  return n == 1 ? "1 " + one : std::to_string(n) + " " + many;
}

std::string lastComponent(const std::string& path) {
  // Trailing slashes go first, so "/home/ann/Old Projects/" gives "Old Projects" and not an empty
  // name. A lone "/" is kept by the loop and gives an empty text.
  std::string trimmed = path;
  while (trimmed.size() > 1 && trimmed.back() == '/') trimmed.pop_back();
  const auto slash = trimmed.rfind('/');
  return slash == std::string::npos ? trimmed : trimmed.substr(slash + 1);
}

// Skips leading spaces: "  Ann Lee" gives "Ann". A blank name gives an empty text, and the
// greeting then leaves out its comma.
std::string firstWord(const std::string& name) {
  const auto begin = name.find_first_not_of(' ');
  if (begin == std::string::npos) return {};
  const auto end = name.find(' ', begin);
  return name.substr(begin, end == std::string::npos ? std::string::npos : end - begin);
}

}  // namespace

// False without a configuration, so a drive not yet set up counts as having no limit.
bool onAccountStorage(const std::optional<drive::DriveConfig>& config) {
  return config && std::holds_alternative<drive::AccountStorageConfig>(config->backend);
}

// Tested from the largest down, in decimal units. Fewer digits follow the point as the number
// grows within GB and MB: 2,980,000,000 bytes show as 2.98 GB, 312,400,000,000 as 312.4 GB.
// Anything under a million bytes is in whole KB.
Usage usageUnit(std::uint64_t used) {
  if (used >= 1'000'000'000'000ULL) return {"TB", 2, 1e12};
  if (used >= 100'000'000'000ULL) return {"GB", 1, 1e9};
  if (used >= 1'000'000'000ULL) return {"GB", 2, 1e9};
  if (used >= 100'000'000ULL) return {"MB", 0, 1e6};
  if (used >= 1'000'000ULL) return {"MB", 1, 1e6};
  return {"KB", 0, 1e3};
}

std::string greetingWords(Date now, const std::string& zone) {
  auto calendar = calendarIn(zone);
  // Hour 0 falls in neither range below, so a calendar that cannot be made yields the evening
  // greeting.
  int hour = 0;
  if (calendar) {
    UErrorCode status = U_ZERO_ERROR;
    calendar->setTime(udate(now), status);
    hour = calendar->get(UCAL_HOUR_OF_DAY, status);
  }
  if (hour >= 5 && hour <= 11) return "Good morning";
  if (hour >= 12 && hour <= 16) return "Good afternoon";
  return "Good evening";
}

std::string dayText(Date date, Date now, const std::string& zone) {
  auto calendar = calendarIn(zone);
  if (!calendar) return "on " + formatted("dMMMM", date, zone);
  // Both starts are taken from the one calendar, each call moving it, which is why the time is set
  // anew before every step below.
  const auto day = startOfDay(*calendar, date);
  const auto today = startOfDay(*calendar, now);
  if (day && today) {
    if (*day == *today) return "today";
    UErrorCode status = U_ZERO_ERROR;
    // Steps back one calendar day instead of taking off 24 hours, which would miss the midnight
    // when the clocks change.
    calendar->setTime(*today, status);
    calendar->add(UCAL_DATE, -1, status);
    if (U_SUCCESS(status) && calendar->getTime(status) == *day) return "yesterday";
    // Whole days between the two starts, counted by the calendar (a day may be 23 or 25 h).
    calendar->setTime(*day, status);
    // Positive only for a day before today; a future date gives zero or less and falls through to
    // the full date. Seven days back does too, as its weekday would be the same as today's.
    const int days = calendar->fieldDifference(*today, UCAL_DATE, status);
    if (U_SUCCESS(status) && days >= 1 && days <= 6) return "on " + formatted("EEEE", date, zone);
  }
  return "on " + formatted("dMMMM", date, zone);
}

ArrowMotion upArrowMotion(double seconds, bool still) {
  if (still) return {};
  // One cycle lasts 1.6 seconds. `fmod` keeps the sign of its argument, so a negative clock is
  // shifted into the cycle before it is scaled to 0...1.
  double t = std::fmod(seconds, 1.6);
  if (t < 0) t += 1.6;
  t /= 1.6;
  // Eases in and out, taking the offset from 3 to -3, while the opacity climbs to 1 over the first
  // 40 percent and fades to 0 over the rest. At 0.8 seconds t is 0.5 and e is 0.5: offset 0,
  // opacity about 0.83.
  const double e = t < 0.5 ? 2 * t * t : 1 - (2 - 2 * t) * (2 - 2 * t) / 2;
  return {3 - 6 * e, t < 0.4 ? t / 0.4 : 1 - (t - 0.4) / 0.6};
}

// Builds the sentence from three tallies and fills `names` and `notice` where the caller passes
// them. Two people with one link each, a link without a person and 2 incoming things give "with 2
// people, 1 link. 2 things are shared with you."
std::string HomeModel::sharesSummary(const ShareFacts& shares, std::vector<std::string>* names,
                                     std::optional<std::string>* notice, Date now) {
  std::vector<std::string> people;
  std::set<std::string> seen;
  int links = 0, requests = 0;
  for (const auto& record : shares.records) {
    if (record.person) {
      // Told apart by address, not by shown name, and kept in the order first met. Several links
      // to one person count once, and a link that names a person is not added to `links`.
      if (seen.insert(*record.person).second)
        people.push_back(shares.displayName ? shares.displayName(*record.person) : *record.person);
    } else if (record.request) {
      ++requests;
    } else {
      ++links;
    }
  }
  std::vector<std::string> phrases;
  if (!people.empty()) phrases.push_back("with " + plural(static_cast<std::int64_t>(people.size()), "person", "people"));
  if (links != 0) phrases.push_back(plural(links, "link", "links"));
  if (requests != 0) phrases.push_back(plural(requests, "file request", "file requests"));
  const std::string incoming =
      shares.incoming == 1 ? "1 thing is shared with you."
                           : std::to_string(shares.incoming) + " things are shared with you.";
  std::string summary;
  if (!phrases.empty()) {
    for (std::size_t i = 0; i < phrases.size(); ++i) summary += (i ? ", " : "") + phrases[i];
    summary += ".";
    if (shares.incoming != 0) summary += " " + incoming;
  } else {
    summary = shares.incoming != 0 ? incoming : "Nothing is shared yet.";
  }
  if (names) *names = people;
  // One notice at most, by rank: someone asking to share, then a code not yet typed, then a share
  // about to close. A code whose `declined` is unset still counts as waiting.
  if (notice) {
    notice->reset();
    if (!shares.waiting.empty()) {
      const auto& ask = shares.waiting.front();
      *notice = (ask.fromName ? *ask.fromName : ask.from) + " wants to share with you";
    } else if (auto code = std::find_if(shares.pending.begin(), shares.pending.end(),
                                        [](const auto& p) { return p.declined != true; });
               code != shares.pending.end()) {
      *notice = (shares.displayName ? shares.displayName(code->email) : code->email) +
                " has not typed the share code yet";
    } else {
      // Takes the first record in list order that ends within 48 hours, which need not be the one
      // that ends soonest. Records already expired are passed over.
      for (const auto& record : shares.records)
        if (record.expires && *record.expires > now &&
            *record.expires < now + std::chrono::seconds(172'800)) {
          *notice = "\u201C" + record.name + "\u201D closes soon";
          break;
        }
    }
  }
  return summary;
}

// The order of the tests is the rank of the states: signed out hides everything else, and an
// upload or a pending file hides the offline line. Only what passes all of them is idle.
StatusPanel HomeModel::status(const HomeFacts& facts) const {
  StatusPanel panel;
  const auto& status = facts.status;
  const std::int64_t pending = facts.sample ? 13 : status.pending;
  if (facts.waitsForSignIn) {
    panel.kind = StatusPanel::Kind::signedOut;
    panel.text = status.pending <= 0 ? "Signed out. Nothing syncs until you sign in."
                 : status.pending == 1
                     ? "Signed out. 1 file waits on this computer."
                     : "Signed out. " + std::to_string(status.pending) + " files wait on this computer.";
    return panel;
  }
  // Points into `facts.status`, which outlives this call. Only the front upload is shown, whatever
  // else is under way.
  const drive::UploadStatus* first = status.uploading.empty() ? nullptr : &status.uploading.front();
  if (facts.sample || first != nullptr || pending >= 1) {
    panel.kind = StatusPanel::Kind::upload;
    std::int64_t total = 0, current = 0;
    std::optional<double> seconds;
    if (facts.sample) {
      panel.text = "Uploading Lisbon reel v3.mov";
      total = 14;
      current = 2;
      panel.fraction = 0.62;
      seconds = 190;
    } else {
      panel.text = first ? "Uploading " + lastComponent(first->path) : "Waiting to upload";
      // The run's peak serves as the total, so it holds still while files finish: a peak of 14
      // with 13 pending reads "2 of 14". If the pending count is above the stored peak, it becomes
      // the total.
      total = std::max(batch_, pending);
      current = std::max<std::int64_t>(total - pending + 1, 1);
      // An upload of size 0 keeps the fraction at 0 instead of dividing by zero.
      if (first && first->size != 0)
        panel.fraction = static_cast<double>(first->uploaded) / static_cast<double>(first->size);
      if (first)
        if (auto left = facts.uploadLeft.find(first->id); left != facts.uploadLeft.end())
          seconds = left->second;
    }
    // A run of a single file gets no counter.
    if (total >= 2) panel.counter = std::to_string(current) + " of " + std::to_string(total);
    // The bar has a floor of 0.02, so it still shows at the very start; the percent text uses the
    // true fraction, rounded down, so 100 percent waits for the last byte.
    panel.barFraction = std::clamp(panel.fraction, 0.02, 1.0);
    panel.percentText =
        std::to_string(static_cast<long long>(std::floor(panel.fraction * 100))) + " percent";
    if (seconds) {
      std::string words = drive::UploadPace::words(*seconds);
      // The cast to unsigned char matters: `toupper` is undefined for negative values, which a
      // plain char may hold.
      if (!words.empty()) words[0] = static_cast<char>(std::toupper(static_cast<unsigned char>(words[0])));
      panel.timeLeft = words;
    }
    return panel;
  }
  if (status.offline == true) {
    panel.kind = StatusPanel::Kind::offline;
    panel.text = "Offline. Uploads carry on when you are back.";
    return panel;
  }
  panel.kind = StatusPanel::Kind::idle;
  panel.text = facts.hasDrive ? "Everything is in the cloud" : "Your drive is not set up yet";
  return panel;
}

// The quota is settled before the lines that depend on it, and 0 stands for no limit throughout.
// In sample mode a negative account quota is raised to 0 before the cast, as it would otherwise
// wrap to a huge number; outside it, an account quota of 0 or less gives way to the drive's own
// figure.
HomeFigures HomeModel::figures(const HomeFacts& facts, Date now) const {
  HomeFigures f;
  // Greeting.
  std::optional<std::string> name = facts.sample ? std::optional<std::string>(kSampleName)
                                                 : (facts.signedIn ? facts.accountName : std::nullopt);
  f.greeting = facts.sample ? "Good evening" : greetingWords(now, zone_);
  if (name) {
    const std::string first = firstWord(*name);
    if (!first.empty()) f.greeting += ", " + first;
  }
  // Usage and quota.
  if (facts.sample)
    f.quota = facts.signedIn ? static_cast<std::uint64_t>(std::max<std::int64_t>(facts.accountQuota, 0))
                             : 50'000'000'000ULL;
  else if (!facts.onAccountStorage)
    // The engine reports its own ceiling (1 TiB unless the drive's configuration sets one)
    // for every drive; only the account's storage holds a drive to a limit.
    f.quota = 0;
  else
    f.quota = facts.signedIn && facts.accountQuota > 0
                  ? static_cast<std::uint64_t>(facts.accountQuota)
                  : facts.status.quotaBytes;
  const std::uint64_t used = facts.sample ? kSampleUsed : facts.status.usedBytes;
  // The fixed sample unit is what `usageUnit` gives for `kSampleUsed`; change the two together.
  f.usage = facts.sample ? Usage{"GB", 2, 1e9} : usageUnit(used);
  f.usageValue = static_cast<double>(used) / f.usage.divisor;
  f.usedText = byteCountText(used);
  f.quotaLine = f.quota != 0 ? "of " + byteCountText(f.quota) + " in your " + facts.appName
                             : "in your " + facts.appName;
  f.showFull = !facts.sample && facts.full;
  // Also guards the division. The fraction is not clamped here, so use beyond the quota gives more
  // than 1.
  if (f.quota != 0) {
    f.gaugeFraction = static_cast<double>(used) / static_cast<double>(f.quota);
    f.gaugeLabel = byteCountText(used) + " of " + byteCountText(f.quota) + " used";
  } else {
    // No limit: the gauge shows no share of one (half full for 16 KB read as half the room
    // taken); the figure and the label say what is stored.
    f.gaugeFraction = 0;
    f.gaugeLabel = byteCountText(used) + " used";
  }
  f.status = status(facts);

  // Free-up card: only with the free-up model.
  if (facts.space) {
    const SpaceFacts& space = *facts.space;
    FreeUpCard card;
    card.looking = space.phase == SpaceFacts::Phase::idle || space.phase == SpaceFacts::Phase::scanning;
    const std::uint64_t total = space.chosenBytes;
    // Held to the total, since `total - keep` below is unsigned and would wrap if the keep part
    // were larger.
    const std::uint64_t keep = std::min(space.keepBytes, total);
    card.figure = card.looking ? "Looking\u2026" : total != 0 ? byteCountText(total) : "All clear";
    card.caption = card.looking ? "through your folders"
                   : total != 0 ? "can be freed on this computer"
                                : "Nothing worth moving was found on this computer.";
    // Depends on the bytes alone, so the bar can show while the card still says it is looking.
    card.showBar = total != 0;
    // The two shares add up to 1: of 18.6 GB with 12.1 GB to keep, about 0.65 is the keep part and
    // 0.35 the rest.
    if (total != 0) {
      card.warnShare = static_cast<double>(total - keep) / static_cast<double>(total);
      card.keepShare = static_cast<double>(keep) / static_cast<double>(total);
    }
    card.rebuildText = byteCountText(total - keep);
    card.keepText = byteCountText(keep);
    f.freeUp = card;
  }
  // Shares card: with the sharing controllers, or the sample.
  if (facts.sample) {
    SharesCard card;
    card.figure = "7 items";
    card.names = kSamplePeople;
    card.summary = "with 3 people. 4 things are shared with you.";
    card.notice = kSamplePeople.front() + " has not typed the share code yet";
    f.shares = card;
  } else if (facts.shares) {
    SharesCard card;
    const auto count = static_cast<std::int64_t>(facts.shares->records.size());
    card.figure = count == 1 ? "1 item" : std::to_string(count) + " items";
    card.summary = sharesSummary(*facts.shares, &card.names, &card.notice, now);
    // Cut only after the summary is made, which therefore still counts everyone.
    if (card.names.size() > 3) card.names.resize(3);
    f.shares = card;
  }
  // Activity card: the last three moves, newest first.
  if (facts.sample) {
    f.activity = std::vector<ActivityLine>{
        {"1", "Video Libraries", "Moved to the cloud today", "38.5 GB"},
        {"2", "Old Projects", "Moved to the cloud yesterday", "12.1 GB"},
        {"3", "Virtual Machines", "Moved to the cloud on Monday", "9.8 GB"}};
  } else if (facts.space) {
    // The moves come oldest first, so they are walked from the back and the walk stops at three
    // lines.
    std::vector<ActivityLine> lines;
    const auto& moves = facts.space->moves;
    for (auto it = moves.rbegin(); it != moves.rend() && lines.size() < 3; ++it) {
      ActivityLine line{it->original, lastComponent(it->original), {}, byteCountText(it->bytes)};
      switch (it->stage) {
        case MoveRecord::Stage::copying: line.detail = "Copying to " + facts.appName; break;
        case MoveRecord::Stage::uploading: line.detail = "Uploading"; break;
        case MoveRecord::Stage::done:
          // A done move without a finish time is dated by its start.
          line.detail = "Moved to the cloud " + dayText(it->finished.value_or(it->started), now, zone_);
          break;
        case MoveRecord::Stage::failed: line.detail = "Could not be moved"; break;
      }
      lines.push_back(std::move(line));
    }
    // Set even when there are no lines: an empty list means no moves yet, an unset one means no
    // free-up model.
    f.activity = std::move(lines);
  }
  return f;
}

}  // namespace brevanto::home
