// Rules that move new files of the drive into folders, kept in rules.json beside the drive's
// state folder. While aiRules is on, a scan every two minutes lists the drive's files from the
// catalog, offers each to the rules in order, moves what a rule moving on its own takes and
// keeps the other matches waiting for the user. No new rule can be read on this computer (no
// language model), but rules written into rules.json still run. Any thread may call the
// members; one lock guards the state, and a scan runs alone.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "DriveCore/platform/Clock.h"

namespace drive {
class FileManager;
class Preferences;
}  // namespace drive

namespace brevanto::search {

class WorkQueue;

struct Rule {
  std::string id;  // upper-case UUID
  std::string sentence;
  std::string what;
  std::vector<std::string> words;  // lower case
  std::vector<std::string> kinds;  // lower-case extensions; empty: any
  std::optional<std::int64_t> olderThanDays;
  std::optional<std::string> from;  // a folder of the drive; none: anywhere
  std::string to;                   // the folder the files go to
  bool automatic = false;           // "auto" in the file
  bool on = true;
  std::int64_t moved = 0;
  double created = 0;  // seconds since 2001-01-01 UTC

  using Time = std::chrono::system_clock::time_point;
  // Whether the rule takes the file (name, drive-relative path, modification time) now.
  bool matches(const std::string& name, const std::string& path, Time modified, Time now) const;
  friend bool operator==(const Rule&, const Rule&) = default;
};

struct RuleMove {
  std::string rule;
  std::string path;
  std::string id() const { return rule + ":" + path; }
  friend bool operator==(const RuleMove&, const RuleMove&) = default;
};

class RulesCenter {
 public:
  // What the centre uses of the drive manager and the system.
  struct Services {
    drive::Preferences* preferences = nullptr;  // aiRules
    std::shared_ptr<drive::Clock> clock = drive::Clock::system();
    drive::FileManager* files = nullptr;  // default: the standard one
    std::function<bool()> mounted;
    // The drive's folder as it is named now, asked at each move (on the centre's queue).
    std::function<std::string()> mountPoint;
    std::string stateDir;  // rules.json lies in its parent
  };
  struct DriveFile {
    std::string name;
    std::string path;
    Rule::Time modified;
  };

  explicit RulesCenter(Services services);
  ~RulesCenter();
  // The renderer's centre: the four sample rules and three moves waiting for the first. It
  // never scans, saves or moves.
  static std::unique_ptr<RulesCenter> sample();
  bool isSample() const { return sample_; }

  // Reads rules.json and starts or stops the timer. A file that does not decode is moved
  // aside to "rules.json.unreadable-<n>" first, so that the next save keeps the user's rules.
  void load();
  void rearm();
  void save();
  void scan();
  // A scan on the centre's own thread, so that no caller waits for the catalog or the moves.
  void scanSoon();
  // Heard on the centre's thread after each scan there; it must not call the centre back.
  void setChanged(std::function<void()> changed);
  bool move(const RuleMove& move);
  void approve(const RuleMove& move);
  // Moves every waiting move of the rule.
  void approveAll(const std::string& id);
  void leave(const RuleMove& move);
  // Appends a rule made by the user and saves; the caller scans.
  void add(const Rule& rule);
  void setOn(const std::string& id, bool on);
  void setAutomatic(const std::string& id, bool automatic);
  void remove(const std::string& id);

  std::vector<Rule> rules() const;
  std::vector<RuleMove> waiting() const;
  std::vector<RuleMove> waitingMoves(const std::string& id) const;
  // The paths of the drive files the rule takes now, newest first, at most `limit`; whether
  // rules are on, the mount and other rules are not looked at.
  std::vector<std::string> preview(const Rule& rule, std::size_t limit) const;
  std::optional<std::string> problem() const;
  bool timerRunning() const;
  std::string file() const;

  // The drive's files from the catalog, newest first (pages of 4,000, at most 12).
  static std::vector<DriveFile> driveFiles(const std::string& stateDir);
  // The drive's folders (drive-relative paths, newest first, at most 4,000, neither the bin nor
  // "Shared with Me"); empty when the catalog cannot be read.
  static std::vector<std::string> folders(const std::string& stateDir);
  std::vector<std::string> folders() const;

 private:
  void scanAndTell();
  bool moveLocked(const RuleMove& move);
  void saveLocked();

  Services services_;
  mutable std::mutex lock_;  // guards everything below but work_
  std::vector<Rule> rules_;
  std::vector<RuleMove> waiting_;
  std::optional<std::string> problem_;
  std::set<std::string> left_;
  bool scanning_ = false;
  bool loaded_ = false;
  bool sample_ = false;
  std::function<void()> changed_;
  std::unique_ptr<WorkQueue> work_;
};

}  // namespace brevanto::search
