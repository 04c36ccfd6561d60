// What the home page shows, worked out from a snapshot of the controllers it reads: the
// greeting, the usage figure and gauge, the quota line, the status panel and the three cards.
// The controllers of later parts of the app (free-up space, sharing, people) are optional: a
// card whose controller is missing is left out, and sample mode fills every figure with fixed
// values. Plain C++; one instance per home page, on the main thread.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "DriveCore/engine/DriveStatus.h"

namespace drive {
struct DriveConfig;
}

namespace brevanto::home {

using Date = std::chrono::system_clock::time_point;

// One folder moved off this computer (an offload record of the free-up model).
struct MoveRecord {
  enum class Stage { copying, uploading, done, failed };
  std::string original;  // the folder's former path
  std::uint64_t bytes = 0;
  Stage stage = Stage::done;
  Date started;
  std::optional<Date> finished;
};

// What the free-up model holds, once that model exists.
struct SpaceFacts {
  enum class Phase { idle, scanning, ready, working, finished };
  Phase phase = Phase::idle;
  std::uint64_t chosenBytes = 0;  // over all actions
  std::uint64_t keepBytes = 0;    // of the action "keep"
  std::vector<MoveRecord> moves;  // oldest first
};

// What the sharing and people controllers hold, once they exist.
struct ShareFacts {
  struct Record {
    std::string name;
    std::optional<std::string> person;  // set for a link that names a person
    bool request = false;               // a file request
    std::optional<Date> expires;
  };
  struct Ask {
    std::string from;
    std::optional<std::string> fromName;
  };
  struct Pending {
    std::string email;
    std::optional<bool> declined;
  };
  std::vector<Record> records;
  int incoming = 0;
  std::vector<Ask> waiting;
  std::vector<Pending> pending;
  // The person's name for an address, else the address.
  std::function<std::string(const std::string&)> displayName;
};

struct HomeFacts {
  bool sample = false;
  bool hasDrive = false;
  drive::DriveStatus status;
  std::map<std::uint64_t, double> uploadLeft;
  bool signedIn = false;
  std::optional<std::string> accountName;
  std::int64_t accountQuota = 0;
  // The drive is on the account's storage, signed in or not: only then has it a limit (the
  // account's quota, else the one the drive last knew). An own bucket and a local folder
  // have none, whatever ceiling the engine reports.
  bool onAccountStorage = false;
  bool full = false;            // FullCenter's preview or full holds a value
  bool waitsForSignIn = false;  // or its preview
  std::optional<SpaceFacts> space;
  std::optional<ShareFacts> shares;
  std::string appName = "Brevanto";
};

// Whether the drive of `config` is on the account's storage (HomeFacts::onAccountStorage).
bool onAccountStorage(const std::optional<drive::DriveConfig>& config);

struct Usage {
  std::string unit;
  int places = 0;
  double divisor = 1;
};
// The unit, fraction digits and divisor of the big figure for `used` bytes.
Usage usageUnit(std::uint64_t used);

// "today", "yesterday", "on Monday" (1 to 6 days back) or "on 3 March", in `zone` (an IANA
// zone id; empty: the system's).
std::string dayText(Date date, Date now, const std::string& zone = {});
// "Good morning" (5 to 11), "Good afternoon" (12 to 16), else "Good evening".
std::string greetingWords(Date now, const std::string& zone = {});

struct StatusPanel {
  enum class Kind { signedOut, upload, offline, idle };
  Kind kind = Kind::idle;
  std::string text;                    // the line's text, or the upload line's
  std::optional<std::string> counter;  // "2 of 14"
  double fraction = 0;                 // of the first upload
  double barFraction = 0.02;           // clamped to 0.02...1
  std::string percentText;             // "62 percent"
  std::optional<std::string> timeLeft;
};

struct FreeUpCard {
  bool looking = false;
  std::string figure, caption;
  bool showBar = false;
  double warnShare = 0, keepShare = 0;  // parts of the bar, of 1
  std::string rebuildText, keepText;
};

struct SharesCard {
  std::string figure;
  std::vector<std::string> names;  // at most three, for the badges
  std::string summary;
  std::optional<std::string> notice;
};

struct ActivityLine {
  std::string id, title, detail, size;
};

struct HomeFigures {
  std::string greeting;
  Usage usage;
  double usageValue = 0;  // used / divisor
  std::string usedText;   // for accessibility
  std::uint64_t quota = 0;
  std::string quotaLine;
  bool showFull = false;
  double gaugeFraction = 0;
  std::string gaugeLabel;
  StatusPanel status;
  std::optional<FreeUpCard> freeUp;
  std::optional<SharesCard> shares;
  // Present when the free-up model exists or in sample mode; empty: no moves yet.
  std::optional<std::vector<ActivityLine>> activity;
};

// The up arrow's offset in points and opacity at `seconds` on the looks' clock.
struct ArrowMotion {
  double offset = 0, opacity = 1;
};
ArrowMotion upArrowMotion(double seconds, bool still);

class HomeModel {
 public:
  explicit HomeModel(std::string zone = {}) : zone_(std::move(zone)) {}

  HomeFigures figures(const HomeFacts& facts, Date now) const;
  // The page came on screen: the counter's run starts at the pending count.
  void appear(std::int64_t pending) { batch_ = pending; }
  // The pending count changed: 0 ends the run, else the run's peak follows it.
  void pendingChanged(std::int64_t pending) { batch_ = pending == 0 ? 0 : std::max(batch_, pending); }
  std::int64_t batch() const { return batch_; }

  static std::string sharesSummary(const ShareFacts& shares, std::vector<std::string>* names,
                                   std::optional<std::string>* notice, Date now);

 private:
  StatusPanel status(const HomeFacts& facts) const;
  std::string zone_;
  std::int64_t batch_ = 0;
};

}  // namespace brevanto::home
