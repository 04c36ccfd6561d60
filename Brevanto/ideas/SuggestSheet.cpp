/*
 * Carries one sheet from request to result: it checks the place of the item, asks the on-device
 * model, and then renames or tidies and can reverse that. The current step and what it carries are
 * the shared state; checkPlace comes before start, because a refusal leaves the thinking step and
 * start then does nothing. run hands the model's work to the background with copies of what it
 * needs, and the closure it returns writes the answer into the sheet on the main thread. The text
 * methods at the end derive titles and notes from that same state, so a view only has to read
 * again after a notification.
 */
#include "Brevanto/ideas/SuggestSheet.h"

#include <filesystem>
#include <system_error>

#include "Brevanto/ideas/SuggestCenter.h"
#include "Brevanto/platform/LanguageModel.h"
#include "Brevanto/search/IndexFiles.h"
#include "DriveCore/platform/CancellationToken.h"
#include "DriveCore/platform/FileManager.h"
#include "DriveCore/platform/Preferences.h"

namespace brevanto::search {

namespace {

namespace fs = std::filesystem;

// The path with its links resolved as far as it exists, then standardized.
std::string resolved(const std::string& path) {
  // weakly_canonical accepts a path whose last parts do not exist; when it fails, only the text is
  // normalized and links stay unresolved. Trailing slashes go so that callers can compare with
  // root + "/": "/d/Docs/" becomes "/d/Docs", while "/" itself is kept.
  std::error_code error;
  fs::path out = fs::weakly_canonical(fs::absolute(path, error), error);
  if (error) out = fs::path(path).lexically_normal();
  std::string text = out.string();
  while (text.size() > 1 && text.back() == '/') text.pop_back();
  return text;
}

// The slashes go first because filename() of "/d/Docs/" is empty; trimmed, it gives "Docs".
std::string sheetLastComponent(const std::string& path) {
  std::string trimmed = path;
  while (trimmed.size() > 1 && trimmed.back() == '/') trimmed.pop_back();
  return fs::path(trimmed).filename().string();
}

std::string sheetFolderOf(const std::string& path) { return fs::path(path).parent_path().string(); }

std::string quoted(const std::string& text) { return "\u201c" + text + "\u201d"; }

// What a person reads of a failure: the system's words for a file-system error, not its number.
std::string problemText(const std::exception& error) {
  // A DriveError carries an errno-style code, so 2 (ENOENT) reads as "No such file or directory.";
  // other exceptions show their own text.
  if (const auto* drive = dynamic_cast<const drive::DriveError*>(&error))
    return std::generic_category().message(drive->code()) + ".";
  return error.what();
}

// Words for a plan without groups. From 8 loose files the model was at a loss; below that the
// number itself is the reason, so 1 gives "There is only 1 loose file in this folder. A tidy is
// offered from 8."
std::string emptyTidyMessage(std::size_t loose) {
  if (loose > 7)
    return "No few folders came to mind that several of these files clearly belong in. Nothing "
           "was moved.";
  const std::string count = loose == 1 ? std::string("There is only 1 loose file")
                                       : "There are only " + std::to_string(loose) + " loose files";
  return count + " in this folder. A tidy is offered from 8.";
}

}  // namespace

SuggestSheetModel::SuggestSheetModel(Kind kind, std::string path,
                                     std::optional<drive::TidyPlan> plan, Services services)
    : kind_(kind), path_(std::move(path)), services_(std::move(services)) {
  name_ = sheetLastComponent(path_);
  // The overload with an error code does not throw: an item that is missing or cannot be read
  // counts as not a folder.
  std::error_code error;
  isFolder_ = fs::is_directory(path_, error);
  // Leaving the thinking step here is what keeps start() from asking the model again for a plan
  // that is already made.
  if (plan) {
    step_ = Step::plan;
    shown_.plan = std::move(*plan);
  }
}

SuggestSheetModel::~SuggestSheetModel() = default;

std::unique_ptr<SuggestSheetModel> SuggestSheetModel::sample(Kind kind, const std::string& name,
                                                             bool isFolder, Step step,
                                                             Shown shown) {
  // The constructor looks at the disk for the made-up path, so isFolder_ is set afterwards to what
  // the caller wants.
  auto model = std::make_unique<SuggestSheetModel>(kind, "/sample/" + name);
  model->isFolder_ = isFolder;
  model->step_ = step;
  model->shown_ = std::move(shown);
  if (step == Step::renamed) model->renamedFrom_ = model->path_;
  return model;
}

// Both paths are resolved before they are compared, so a link inside the drive that points outside
// it is refused.
std::optional<std::string> SuggestSheetModel::refusal(const std::string& path, Kind kind,
                                                      const std::string& mountPoint) {
  const std::string root = resolved(mountPoint);
  const std::string item = resolved(path);
  // The slash after the root matters twice: "/home/me/Drive2/a" does not pass for an item of
  // "/home/me/Drive", and the root itself is refused too.
  if (item.rfind(root + "/", 0) != 0) {
    return "Only for files and folders in " + fs::path(root).filename().string() + ".";
  }
  // A summary changes nothing, so shared items are refused only for a rename or a tidy.
  if (kind == Kind::whats) return std::nullopt;
  const std::string shared = root + "/" + kSharedFolderName;
  if (item == shared || item.rfind(shared + "/", 0) == 0) {
    return std::string("This was shared with you, so it is not yours to ") +
           (kind == Kind::tidy ? "tidy" : "rename") + ".";
  }
  return std::nullopt;
}

// Sets the step and its text but tells nobody; the callers notify once they have finished their
// own changes.
void SuggestSheetModel::nothing(std::string title, std::string message) {
  step_ = Step::nothing;
  shown_.title = std::move(title);
  shown_.message = std::move(message);
}

void SuggestSheetModel::notify() {
  if (changed_) changed_();
}

// Without preferences each switch reads as off, so a document then meets the ask step and What's
// This? counts as turned off.
bool SuggestSheetModel::preference(const char* key) const {
  return services_.preferences != nullptr && services_.preferences->getBool(key, false);
}

drive::FileManager& SuggestSheetModel::files() const {
  return services_.files != nullptr ? *services_.files : drive::FileManager::standard();
}

// The place is judged first, then whether the kind fits the item. A sheet that already holds a
// plan is checked as well and loses its plan step when refused.
void SuggestSheetModel::checkPlace(const std::string& mountPoint) {
  if (auto why = refusal(path_, kind_, mountPoint)) {
    nothing(kind_ == Kind::tidy ? "This cannot be tidied" : "This cannot be renamed here", *why);
  } else if (kind_ == Kind::whats && isFolder_) {
    nothing("This is a folder",
            "What\u2019s This? sums up one document. For a folder, try Suggest a Name.");
  } else if (kind_ == Kind::tidy && !isFolder_) {
    nothing("This is not a folder", "A tidy sorts the loose files of a folder into a few folders.");
  }
  notify();
}

void SuggestSheetModel::start() {
  if (step_ != Step::thinking) return;
  // A local substitute lets the availability check run without a null test. It ends with this
  // call, so run() goes back to services_.model.
  NoModel none;
  LanguageModel& model = services_.model != nullptr ? *services_.model : none;
  waitsForModel_ = false;
  if (auto why = modelUnavailableReason(model)) {
    nothing("The on-device model is not ready", *why);
    // A model that is loading tells when it is done; the sheet then goes on by itself.
    waitsForModel_ = model.availability() == ModelAvailability::modelNotReady;
  } else if (kind_ == Kind::tidy) {
    run(preference("aiReadText"));
  } else if (kind_ == Kind::whats && !preference("aiWhats")) {
    nothing("What\u2019s This? is off",
            "Turn it on in Settings, under Suggestions. Documents are read on this computer only.");
  } else if (isFolder_ || preference("aiReadText")) {
    // A folder is named from the names inside it and needs no leave to read. A document gets here
    // only with aiReadText on; otherwise the sheet stops at the ask step.
    run(isFolder_ ? preference("aiReadText") : true);
  } else {
    step_ = Step::ask;
  }
  notify();
}

// With "always" ticked the answer is stored and the centre is told after the write, so that it
// finds the new value; otherwise the leave holds for this run only.
void SuggestSheetModel::allowReading() {
  if (step_ != Step::ask) return;
  if (always_ && services_.preferences != nullptr) {
    services_.preferences->setBool("aiReadText", true);
    if (services_.center != nullptr) services_.center->switchesChanged();
  }
  // The step is set before run(), because without a background the answer arrives inside that call
  // and would be overwritten by a later assignment.
  step_ = Step::thinking;
  run(true);
  notify();
}

// Stops the work but leaves the step as it is, so a sheet cancelled while thinking still shows
// thinking until something else changes it.
void SuggestSheetModel::cancel() {
  if (work_) work_->cancel();
  work_.reset();
  waitsForModel_ = false;
}

void SuggestSheetModel::modelChanged() {
  // Only start() sets the waiting flag, so a sheet that shows nothing for another reason, such as
  // a refusal or an empty answer, is not started again.
  if (!waitsForModel_ || step_ != Step::nothing) return;
  step_ = Step::thinking;
  shown_ = {};
  start();
}

// Starts one piece of work and ends the one before it. Each run has its own token, so a late
// answer of the earlier run finds its token cancelled and changes nothing.
void SuggestSheetModel::run(bool reading) {
  cancel();
  auto token = std::make_shared<drive::CancellationToken>();
  work_ = token;
  LanguageModel* model = services_.model;
  if (model == nullptr) {
    nothing("The on-device model is not ready",
            *unavailableSentence(ModelAvailability::deviceNotEligible));
    work_.reset();
    return;
  }
  // life_ goes with the sheet, so this weak pointer tells the closure on the main thread whether
  // `this` may still be touched.
  std::weak_ptr<int> alive = life_;
  // The outer closure may run on another thread, so it works on copies of the members and only
  // passes `this` along. The model is held by a plain pointer and must outlive the work.
  Work work = [this, alive, token, model, reading, kind = kind_, path = path_,
               isFolder = isFolder_, readers = services_.readers]() -> std::function<void()> {
    Step step = Step::nothing;
    Shown shown;
    // Cancelling the sheet ends the model's work at once, not after its answer.
    drive::CancellationToken::Scope scope(token);
    try {
      if (kind == Kind::name && !isFolder) {
        shown.names = suggestFileNames(path, reading, *model, readers);
        // Title and message are filled in even when names were found; they are shown only at the
        // nothing step.
        step = shown.names.empty() ? Step::nothing : Step::names;
        shown.title = "No better name came to mind";
        shown.message =
            "There was nothing in it to read a name from. Scans without text and some kinds of "
            "file cannot be read.";
      } else if (kind == Kind::name) {
        shown.names = suggestFolderNames(path, *model);
        step = shown.names.empty() ? Step::nothing : Step::names;
        shown.title = "No better name came to mind";
        shown.message = "There is too little in this folder to name it after.";
      } else if (kind == Kind::tidy) {
        // An empty plan still lists its loose files in `left`, and their number picks the message.
        shown.plan = suggestTidy(path, *model);
        step = shown.plan.isEmpty() ? Step::nothing : Step::plan;
        shown.title = "Nothing to tidy here";
        shown.message = emptyTidyMessage(shown.plan.left.size());
      } else if (auto summary = sumUp(path, *model, readers)) {
        shown.summary = std::move(*summary);
        step = Step::summary;
      } else {
        shown.title = "Nothing to say about it";
        shown.message =
            "There was nothing in it to read. Scans without text and some kinds of file cannot be "
            "read.";
      }
    } catch (const std::exception& error) {
      // A failure on the worker becomes an ordinary nothing step; shown is emptied so that no
      // half-filled answer comes with it.
      step = Step::nothing;
      shown = {};
      shown.title = "That did not work";
      shown.message = problemText(error);
    }
    return [this, alive, token, step, shown = std::move(shown)]() mutable {
      // Both tests run on the main thread, where the sheet is also cancelled, so the sheet cannot
      // change between the test and the writes below.
      if (!alive.lock() || token->isCancelled()) return;
      // Cleared before notify(), so a listener that asks working() already hears that the work is
      // over.
      work_.reset();
      step_ = step;
      shown_ = std::move(shown);
      notify();
    };
  };
  if (services_.background) {
    services_.background(std::move(work));
  } else {
    work()();
  }
}

void SuggestSheetModel::rename(const std::vector<std::string>& names) {
  if (step_ != Step::names || names.empty()) return;
  // A choice past the end takes the last name: with two names and choice 5 it is the second.
  const std::string& chosen = choice_ < names.size() ? names[choice_] : names.back();
  try {
    // path_ keeps the old path after a rename; the new one lies in shown_.renamed, and undo()
    // needs both. When renameItem throws, the step stays at the names and problem_ says why, so
    // another try is possible.
    std::string to = renameItem(path_, chosen, files());
    renamedFrom_ = path_;
    problem_.reset();
    if (services_.center != nullptr) services_.center->prune();
    step_ = Step::renamed;
    shown_.renamed = std::move(to);
  } catch (const std::exception& error) {
    problem_ = problemText(error);
  }
  notify();
}

// Turned-off groups are matched by name. With groups A (3 files) and B (2 files), 4 files left and
// B turned off, the result has group A and 6 files left.
drive::TidyPlan SuggestSheetModel::keptPlan(const drive::TidyPlan& plan) const {
  drive::TidyPlan kept;
  kept.left = plan.left;
  for (const auto& group : plan.groups) {
    if (off_.contains(group.name)) {
      kept.left.insert(kept.left.end(), group.files.begin(), group.files.end());
    } else {
      kept.groups.push_back(group);
    }
  }
  return kept;
}

void SuggestSheetModel::apply(const drive::TidyPlan& plan) {
  if (step_ != Step::plan) return;
  try {
    // Only the kept groups are moved. The centre gets `done` before it is moved into shown_, since
    // afterwards it would be empty. ApplyError has to be caught ahead of std::exception, or the
    // files already moved would not go back.
    drive::TidyPlan::Done done = keptPlan(plan).apply(path_, files());
    problem_.reset();
    if (services_.center != nullptr) services_.center->noteTidied(path_, done);
    step_ = Step::tidied;
    shown_.done = std::move(done);
  } catch (const drive::TidyPlan::ApplyError& error) {
    // The step stays at the plan, so what was moved before the failure goes back first.
    drive::TidyPlan::undo(error.done(), files());
    problem_ = problemText(error);
  } catch (const std::exception& error) {
    problem_ = problemText(error);
  }
  notify();
}

void SuggestSheetModel::undo() {
  if (step_ == Step::tidied) {
    drive::TidyPlan::undo(shown_.done, files());
    if (services_.center != nullptr) {
      // The centre's note is cleared only when it is about this very tidy, with the same folder
      // and the same moves; a note of another action stays.
      const auto& done = services_.center->done();
      if (done && done->kind == SuggestCenter::Done::Kind::tidied && done->folder == path_ &&
          done->done == shown_.done)
        services_.center->clearDone();
    }
  } else if (step_ == Step::renamed && renamedFrom_) {
    auto& manager = files();
    // The item goes back only while it is still at its new path and the old one is free, so
    // nothing is overwritten. A second undo finds the new path gone and does nothing.
    if (manager.exists(shown_.renamed) && !manager.exists(*renamedFrom_)) {
      try {
        manager.moveItem(shown_.renamed, *renamedFrom_);
      } catch (const std::exception&) {
        // Something took the old name meanwhile: the item keeps its new one.
      }
    }
  }
}

void SuggestSheetModel::setChoice(std::size_t choice) {
  choice_ = choice;
  notify();
}

void SuggestSheetModel::toggle(const std::string& group) {
  // erase returns 0 when the group was not turned off, and then it is added. The set starts empty,
  // so at first all groups are ticked.
  if (!off_.erase(group)) off_.insert(group);
  notify();
}

void SuggestSheetModel::setAlways(bool always) {
  always_ = always;
  notify();
}

// The finished steps break out of the switch to the past tense, "Never left"; the others speak of
// the present.
std::string SuggestSheetModel::note() const {
  const bool tidy = kind_ == Kind::tidy;
  switch (step_) {
    case Step::ask:
    case Step::names:
      return "Never leaves your computer";
    case Step::thinking:
    case Step::nothing:
      return tidy ? "Names only. Never leaves your computer" : "Never leaves your computer";
    case Step::plan:
      return "Names only. Never leaves your computer";
    case Step::summary:
      return "Read on this computer only";
    case Step::renamed:
    case Step::tidied:
      break;
  }
  return tidy ? "Names only. Never left your computer" : "Never left your computer";
}

std::string SuggestSheetModel::thinkingTitle() const {
  switch (kind_) {
    case Kind::whats:
      return "Reading " + quoted(name_) + "\u2026";
    case Kind::tidy:
      return "Looking at " + quoted(name_) + "\u2026";
    case Kind::name:
      break;
  }
  return "Thinking of a name for " + quoted(name_) + "\u2026";
}

std::string SuggestSheetModel::headerTitle() const {
  switch (step_) {
    case Step::ask:
      return "Read " + quoted(name_) + (kind_ == Kind::whats ? " to say what it is?" : " to name it?");
    case Step::thinking:
      return thinkingTitle();
    case Step::names:
      return "A better name for " + quoted(name_);
    case Step::plan:
      return "Tidy " + quoted(name_) + "?";
    case Step::nothing:
      return shown_.title;
    case Step::summary:
      return quoted(name_);
    case Step::renamed:
      return "Renamed";
    case Step::tidied:
      break;
  }
  return "Tidied " + quoted(name_);
}

std::string SuggestSheetModel::explanation() const {
  switch (step_) {
    case Step::ask:
      return kind_ == Kind::whats
                 ? "The on-device model reads the beginning of it on this computer to sum it up. "
                   "Nothing is sent anywhere, and nothing is kept."
                 : "A name can only come from what the document says. The on-device model reads "
                   "the beginning of it on this computer. Nothing is sent anywhere, and nothing is "
                   "kept.";
    case Step::thinking:
      return "On this computer. It can take half a minute.";
    case Step::names:
      return isFolder_ ? "From the names of what is inside it. Nothing in it was read."
                       : "From what the document says. It was read on this computer only.";
    case Step::plan: {
      const auto& plan = shown_.plan;
      // "new folders" is said only when no group's name is taken yet. symlink_status does not
      // follow links, so even a dangling link counts as taken, and so does a name whose state
      // cannot be read.
      bool allNew = true;
      std::error_code error;
      for (const auto& group : plan.groups)
        if (fs::symlink_status(fs::path(path_) / group.name, error).type() !=
            fs::file_type::not_found)
          allNew = false;
      return std::to_string(plan.moving()) + " loose files would go into " +
             std::to_string(plan.groups.size()) + (allNew ? " new folders" : " folders") +
             ". Untick a folder to leave its files where they are.";
    }
    case Step::nothing:
      return shown_.message;
    case Step::summary:
      return {};
    case Step::renamed:
      return "It is now " + quoted(sheetLastComponent(shown_.renamed)) + ".";
    case Step::tidied:
      break;
  }
  // Counts the distinct target folders of the moves made: files moved to A/x, A/y and B/z give "3
  // files are in 2 folders".
  std::set<std::string> folders;
  for (const auto& move : shown_.done.moves) folders.insert(sheetFolderOf(move.to));
  const std::size_t n = shown_.done.moves.size();
  return std::to_string(n) + " " + (n == 1 ? "file is" : "files are") + " in " +
         std::to_string(folders.size()) + " folders. Nothing was deleted.";
}

std::string SuggestSheetModel::planNote() const {
  const std::size_t left = shown_.plan.left.size();
  std::string note;
  if (left == 1) note = "1 file fits nowhere and stays. ";
  if (left > 1) note = std::to_string(left) + " files fit nowhere and stay. ";
  return note + "Nothing is deleted, and Undo puts everything back.";
}

// Only the last extension goes, so "a.tar.gz" shows as "a.tar". Four files a to d give "a, b, c
// …".
std::string SuggestSheetModel::preview(const drive::TidyPlan::Group& group) {
  std::string text;
  for (std::size_t i = 0; i < group.files.size() && i < 3; ++i) {
    if (i > 0) text += ", ";
    text += fs::path(group.files[i]).stem().string();
  }
  if (group.files.size() > 3) text += " \u2026";
  return text;
}

std::optional<SuggestSheetModel::RulesOffer> SuggestSheetModel::rulesOffer(
    const std::string& mountPoint) const {
  if (step_ != Step::tidied) return std::nullopt;
  // Compares the paths as text and leaves links alone, unlike refusal(). With the drive at
  // "/home/me/Drive" and the item at "/home/me/Drive/Docs/Inbox", the folder offered is
  // "Docs/Inbox".
  const std::string root = fs::path(mountPoint).lexically_normal().string();
  const std::string prefix = (root.ends_with('/') ? root : root + "/");
  const std::string folder = fs::path(path_).lexically_normal().string();
  // Only a folder below the drive's root: the root itself has no relative path.
  if (!folder.starts_with(prefix) || folder.size() == prefix.size()) return std::nullopt;
  // The groups come from where files really went, not from the plan, so groups turned off are
  // missing. A move to Inbox/Invoices/a.pdf yields "Invoices", and the set sorts the names and
  // drops repeats.
  std::set<std::string> groups;
  for (const auto& move : shown_.done.moves)
    groups.insert(sheetLastComponent(sheetFolderOf(move.to)));
  if (groups.empty()) return std::nullopt;
  RulesOffer offer;
  offer.folder = folder.substr(prefix.size());
  while (offer.folder.ends_with('/')) offer.folder.pop_back();
  offer.groups.assign(groups.begin(), groups.end());
  return offer;
}

}  // namespace brevanto::search
