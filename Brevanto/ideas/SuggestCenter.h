// The suggestion centre: from time to time it walks the mounted drive for files and folders
// whose names say nothing and for folders crowded with loose files, asks the on-device model
// about them one at a time, and keeps the answers as a short list of ideas for the Suggestions
// section, which renames, skips and undoes through it. What the user passed over, and what
// the model had nothing for, is remembered in suggestions.json beside the state folder.
//
// Threads: the centre's state belongs to the main thread. The walk and every ask run on the
// centre's worker; each result comes back through `toMain` and is applied there, so no lock
// guards the state. A look cancelled by the switches may still be finishing while the next
// one runs: each look ends only itself, and a path never gets a second idea.
#pragma once

#include <atomic>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "Brevanto/ideas/SuggestAsks.h"
#include "Brevanto/ideas/SuggestKinds.h"
#include "DriveCore/files/TidyPlan.h"
#include "DriveCore/platform/Clock.h"

namespace drive {
class CancellationToken;
class FileManager;
class Preferences;
}  // namespace drive

namespace brevanto {
class LanguageModel;
}

namespace brevanto::search {

class WorkQueue;

// What one walk through the drive saw, for the kinds' stages to find their candidates in: the
// entries in the walk's order (hidden ones, the trash and the shared folder left out), and per
// folder the entries and the loose files it holds.
struct DriveWalk {
  struct Seen {
    std::filesystem::directory_entry entry;
    std::string name;
    bool isFolder = false;
    std::optional<std::filesystem::file_status> status;  // none: it could not be read
  };
  std::string root;
  std::vector<Seen> seen;
  std::map<std::string, std::size_t> entries, loose;
};

// Renames a file or folder within its folder and gives the new path. Refuses with
// SuggestUnavailable when the item is gone or the name is taken; the file manager's error
// otherwise.
std::string renameItem(const std::string& path, const std::string& name,
                       drive::FileManager& files);

class SuggestCenter {
 public:
  struct NameIdea {
    std::string path;
    bool isFolder = false;
    std::vector<std::string> names;  // never empty
    std::size_t choice = 0;
    const std::string& shown() const;
    friend bool operator==(const NameIdea&, const NameIdea&) = default;
  };
  struct TidyIdea {
    std::string path;
    drive::TidyPlan plan;  // never empty
    friend bool operator==(const TidyIdea&, const TidyIdea&) = default;
  };
  struct Done {
    enum class Kind { renamed, tidied };
    Kind kind = Kind::renamed;
    std::string from, to;      // renamed
    std::string folder;        // tidied
    drive::TidyPlan::Done done;  // tidied
    std::string text() const;
    friend bool operator==(const Done&, const Done&) = default;
  };
  struct Kept {
    std::set<std::string> skipped;
    std::set<std::string> nothing;
    std::string json() const;
    // None unless an object with both arrays of strings.
    static std::optional<Kept> fromJSON(std::string_view json);
    friend bool operator==(const Kept&, const Kept&) = default;
  };
  struct Found {
    std::vector<std::string> files;
    std::vector<std::string> folders;
    std::vector<std::string> messy;
    friend bool operator==(const Found&, const Found&) = default;
  };

  struct Services {
    drive::Preferences* preferences = nullptr;  // the kinds' switches
    LanguageModel* model = nullptr;
    SuggestReaders readers;
    std::shared_ptr<drive::Clock> clock = drive::Clock::system();
    drive::FileManager* files = nullptr;  // default: the standard one
    std::function<bool()> mounted;
    // The drive's folder as it is named now, asked at each look (main thread).
    std::function<std::string()> mountPoint;
    std::string stateDir;  // suggestions.json lies in its parent
    // Runs a function on the main thread, later. Required for looks.
    std::function<void(std::function<void()>)> toMain;
    // Told on the main thread after the ideas, `looking`, `done` or `problem` changed.
    std::function<void()> changed;
  };

  explicit SuggestCenter(Services services);
  ~SuggestCenter();
  SuggestCenter(const SuggestCenter&) = delete;
  SuggestCenter& operator=(const SuggestCenter&) = delete;

  // The renderer's centre: three name ideas, one tidy idea. It never looks or saves.
  static std::unique_ptr<SuggestCenter> sample();

  // Loads what was kept; the first look 90 s later, then one every four hours.
  void start();
  void switchesChanged();
  void look(bool force);
  // Ends the look under way and its ask of the model at once (the drive goes).
  void stopLooking();
  void prune();
  void save();
  void addName(const std::string& path, bool isFolder, std::vector<std::string> names);
  void addTidy(const std::string& path, drive::TidyPlan plan);
  void forget(const std::string& path);
  void skip(const std::string& path);
  void rename(const NameIdea& idea);
  void nextName(const std::string& path);
  void noteRenamed(const std::string& from, const std::string& to);
  void noteTidied(const std::string& folder, const drive::TidyPlan::Done& done);
  void undo();
  void clearDone();

  // At most 8000 entries, walked once for every kind.
  static DriveWalk walkDrive(const std::string& root);
  static Found walk(const std::string& root, bool names, bool reads, bool tidy);

  // Views that follow the centre besides `Services::changed`; told on the main thread.
  int observe(std::function<void()> changed);
  void stopObserving(int token);

  const std::vector<NameIdea>& names() const { return names_; }
  const std::vector<TidyIdea>& tidies() const { return tidies_; }
  std::size_t count() const { return names_.size() + tidies_.size(); }
  bool looking() const { return looking_; }
  std::optional<drive::Clock::TimePoint> lastLooked() const { return lastLooked_; }
  const std::optional<Done>& done() const { return done_; }
  const std::optional<std::string>& problem() const { return problem_; }
  const Kept& kept() const { return kept_; }
  std::string file() const { return file_; }
  bool anySwitchOn() const;

 private:
  struct Look;

  bool on(std::string_view key) const;
  // Its switch and the one it needs are on.
  bool wanted(const SuggestKind& kind) const;
  // The kind an idea came from: the one the look noted, or the first that gives its kind.
  const SuggestKind* kindOf(const std::string& path, SuggestKind::Gives gives, bool isFolder) const;
  bool hasIdea(const std::string& path) const;
  void afterWalk(const std::shared_ptr<Look>& look, DriveWalk walked);
  void beginStage(const std::shared_ptr<Look>& look);
  void nextAsk(const std::shared_ptr<Look>& look);
  void finishLook(const std::shared_ptr<Look>& look);
  void notify();
  // Runs `work` on the worker, then `apply` with its result on the main thread while the
  // centre lives.
  void background(std::function<std::function<void()>()> work);

  Services services_;
  std::vector<NameIdea> names_;
  std::vector<TidyIdea> tidies_;
  std::map<std::string, const SuggestKind*> foundBy_;  // path: the kind whose look found it
  bool looking_ = false;
  std::optional<drive::Clock::TimePoint> lastLooked_;
  std::optional<Done> done_;
  std::optional<std::string> problem_;
  Kept kept_;
  std::string file_;
  bool started_ = false;
  bool sample_ = false;
  std::shared_ptr<Look> current_;
  // The token the looks' asks run under: cancelled when the centre goes or stops looking.
  std::shared_ptr<drive::CancellationToken> asking_;
  std::shared_ptr<int> life_ = std::make_shared<int>(0);
  std::vector<std::pair<int, std::function<void()>>> observers_;
  int nextObserver_ = 0;
  std::unique_ptr<WorkQueue> work_;
};

}  // namespace brevanto::search
