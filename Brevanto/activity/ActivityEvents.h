// The activity timeline: what happened on this computer, newest first, as plain events built
// afresh from the app's sources on every render (offloads that freed space, shares, file
// requests, opened links, drops, upload bursts, uploads under way), the day title an event is
// shown under, and the made-up events the renderer draws. The sources of later parts of the
// app (free-up space, sharing, people, drops) reach it through ActivitySources; until those
// parts exist the app hands in empty lists. Plain C++; the calendar is the process's local
// time zone and ICU's default locale. Main thread.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "Brevanto/activity/UploadLog.h"

namespace brevanto {

using ActivityDate = std::chrono::system_clock::time_point;

// One item moved off this computer into the drive, as the offload journal holds it.
struct OffloadRecord {
  enum class Stage { copying, uploading, done, failed };
  std::string original;  // the item's absolute path on this computer
  std::int64_t files = 1;
  std::uint64_t bytes = 0;
  Stage stage = Stage::done;
  ActivityDate started;
  std::optional<ActivityDate> finished;
  std::optional<std::string> problem;
  friend bool operator==(const OffloadRecord&, const OffloadRecord&) = default;
};

struct IncomingShare {
  std::string itemID;
  std::string itemName;
  std::string from;
  std::optional<std::string> fromName;
  ActivityDate received;
  std::string localFolder;  // where the share lies in the mounted drive
};

struct ShareRecord {
  std::string id;
  std::string name;
  ActivityDate created;
  std::int64_t opens = 0;
  std::optional<ActivityDate> lastOpened;
  std::int64_t received = 0;
  std::uint64_t receivedBytes = 0;
  std::string person;
  std::optional<ActivityDate> lastReceived;
};

struct DropRecord {
  enum class State { copying, uploading, uploaded, kept, freed, failed };
  std::string id;  // UUID text
  std::string place;
  std::string label;
  std::uint64_t bytes = 0;
  ActivityDate date;
  State state = State::uploaded;
  std::optional<std::string> problem;
  bool demo = false;
};

// What the builders read of the app's other controllers.
struct ActivitySources {
  std::vector<OffloadRecord> moves;
  std::vector<IncomingShare> incoming;
  std::vector<ShareRecord> personShares;
  std::vector<ShareRecord> requests;
  std::vector<ShareRecord> links;
  std::vector<DropRecord> drops;
  // Whether a share with a person still waits for its code; none: it does not.
  std::function<bool(const ShareRecord&)> waitsForCode;
  // A person's name by address; none: the address.
  std::function<std::string(const std::string&)> displayName;
  // The user default "PasswordLinks"; none or not a Bool counts as true.
  std::optional<bool> passwordLinks;
};

struct ActivityEvent {
  enum class Kind { freed, sharing, uploads };
  std::string id;
  Kind kind = Kind::uploads;
  ActivityDate date;
  std::string symbol;
  std::string colour;  // "#rrggbb"
  std::string title;
  std::string detail;
  bool trouble = false;
  bool busy = false;
  std::vector<OffloadRecord> moves;
  std::optional<std::string> finder;
};

const char* kindText(ActivityEvent::Kind kind);
std::optional<ActivityEvent::Kind> kindFrom(const std::string& text);

inline constexpr const char* kFreedColour = "#5552ee";
inline constexpr const char* kSharingColour = "#d9488f";
inline constexpr const char* kRequestColour = "#1b8fc9";
inline constexpr const char* kUploadColour = "#0e9a6b";
inline constexpr const char* kTroubleColour = "#d92b2b";

// Everything the timeline is built from besides the sources.
struct ActivityInputs {
  const ActivitySources* sources = nullptr;  // none: no such events
  const std::vector<UploadLog::Burst>* bursts = nullptr;
  std::int64_t pending = 0;  // the drive status's files waiting
  std::string mountPoint;
  ActivityDate now;
  std::string home;  // the user's home folder, for folder trails
};

std::vector<ActivityEvent> activityEvents(const ActivityInputs& inputs);
std::vector<ActivityEvent> freedEvents(const std::vector<OffloadRecord>& records,
                                       const std::string& home);
// The names of the folders above the item, the home folder's part left out.
std::vector<std::string> folderTrail(const std::string& path, const std::string& home);
// "Today", "Yesterday", a weekday within the week, else the day and month (and the year when
// it is not now's).
std::string dayTitle(ActivityDate date, ActivityDate now);
std::map<std::string, std::vector<ActivityEvent>> eventsByDay(const std::vector<ActivityEvent>& events,
                                                              ActivityDate now);
// The five made-up events of the renderer and previews.
std::vector<ActivityEvent> sampleEvents(ActivityDate now, const std::string& home);

// Calendar helpers over the local time zone.
ActivityDate startOfDay(ActivityDate date);
// Whole calendar days from the day of `from` to the day of `to`.
long calendarDays(ActivityDate from, ActivityDate to);
// `day`'s calendar day (moved by `days`) at hh:mm:00.
ActivityDate atTime(ActivityDate day, int days, int hour, int minute);
// The short local time, as the user's locale writes it.
std::string shortTime(ActivityDate date);

}  // namespace brevanto
