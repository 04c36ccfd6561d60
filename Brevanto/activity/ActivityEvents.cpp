/*
 * Turns records of moves, shares, requests, links, drops and uploads into one timeline of worded
 * events, newest first. activityEvents is the main path: freedEvents runs first, then the other
 * sources add their rows, and the times of moves and drops are collected so that an upload burst
 * close to one of them is not told twice. A stable sort by date ends it. The date helpers reckon
 * in local calendar days, on which both the grouping of moves and the day titles rest. ICU formats
 * are cached in an unlocked static map, so day titles belong on one thread.
 */
#include "Brevanto/activity/ActivityEvents.h"

#include <unicode/datefmt.h>
#include <unicode/dtptngen.h>
#include <unicode/locid.h>
#include <unicode/smpdtfmt.h>
#include <unicode/timezone.h>

#include <algorithm>
#include <ctime>
#include <memory>
#include <sys/stat.h>

#include "Brevanto/manager/AppHelpers.h"
#include "DriveCore/common/TimeOfDay.h"

namespace brevanto {

namespace {

using Kind = ActivityEvent::Kind;

const std::string kOpen = "\u201c";
const std::string kClose = "\u201d";

std::string quoted(const std::string& text) { return kOpen + text + kClose; }

std::string lastComponent(const std::string& path) {
  const std::size_t slash = path.find_last_of('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

// The path without its last component: "/a/b/c" gives "/a/b", "/a" gives "/".
std::string folderOf(const std::string& path) {
  std::string trimmed = path;
  while (trimmed.size() > 1 && trimmed.back() == '/') trimmed.pop_back();
  const std::size_t slash = trimmed.find_last_of('/');
  if (slash == std::string::npos) return "";
  if (slash == 0) return "/";
  return trimmed.substr(0, slash);
}

std::tm localParts(ActivityDate date) {
  const std::time_t seconds = std::chrono::system_clock::to_time_t(
      std::chrono::floor<std::chrono::seconds>(date));
  std::tm parts{};
  localtime_r(&seconds, &parts);
  return parts;
}

// Days since 1970-01-01 of a civil date (proleptic Gregorian).
long civilDays(int year, unsigned month, unsigned day) {
  return static_cast<long>(
      std::chrono::sys_days(std::chrono::year(year) / std::chrono::month(month) /
                            std::chrono::day(day))
          .time_since_epoch()
          .count());
}

// Counts calendar dates, not spans of 24 hours: 23:59 and 00:01 the next day are one apart, and a
// day of 23 or 25 hours still counts as one.
long dayIndex(ActivityDate date) {
  const std::tm parts = localParts(date);
  return civilDays(parts.tm_year + 1900, static_cast<unsigned>(parts.tm_mon + 1),
                   static_cast<unsigned>(parts.tm_mday));
}

std::string icuFormat(ActivityDate date, icu::DateFormat* format) {
  if (format == nullptr) return {};
  icu::UnicodeString text;
  format->format(static_cast<UDate>(std::chrono::floor<std::chrono::milliseconds>(date)
                                        .time_since_epoch()
                                        .count()),
                 text);
  std::string out;
  text.toUTF8String(out);
  return out;
}

// Formats are costly to make: one per skeleton and locale, kept for the main thread.
std::string skeletonText(ActivityDate date, const char* skeleton) {
  struct Made {
    std::string locale;
    std::unique_ptr<icu::SimpleDateFormat> format;
  };
  static std::map<std::string, Made> formats;
  const icu::Locale locale = icu::Locale::getDefault();
  // The first use of a skeleton adds an empty entry. A failure below returns an empty text and
  // leaves the entry as it was, so the next call tries again.
  Made& made = formats[skeleton];
  if (!made.format || made.locale != locale.getName()) {
    UErrorCode status = U_ZERO_ERROR;
    std::unique_ptr<icu::DateTimePatternGenerator> generator(
        icu::DateTimePatternGenerator::createInstance(locale, status));
    if (U_FAILURE(status)) return {};
    const icu::UnicodeString pattern =
        generator->getBestPattern(icu::UnicodeString(skeleton), status);
    if (U_FAILURE(status)) return {};
    auto format = std::make_unique<icu::SimpleDateFormat>(pattern, locale, status);
    if (U_FAILURE(status)) return {};
    made = {locale.getName(), std::move(format)};
  }
  // The zone may have changed since the format was made.
  made.format->adoptTimeZone(icu::TimeZone::createDefault());
  return icuFormat(date, made.format.get());
}

// The text for one is the whole phrase, while the text for many is only what follows the number:
// with "once" and " times", 1 gives "once", 3 gives "3 times" and 0 gives "0 times".
std::string countText(std::int64_t count, const char* one, const char* many) {
  return count == 1 ? std::string(one) : std::to_string(count) + many;
}

ActivityDate momentOf(const OffloadRecord& record) {
  return record.finished.value_or(record.started);
}

// The local midnight in seconds since the epoch, as text; for 2 January 1970 in UTC that is 86400.
// It is the same for the whole day, so it serves as a grouping key and as part of an event's id.
std::string dayNumber(ActivityDate date) {
  return std::to_string(std::chrono::floor<std::chrono::seconds>(startOfDay(date))
                            .time_since_epoch()
                            .count());
}

ActivityEvent event(std::string id, Kind kind, ActivityDate date, const char* symbol,
                    const char* colour, std::string title, std::string detail) {
  ActivityEvent made;
  made.id = std::move(id);
  made.kind = kind;
  made.date = date;
  made.symbol = symbol;
  made.colour = colour;
  made.title = std::move(title);
  made.detail = std::move(detail);
  return made;
}

std::optional<ActivityDate> modificationDate(const std::string& path) {
  struct stat info {};
  if (::stat(path.c_str(), &info) != 0) return std::nullopt;
  return ActivityDate(std::chrono::duration_cast<ActivityDate::duration>(
      std::chrono::seconds(info.st_mtim.tv_sec) + std::chrono::nanoseconds(info.st_mtim.tv_nsec)));
}

// Adds a slash only where the folder lacks one: /a/ and b give /a/b. An empty folder gives the
// bare name, not a path from the root.
std::string joined(const std::string& folder, const std::string& name) {
  if (folder.empty() || folder.back() == '/') return folder + name;
  return folder + "/" + name;
}

}  // namespace

const char* kindText(Kind kind) {
  switch (kind) {
    case Kind::freed: return "freed";
    case Kind::sharing: return "sharing";
    case Kind::uploads: return "uploads";
  }
  return "";
}

// Going through kindText keeps the two directions in step. A new kind has to be added both there
// and to this list, or its own text will not be recognised.
std::optional<Kind> kindFrom(const std::string& text) {
  for (Kind kind : {Kind::freed, Kind::sharing, Kind::uploads})
    if (text == kindText(kind)) return kind;
  return std::nullopt;
}

ActivityDate startOfDay(ActivityDate date) {
  std::tm parts = localParts(date);
  parts.tm_hour = 0;
  parts.tm_min = 0;
  parts.tm_sec = 0;
  // The flag copied from the given moment may not hold at midnight: on a day when clocks go
  // forward in the small hours, noon is in summer time and midnight is not. With -1, mktime works
  // it out for the new time.
  parts.tm_isdst = -1;
  return std::chrono::system_clock::from_time_t(std::mktime(&parts));
}

long calendarDays(ActivityDate from, ActivityDate to) { return dayIndex(to) - dayIndex(from); }

ActivityDate atTime(ActivityDate day, int days, int hour, int minute) {
  std::tm parts = localParts(day);
  // mktime carries days out of range into the neighbouring month: from 1 March, minus 1 gives day
  // 0, which becomes the last day of February.
  parts.tm_mday += days;
  parts.tm_hour = hour;
  parts.tm_min = minute;
  parts.tm_sec = 0;
  parts.tm_isdst = -1;
  const std::time_t made = std::mktime(&parts);
  // -1 is how mktime reports failure; the given day then comes back unchanged.
  if (made == static_cast<std::time_t>(-1)) return day;
  return std::chrono::system_clock::from_time_t(made);
}

std::string shortTime(ActivityDate date) {
  return drive::timeOfDayText(static_cast<double>(
      std::chrono::floor<std::chrono::milliseconds>(date).time_since_epoch().count()));
}

// Gives the folder names from the outermost inwards, without the item itself. With the home
// /home/me, the path /home/me/Movies/Renders/a.mp4 gives Movies and Renders; a path outside home
// keeps all its folders.
std::vector<std::string> folderTrail(const std::string& path, const std::string& home) {
  std::string folder = folderOf(path);
  std::string homeFolder = home;
  while (homeFolder.size() > 1 && homeFolder.back() == '/') homeFolder.pop_back();
  // The slash added to home keeps /home/me2 from passing as a folder inside /home/me.
  if (!homeFolder.empty() && folder.rfind(homeFolder + "/", 0) == 0)
    folder = folder.substr(homeFolder.size() + 1);
  std::vector<std::string> names;
  std::size_t at = 0;
  while (at <= folder.size()) {
    const std::size_t slash = folder.find('/', at);
    std::string piece = folder.substr(at, slash == std::string::npos ? std::string::npos : slash - at);
    if (!piece.empty()) {
      const std::string localized = ".localized";
      if (piece.size() >= localized.size() &&
          piece.compare(piece.size() - localized.size(), localized.size(), localized) == 0)
        piece.erase(piece.size() - localized.size());
      names.push_back(piece);
    }
    if (slash == std::string::npos) break;
    at = slash + 1;
  }
  return names;
}

// Works in three steps: finished moves are grouped by day and place, lone moves of one name on one
// day are merged, and each entry becomes an event. Failed and running moves follow, one event
// each.
std::vector<ActivityEvent> freedEvents(const std::vector<OffloadRecord>& records,
                                       const std::string& home) {
  struct Group {
    std::string key;
    std::string day;
    std::string place;
    std::vector<OffloadRecord> records;
    bool single = false;
  };
  std::vector<Group> groups;
  for (const OffloadRecord& record : records) {
    if (record.stage != OffloadRecord::Stage::done) continue;
    const std::string day = dayNumber(momentOf(record));
    const std::vector<std::string> trail = folderTrail(record.original, home);
    // Two folder levels make a place, so Movies/Renders/a.mp4 and Movies/Renders/June/b.mp4 under
    // home fall together. Items less deep are grouped by their own full folder.
    const std::string place = trail.size() >= 2 ? trail[0] + "/" + trail[1] : folderOf(record.original);
    const std::string key = day + "|" + place;
    // A linear search over a vector keeps the groups in the order their first record came, which
    // decides between events of equal date in the later stable sort.
    auto found = std::find_if(groups.begin(), groups.end(), [&](const Group& g) { return g.key == key; });
    if (found == groups.end()) {
      groups.push_back({key, day, place, {}, false});
      // push_back may reallocate the vector and so invalidate the old iterator; it is taken
      // afresh.
      found = groups.end() - 1;
    }
    found->records.push_back(record);
  }

  std::vector<Group> entries;
  for (Group& group : groups) {
    if (group.records.size() == 1) {
      const std::string name = lastComponent(group.records.front().original);
      // Under home, clip.mov in Movies and clip.mov in Movies/Old are two groups of one, as their
      // places differ. If both moved on the same day, the second joins the first entry here
      // instead of getting its own row.
      auto same = std::find_if(entries.begin(), entries.end(), [&](const Group& entry) {
        return entry.single && entry.day == group.day &&
               lastComponent(entry.records.front().original) == name;
      });
      if (same != entries.end()) {
        same->records.push_back(group.records.front());
        continue;
      }
    }
    // Set before the group is moved and not updated later, so an entry that gathers more records
    // of the same name still counts as single. The wording below uses this to say "things named"
    // instead of naming a folder.
    group.single = group.records.size() == 1;
    entries.push_back(std::move(group));
  }

  std::vector<ActivityEvent> events;
  for (Group& entry : entries) {
    // Newest first, so the front record gives the event its date, its item name and the folders in
    // its text.
    std::stable_sort(entry.records.begin(), entry.records.end(),
                     [](const OffloadRecord& a, const OffloadRecord& b) {
                       return momentOf(a) > momentOf(b);
                     });
    const OffloadRecord& first = entry.records.front();
    const std::string item = lastComponent(first.original);
    const std::vector<std::string> trail = folderTrail(first.original, home);
    const std::size_t count = entry.records.size();
    std::uint64_t total = 0;
    for (const OffloadRecord& record : entry.records) total += record.bytes;
    std::string detail;
    if (count == 1) {
      detail = quoted(item) + " moved to your drive" +
               (trail.empty() ? std::string(".") : " from " + trail[0] + ".");
    } else if (entry.single) {
      detail = std::to_string(count) + " things named " + item + " moved to your drive.";
    } else if (trail.size() >= 2) {
      detail = std::to_string(count) + " items in " + trail[1] + " moved to your drive from " +
               trail[0] + ".";
    } else {
      detail = std::to_string(count) + " items in " + (trail.empty() ? "this computer" : trail[0]) +
               " moved to your drive.";
    }
    // The place keeps apart two groups of one day whose newest items share a name; "/" cannot
    // occur in the item's name, so the id reads back unambiguously.
    ActivityEvent made = event("freed-" + entry.day + "-" + entry.place + "/" + item, Kind::freed,
                               momentOf(first), "internaldrive", kFreedColour,
                               "You freed " + byteCountText(total) + " on this computer",
                               std::move(detail));
    made.moves = entry.records;
    events.push_back(std::move(made));
  }

  for (const OffloadRecord& record : records) {
    if (record.stage == OffloadRecord::Stage::done) continue;
    const std::string item = lastComponent(record.original);
    if (record.stage == OffloadRecord::Stage::failed) {
      // A running and a failed move of the same path share one id, so the row keeps its identity
      // when a move stops.
      ActivityEvent made = event("move-" + record.original, Kind::freed, record.started,
                                 "exclamationmark", kTroubleColour,
                                 quoted(item) + " could not be moved",
                                 record.problem.value_or("It stopped. The original is still on this computer."));
      made.trouble = true;
      events.push_back(std::move(made));
    } else {
      const bool copying = record.stage == OffloadRecord::Stage::copying;
      ActivityEvent made = event(
          "move-" + record.original, Kind::freed, record.started, "internaldrive", kFreedColour,
          "Moving " + quoted(item) + " to your drive",
          copying ? "Copying it into your drive."
                  : "Uploading. The original stays on this computer until it is safely in the cloud.");
      made.busy = true;
      events.push_back(std::move(made));
    }
  }
  return events;
}

std::vector<ActivityEvent> activityEvents(const ActivityInputs& inputs) {
  std::vector<ActivityEvent> events;
  static const ActivitySources none;
  const ActivitySources& sources = inputs.sources != nullptr ? *inputs.sources : none;

  // These come first because the covered list further down is filled from the freed events made so
  // far.
  events = freedEvents(sources.moves, inputs.home);

  for (const IncomingShare& share : sources.incoming) {
    const std::string sender = share.fromName ? *share.fromName : share.from;
    ActivityEvent made = event("in-" + share.itemID, Kind::sharing, share.received,
                               "person.2.fill", kSharingColour,
                               sender + " shared " + quoted(share.itemName) + " with you",
                               "It is in Shared with Me in your drive.");
    made.finder = joined(share.localFolder, share.itemName);
    events.push_back(std::move(made));
  }

  for (const ShareRecord& record : sources.personShares) {
    // Both callbacks are optional: without waitsForCode no share counts as waiting, and without
    // displayName the stored person is shown as it is.
    const bool waits = sources.waitsForCode && sources.waitsForCode(record);
    const std::string person =
        sources.displayName ? sources.displayName(record.person) : record.person;
    events.push_back(event("out-" + record.id, Kind::sharing, record.created, "person.2.fill",
                           kSharingColour,
                           "You shared " + quoted(record.name) + " with " + person,
                           waits ? "They have not typed the share code yet."
                                 : "It is in their Shared with Me."));
  }

  for (const ShareRecord& record : sources.requests) {
    if (record.received <= 0) continue;
    const std::string folder = joined(joined(inputs.mountPoint, "Requests"), record.name);
    ActivityDate date = record.created;
    // Takes the recorded time of the last arrival, else the folder's modification time, else the
    // time the request was made. The disk is asked only if no arrival is recorded.
    if (record.lastReceived)
      date = *record.lastReceived;
    else if (auto modified = modificationDate(folder))
      date = *modified;
    ActivityEvent made = event(
        "request-" + record.id, Kind::sharing, date, "tray.and.arrow.down.fill", kRequestColour,
        countText(record.received, "1 file", " files") + " arrived in " + quoted(record.name),
        "From your file request. " + byteCountText(record.receivedBytes) + ", in Requests.");
    made.finder = folder;
    events.push_back(std::move(made));
  }

  for (const ShareRecord& record : sources.links) {
    if (sources.passwordLinks == false) continue;
    // Both are needed, since the date below is read from lastOpened. A link has one row, dated by
    // its latest opening, and earlier openings show only in the count.
    if (record.opens <= 0 || !record.lastOpened) continue;
    events.push_back(event("opened-" + record.id, Kind::sharing, *record.lastOpened, "link",
                           kSharingColour, "Somebody opened " + quoted(record.name),
                           "Through its link. Opened " +
                               countText(record.opens, "once", " times") + " so far."));
  }

  // Holds the times of moves, failed and running ones included, and then of drops. It must be
  // complete before the bursts are looked at.
  std::vector<ActivityDate> covered;
  for (const ActivityEvent& made : events)
    if (made.kind == Kind::freed) covered.push_back(made.date);

  for (const DropRecord& drop : sources.drops) {
    // Skipped before covered is extended, so a demo drop hides no burst.
    if (drop.demo) continue;
    covered.push_back(drop.date);
    using State = DropRecord::State;
    const bool failed = drop.state == State::failed;
    // A label such as "3 items" is a count and is written without quotes; other labels are quoted.
    // The length test comes first because size() - 5 would wrap round for a shorter label.
    const bool items = drop.label.size() >= 5 &&
                       drop.label.compare(drop.label.size() - 5, 5, "items") == 0;
    std::string detail;
    switch (drop.state) {
      case State::copying: detail = "Copying it into your drive."; break;
      case State::uploading: detail = "Uploading. The originals are still on this computer."; break;
      case State::uploaded:
      case State::kept: detail = byteCountText(drop.bytes) + ". Safely in the cloud."; break;
      case State::freed:
        detail = byteCountText(drop.bytes) +
                 ". Safely in the cloud, and the originals are off this computer.";
        break;
      case State::failed: detail = drop.problem.value_or("It could not be added."); break;
    }
    ActivityEvent made = event("drop-" + drop.id, Kind::uploads, drop.date,
                               failed ? "exclamationmark" : "arrow.up",
                               failed ? kTroubleColour : kUploadColour,
                               "You added " + (items ? drop.label : quoted(drop.label)) + " to " +
                                   drop.place,
                               std::move(detail));
    made.trouble = failed;
    made.busy = drop.state == State::copying || drop.state == State::uploading;
    events.push_back(std::move(made));
  }

  if (inputs.bursts != nullptr) {
    for (const UploadLog::Burst& burst : *inputs.bursts) {
      // A burst from 2 minutes before to 30 minutes after a move or a drop is that one's
      // upload, told once.
      const bool told = std::any_of(covered.begin(), covered.end(), [&](ActivityDate moment) {
        // Positive when the burst came later. For a drop at 10:00, a burst at 10:29 gives 1740 and
        // is left out, while one at 10:30 gives 1800 and keeps its own row.
        const double seconds = std::chrono::duration<double>(burst.date - moment).count();
        return seconds > -120 && seconds < 1800;
      });
      if (told) continue;
      std::string detail = "Everything in your drive is safely in the cloud.";
      if (burst.bytes != 0) detail = byteCountText(burst.bytes) + ". " + detail;
      events.push_back(event("burst-" + burst.id, Kind::uploads, burst.date, "arrow.up",
                             kUploadColour,
                             countText(burst.files, "1 file", " files") + " finished uploading",
                             std::move(detail)));
    }
  }

  // The id is fixed and the date is now, so there is one such row and it sorts above whatever is
  // dated earlier.
  if (inputs.pending > 0) {
    ActivityEvent made = event("uploading-now", Kind::uploads, inputs.now, "arrow.up",
                               kUploadColour,
                               "Uploading " + countText(inputs.pending, "1 file", " files"),
                               "You can keep working. It carries on in the background.");
    made.busy = true;
    events.push_back(std::move(made));
  }

  // Stable, so events of the same moment keep the order in which they were added above.
  std::stable_sort(events.begin(), events.end(),
                   [](const ActivityEvent& a, const ActivityEvent& b) { return a.date > b.date; });
  return events;
}

std::string dayTitle(ActivityDate date, ActivityDate now) {
  const long days = calendarDays(date, now);
  if (days == 0) return "Today";
  if (days == 1) return "Yesterday";
  // Stops at 6 days, because the day 7 days ago has the same weekday name as today.
  if (days > 1 && days < 7) return skeletonText(date, "EEEE");
  // A date ahead of now falls through to the date forms, as the calendar gives no weekday
  // distance below 7 for it only when it is within the week.
  if (days < 0 && days > -7) return skeletonText(date, "EEEE");
  // The calendar year decides, not the distance: seen on 10 January, 30 December is only 11 days
  // back but is written with its year.
  if (localParts(date).tm_year == localParts(now).tm_year) return skeletonText(date, "dMMMM");
  return skeletonText(date, "dMMMMy");
}

// The map is ordered by title as text, not by date, so its order says nothing about time. Under
// one title the events keep the order they came in.
std::map<std::string, std::vector<ActivityEvent>> eventsByDay(const std::vector<ActivityEvent>& events,
                                                              ActivityDate now) {
  std::map<std::string, std::vector<ActivityEvent>> days;
  for (const ActivityEvent& made : events) days[dayTitle(made.date, now)].push_back(made);
  return days;
}

// A fixed set of events placed relative to now. They are written newest first, since no sort
// follows here.
std::vector<ActivityEvent> sampleEvents(ActivityDate now, const std::string& home) {
  const ActivityDate yesterday = atTime(now, -1, 18, 47);
  const std::string movies = joined(home, "Movies");
  const auto record = [&](const std::string& folder, const std::string& name, double megabytes) {
    OffloadRecord made;
    made.original = joined(folder, name);
    // Decimal megabytes: 56.4 becomes 56,400,000 bytes.
    made.bytes = static_cast<std::uint64_t>(megabytes * 1'000'000);
    made.stage = OffloadRecord::Stage::done;
    made.started = yesterday;
    made.finished = yesterday;
    return made;
  };
  const std::string nowhere = "/nonexistent/Brevanto sample/Shared with Me/Summer Trip";

  std::vector<ActivityEvent> events;
  ActivityEvent s1 = event("s1", Kind::sharing, atTime(now, 0, 14, 41), "person.2.fill",
                           kSharingColour, "Maya Okafor shared " + quoted("Summer Trip") + " with you",
                           "It is in Shared with Me in your drive.");
  s1.finder = nowhere;
  events.push_back(s1);
  ActivityEvent s2 = event("s2", Kind::sharing, atTime(now, 0, 11, 2), "tray.and.arrow.down.fill",
                           kRequestColour, "11 files arrived in " + quoted("Tax Papers 2026"),
                           "From your file request. 5.4 MB, in Requests.");
  s2.finder = nowhere;
  events.push_back(s2);
  ActivityEvent s3 = event("s3", Kind::freed, atTime(now, -1, 18, 51), "internaldrive",
                           kFreedColour, "You freed 125 MB on this computer",
                           "2 things named Holiday Edit.mov moved to your drive.");
  // 56.4 and 68.6 make the 125 MB in the title, which is plain text and does not follow these
  // sizes.
  s3.moves = {record(movies, "Holiday Edit.mov", 56.4), record(joined(movies, "Old"), "Holiday Edit.mov 2", 68.6)};
  events.push_back(s3);
  ActivityEvent s4 = event("s4", Kind::freed, atTime(now, -1, 18, 47), "internaldrive",
                           kFreedColour, "You freed 46.2 MB on this computer",
                           "12 items in Renders moved to your drive from Movies.");
  // 12 items of 3.85 MB make the 46.2 MB in the title, so the count and the size have to change
  // together with the texts.
  for (int i = 1; i <= 12; ++i)
    s4.moves.push_back(record(joined(movies, "Renders"), "Render " + std::to_string(i) + ".mp4", 3.85));
  events.push_back(s4);
  events.push_back(event("s5", Kind::uploads, atTime(now, -1, 16, 10), "arrow.up", kUploadColour,
                         "214 files finished uploading",
                         "2.9 GB. Everything in your drive is safely in the cloud."));
  return events;
}

}  // namespace brevanto
