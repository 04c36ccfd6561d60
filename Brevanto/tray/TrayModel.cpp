/*
 * Moves the tray from stage to stage and decides what it shows in each. Every real change asked of
 * setStage raises a generation count, and work delayed through after() is dropped once that count
 * has moved on. A drop goes through pulse, showDrop and checkShown, while finished uploads wait in
 * a queue until showNextResult finds the tray free. Delayed callbacks reach the model through a
 * shared cell that the destructor empties. The rest computes the layout, the drop targets and the
 * colours from the current state.
 */
#include "Brevanto/tray/TrayModel.h"

#include <sys/stat.h>

#include <algorithm>
#include <cmath>
#include <limits>

#include "Brevanto/manager/AppHelpers.h"
#include "Brevanto/tray/TrayPreferences.h"
#include "DriveCore/platform/Preferences.h"

namespace fs = std::filesystem;

namespace brevanto::tray {
namespace {

// The read-only folder of shares from others: every drop onto it would fail.
constexpr const char* kModelSharedFolderName = "Shared with Me";
// Like the shared folder, left out by reloadTargets.
constexpr const char* kModelTrashFolderName = "Recently Deleted";

}  // namespace

std::string stageName(TrayStage stage) {
  switch (stage) {
    case TrayStage::hidden: return "hidden";
    case TrayStage::peek: return "peek";
    case TrayStage::open: return "open";
    case TrayStage::live: return "live";
    case TrayStage::compact: return "compact";
    case TrayStage::ask: return "ask";
  }
  return "hidden";
}

// The frame's x is its left edge; centred() puts the frame's middle on the anchor.
TrayFrame TrayLayout::frame(TrayStage stage, bool dark) const {
  const auto centred = [this](double width, double height, double radius) {
    return TrayFrame{anchor - width / 2, width, height, radius};
  };
  switch (stage) {
    case TrayStage::hidden:
      return centred(seed, bar, 10);
    case TrayStage::peek:
      return dark ? centred(seed + 46, bar + 6, 16) : centred(seed + 6, bar + 3, 12);
    case TrayStage::open:
      return TrayFrame{60, 560, bar + 142, dark ? 30.0 : 28.0};
    case TrayStage::live: {
      const double width = dark ? std::max(seed + 120, 330.0) : 320;
      // Keeps the frame between x 60 and 620. With width 320 and anchor 500, the left edge 340 is
      // held to 300, so the right edge lands on 620.
      return TrayFrame{std::min(620 - width, std::max(60.0, anchor - width / 2)), width, bar + 46,
                       20};
    }
    case TrayStage::compact:
      return dark ? centred(seed + 92, bar, 12) : centred(seed, bar, 10);
    case TrayStage::ask:
      return TrayFrame{std::min(200.0, std::max(60.0, anchor - 210)), 420, bar + 104, 24};
  }
  return centred(seed, bar, 10);
}

TrayPoint TrayLayout::fromCanvas(double x, double y) const {
  return bottom ? TrayPoint{x, canvasHeight() - y} : TrayPoint{x, y};
}

double TrayLayout::contentShift(TrayStage stage, bool dark) const {
  if (!bottom) return 0;
  // The compact row lies in the band itself and turns over with it; what hangs below the band
  // at the top hangs above it here, in the same order.
  if (stage == TrayStage::compact) return canvasHeight() - bar;
  // Moves what is laid out just below the band to just above it. In the open stage the content
  // from bar to bar + 142 ends exactly at canvasHeight() - bar.
  return canvasHeight() - frame(stage, dark).height - bar;
}

TrayBox askButtonFrame(const TrayLayout& layout, AskButton button) {
  // The ask frame does not depend on dark, so passing false fits both looks.
  const double x = layout.frame(TrayStage::ask, false).x;
  // Two buttons of 188 with margins of 18 and a gap of 8 fill the frame's 420.
  const double width = (420 - 36 - 8) / 2.0;
  const double left = button == AskButton::keep ? x + 18 : x + 18 + width + 8;
  return TrayBox{left, layout.bar + 104 - 46, width, 30};
}

std::string byteWords(std::uint64_t bytes) {
  // Caps the size at the largest signed 64-bit value, so a huge count cannot turn negative if it
  // is held as signed.
  constexpr auto most = static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max());
  return byteCountText(std::min(bytes, most));
}

