/*
 * Gathers rename and tidy ideas for a drive from an on-device model and carries out, skips or
 * undoes them. A look walks the drive on a worker, then goes through the kinds' rows as stages:
 * each stage picks candidates and asks the model about one at a time, and each answer returns
 * through toMain before the next ask is posted. Ideas, switches and remembered paths are thus
 * touched only on the main thread, and the worker gets copies. start() must run before a look can.
 * Paths skipped or found to give nothing are kept in a JSON file, so later looks pass over them.
 */
#include "Brevanto/ideas/SuggestCenter.h"

#include <fcntl.h>

#include <algorithm>
#include <cerrno>
#include <exception>
#include <filesystem>
#include <fstream>
#include <map>
#include <nlohmann/json.hpp>
#include <sstream>
#include <system_error>
#include <variant>

#include "Brevanto/platform/LanguageModel.h"
#include "Brevanto/search/IndexFiles.h"
#include "Brevanto/search/WorkQueue.h"
#include "DriveCore/common/Errors.h"
#include "DriveCore/platform/CancellationToken.h"
#include "DriveCore/platform/FileManager.h"
#include "DriveCore/platform/FileSystem.h"
#include "DriveCore/platform/Preferences.h"

namespace brevanto::search {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace {

// Caps the visible entries one walk takes in. On a larger drive the walk stops there, so its
// counts per folder may be partial.
constexpr std::size_t kMostEntries = 8000;
// Half an hour, measured from the end of the last look, and applied only to looks that are not
// forced. If a forced look ended 10 minutes before a timer tick, that tick does nothing.
constexpr auto kLeastGap = 1800s;
constexpr auto kFirstLook = 90s;
constexpr auto kEveryLook = 14400s;
// These two caps stop further asks while enough ideas wait. They are tested in nextAsk, not in
// addName or addTidy, and all kinds that give names share the first one.
constexpr std::size_t kMostNameIdeas = 8;
constexpr std::size_t kMostTidyIdeas = 3;

// A path with a trailing slash has an empty last component, so callers pass paths without one.
std::string centerLastComponent(const std::string& path) {
  return fs::path(path).filename().string();
}

std::string centerFolderOf(const std::string& path) {
  return fs::path(path).parent_path().string();
}

// "Name 2.ext" for "Name.ext": the number goes before the extension, as Naming does it.
std::string numbered(const std::string& name, int n, bool isFolder) {
  // Only the last dot counts: "a.tar.gz" becomes "a.tar 2.gz". A leading dot starts no extension,
  // so ".notes" becomes ".notes 2", and a folder "v1.2" becomes "v1.2 2".
  const auto dot = name.rfind('.');
  if (isFolder || dot == std::string::npos || dot == 0) return name + " " + std::to_string(n);
  return name.substr(0, dot) + " " + std::to_string(n) + name.substr(dot);
}

}  // namespace

// ---- renaming ---------------------------------------------------------------------------

std::string renameItem(const std::string& path, const std::string& name,
                       drive::FileManager& files) {
  // A name is one plain component: it never reaches into another folder.
  if (name.empty() || name == "." || name == ".." || name.find('/') != std::string::npos)
    throw drive::DriveError::invalid();
  // The idea may be hours old, so both ends are looked at again for a message that names the item.
  // Giving the name the item already has is refused by the second check.
  if (!files.exists(path))
    throw SuggestUnavailable("\u201c" + centerLastComponent(path) + "\u201d is no longer there.");
  const std::string folder = centerFolderOf(path);
  std::string target = folder + "/" + name;
  if (files.exists(target))
    throw SuggestUnavailable("There is already something named \u201c" + name + "\u201d there.");
  // Read before the move, since it decides where a number would go if the name is taken meanwhile.
  const bool isFolder = files.kind(path) == drive::FileManager::Kind::directory;
  // Something may take the name between the look and the move; the move never replaces it
  // and takes the next free name instead.
  for (int n = 2;; ++n) {
    try {
      files.moveItem(path, target);
      // The path returned may carry a number, so callers must record this one and not the name
      // they asked for.
      return target;
    } catch (const drive::DriveError& error) {
      // Only a taken name is worth another try; other errors go straight to the caller. The plain
      // name is tried at n = 2 and "Name 2" at n = 3, so "Name 99" is the last one tried, at n =
      // 100.
      if (error.code() != EEXIST || n > 99) throw;
    }
    target = folder + "/" + numbered(name, n, isFolder);
  }
}

// ---- values -----------------------------------------------------------------------------

const std::string& SuggestCenter::NameIdea::shown() const {
  // A choice past the end falls back to the last name. The list must not be empty, which addName
  // ensures for the ideas it stores.
  return choice < names.size() ? names[choice] : names.back();
}

std::string SuggestCenter::Done::text() const {
  if (kind == Kind::renamed) return "Renamed to \u201c" + centerLastComponent(to) + "\u201d.";
  // Counts the distinct folders the files went to: three moves into X, X and Y read as "3 files in
  // 2 folders".
  std::set<std::string> folders;
  for (const auto& move : done.moves) folders.insert(centerFolderOf(move.to));
  const std::size_t n = done.moves.size();
  return "Tidied \u201c" + centerLastComponent(folder) + "\u201d: " + std::to_string(n) + " " +
         (n == 1 ? "file" : "files") + " in " + std::to_string(folders.size()) + " folders.";
}

std::string SuggestCenter::Kept::json() const {
  return nlohmann::json{{"skipped", skipped}, {"nothing", nothing}}.dump();
}

// All or nothing: text that does not parse, a missing list or one entry that is not a string gives
// none, and start() then keeps its empty sets. The false passed to parse makes bad text a
// discarded value instead of an exception.
std::optional<SuggestCenter::Kept> SuggestCenter::Kept::fromJSON(std::string_view text) {
  const auto json = nlohmann::json::parse(text, nullptr, false);
  if (json.is_discarded() || !json.is_object()) return std::nullopt;
  Kept kept;
  for (auto [key, set] : {std::pair{"skipped", &kept.skipped}, std::pair{"nothing", &kept.nothing}}) {
    const auto found = json.find(key);
    if (found == json.end() || !found->is_array()) return std::nullopt;
    for (const auto& path : *found) {
      if (!path.is_string()) return std::nullopt;
      set->insert(path.get<std::string>());
    }
  }
  return kept;
}

// ---- the centre -------------------------------------------------------------------------

// A look's stages are the kinds' rows, in order; `stage` past the last is the end.
struct SuggestCenter::Look {
  // Tells this look to ask nothing more and to keep quiet about failures. It does not interrupt an
  // ask under way; that is the token's part.
  bool cancelled = false;
  // The token in force when the look began. stopLooking puts a new one in the centre, so a later
  // look does not start out cancelled.
  std::shared_ptr<drive::CancellationToken> token;
  // The kinds wanted when the look began: only theirs are looked for.
  std::vector<bool> began;
  DriveWalk walked;
  std::size_t stage = 0;
  std::vector<std::string> candidates;
  std::size_t next = 0;
};

// Files and clock get defaults because they are used without a check. The other services may be
// missing, and the methods that need them test for that first.
SuggestCenter::SuggestCenter(Services services)
    : services_(std::move(services)), asking_(std::make_shared<drive::CancellationToken>()) {
  if (services_.files == nullptr) services_.files = &drive::FileManager::standard();
  if (!services_.clock) services_.clock = drive::Clock::system();
}

SuggestCenter::~SuggestCenter() {
  // Ends the ask under way, then the worker (after the walk under way) before the state it
  // reports to goes.
  asking_->cancel();
  work_.reset();
}

// Cancels the token to end the ask under way and marks the look so that its late answer leads to
// no further asks. The fresh token must be in place before another look copies it.
void SuggestCenter::stopLooking() {
  asking_->cancel();
  asking_ = std::make_shared<drive::CancellationToken>();
  if (current_) current_->cancelled = true;
  current_.reset();
  looking_ = false;
  notify();
}

// Without preferences, or with a key never set, a switch counts as off, so nothing is looked for
// until it is turned on.
bool SuggestCenter::on(std::string_view key) const {
  return services_.preferences != nullptr &&
         services_.preferences->getBool(std::string(key), false);
}

// A kind may depend on a second switch, and both must then be on. An empty `needs` sets no
// condition.
bool SuggestCenter::wanted(const SuggestKind& kind) const {
  return on(kind.key) && (kind.needs.empty() || on(kind.needs));
}

bool SuggestCenter::anySwitchOn() const {
  const auto kinds = suggestKinds();
  return std::any_of(kinds.begin(), kinds.end(), [this](const SuggestKind& kind) {
    return kind.gives != SuggestKind::Gives::nothing && wanted(kind);
  });
}

// The kind recorded when a look found the idea wins. Otherwise, as for an idea added from
// elsewhere, it is the first row giving the same sort of idea; for names that row must also match
// file or folder. Callers compare the returned address, so the rows must stay where they are in
// memory.
const SuggestKind* SuggestCenter::kindOf(const std::string& path, SuggestKind::Gives gives,
                                         bool isFolder) const {
  if (const auto found = foundBy_.find(path); found != foundBy_.end()) return found->second;
  for (const auto& kind : suggestKinds())
    if (kind.gives == gives && (gives != SuggestKind::Gives::names || kind.folders == isFolder))
      return &kind;
  return nullptr;
}

// Searches both lists, since a path holds at most one idea of either sort.
bool SuggestCenter::hasIdea(const std::string& path) const {
  return std::any_of(names_.begin(), names_.end(), [&](const auto& idea) { return idea.path == path; }) ||
         std::any_of(tidies_.begin(), tidies_.end(), [&](const auto& idea) { return idea.path == path; });
}

void SuggestCenter::notify() {
  if (services_.changed) services_.changed();
  // A copy: an observer may stop observing while it is told.
  const auto observers = observers_;
  // Because of the copy, an observer removed during this round is still called once more, and one
  // added during it waits for the next change.
  for (const auto& [token, changed] : observers) changed();
}

// Tokens are a running number starting above the initial value, so removing one observer does not
// shift the tokens of the others.
int SuggestCenter::observe(std::function<void()> changed) {
  observers_.emplace_back(++nextObserver_, std::move(changed));
  return nextObserver_;
}

void SuggestCenter::stopObserving(int token) {
  std::erase_if(observers_, [token](const auto& observer) { return observer.first == token; });
}

// Runs `work` on the worker and the function it returns on the main thread. The weak pointer is
// tested there, so a result already handed to toMain when the centre goes is dropped instead of
// touching freed state. toMain must be set, which look() checks before it gets here.
void SuggestCenter::background(std::function<std::function<void()>()> work) {
  if (!work_) work_ = std::make_unique<WorkQueue>(services_.clock);
  std::weak_ptr<int> alive = life_;
  auto toMain = services_.toMain;
  work_->post([work = std::move(work), toMain, alive] {
    std::function<void()> apply = work();
    toMain([apply = std::move(apply), alive] {
      if (alive.lock()) apply();
    });
  });
}

// Takes effect once, and not for a sample. The kept paths are loaded even when there is no toMain
// and so no looks, because skip() still saves them.
void SuggestCenter::start() {
  if (started_ || sample_) return;
  started_ = true;
  // Placed beside the state folder, not in it: a stateDir of "/a/b/state" gives
  // "/a/b/suggestions.json". Until this is set, save() does nothing.
  file_ = (fs::path(services_.stateDir).parent_path() / "suggestions.json").string();
  std::ifstream in(file_, std::ios::binary);
  if (in) {
    std::stringstream text;
    text << in.rdbuf();
    if (auto kept = Kept::fromJSON(text.str())) kept_ = std::move(*kept);
  }
  if (!services_.toMain) return;
  if (!work_) work_ = std::make_unique<WorkQueue>(services_.clock);
  std::weak_ptr<int> alive = life_;
  auto toMain = services_.toMain;
  WorkQueue* queue = work_.get();
  // The first tick stands for the look 90 seconds after start, the next ones for the timer.
  work_->post([queue, toMain, alive, this] {
    queue->startTimer(kFirstLook, kEveryLook, [toMain, alive, this] {
      toMain([alive, this] {
        if (alive.lock()) look(false);
      });
    });
  });
}

// Call after any switch has changed. A forced look follows at once if a kind that gives ideas is
// still on, without waiting out the gap.
void SuggestCenter::switchesChanged() {
  // Switching a kind off drops the ideas it gave.
  for (const auto& kind : suggestKinds()) {
    // A kind is dropped also when only the switch it needs went off, because wanted() tests both.
    if (kind.gives == SuggestKind::Gives::nothing || wanted(kind)) continue;
    std::erase_if(names_, [&](const NameIdea& idea) {
      return kindOf(idea.path, SuggestKind::Gives::names, idea.isFolder) == &kind;
    });
    std::erase_if(tidies_, [&](const TidyIdea& idea) {
      return kindOf(idea.path, SuggestKind::Gives::tidy, true) == &kind;
    });
  }
  if (anySwitchOn()) {
    look(true);
  } else {
    // Unlike stopLooking, this leaves the token alone, so an ask under way runs to its end. Its
    // answer is still used if its kind has been switched on again by then.
    if (current_) current_->cancelled = true;
    current_.reset();
    looking_ = false;
  }
  notify();
}

// `force` waives only the gap since the last look. The switches, a mounted drive, a usable model
// and no other look under way are needed either way.
void SuggestCenter::look(bool force) {
  if (!started_ || sample_ || !services_.toMain) return;
  if (!services_.mounted || !services_.mounted()) return;
  if (!anySwitchOn()) return;
  if (services_.model == nullptr || modelUnavailableReason(*services_.model)) return;
  if (looking_) return;
  const auto now = services_.clock->now();
  if (!force && lastLooked_ && now - *lastLooked_ < kLeastGap) return;

  looking_ = true;
  problem_.reset();
  auto look = std::make_shared<Look>();
  look->token = asking_;
  // One flag per row, in the rows' order, because beginStage reads them by stage number. A kind
  // switched on during a look waits for a later one.
  for (const auto& kind : suggestKinds()) look->began.push_back(wanted(kind));
  current_ = look;
  const std::string root = services_.mountPoint ? services_.mountPoint() : std::string();
  notify();
  background([this, look, root]() -> std::function<void()> {
    DriveWalk walked = walkDrive(root);
    return [this, look, walked = std::move(walked)]() mutable {
      afterWalk(look, std::move(walked));
    };
  });
}

// Pruning comes first so that ideas for vanished items free their places before nextAsk counts the
// room left.
void SuggestCenter::afterWalk(const std::shared_ptr<Look>& look, DriveWalk walked) {
  prune();
  look->walked = std::move(walked);
  look->stage = 0;
  beginStage(look);
  nextAsk(look);
}

void SuggestCenter::beginStage(const std::shared_ptr<Look>& look) {
  look->candidates.clear();
  look->next = 0;
  const auto kinds = suggestKinds();
  // nextAsk also calls this after the last row; the candidates are then empty and its loop ends.
  if (look->stage >= kinds.size()) return;
  const SuggestKind& kind = kinds[look->stage];
  if (kind.find == nullptr || !look->began[look->stage]) return;
  for (const auto& path : kind.find(look->walked)) {
    // The cap counts accepted paths only. With `most` 2 and a, b, c, d found, of which a was
    // skipped earlier, the stage takes b and c.
    if (look->candidates.size() == kind.most) break;
    if (kept_.skipped.contains(path) || kept_.nothing.contains(path) || hasIdea(path)) continue;
    look->candidates.push_back(path);
  }
}

// Posts at most one ask and returns; the answer's callback calls it again. With no candidate left
// in any stage it finishes the look.
void SuggestCenter::nextAsk(const std::shared_ptr<Look>& look) {
  const auto kinds = suggestKinds();
  while (look->stage < kinds.size()) {
    const SuggestKind& kind = kinds[look->stage];
    const bool room = kind.gives == SuggestKind::Gives::tidy ? tidies_.size() < kMostTidyIdeas
                                                             : names_.size() < kMostNameIdeas;
    // The conditions are tested again before each ask, since switches and lists may have changed
    // while the last one ran. With 8 names waiting, the stages that give names pass without an
    // ask, while a tidy stage can still go ahead.
    if (look->next >= look->candidates.size() || look->cancelled || !wanted(kind) || !room) {
      ++look->stage;
      beginStage(look);
      continue;
    }
    const std::string path = look->candidates[look->next++];
    // Another look may have found an idea for it since this stage began.
    if (hasIdea(path)) continue;

    LanguageModel* model = services_.model;
    const SuggestReaders readers = services_.readers;
    background([this, look, &kind, path, model, readers,
                token = look->token]() -> std::function<void()> {
      // Carries a failure over to the main thread as a value, so an exception neither escapes on
      // the worker nor gets lost.
      std::variant<SuggestAnswer, std::exception_ptr> answer;
      // Held for the whole ask; stopLooking cancels this same token from the main thread.
      drive::CancellationToken::Scope scope(token);
      try {
        answer = kind.ask(path, *model, readers);
      } catch (...) {
        answer = std::current_exception();
      }
      return [this, look, &kind, path, answer = std::move(answer)] {
        if (const auto* failure = std::get_if<std::exception_ptr>(&answer)) {
          // The user turned the suggestions off: what the ask met is not news to them.
          if (!look->cancelled) {
            try {
              std::rethrow_exception(*failure);
            } catch (const std::exception& error) {
              problem_ = error.what();
            } catch (...) {
              problem_ = "The on-device model is not available on this computer.";
            }
          }
          // One failure ends the whole look, and the remaining candidates are not asked about. The
          // path is not put in `nothing`, so a later look may try it again.
          finishLook(look);
          return;
        }
        // An answer is kept only while its switch is on: switching off has dropped its kind.
        const auto& given = std::get<SuggestAnswer>(answer);
        if (const auto* names = std::get_if<std::vector<std::string>>(&given)) {
          if (!names->empty()) {
            if (wanted(kind) && !hasIdea(path)) {
              // Recorded before addName, which notifies at once: whatever reacts to that through
              // kindOf must already find the exact kind.
              foundBy_[path] = &kind;
              addName(path, kind.folders, *names);
            }
          } else {
            // An empty answer is remembered, so later looks do not spend an ask on this path. An
            // idea dropped because its switch went off is not, and may be asked for again.
            kept_.nothing.insert(path);
          }
        } else if (const auto* plan = std::get_if<drive::TidyPlan>(&given)) {
          if (!plan->isEmpty()) {
            if (wanted(kind) && !hasIdea(path)) {
              foundBy_[path] = &kind;
              addTidy(path, *plan);
            }
          } else {
            kept_.nothing.insert(path);
          }
        }
        notify();
        nextAsk(look);
      };
    });
    return;
  }
  finishLook(look);
}

// Every look that gets past its walk ends here, cancelled or failed ones included, so the paths it
// learned to pass over are saved in each case.
void SuggestCenter::finishLook(const std::shared_ptr<Look>& look) {
  save();
  // Ideas may have been renamed, tidied or forgotten since they were found; their kinds are
  // cleared here and not at each removal.
  std::erase_if(foundBy_, [this](const auto& found) { return !hasIdea(found.first); });
  // A look cancelled by the switches ends only itself: a look started since runs on.
  if (current_ == look) {
    current_.reset();
    looking_ = false;
    // Set after a failure too, so timed looks keep the gap before trying the model again.
    lastLooked_ = services_.clock->now();
  }
  notify();
}

void SuggestCenter::prune() {
  auto& files = *services_.files;
  std::erase_if(names_, [&](const NameIdea& idea) { return !files.exists(idea.path); });
  std::erase_if(tidies_, [&](const TidyIdea& idea) { return !files.exists(idea.path); });
  notify();
}

// Both the folder, if it has to be made, and the file are for the owner only, since the list tells
// names on the drive.
void SuggestCenter::save() {
  if (file_.empty() || sample_) return;
  const std::string text = kept_.json();
  try {
    auto& files = drive::FileSystem::standard();
    const fs::path path(file_);
    auto folder = files.makeDirectories(AT_FDCWD, path.parent_path().string(), 0700,
                                        drive::FileSystem::Resolve::plain);
    files.writeAtomically(folder.get(), folder.get(), path.filename().string(),
                          drive::Bytes(text.begin(), text.end()), 0600);
  } catch (const std::exception&) {
    // Best effort: the next save writes the whole content again.
  }
}

void SuggestCenter::addName(const std::string& path, bool isFolder,
                            std::vector<std::string> names) {
  // The first idea for a path stays and a later one is ignored. nextName relies on no empty list
  // getting in.
  if (names.empty() || hasIdea(path)) return;
  names_.push_back({path, isFolder, std::move(names), 0});
  notify();
}

void SuggestCenter::addTidy(const std::string& path, drive::TidyPlan plan) {
  if (plan.isEmpty() || hasIdea(path)) return;
  tidies_.push_back({path, std::move(plan)});
  notify();
}

void SuggestCenter::forget(const std::string& path) {
  std::erase_if(names_, [&](const NameIdea& idea) { return idea.path == path; });
  std::erase_if(tidies_, [&](const TidyIdea& idea) { return idea.path == path; });
  notify();
}

// Lasting, unlike forget(): beginStage passes over the path in later looks, also after a restart
// once the save succeeds.
void SuggestCenter::skip(const std::string& path) {
  kept_.skipped.insert(path);
  save();
  forget(path);
}

void SuggestCenter::rename(const NameIdea& given) {
  if (given.names.empty()) return;
  // The idea may be one of the list's own, which the rename removes.
  const NameIdea idea = given;
  try {
    const std::string to = renameItem(idea.path, idea.shown(), *services_.files);
    problem_.reset();
    noteRenamed(idea.path, to);
  } catch (const std::exception& error) {
    // The idea stays in the list after a failure, so another of its names can be tried.
    problem_ = error.what();
    notify();
  }
}

void SuggestCenter::nextName(const std::string& path) {
  for (auto& idea : names_) {
    if (idea.path != path) continue;
    // Goes round: with three names, choice 2 is followed by 0.
    idea.choice = (idea.choice + 1) % idea.names.size();
    notify();
    return;
  }
}

void SuggestCenter::noteRenamed(const std::string& from, const std::string& to) {
  std::erase_if(names_, [&](const NameIdea& idea) { return idea.path == from; });
  // Only the latest change is held, so a new rename or tidy replaces the one undo() could have
  // taken back.
  done_ = Done{Done::Kind::renamed, from, to, {}, {}};
  notify();
}

void SuggestCenter::noteTidied(const std::string& folder, const drive::TidyPlan::Done& done) {
  std::erase_if(tidies_, [&](const TidyIdea& idea) { return idea.path == folder; });
  done_ = Done{Done::Kind::tidied, {}, {}, folder, done};
  notify();
}

void SuggestCenter::undo() {
  if (!done_) return;
  auto& files = *services_.files;
  if (done_->kind == Done::Kind::tidied) {
    // The moves actually made were recorded in `done`, and those are handed back, not the plan.
    drive::TidyPlan::undo(done_->done, files);
  } else if (files.exists(done_->to) && !files.exists(done_->from)) {
    try {
      files.moveItem(done_->to, done_->from);
    } catch (const std::exception&) {
      // Something took the old name meanwhile: the item stays under its new one.
    }
  }
  // Cleared whether or not the item could be moved back, so an undo is offered once.
  clearDone();
}

void SuggestCenter::clearDone() {
  done_.reset();
  notify();
}

// ---- the walk ---------------------------------------------------------------------------

DriveWalk SuggestCenter::walkDrive(const std::string& root) {
  DriveWalk walked;
  const fs::path top(root);
  walked.root = top.string();
  std::error_code error;
  fs::recursive_directory_iterator it(top, fs::directory_options::skip_permission_denied, error);
  // A root that cannot be opened, such as an empty path when no mount point is given, yields an
  // empty walk and so no candidates.
  if (error) return walked;
  std::size_t handed = 0;
  for (const fs::recursive_directory_iterator end; it != end; it.increment(error)) {
    if (error) {
      // An entry that cannot be read is passed over; the walk goes on where it can.
      error.clear();
      continue;
    }
    const fs::directory_entry& entry = *it;
    std::string name = entry.path().filename().string();
    // Hidden entries are neither counted nor entered, and they do not use up the cap.
    if (!name.empty() && name.front() == '.') {
      it.disable_recursion_pending();
      continue;
    }
    if (++handed > kMostEntries) break;

    std::error_code statError;
    // Links are not followed: a link to a folder counts as a loose file and is not entered. An
    // entry whose status cannot be read counts as a file too, but is stored without a status.
    const auto status = entry.symlink_status(statError);
    const bool isFolder = !statError && fs::is_directory(status);
    // Only directly under the root: a folder of the same name deeper down is walked like any
    // other.
    if (isFolder && it.depth() == 0 && (name == kTrashFolderName || name == kSharedFolderName)) {
      it.disable_recursion_pending();
      continue;
    }
    const std::string parent = entry.path().parent_path().string();
    // A folder holding two files and one subfolder gets 3 in `entries` and 2 in `loose`.
    ++walked.entries[parent];
    if (!isFolder) ++walked.loose[parent];
    walked.seen.push_back({entry, std::move(name), isFolder,
                           statError ? std::nullopt : std::optional<fs::file_status>(status)});
  }
  return walked;
}

// Walks on the calling thread and blocks until done. It does not leave out skipped paths or ones
// that already have ideas, and vague files need `reads` as well as `names`.
SuggestCenter::Found SuggestCenter::walk(const std::string& root, bool names, bool reads,
                                         bool tidy) {
  const DriveWalk walked = walkDrive(root);
  Found found;
  if (names && reads) found.files = vagueFiles(walked);
  if (names) found.folders = vagueFolders(walked);
  if (tidy) found.messy = messyFolders(walked);
  return found;
}

// ---- the sample -------------------------------------------------------------------------

std::unique_ptr<SuggestCenter> SuggestCenter::sample() {
  // With no services there is no toMain, so look() returns at once, and the sample flag keeps
  // start() and save() from doing anything.
  auto center = std::make_unique<SuggestCenter>(Services{});
  center->sample_ = true;
  center->names_ = {
      {"/sample/Scan 3.pdf", false,
       {"Northlight Studio invoice, March 2026.pdf", "Invoice 2026-014, Northlight Studio.pdf",
        "Northlight Studio design work.pdf"},
       0},
      {"/sample/Untitled 4.pages", false,
       {"Lease notes, flat 3.pages", "Flat 3 lease questions.pages"}, 0},
      {"/sample/New Folder 2", true, {"Lisbon trip"}, 0}};
  static const std::vector<drive::TidyPlan::Group> groups = [] {
    // Pads a group to the given size with made-up names: "Invoices" has three files and size 12,
    // so "File 4.pdf" to "File 12.pdf" are added.
    const auto group = [](std::string name, std::vector<std::string> files, std::size_t size) {
      for (std::size_t i = files.size(); files.size() < size; ++i)
        files.push_back("File " + std::to_string(i + 1) + ".pdf");
      return drive::TidyPlan::Group{std::move(name), std::move(files)};
    };
    return std::vector<drive::TidyPlan::Group>{
        group("Invoices",
              {"Northlight Studio invoice.pdf", "Invoice 2026-011.pdf", "Receipt, Quillsoft.pdf"}, 12),
        group("Lisbon shoot", {"Lisbon reel v3.mov", "Call sheet.pdf", "Tram at dusk.jpg"}, 14),
        group("Contracts", {"Lease agreement.pdf", "Contract, signed.pdf"}, 6),
        group("Screenshots", {"Screenshot 2026-11-12 at 10.31.22.png"}, 9),
        group("Fonts", {"Halden Sans.zip", "Halden Serif.dmg", "Orrery Mono.otf"}, 3)};
  }();
  center->tidies_ = {{"/sample/From This Computer",
                      drive::TidyPlan{groups, {"todo.txt", "passport scan.jpg"}}}};
  // Makes the sample appear to have just finished a look.
  center->lastLooked_ = center->services_.clock->now();
  return center;
}

}  // namespace brevanto::search
