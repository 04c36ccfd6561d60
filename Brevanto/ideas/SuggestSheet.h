// The suggest sheet for one item of the drive: a better name, a tidy of a folder's loose files,
// or What's This? of a document. Where the item lies decides whether it may be handled at all;
// then the on-device model is asked (off the main thread, through `background`) and the sheet
// shows what came of it, renames or tidies on the user's word, and undoes that. Main thread
// only: a late answer of work that was cancelled, or of a model that is gone, is dropped.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "Brevanto/ideas/SuggestAsks.h"
#include "DriveCore/files/TidyPlan.h"

namespace drive {
class CancellationToken;
class FileManager;
class Preferences;
}  // namespace drive

namespace brevanto::search {

class SuggestCenter;

// What the current step carries; only the part of its step is meaningful.
struct SuggestSheetShown {
  std::vector<std::string> names;  // names
  drive::TidyPlan plan;            // plan
  std::string title, message;      // nothing
  std::string renamed;             // renamed: the new path
  drive::TidyPlan::Done done;      // tidied
  Summary summary;                 // summary
};

// Work for a thread other than the main one; it gives back what to do on the main thread.
using SuggestSheetWork = std::function<std::function<void()>()>;
struct SuggestSheetServices {
  LanguageModel* model = nullptr;              // none: no model can be used
  drive::Preferences* preferences = nullptr;   // aiReadText, aiWhats; none reads false
  SuggestReaders readers;
  drive::FileManager* files = nullptr;         // default: the standard one
  SuggestCenter* center = nullptr;             // told of renames, tidies and their undo
  // Runs the work off the main thread and what it returns back on it. Default: both at
  // once, on the calling thread.
  std::function<void(SuggestSheetWork)> background;
};

class SuggestSheetModel {
 public:
  enum class Kind { name, tidy, whats };
  enum class Step { names, plan, nothing, renamed, tidied, summary, ask, thinking };

  using Shown = SuggestSheetShown;
  using Work = SuggestSheetWork;
  using Services = SuggestSheetServices;

  // `path`: the item, absolute. Whether it is a folder is read now. With a plan the sheet
  // starts at it and asks nothing.
  SuggestSheetModel(Kind kind, std::string path, std::optional<drive::TidyPlan> plan = std::nullopt,
                    Services services = {});
  ~SuggestSheetModel();
  SuggestSheetModel(const SuggestSheetModel&) = delete;
  SuggestSheetModel& operator=(const SuggestSheetModel&) = delete;

  // The renderer's sheet for "/sample/<name>" at the step given; it checks and starts nothing.
  static std::unique_ptr<SuggestSheetModel> sample(Kind kind, const std::string& name,
                                                   bool isFolder, Step step, Shown shown = {});

  // Why the item may not be handled, or none. Links are resolved first: the request can come
  // from any program on this computer.
  static std::optional<std::string> refusal(const std::string& path, Kind kind,
                                            const std::string& mountPoint);
  // The checks of showing the sheet: a refusal, a summary of a folder, a tidy of a file.
  void checkPlace(const std::string& mountPoint);
  // Decides the first step and starts the work; acts only while thinking.
  void start();
  // The ask step's answer: read the document and go on.
  void allowReading();
  // Renames the item to the name at `choice` (the last one when past the end).
  void rename(const std::vector<std::string>& names);
  // The plan without the groups turned off; their files join `left`.
  drive::TidyPlan keptPlan(const drive::TidyPlan& plan) const;
  void apply(const drive::TidyPlan& plan);
  // Reverses the rename or the tidy shown; the step stays.
  void undo();
  // Ends the running work (its ask of the model with it) and drops its answer.
  void cancel();
  // The model's availability may have changed: a sheet that waits for the model to get ready
  // starts again.
  void modelChanged();
  // The sheet shows that the model is still getting ready, and starts once it is.
  bool waitsForModel() const { return waitsForModel_; }

  void setChoice(std::size_t choice);
  void toggle(const std::string& group);
  void setAlways(bool always);
  // Told on the main thread after anything shown changed.
  void onChange(std::function<void()> changed) { changed_ = std::move(changed); }

  Kind kind() const { return kind_; }
  const std::string& path() const { return path_; }
  const std::string& name() const { return name_; }
  bool isFolder() const { return isFolder_; }
  Step step() const { return step_; }
  const Shown& shown() const { return shown_; }
  std::size_t choice() const { return choice_; }
  const std::set<std::string>& off() const { return off_; }
  bool always() const { return always_; }
  const std::optional<std::string>& problem() const { return problem_; }
  const std::optional<std::string>& renamedFrom() const { return renamedFrom_; }
  bool working() const { return work_ != nullptr; }
  // The nothing step's title and message.
  const std::string& title() const { return shown_.title; }
  const std::string& message() const { return shown_.message; }

  // What the views show, worked out from the step.
  std::string note() const;
  std::string thinkingTitle() const;
  // The header's title and explanation. The summary's explanation needs the file's kind and
  // date, which the view reads; here it is empty.
  std::string headerTitle() const;
  std::string explanation() const;
  // The plan step's line under its groups.
  std::string planNote() const;
  // A group's first three file names without their extension, " …" after them for more.
  static std::string preview(const drive::TidyPlan::Group& group);
  // The tidy's offer of rules: the tidied folder relative to the drive and the sorted names of
  // the folders that received files; none when it is not inside the drive or nothing moved.
  struct RulesOffer {
    std::string folder;
    std::vector<std::string> groups;
    friend bool operator==(const RulesOffer&, const RulesOffer&) = default;
  };
  std::optional<RulesOffer> rulesOffer(const std::string& mountPoint) const;

 private:
  void nothing(std::string title, std::string message);
  void run(bool reading);
  bool preference(const char* key) const;
  drive::FileManager& files() const;
  void notify();

  Kind kind_;
  std::string path_;
  std::string name_;
  bool isFolder_ = false;
  Step step_ = Step::thinking;
  Shown shown_;
  std::size_t choice_ = 0;
  std::set<std::string> off_;
  bool always_ = false;
  std::optional<std::string> problem_;
  std::optional<std::string> renamedFrom_;
  Services services_;
  std::function<void()> changed_;
  // The running work's token, cancelled with it; none when nothing runs.
  std::shared_ptr<drive::CancellationToken> work_;
  bool waitsForModel_ = false;
  std::shared_ptr<int> life_ = std::make_shared<int>(0);
};

}  // namespace brevanto::search