std::string TrayModel::Target::id() const {
  const char* kindName = kind == Kind::drive ? "drive" : kind == Kind::folder ? "folder" : "newFolder";
  // The path is preferred because two folders may share a last name: "Work/Clips" gives
  // "folder-Work/Clips", not "folder-Clips".
  return std::string(kindName) + "-" + (path ? *path : name);
}

TrayModel::TrayModel(TrayRunLoop& loop, DropStore& store, drive::Preferences& preferences,
                     TrayLinks links)
    : loop_(loop),
      store_(store),
      preferences_(preferences),
      links_(std::move(links)),
      self_(std::make_shared<TrayModel*>(this)) {}

// Emptying the cell makes a callback that holds it at this moment find no model.
TrayModel::~TrayModel() {
  *self_ = nullptr;
  if (demoTimer) demoTimer->invalidate();
}

void TrayModel::changed() {
  if (onChange) onChange();
}

bool TrayModel::reduceMotion() const { return links_.reduceMotion && links_.reduceMotion(); }

// Asking for the current stage changes nothing and leaves delayed work alive. Any other request
// raises the generation first. From hidden, the move waits for a later turn of the loop, after
// willAppear, so stage still reads hidden when this returns.
void TrayModel::setStage(Stage next) {
  if (next == stage) return;
  const int counted = ++generation;
  if (stage != Stage::hidden) {
    animateTo(next);
    return;
  }
  willAppear();
  std::weak_ptr<TrayModel*> weak = self_;
  loop_.post([weak, counted, next] {
    auto self = weak.lock();
    if (!self || !*self || (*self)->generation != counted) return;
    (*self)->animateTo(next);
  });
}

void TrayModel::animateTo(Stage next) {
  if (reduceMotion()) {
    motion = Motion{true, 0.2, 1};
  } else {
    switch (next) {
      case Stage::hidden: motion = Motion{false, 0.36, 0.9}; break;
      case Stage::peek: motion = Motion{false, 0.34, 0.62}; break;
      case Stage::open: motion = Motion{false, 0.46, 0.72}; break;
      default: motion = Motion{false, 0.44, 0.8}; break;
    }
  }
  stage = next;
  // A pointer has meaning only over the open tiles; lastPointer keeps its place.
  if (next != Stage::open) pointer.reset();
  if (next != Stage::live) peeking = false;
  // Tied to the generation: if the tray is asked to appear again within 0.7 seconds, this hiding
  // is not finished off.
  if (next == Stage::hidden)
    after(0.7, [this] {
      didHide();
      showNextResult();
    });
  if (next == Stage::compact) after(0.7, [this] { didCompact(); });
  changed();
}

// Remembers the generation at the time of the call, so call it after setStage; called before, the
// stage change would cancel it. The action may use the model directly, since the cell is checked
// first.
void TrayModel::after(double seconds, std::function<void()> action) {
  const int counted = generation;
  std::weak_ptr<TrayModel*> weak = self_;
  loop_.after(seconds, [weak, counted, action = std::move(action)] {
    auto self = weak.lock();
    if (!self || !*self || (*self)->generation != counted) return;
    action();
  });
}

void TrayModel::setPointer(std::optional<TrayPoint> point) {
  pointer = point;
  if (point) lastPointer = *point;
  changed();
}

// Leaves a finished view: a dark tray with active drops shrinks to the compact row for the last of
// them, anything else hides. Waiting results then get their turn, here after 0.8 seconds or from
// animateTo once hidden.
void TrayModel::settle() {
  const auto active = store_.active();
  if (dark && !active.empty()) {
    shown = active.back().id;
    note.reset();
    setStage(Stage::compact);
    after(0.8, [this] { showNextResult(); });
  } else {
    setStage(Stage::hidden);
  }
  changed();
}

void TrayModel::peekLast() {
  if (stage != Stage::compact && stage != Stage::hidden) return;
  const auto active = store_.active();
  if (active.empty()) return;
  shown = active.back().id;
  note.reset();
  setStage(Stage::live);
  peeking = true;
  changed();
}

void TrayModel::endPeek() {
  if (!peeking) return;
  peeking = false;
  // If the tray has already moved to another stage, that stage is left alone.
  if (stage == Stage::live) settle();
  changed();
}

