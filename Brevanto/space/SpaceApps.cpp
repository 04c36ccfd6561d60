// The apps section of the free-up pages and the sample model.
#include <algorithm>

#include "Brevanto/space/FreeUpView.h"

#include "Brevanto/apps/AppBackupSettingsModel.h"
#include "Brevanto/apps/OffloadSheetModel.h"
#include "DriveCore/common/ByteCount.h"

namespace brevanto {

using drive::SpaceGroup;
using drive::SpaceItem;
using nlohmann::json;

namespace {

// The report is a snapshot of the last scan, so an app offloaded since may still be in it. Both
// candidate lists leave these paths out. A null port gives an empty set, which removes nothing.
std::set<std::string> offloadedPaths(const AppsSectionPort* apps) {
  std::set<std::string> paths;
  if (apps)
    for (const auto& app : apps->offloaded()) paths.insert(app.path);
  return paths;
}

}  // namespace

SampleApps::SampleApps(drive::SpaceDate now) {
  using std::chrono::hours;
  offloaded_ = {{"/opt/Blender", "Blender", 1'300'000'000, now - hours(24 * 12)},
                {"/opt/Unity Hub", "Unity Hub", 3'700'000'000, now - hours(24 * 40)}};
  backup_.enabled = true;
  backup_.apps = 38;
  backup_.at = now - hours(3);
}

// Hands out a copy of the group, or none when there is no report yet or the report has no such
// group. `notOpened()` turns both cases into an empty list.
std::optional<SpaceGroup> FreeUpView::offloadGroup() const {
  if (model_.report())
    for (const SpaceGroup& group : model_.report()->groupsIn(drive::DiskCategory::apps))
      if (group.id == "offloadApps") return group;
  return std::nullopt;
}

std::vector<SpaceItem> FreeUpView::notOpened() const {
  std::vector<SpaceItem> list;
  const auto gone = offloadedPaths(links_.apps);
  if (const auto group = offloadGroup())
    for (const SpaceItem& item : group->items)
      if (!gone.count(item.path)) list.push_back(item);
  return list;
}

std::vector<SpaceItem> FreeUpView::noRecord() const {
  std::vector<SpaceItem> list;
  const auto gone = offloadedPaths(links_.apps);
  if (model_.report())
    for (const SpaceItem& item : model_.report()->unrecordedApps)
      if (!gone.count(item.path)) list.push_back(item);
  return list;
}

// Filters the current candidates by `chosen_` rather than trusting `chosen_` itself: a path that
// was ticked and has since been offloaded, or is gone from a newer report, stays in the set
// without effect. Unopened apps come before those with no record.
std::vector<SpaceItem> FreeUpView::tickedApps() const {
  std::vector<SpaceItem> list;
  for (const auto& source : {notOpened(), noRecord()})
    for (const SpaceItem& item : source)
      if (chosen_.count(item.path)) list.push_back(item);
  return list;
}

void FreeUpView::appsAppeared() {
  if (links_.apps) links_.apps->refresh();
  // The first visit ticks the unopened apps; on later visits the flag keeps this from ticking
  // again what the user has unticked. Apps with no record start unticked, since nothing shows that
  // they are unused.
  if (started_) return;
  started_ = true;
  for (const SpaceItem& item : notOpened()) chosen_.insert(item.path);
}

void FreeUpView::tickApp(const std::string& path, bool on) {
  // Ticks are frozen while a run works, in step with the rows' `enabled` value.
  if (links_.apps && links_.apps->working()) return;
  if (on)
    chosen_.insert(path);
  else
    chosen_.erase(path);
}

void FreeUpView::pressOffload() {
  if (!links_.apps) return;
  // Tested before the ticks and the drive, so that a run can be stopped even when nothing is
  // ticked any more or the drive is gone.
  if (links_.apps->working()) return links_.apps->stop();
  // The same conditions enable the button in `appsSection()`, so keep the two in step. A missing
  // `mounted` link counts as not mounted.
  if (tickedApps().empty() || !(links_.mounted && links_.mounted())) return;
  asking_ = true;
}

void FreeUpView::confirmOffload() {
  asking_ = false;
  // The list is worked out at this moment, not kept from the press: an app that stopped being a
  // candidate while the sheet was open is not sent.
  if (links_.apps) links_.apps->offload(tickedApps());
}

void FreeUpView::bringBack(const std::string& path) {
  // One app comes back at a time; a press during a return is dropped, not queued.
  if (links_.apps && !links_.apps->returning()) links_.apps->bringBack(path);
}

void FreeUpView::openBackupSettings() {
  if (links_.openBackupSettings) links_.openBackupSettings();
}

json FreeUpView::appsSection() const {
  const drive::SpaceDate now = links_.now();
  const AppsSectionPort* apps = links_.apps;
  // Both maps are read once, so that all rows of one face are judged against the same state of the
  // run.
  const auto doing = apps ? apps->doing() : std::map<std::string, std::string>{};
  const auto failed = apps ? apps->failed() : std::map<std::string, std::string>{};
  const bool working = apps && apps->working();
  json s;
  s["title"] = "Offload apps you do not use";
  s["explain"] = "They move to " + links_.appName +
                 " and a stand-in stays in /opt. Open the stand-in and the app comes back first.";
  const auto ticked = tickedApps();
  if (working) {
    s["button"] = {{"text", "Stop"}, {"kind", "quiet"}, {"enabled", true}};
  } else {
    // No tick leaves this text, one tick names the app ("Offload Blender…"), and three ticks give
    // "Offload 3 Apps…".
    std::string text = "Nothing Ticked";
    if (ticked.size() == 1) text = "Offload " + ticked.front().name + "\u2026";
    if (ticked.size() > 1) text = "Offload " + std::to_string(ticked.size()) + " Apps\u2026";
    s["button"] = {{"text", text},
                   {"kind", "blue"},
                   // Without the offloading controller nothing could carry the apps off.
                   {"enabled", apps != nullptr && !ticked.empty() && links_.mounted && links_.mounted()}};
  }
  if (apps && apps->problem()) s["problem"] = *apps->problem();
  auto row = [&](const SpaceItem& item, bool unused) {
    std::string line;
    // An app with a step under way shows that step in place of its last use and return time.
    if (auto step = doing.find(item.path); step != doing.end()) {
      line = step->second + "\u2026";
    } else {
      // A known date wins in either list; without one the wording depends on which list the row is
      // in.
      line = item.lastUsed ? lastOpenedText(*item.lastUsed, now)
                           : std::string(unused ? "Not opened for months" : "Last opened: not known");
      line += " \u00B7 comes back in " + minutesText(item.bytes);
    }
    json r{{"path", item.path},
           {"name", item.name},
           {"line", line},
           {"size", drive::byteCountText(item.bytes)},
           {"mark", chosen_.count(item.path) ? "on" : "off"},
           {"enabled", !working},
           {"busy", doing.count(item.path) > 0}};
    // These keys exist only for an app whose offload failed; the row keeps its usual line and mark
    // beside them.
    if (auto failure = failed.find(item.path); failure != failed.end()) {
      r["failure"] = failure->second;
      r["failureLabel"] = "Not offloaded: " + failure->second;
    }
    return r;
  };
  const auto unused = notOpened(), unknown = noRecord();
  const auto offloaded = apps ? apps->offloaded() : std::vector<AppsSectionPort::OffloadedApp>{};
  json notOpenedRows = json::array(), noRecordRows = json::array(), offloadedRows = json::array();
  for (const SpaceItem& item : unused) notOpenedRows.push_back(row(item, true));
  for (const SpaceItem& item : unknown) noRecordRows.push_back(row(item, false));
  s["notOpened"] = notOpenedRows;
  // All three lists must be empty, because a single offloaded, unopened or unrecorded app would
  // make the sentence untrue.
  if (unused.empty() && offloaded.empty() && unknown.empty())
    s["allOpened"] = "Every big app here has been opened in the last 3 months.";
  s["noRecord"] = noRecordRows;
  s["noRecordExplain"] = "The system keeps no date for when these were last opened. " + links_.appName +
                         " notes each app you open from now on, so this list gets shorter. Tick only apps you "
                         "know you don\u2019t use.";
  // While one app returns, the buttons of all offloaded rows are off, matching the guard in
  // `bringBack()`.
  for (const auto& app : offloaded)
    offloadedRows.push_back({{"path", app.path},
                             {"name", app.name},
                             {"line", "In " + links_.appName + " since " + dayAndMonth(app.offloadedAt) +
                                          " \u00B7 opens in " + minutesText(app.bytes)},
                             {"size", drive::byteCountText(app.bytes)},
                             {"enabled", !(apps && apps->returning())}});
  s["offloaded"] = offloadedRows;
  const auto backup = apps ? apps->backup() : AppsSectionPort::Backup{};
  s["backup"]["title"] = backup.enabled ? "App data is backed up" : "Back up app data";
  if (!backup.enabled) {
    s["backup"]["detail"] = "Keep your apps\u2019 settings and data in " + links_.appName + ", for a new computer.";
  } else if (!backup.apps || !backup.at) {
    s["backup"]["detail"] = "The first backup starts shortly";
  } else {
    std::string when = dayAndTime(*backup.at, now);
    // The text lands in the middle of a sentence, so a leading "T" becomes "t". The cast is needed
    // because `tolower` is undefined for negative `char` values, and the check keeps an empty text
    // from being written to.
    if (!when.empty()) when[0] = static_cast<char>(std::tolower(static_cast<unsigned char>(when[0])));
    s["backup"]["detail"] = std::to_string(*backup.apps) + " apps \u00B7 last backed up " + when +
                            " \u00B7 restore it on a new computer";
  }
  // The `sheet` key is there only while the question is open, so clearing `asking_` takes the
  // sheet out of the next face.
  if (asking_) {
    // The confirmation the apps get before they go: what moves, what comes back, and whether
    // the system will ask for a password.
    const OffloadSheetModel sheet = OffloadSheetModel::make(ticked, links_.appName);
    json notes = json::array();
    for (const OffloadSheetModel::Note& note : sheet.notes)
      notes.push_back({{"symbol", note.symbol}, {"text", note.text}});
    s["sheet"] = {{"title", sheet.title},   {"sentence", sheet.sentence}, {"notes", notes},
                  {"cancel", sheet.cancel}, {"confirm", sheet.confirm}};
  }
  return s;
}

}  // namespace brevanto
