// The free-up section's small texts and lists: category faces, dates, places, duplicate sets,
// suggestions and the confirmation's totals.
#include <unicode/datefmt.h>
#include <unicode/locid.h>
#include <unicode/reldatefmt.h>
#include <unicode/smpdtfmt.h>
#include <unicode/unistr.h>

#include <algorithm>
#include <cmath>
#include <ctime>
#include <limits>

#include "Brevanto/space/FreeUpView.h"
#include "DriveCore/common/ByteCount.h"
#include "DriveCore/space/SpaceWords.h"

namespace brevanto {

using drive::DiskCategory;

namespace {

struct CategoryLook {
  const char* title;
  const char* symbol;
  const char* colour;
};

const CategoryLook& look(DiskCategory category) {
  // In the order of the enumeration.
  static const CategoryLook looks[] = {
      {"Apps", "square.grid.2x2.fill", "#5552EE"},
      {"Photos", "photo", "#FF9F0A"},
      {"System and App Data", "gearshape.fill", "#8E8E93"},
      {"Developer", "chevron.left.forwardslash.chevron.right", "#30B0C7"},
      {"Documents", "doc.fill", "#0A84FF"},
      {"Phone Backups", "phone", "#AF52DE"},
      {"Chats", "message.fill", "#34C759"},
      {"Downloads", "arrow.down", "#FF6482"},
      {"Mail", "envelope.fill", "#64D2FF"},
      {"Other", "computer", "#B8B8C2"},
  };
  // The enumerator's value is the row number, so a category added to the enumeration needs its row
  // at the same position; otherwise the later ones would show a neighbour's title, symbol and
  // colour.
  return looks[static_cast<std::size_t>(category)];
}

std::string utf8(const icu::UnicodeString& text) {
  std::string out;
  text.toUTF8String(out);
  return out;
}

std::string formatDate(drive::SpaceDate date, const char* pattern) {
  UErrorCode status = U_ZERO_ERROR;
  icu::SimpleDateFormat format(icu::UnicodeString(pattern), icu::Locale::getDefault(), status);
  if (U_FAILURE(status)) return {};
  icu::UnicodeString out;
  format.format(static_cast<UDate>(std::chrono::duration_cast<std::chrono::milliseconds>(date.time_since_epoch()).count()),
                out);
  return utf8(out);
}

std::tm localDay(drive::SpaceDate date) {
  const std::time_t t = std::chrono::system_clock::to_time_t(date);
  std::tm day{};
  localtime_r(&t, &day);
  return day;
}

}  // namespace

const char* categoryTitle(DiskCategory category) { return look(category).title; }
const char* categorySymbol(DiskCategory category) { return look(category).symbol; }
const char* categoryColour(DiskCategory category) { return look(category).colour; }

std::string diskBarSummary(const drive::DiskReport& report) {
  std::string text;
  for (const drive::DiskUsage& usage : report.categories) {
    if (!text.empty()) text += ", ";
    text += std::string(categoryTitle(usage.category)) + " " + drive::byteCountText(usage.bytes);
  }
  return text + ", " + drive::byteCountText(report.free) + " free";
}

// The largest unit that fits is chosen and its amount rounded down: 90 minutes are 1.5 hours and
// give 1 hour, 10 days give 1 week, 364 days give 12 months of 30 days. A date later than `now`
// makes the minutes negative and so reads "just now".
std::string agoText(drive::SpaceDate date, drive::SpaceDate now) {
  const double minutes = std::chrono::duration<double>(now - date).count() / 60;
  if (minutes < 2) return "just now";
  UErrorCode status = U_ZERO_ERROR;
  icu::RelativeDateTimeFormatter format(icu::Locale::getDefault(), nullptr, UDAT_STYLE_LONG,
                                        UDISPCTX_CAPITALIZATION_NONE, status);
  const double hours = minutes / 60, days = hours / 24;
  double amount;
  URelativeDateTimeUnit unit;
  if (minutes < 60) {
    amount = std::floor(minutes), unit = UDAT_REL_UNIT_MINUTE;
  } else if (hours < 24) {
    amount = std::floor(hours), unit = UDAT_REL_UNIT_HOUR;
  } else if (days < 7) {
    amount = std::floor(days), unit = UDAT_REL_UNIT_DAY;
  } else if (days < 30) {
    amount = std::floor(days / 7), unit = UDAT_REL_UNIT_WEEK;
  } else if (days < 365) {
    amount = std::floor(days / 30), unit = UDAT_REL_UNIT_MONTH;
  } else {
    amount = std::floor(days / 365), unit = UDAT_REL_UNIT_YEAR;
  }
  icu::UnicodeString out;
  // A negative amount means the past to ICU. This format() prefers words where the language has
  // them, so one day back reads "yesterday" in English and three days back "3 days ago".
  if (U_SUCCESS(status)) format.format(-amount, unit, out, status);
  if (U_FAILURE(status) || out.isEmpty()) return "just now";
  return utf8(out);
}

// Gives the folder that holds the item, not the item: with home "/home/you",
// "/home/you/Pictures/2023/a.jpg" gives "Pictures / 2023" and "/home/you/a.jpg" gives "~". A path
// that is empty or not absolute has no place.
std::optional<std::string> itemPlace(const std::string& path, const std::string& home) {
  if (path.empty() || path[0] != '/') return std::nullopt;
  const std::size_t slash = path.find_last_of('/');
  std::string parent = path.substr(0, slash);
  if (parent == home) return std::string("~");
  // The slash after the home keeps "/home/you2" from passing for a folder inside "/home/you".
  if (!home.empty() && parent.rfind(home + "/", 0) == 0) parent = parent.substr(home.size() + 1);
  std::string out;
  for (char c : parent) out += c == '/' ? std::string(" / ") : std::string(1, c);
  return out;
}

// Unlike itemPlace(), the item's own name stays at the end: "/home/you/Music/a.mp3" gives "Music /
// a.mp3". A path outside the home keeps its leading slash, so "/opt/x" gives " / opt / x".
std::string shortPath(const std::string& path, const std::string& home) {
  std::string joined = path;
  // Within the home, only the part below it: the same place a person reads in the file manager.
  if (!home.empty() && home != "/" && path.rfind(home + "/", 0) == 0) joined = path.substr(home.size() + 1);
  std::string out;
  for (char c : joined) out += c == '/' ? std::string(" / ") : std::string(1, c);
  return out;
}

std::string minutesText(std::uint64_t bytes) {
  // Reckons with 40 million bytes a second: 12 GB take 300 seconds, so 5 minutes. Anything below
  // 90 seconds rounds to 1 or 0 and reads "about a minute".
  const double minutes = std::round(static_cast<double>(bytes) / 40'000'000.0 / 60.0);
  if (minutes < 2) return "about a minute";
  return "about " + std::to_string(static_cast<long long>(minutes)) + " minutes";
}

std::string lastOpenedText(drive::SpaceDate date, drive::SpaceDate now) {
  const bool sameYear = localDay(date).tm_year == localDay(now).tm_year;
  return "Last opened in " + formatDate(date, sameYear ? "MMMM" : "MMMM y");
}

std::string dayAndMonth(drive::SpaceDate date) { return formatDate(date, "d MMMM"); }

std::string groupedNumber(std::uint64_t value) {
  // groupedCount() is given a signed number; without the cap a value above the signed maximum
  // would turn negative in the cast.
  return drive::groupedCount(static_cast<std::int64_t>(
      std::min<std::uint64_t>(value, std::numeric_limits<std::int64_t>::max())));
}

std::string outcomeText(const drive::SpaceGroup& group, const std::string& appName) {
  switch (group.action) {
    case drive::SpaceAction::keep:
      return "Moved to " + appName + ". Still in the file manager, opens on demand.";
    case drive::SpaceAction::bin:
      return "Moved to the Bin, where you can get them back. The space returns when you empty it.";
    case drive::SpaceAction::offload:
      return "Moved to " + appName +
             ". A stand-in stays in /opt and brings the app back when you open it.";
    case drive::SpaceAction::rebuild:
      break;
  }
  // Only `rebuild` leaves the switch and arrives here. The bin's content is not something apps
  // make again, so its group gets the shorter sentence.
  return group.id == "theBin" ? "Deleted for good." : "Deleted for good. Apps and tools make them again.";
}

Mark groupMark(const drive::SpaceGroup& group, const std::set<std::string>& excluded) {
  std::size_t ticked = 0;
  for (const drive::SpaceItem& item : group.items)
    if (!excluded.count(item.path)) ++ticked;
  // Tested first because an empty group has 0 ticked of 0 items, which the next line would take
  // for fully on.
  if (ticked == 0) return Mark::off;
  return ticked == group.items.size() ? Mark::on : Mark::mixed;
}

const char* rawValue(Mark mark) {
  switch (mark) {
    case Mark::on: return "on";
    case Mark::mixed: return "mixed";
    case Mark::off: break;
  }
  return "off";
}

// Copies meet under one key: the path that `twinOf` names, or the item's own path when it has
// none. So the original at "/a" and a copy with twinOf "/a" land in one set, whichever comes
// first.
std::vector<Twins> twinsSets(const drive::SpaceGroup& group) {
  std::vector<Twins> sets;
  // Holds positions in `sets`, not pointers, as push_back may move the elements.
  std::map<std::string, std::size_t> at;
  for (const drive::SpaceItem& item : group.items) {
    const std::string key = item.twinOf.value_or(item.path);
    auto found = at.find(key);
    if (found == at.end()) {
      found = at.emplace(key, sets.size()).first;
      sets.push_back(Twins{key, {}});
    }
    sets[found->second].copies.push_back(item);
  }
  auto sum = [](const Twins& set) {
    std::uint64_t bytes = 0;
    for (const auto& copy : set.copies) bytes += copy.bytes;
    return bytes;
  };
  std::stable_sort(sets.begin(), sets.end(), [&](const Twins& a, const Twins& b) { return sum(a) > sum(b); });
  return sets;
}

std::vector<Suggestion> cloudSuggestions(const SpaceModel& model) {
  std::vector<Suggestion> list;
  for (const drive::SpaceGroup& group : model.groups(drive::SpaceAction::keep))
    for (const drive::SpaceItem& item : group.items) list.push_back(Suggestion{group, item});
  std::stable_sort(list.begin(), list.end(),
                   [](const Suggestion& a, const Suggestion& b) { return a.item.bytes > b.item.bytes; });
  // Cut after the sort, so that the six kept are the largest across all the `keep` groups.
  if (list.size() > 6) list.resize(6);
  return list;
}

std::string suggestionDetail(const Suggestion& suggestion, drive::SpaceDate now) {
  if (!suggestion.item.lastUsed) return suggestion.group.title;
  const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(now - *suggestion.item.lastUsed).count();
  // A month is 30 days here, 2,592,000 seconds: 75 days give 2 months, and anything under 60 days
  // reads "a month".
  const long long months = seconds / 2'592'000;
  return suggestion.group.title + " \u00B7 not used for " +
         (months < 2 ? std::string("a month") : std::to_string(months) + " months");
}

// A missing `only` lets every group of the action through, while an empty set lets none; the
// model's onlyItems works the same way for paths. Excluded items never count, and without a report
// the sum is 0.
std::uint64_t confirmBytes(const SpaceModel& model, const std::optional<std::set<std::string>>& only,
                           drive::SpaceAction action) {
  if (!model.report()) return 0;
  std::uint64_t sum = 0;
  for (const drive::SpaceGroup& group : model.report()->groups) {
    if (group.action != action || (only && !only->count(group.id))) continue;
    for (const drive::SpaceItem& item : group.items) {
      if (model.excluded().count(item.path)) continue;
      if (model.onlyItems && !model.onlyItems->count(item.path)) continue;
      sum += item.bytes;
    }
  }
  return sum;
}

}  // namespace brevanto