void TrayModel::showNextResult() {
  if (results.empty()) return;
  const std::string first = results.front();
  // A result may take over a hidden or compact tray, or a live one already showing that drop. With
  // a and b queued and a showing live, a is taken and b waits for a later call.
  const bool free = stage == Stage::hidden || stage == Stage::compact ||
                    (stage == Stage::live && shown == first);
  if (!free) return;
  results.erase(results.begin());
  shown = first;
  note.reset();
  if (stage != Stage::live) setStage(Stage::live);
  std::weak_ptr<TrayModel*> weak = self_;
  // Not tied to the generation: the drop's own checks decide.
  loop_.after(1.6, [weak, first] {
    auto self = weak.lock();
    if (!self || !*self) return;
    TrayModel& model = **self;
    if (model.shown == first && model.stage == Stage::live) model.afterUpload(first);
  });
  changed();
}

void TrayModel::pulse(const DropRecord& record, const Target& target) {
  pulsing = target.id();
  const bool calm = reduceMotion();
  if (!calm && links_.gulp) links_.gulp();
  changed();
  if (calm) {
    showDrop(record.id);
    return;
  }
  std::weak_ptr<TrayModel*> weak = self_;
  // Uses the loop directly, not after(), so a stage change within these 0.2 seconds does not lose
  // the drop's showing.
  loop_.after(0.2, [weak, id = record.id] {
    if (auto self = weak.lock(); self && *self) (*self)->showDrop(id);
  });
}

void TrayModel::showDrop(const std::string& id) {
  pulsing.reset();
  shown = id;
  note.reset();
  setStage(Stage::live);
  // Must follow setStage, whose new generation would otherwise cancel the check.
  after(5, [this, id] { checkShown(id); });
  // Taken out of the map before it runs, so it runs once and may itself change the map.
  if (auto waiting = afterShow_.extract(id)) waiting.mapped()();
  changed();
}

void TrayModel::checkShown(const std::string& id) {
  const auto record = store_.record(id);
  // An uploaded drop is left to the result's own path; a missing or unfinished one lets the tray
  // settle.
  if (record && record->state == DropRecord::State::uploaded) return;
  settle();
}

void TrayModel::reloadTargets() {
  struct Folder {
    std::string name;
    double modified;
  };
  std::vector<Folder> folders;
  std::error_code error;
  const fs::path mount = links_.mountPoint ? links_.mountPoint() : fs::path();
  for (fs::directory_iterator it(mount, error), end; !error && it != end; it.increment(error)) {
    const std::string name = it->path().filename().string();
    if (name.starts_with(".")) continue;
    struct stat info {};
    // lstat does not follow links, so a symbolic link to a folder is not offered.
    if (::lstat(it->path().c_str(), &info) != 0) continue;
    if (!S_ISDIR(info.st_mode) || name == kModelTrashFolderName || name == kModelSharedFolderName)
      continue;
    folders.push_back({name, static_cast<double>(info.st_mtim.tv_sec) +
                                 static_cast<double>(info.st_mtim.tv_nsec) / 1e9});
  }
  // A listing that fails part way counts as no folders, leaving just the drive and New Folder.
  if (error) folders.clear();

  const auto stored = trayPinned(preferences_);
  std::vector<std::string> pinned;
  // Keeps the stored order but skips names not on the drive and repeats: B, X, B, A with only A
  // and B present gives B, A.
  for (const auto& name : stored)
    if (std::any_of(folders.begin(), folders.end(), [&](const Folder& f) { return f.name == name; }) &&
        std::find(pinned.begin(), pinned.end(), name) == pinned.end())
      pinned.push_back(name);
  // Newest first; folders with equal times keep their listing order.
  std::stable_sort(folders.begin(), folders.end(),
                   [](const Folder& a, const Folder& b) { return a.modified > b.modified; });
  std::vector<std::string> sorted, recent;
  for (const auto& folder : folders) {
    sorted.push_back(folder.name);
    if (std::find(pinned.begin(), pinned.end(), folder.name) == pinned.end())
      recent.push_back(folder.name);
  }
  std::vector<std::string> used;
  switch (trayFolders(preferences_)) {
    case TrayFolders::pinned: used = pinned; break;
    // Takes pinned folders too, placed by date; the combined choice below adds only the unpinned
    // ones, so no folder appears twice.
    case TrayFolders::recent: used = sorted; break;
    case TrayFolders::pinnedAndRecent:
      used = pinned;
      used.insert(used.end(), recent.begin(), recent.end());
      break;
  }
  // With the drive and New Folder that makes at most five tiles, ending at 80 + 5 * 104 = 600,
  // inside the open frame's right edge of 620.
  if (used.size() > 3) used.resize(3);

  targets.clear();
  targets.push_back(Target{Target::Kind::drive, links_.appName, false, std::nullopt, false});
  for (const auto& name : used) {
    const bool isPinned = std::find(pinned.begin(), pinned.end(), name) != pinned.end();
    targets.push_back(Target{Target::Kind::folder, name, isPinned, std::nullopt, false});
  }
  targets.push_back(Target{Target::Kind::newFolder, "New Folder", false, std::nullopt, false});
  changed();
}

void TrayModel::togglePin(const Target& target) {
  if (target.kind != Target::Kind::folder) return;
  auto pinned = trayPinned(preferences_);
  // A new pin goes to the front, so it comes before older pins when the list is cut to three.
  if (auto at = std::find(pinned.begin(), pinned.end(), target.name); at != pinned.end())
    pinned.erase(at);
  else
    pinned.insert(pinned.begin(), target.name);
  try {
    preferences_.setStringList(kTrayPinnedKey, pinned);
  } catch (const std::exception&) {
    // The pin is only kept while the preferences can be written; the tray shows what is stored.
  }
  reloadTargets();
}

void TrayModel::suggest(const std::string& path) {
  if (stage != Stage::peek && stage != Stage::open) return;
  // While a tile is under the pointer the row stays as it is, so the target does not change
  // beneath a drop.
  if (hoveredTarget()) return;
  if (std::any_of(targets.begin(), targets.end(), [](const Target& t) { return t.suggested; }))
    return;
  // A bare name that already has a tile only marks that tile; otherwise it goes on to get a tile
  // of its own.
  if (path.find('/') == std::string::npos) {
    for (auto& target : targets)
      if (target.kind == Target::Kind::folder && !target.path && target.name == path) {
        target.suggested = true;
        changed();
        return;
      }
  }
  const std::string last = fs::path(path).filename().string();
  Target suggested{Target::Kind::folder, last, false, path, true};
  const auto folders = std::count_if(targets.begin(), targets.end(), [](const Target& t) {
    return t.kind == Target::Kind::folder;
  });
  if (folders < 3) {
    auto at = std::find_if(targets.begin(), targets.end(), [](const Target& t) {
      return t.kind == Target::Kind::newFolder;
    });
    if (at == targets.end()) return;
    targets.insert(at, suggested);
  } else {
    std::optional<std::size_t> replace;
    // The last match wins: with A pinned, then B and C, C is replaced. Pinned folders give way
    // only when every folder is pinned.
    for (std::size_t i = 0; i < targets.size(); ++i)
      if (targets[i].kind == Target::Kind::folder && !targets[i].pinned) replace = i;
    if (!replace)
      for (std::size_t i = 0; i < targets.size(); ++i)
        if (targets[i].kind == Target::Kind::folder) replace = i;
    targets[*replace] = suggested;
  }
  changed();
}

std::optional<TrayModel::Target> TrayModel::hoveredTarget() const {
  if (stage != Stage::open || !pointer || targets.empty()) return std::nullopt;
  const double x = pointer->x, y = pointer->y;
  const double count = static_cast<double>(targets.size());
  if (y < layout.bar + 6 || y > layout.bar + 146 || x < 70 || x > 104 * count + 90)
    return std::nullopt;
  // The band reaches 10 past the tiles on both sides, and clamping gives those edges to the end
  // tiles: with five tiles, x = 75 yields -1, held to 0, and x = 605 yields 5, held to 4.
  const double index = std::clamp(std::floor((x - 80) / 104), 0.0, count - 1);
  return targets[static_cast<std::size_t>(index)];
}

// If both dark and light are set, dark wins; with neither, the last colour applies. The colours
// below choose the same way.
TrayColour TrayModel::ink() const {
  if (light && !dark) return {23, 22, 59, 1};
  if (dark) return {255, 255, 255, 1};
  return {243, 242, 255, 1};
}

TrayColour TrayModel::soft() const {
  if (light && !dark) return {85, 84, 111, 1};
  if (dark) return {255, 255, 255, 0.62};
  return {189, 187, 219, 1};
}

TrayColour TrayModel::accent() const {
  if (light && !dark) return {85, 82, 238, 1};
  return {142, 134, 255, 1};
}

TrayColour TrayModel::quiet() const {
  if (light && !dark) return {23, 22, 59, 0.07};
  if (dark) return {255, 255, 255, 0.14};
  return {255, 255, 255, 0.1};
}

}  // namespace brevanto::tray
