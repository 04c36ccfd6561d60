/*
 * Turns the state of a SpaceModel into one JSON face for the views, and the section's actions into
 * calls on that model. The model holds the report, the phase, the excluded paths and the progress;
 * this class adds what belongs to the view, such as the current page, the lists opened in full and
 * whether the confirm sheet is up. face() builds the header, the current page and the sheet anew
 * on each call and changes nothing. Freeing takes two steps: confirm() limits the model to some
 * groups or items and raises the sheet, then confirmFree() starts the work or cancelConfirm()
 * lifts the limits.
 */
#include "Brevanto/space/FreeUpView.h"

#include <algorithm>

#include "Brevanto/panel/PanelModel.h"
#include "DriveCore/common/ByteCount.h"
#include "DriveCore/space/SpaceWords.h"

namespace brevanto {

using drive::DiskCategory;
using drive::SpaceAction;
using drive::SpaceGroup;
using drive::SpaceItem;
using nlohmann::json;
using PhaseKind = SpaceModel::PhaseKind;
using ProgressKind = SpaceModel::ProgressKind;

namespace {

std::string bytes(std::uint64_t count) { return drive::byteCountText(count); }

// The free buttons of the pages: "Free 3 GB…", or "Nothing Ticked" (disabled).
json freeButton(const std::string& verb, std::uint64_t ticked, const std::string& tail = "\u2026") {
  if (ticked == 0) return {{"text", "Nothing Ticked"}, {"enabled", false}};
  return {{"text", verb + bytes(ticked) + tail}, {"enabled", true}};
}

// The keys shared by an overview row and the head of a category page; both callers add their own
// keys to this object.
json categoryFace(DiskCategory category) {
  return {{"category", drive::rawValue(category)},
          {"title", categoryTitle(category)},
          {"symbol", categorySymbol(category)},
          {"colour", categoryColour(category)}};
}

// Tells a real absolute path from other item identifiers; reveal() and the row menus both depend
// on it. An empty path gives false.
bool startsWithSlash(const std::string& path) { return !path.empty() && path[0] == '/'; }

}  // namespace

FreeUpView::FreeUpView(SpaceModel& model, Links links, std::optional<DiskCategory> page, bool twins)
    : model_(model), links_(std::move(links)), page_(page), twins_(twins), firstPage_(page), firstTwins_(twins) {
  // The pages call links_.now() without testing it, and calling an empty function would throw, so
  // a missing clock becomes the system one here. Other links, such as mounted and volumeName, are
  // tested where they are used.
  if (!links_.now) links_.now = [] { return std::chrono::system_clock::now(); };
}

// ---- Actions

void FreeUpView::show(std::optional<DiskCategory> page, bool twins) {
  page_ = page;
  twins_ = twins;
  // Each page change makes the page afresh.
  all_.clear();
  // The number of duplicate sets twinsPage() lists at first. It goes back to 40 on a page change,
  // even if more had been shown.
  shown_ = 40;
  chosen_.clear();
  started_ = false;
  asking_ = false;
  // Comes after the resets above, so that they cannot wipe anything it sets up. The duplicates
  // page under apps is left out.
  if (page_ == DiskCategory::apps && !twins_) appsAppeared();
}

void FreeUpView::confirm(std::optional<std::set<std::string>> only, std::optional<std::set<std::string>> items) {
  // Copied before the move on the next line, which would leave nothing to copy. confirmSheet()
  // adds up its amounts from this copy, while the model keeps its own limit; nullopt means no
  // limit was given.
  onlyIn_ = only;
  model_.only = std::move(only);
  model_.onlyItems = std::move(items);
  confirming_ = true;
}

void FreeUpView::freeCategory(DiskCategory category) {
  std::set<std::string> ids;
  // Without a report the set stays empty but is still passed as a set, which is not the same as
  // nullopt.
  if (model_.report())
    for (const SpaceGroup& group : model_.report()->groupsIn(category)) ids.insert(group.id);
  confirm(std::move(ids), std::nullopt);
}

// Limits the run twice: to the groups whose action is keep, and within them to the paths that
// cloudSuggestions() lists. The group limit alone would let in keep items that the card does not
// show.
void FreeUpView::freeSuggestions() {
  std::set<std::string> ids, paths;
  for (const SpaceGroup& group : model_.groups(SpaceAction::keep)) ids.insert(group.id);
  for (const Suggestion& suggestion : cloudSuggestions(model_)) paths.insert(suggestion.item.path);
  confirm(std::move(ids), std::move(paths));
}

void FreeUpView::appeared() {
  // Scans from idle alone, so coming back to the section keeps an earlier report or a run under
  // way.
  if (model_.phase().kind == PhaseKind::idle) model_.scan();
  // A sample model skips both the guide and the check for newly granted access, which concern the
  // real disk.
  if (!model_.isSample) {
    if (links_.offerGuideOnce) links_.offerGuideOnce();
    model_.rescanIfAccessGranted();
  }
  if (page_ == DiskCategory::apps && !twins_) appsAppeared();
}

void FreeUpView::reset() {
  // Returns to the page given at construction, which need not be the overview. show() also clears
  // the opened lists and the ticked apps.
  show(firstPage_, firstTwins_);
  confirming_ = false;
  onlyIn_.reset();
}

void FreeUpView::cancelConfirm() {
  // Both limits must go, or the next model_.free() that sets none of its own would still be held
  // to the cancelled choice.
  model_.only.reset();
  model_.onlyItems.reset();
  confirming_ = false;
}

void FreeUpView::confirmFree() {
  // Lowers the sheet before the work starts. The limits that confirm() set stay in the model, so
  // free() runs with them in place.
  confirming_ = false;
  model_.free();
}

// Searches the groups in order and returns the first item with this path, or null when there is
// none or no report. The result points into the model's report, so don't keep it across a new
// scan. owner is written on a hit alone; a caller must not read it after null.
const SpaceItem* FreeUpView::findItem(const std::string& path, const SpaceGroup** owner) const {
  if (!model_.report()) return nullptr;
  for (const SpaceGroup& group : model_.report()->groups)
    for (const SpaceItem& item : group.items)
      if (item.path == path) {
        if (owner) *owner = &group;
        return &item;
      }
  return nullptr;
}

void FreeUpView::chooseItem(const std::string& path, bool on) {
  // Ticks are locked outside the ready phase, so a late click from QML cannot change the choice
  // during a run. itemRow() shows the same rule as a disabled row.
  if (model_.phase().kind != PhaseKind::ready) return;
  if (const SpaceItem* item = findItem(path)) model_.choose(*item, on);
}

void FreeUpView::chooseGroup(const std::string& id, bool on) {
  if (model_.phase().kind != PhaseKind::ready || !model_.report()) return;
  // Stops at the first group with this identifier; an unknown one changes nothing.
  for (const SpaceGroup& group : model_.report()->groups)
    if (group.id == id) return model_.choose(group, on);
}

void FreeUpView::reveal(const std::string& path) const {
  // An item whose path is not absolute has no place to show in a file manager, so the request is
  // dropped quietly.
  if (startsWithSlash(path) && links_.reveal) links_.reveal(path);
}

// ---- The face

json FreeUpView::face() const {
  json face;
  face["header"] = header();
  // The duplicates page is tested first because it lies under a category: page_ is then set as
  // well, and testing it first would show the category instead. The views get the content of the
  // current page alone, under the key that matches.
  face["page"] = twins_ ? "twins" : page_ ? "category" : "overview";
  if (twins_)
    face["twins"] = twinsPage();
  else if (page_)
    face["category"] = categoryPage(*page_);
  else
    face["overview"] = overview();
  face["confirming"] = confirming_;
  // Built even while confirming is false, so the sheet's content is there whenever a view reads
  // it.
  face["confirm"] = confirmSheet();
  return face;
}

json FreeUpView::header() const {
  json header;
  if (!page_) {
    header["title"] = "Free Up Space";
  } else {
    // Back names the page it leads to: from the duplicates page the category, from a category the
    // overview.
    header["back"] = twins_ ? categoryTitle(*page_) : "Free Up Space";
    header["title"] = twins_ ? "Duplicate Files" : categoryTitle(*page_);
  }
  const PhaseKind phase = model_.phase().kind;
  // Stop is offered on all pages while work runs. Otherwise the overview alone has a button,
  // greyed during a scan, and a category page gets no button key at all.
  // FreeUpAdapter::headerButton() makes the same choice from the phase and page, so change the two
  // together.
  if (phase == PhaseKind::working) {
    header["button"] = {{"text", "Stop"}, {"action", "stop"}, {"enabled", true}};
  } else if (!page_) {
    header["button"] = {{"text", "Scan Again"}, {"action", "scan"}, {"enabled", phase != PhaseKind::scanning}};
  }
  return header;
}

json FreeUpView::overview() const {
  const auto& report = model_.report();
  const PhaseKind phase = model_.phase().kind;
  json o;
  o["volume"] = links_.volumeName ? links_.volumeName() : std::string("This computer");
  if (report)
    o["totals"] = bytes(report->used()) + " of " + bytes(report->total) + " used \u00B7 " + bytes(report->free) +
                  " free";
  // The phase decides before the report does: during and after a run the amount is what has been
  // freed, otherwise what could be. With no report and no run the key is missing.
  if (phase == PhaseKind::working)
    o["right"] = {{"label", "Freed so far"}, {"amount", bytes(model_.freedBytes())}};
  else if (phase == PhaseKind::finished)
    o["right"] = {{"label", "Freed"}, {"amount", bytes(model_.freedBytes())}};
  else if (report)
    o["right"] = {{"label", "You can free"}, {"amount", bytes(report->freeable())}};

  json bar;
  bar["label"] = report ? diskBarSummary(*report) : std::string("Measuring");
  bar["segments"] = json::array();
  if (report) {
    // A reported total of 0 is replaced by 1 to avoid dividing by zero. A category of 250 bytes on
    // a disk of 1000 gets a share of 0.25.
    const double total = report->total == 0 ? 1.0 : static_cast<double>(report->total);
    for (const drive::DiskUsage& usage : report->categories)
      bar["segments"].push_back({{"colour", categoryColour(usage.category)},
                                 {"share", static_cast<double>(usage.bytes) / total}});
  }
  o["bar"] = bar;

  // One status line is shown, and the first case that fits wins. After a run with both failures
  // and binned files, the failures are reported and the note about the Bin is left out.
  json status;
  if (phase == PhaseKind::scanning) {
    status = {{"kind", "scanning"}, {"text", model_.phase().text + "\u2026"}};
  } else if (phase == PhaseKind::finished && model_.failures() >= 1) {
    const int n = model_.failures();
    status = {{"kind", "failures"},
              {"text", std::to_string(n) + (n == 1 ? " item was" : " items were") +
                           " left as they were. Open its category to see why."}};
  } else if ((phase == PhaseKind::working || phase == PhaseKind::finished) && model_.binnedBytes() > 0) {
    status = {{"kind", "bin"},
              {"text", bytes(model_.binnedBytes()) + " went to the Bin. That space comes back when you empty it."}};
  } else {
    std::string text = "Measured on this computer";
    if (report) text += " " + agoText(report->scannedAt, links_.now());
    status = {{"kind", "measured"}, {"text", text + ". Shared copies are counted once."}};
  }
  o["status"] = status;
  // Review belongs to the ready phase; with nothing ticked the button is still there, but
  // disabled.
  if (phase == PhaseKind::ready && report) {
    const std::uint64_t chosen = model_.chosenBytes();
    o["review"] = freeButton("Review ", chosen);
  }
  if (model_.message()) o["message"] = *model_.message();
  if (report) {
    o["suggestions"] = suggestions();
    json rows = json::array();
    for (const drive::DiskUsage& usage : report->categories) {
      json row = categoryFace(usage.category);
      const std::uint64_t freeable = report->freeable(usage.category);
      row["detail"] = usage.detail;
      row["size"] = bytes(usage.bytes);
      // An empty text stands for no pill, so the key is present in each row.
      row["pill"] = freeable > 0 ? "Free " + bytes(freeable) : std::string();
      // Must agree with FreeUpAdapter::open(), which refuses macOS; otherwise the row would look
      // clickable and do nothing.
      row["opens"] = usage.category != DiskCategory::macOS;
      row["accessibility"] = std::string(categoryTitle(usage.category)) + ", " + bytes(usage.bytes) +
                             (freeable > 0 ? ", " + bytes(freeable) + " can be freed" : std::string());
      rows.push_back(row);
    }
    o["categories"] = rows;
  }
  return o;
}

json FreeUpView::suggestions() const {
  const auto list = cloudSuggestions(model_);
  json card;
  card["heading"] = "Send to " + links_.appName;
  card["aside"] = "Kept safe in the cloud, still in the file manager";
  card["rows"] = json::array();
  std::uint64_t ticked = 0;
  const bool ready = model_.phase().kind == PhaseKind::ready;
  for (const Suggestion& suggestion : list) {
    // The model records what is excluded, so an item counts as ticked until its path is put in
    // that set. With suggestions of 2, 3 and 5 GB and the second excluded, ticked comes to 7 GB.
    const bool on = !model_.excluded().count(suggestion.item.path);
    if (on) ticked += suggestion.item.bytes;
    card["rows"].push_back({{"path", suggestion.item.path},
                            {"name", suggestion.item.name},
                            {"detail", suggestionDetail(suggestion, links_.now())},
                            {"size", bytes(suggestion.item.bytes)},
                            {"mark", on ? "on" : "off"},
                            {"enabled", ready}});
  }
  card["footer"] = "Moved files stay on this computer until their upload is checked.";
  // The amount follows the ticks alone, while pressing also needs the ready phase and a mounted
  // drive. Without a mounted link the button stays disabled, though it still shows the amount.
  card["button"] = {{"text", ticked > 0 ? "Move " + bytes(ticked) + "\u2026" : std::string("Tick to Move")},
                    {"enabled", ticked > 0 && ready && links_.mounted && links_.mounted()}};
  return card;
}

json FreeUpView::itemRow(const SpaceItem& item) const {
  json row;
  row["path"] = item.path;
  row["name"] = item.name;
  row["mark"] = model_.excluded().count(item.path) ? "off" : "on";
  row["enabled"] = model_.phase().kind == PhaseKind::ready;
  const auto place = itemPlace(item.path, links_.home);
  // A note on the item takes the place of its folder; with neither, the detail is empty.
  row["detail"] = item.note ? *item.note : place.value_or("");
  const auto progress = model_.progress().find(item.path);
  // Stands for items with no progress entry: the row shows its size until the run has something to
  // say about it.
  std::string state = "size", text = bytes(item.bytes);
  if (progress != model_.progress().end()) {
    switch (progress->second.kind) {
      case ProgressKind::waiting: state = "waiting", text = "Waiting"; break;
      case ProgressKind::deleting: state = "busy", text = "Freeing"; break;
      case ProgressKind::copying: state = "busy", text = "Copying"; break;
      case ProgressKind::uploading: state = "busy", text = "Uploading"; break;
      case ProgressKind::done: state = "done", text = "Done"; break;
      case ProgressKind::failed:
        // The row itself says just "Not freed"; the reason goes under a key of its own that other
        // rows lack.
        state = "failed", text = "Not freed";
        row["failure"] = progress->second.text;
        break;
    }
  }
  row["state"] = state;
  row["stateText"] = text;
  json menu = json::array();
  // The same test as in reveal(), so the menu offers no entry that would do nothing. The menu is
  // an empty list for other paths, and the kept copy is offered for duplicates alone.
  if (startsWithSlash(item.path)) {
    menu.push_back({{"text", "Show in File Manager"}, {"path", item.path}});
    if (item.twinOf) menu.push_back({{"text", "Show the Copy That Is Kept"}, {"path", *item.twinOf}});
  }
  row["menu"] = menu;
  return row;
}

json FreeUpView::categoryPage(DiskCategory category) const {
  const auto& report = model_.report();
  const PhaseKind phase = model_.phase().kind;
  // Freeing is offered after a run too, but ticks can change in the ready phase alone. After a run
  // the rows are therefore locked while the free button remains.
  const bool freeAllowed = phase == PhaseKind::ready || phase == PhaseKind::finished;
  const bool tickAllowed = phase == PhaseKind::ready;
  const std::vector<SpaceGroup> groups = report ? report->groupsIn(category) : std::vector<SpaceGroup>{};
  const std::optional<drive::DiskUsage> usage = report ? report->usage(category) : std::nullopt;
  json page = categoryFace(category);
  // Apps have a section of their own and return before the sizes, groups and biggest files are
  // worked out.
  if (category == DiskCategory::apps) {
    page["apps"] = appsSection();
    return page;
  }
  const std::string size = bytes(usage ? usage->bytes : 0);
  std::uint64_t total = 0;
  for (const SpaceGroup& group : groups) total += group.bytes();
  if (category == DiskCategory::systemData) {
    page["headerTitle"] = size + " of system files and app data";
    page["subtitle"] = "Here is what it is made of, and which parts you can do something about.";
  } else {
    // Indexed by the enumerator's value, so the order must match DiskCategory and a new category
    // that can be opened needs its entry at the right place. macOS has no name here.
    static const char* places[] = {
        "Apps",          "Photos", "System and App Data", "Developer", "Documents",
        "Phone Backups", "Chats",  "Downloads",           "Mail",      "Other"};
    page["headerTitle"] = size + " in " + places[static_cast<std::size_t>(category)];
    page["subtitle"] = total == 0 ? std::string("Nothing here needs to go.")
                                  : bytes(total) + " of it can go. Nothing happens until you confirm.";
  }
  const std::uint64_t tickedHere = model_.chosenBytes(category);
  // Left out when the category has no groups; with groups but nothing ticked it reads "Nothing
  // Ticked". The system page places its own button below, next to its note.
  if (freeAllowed && !groups.empty() && category != DiskCategory::systemData)
    page["free"] = freeButton("Free ", tickedHere);

  if (category == DiskCategory::systemData && report) {
    json freeable = json::array(), looked = json::array();
    for (const drive::SystemPart& part : report->systemParts) {
      // A part without a group cannot be freed here, so it is listed for information, with no mark
      // and no tick.
      if (!part.group) {
        looked.push_back({{"id", part.id},
                          {"title", part.title},
                          {"note", part.note},
                          {"size", bytes(part.bytes)},
                          {"state", part.id == "purgeable" ? "Goes by itself" : "Nothing to do"}});
        continue;
      }
      const auto group = std::find_if(groups.begin(), groups.end(),
                                      [&](const SpaceGroup& g) { return g.id == *part.group; });
      // A part may name a group that the report does not hold for this category; it is then left
      // out of both lists.
      if (group == groups.end()) continue;
      const std::uint64_t ticked = model_.chosenBytesOf(*group);
      // The size follows the ticks: a group of 8 GB with 3 GB ticked shows 3 GB, but with nothing
      // ticked it shows the full 8 GB rather than zero.
      freeable.push_back({{"id", part.id},
                          {"group", group->id},
                          {"title", part.title},
                          {"note", group->note},
                          {"size", bytes(ticked > 0 ? ticked : group->bytes())},
                          {"mark", rawValue(groupMark(*group, model_.excluded()))},
                          {"enabled", tickAllowed},
                          {"first", group->items.empty() ? std::string() : group->items.front().path}});
    }
    page["system"] = {{"freeable", freeable}, {"looked", looked}};
    // With nothing to free, the page has neither the note nor the button.
    if (!freeable.empty()) {
      page["system"]["freeNote"] =
          "Caches and logs are deleted for good, and apps make what they need again. Leftovers go to the Bin.";
      if (freeAllowed) page["system"]["free"] = freeButton("Free ", tickedHere);
    }
    return page;
  }

  json list = json::array();
  for (const SpaceGroup& group : groups) {
    // Duplicates get a summary in place of rows, since their copies are listed set by set in
    // twinsPage().
    if (group.id == "duplicates") {
      list.push_back({{"kind", "duplicates"},
                      {"id", group.id},
                      {"note", group.note},
                      {"explain", "Matched by their bytes, not their names. Extra copies go to the Bin."},
                      {"ticked", bytes(model_.chosenBytesOf(group))}});
      continue;
    }
    json section{{"kind", "group"},
                 {"id", group.id},
                 {"title", group.title},
                 {"ticked", bytes(model_.chosenBytesOf(group))},
                 {"outcome", outcomeText(group, links_.appName)},
                 {"mark", rawValue(groupMark(group, model_.excluded()))},
                 {"enabled", tickAllowed},
                 {"note", group.note},
                 {"total", bytes(group.bytes())}};
    // Long groups are cut to 30 rows until the group's identifier is in all_. A group of 45 items
    // gives 30 rows and "Show All 45"; one of 30 or fewer is complete at once and gets no such
    // key.
    const std::size_t shown = all_.count(group.id) ? group.items.size() : std::min<std::size_t>(30, group.items.size());
    json items = json::array();
    for (std::size_t i = 0; i < shown; ++i) items.push_back(itemRow(group.items[i]));
    section["items"] = items;
    if (shown < group.items.size()) section["showAll"] = "Show All " + groupedNumber(group.items.size());
    list.push_back(section);
  }
  page["groups"] = list;
  // Taken from the category's disk usage, not from its groups, so files that cannot be freed
  // appear too. Without usage the list is empty.
  json biggest = json::array();
  if (usage)
    for (const drive::DiskEntry& entry : usage->entries)
      biggest.push_back({{"path", entry.path},
                         {"name", entry.name},
                         {"size", bytes(entry.bytes)},
                         {"symbol", panel::fileSymbol(entry.path.substr(entry.path.find_last_of('/') + 1))},
                         {"tip", "Show in File Manager"},
                         {"accessibility", "Show " + entry.name + " in the file manager"}});
  page["biggest"] = biggest;
  return page;
}

json FreeUpView::twinsPage() const {
  // Stays empty without a report or without a duplicates group. The page is still built then, with
  // zero in its title, no button and no sets.
  std::optional<SpaceGroup> group;
  if (model_.report())
    for (const SpaceGroup& g : model_.report()->groups)
      if (g.id == "duplicates") {
        group = g;
        break;
      }
  const PhaseKind phase = model_.phase().kind;
  json page;
  page["title"] = bytes(group ? group->bytes() : 0) + " in " +
                  drive::countText(group ? static_cast<std::int64_t>(group->items.size()) : 0, "file") +
                  " saved more than once";
  page["explain"] = "Matched by their bytes, not their names. The copy in the folder you use most is kept.";
  // Offered in the same phases as the free buttons of the category pages, and disabled while
  // nothing is ticked.
  if (group && (phase == PhaseKind::ready || phase == PhaseKind::finished)) {
    const std::uint64_t ticked = model_.chosenBytesOf(*group);
    page["button"] = ticked > 0 ? json{{"text", "Move " + bytes(ticked) + " to the Bin\u2026"}, {"enabled", true}}
                                : json{{"text", "Nothing Ticked"}, {"enabled", false}};
  }
  json sets = json::array();
  const auto all = group ? twinsSets(*group) : std::vector<Twins>{};
  for (std::size_t i = 0; i < all.size() && i < shown_; ++i) {
    const Twins& set = all[i];
    // Adds up the extra copies without the kept one, so it is what the set can give back. Three
    // identical files of 10 MB make two copies here and a size of 20 MB, while the count below
    // adds one and says 3.
    std::uint64_t sum = 0;
    json copies = json::array();
    for (const SpaceItem& copy : set.copies) {
      sum += copy.bytes;
      const bool on = !model_.excluded().count(copy.path);
      const auto progress = model_.progress().find(copy.path);
      json row{{"path", copy.path}, {"short", shortPath(copy.path, links_.home)}, {"mark", on ? "on" : "off"},
               {"enabled", phase == PhaseKind::ready}};
      // The tick decides the wording until the run reports on this copy. Waiting, copying and
      // uploading have no case below, so those rows keep this text.
      std::string state = "text", text = on ? "Moves to the Bin" : "Stays";
      if (progress != model_.progress().end()) {
        if (progress->second.kind == ProgressKind::deleting) state = "busy", text = "";
        if (progress->second.kind == ProgressKind::done) state = "done", text = "In the Bin";
        if (progress->second.kind == ProgressKind::failed) state = "failed", text = "Not moved: " + progress->second.text;
        if (progress->second.kind == ProgressKind::failed) row["failure"] = progress->second.text;
      }
      row["state"] = state;
      row["stateText"] = text;
      copies.push_back(row);
    }
    // Takes what follows the last slash: "/a/b.jpg" gives "b.jpg". Without a slash, npos + 1 wraps
    // to 0 and the whole text is used.
    const std::string name = set.kept.substr(set.kept.find_last_of('/') + 1);
    sets.push_back({{"kept", set.kept},
                    {"keptShort", shortPath(set.kept, links_.home)},
                    {"name", name},
                    {"symbol", panel::fileSymbol(name)},
                    {"count", std::to_string(set.copies.size() + 1) + " copies, identical to the last byte"},
                    {"size", bytes(sum)},
                    {"copies", copies}});
  }
  page["sets"] = sets;
  // The test also keeps the unsigned subtraction from wrapping. With 40 shown, 95 sets give "Show
  // 40 More" and 60 sets give "Show 20 More".
  if (all.size() > shown_) page["more"] = "Show " + std::to_string(std::min<std::size_t>(all.size() - shown_, 40)) + " More";
  page["note"] = "Compared on this computer. Files in " + links_.appName +
                 " are left alone: nothing is downloaded.";
  return page;
}

json FreeUpView::confirmSheet() const {
  // One sum for each kind of action, counted within the groups that confirm() noted in onlyIn_.
  // With 2 GB to delete, 1 GB for the Bin and nothing to move, the question asks about 3 GB and
  // two lines follow.
  const std::uint64_t rebuild = confirmBytes(model_, onlyIn_, SpaceAction::rebuild);
  const std::uint64_t bin = confirmBytes(model_, onlyIn_, SpaceAction::bin);
  const std::uint64_t keep = confirmBytes(model_, onlyIn_, SpaceAction::keep);
  json sheet;
  sheet["question"] = "Free up " + bytes(rebuild + bin + keep) + "?";
  json lines = json::array();
  // A kind with nothing to free gets no line. The lines run from what cannot be undone to what can
  // be put back, and their wording must stay true to what the model does for each action.
  if (rebuild > 0)
    lines.push_back({{"symbol", "trash"},
                     {"colour", "#FF9F0A"},
                     {"text", bytes(rebuild) + " is deleted for good"},
                     {"sentence", "Caches, installers and old logs. Apps and tools make what they need again. This "
                                  "cannot be undone."}});
  if (bin > 0)
    lines.push_back({{"symbol", "trash.slash"},
                     {"colour", "#8E8E93"},
                     {"text", bytes(bin) + " is moved to the Bin"},
                     {"sentence", "Extra copies of files, old backups, attachments, downloads and leftovers of "
                                  "deleted apps. You can still get them back; the space returns when you empty the "
                                  "Bin."}});
  if (keep > 0)
    lines.push_back({{"symbol", "icloud.and.arrow.up"},
                     {"colour", "accent"},
                     {"text", bytes(keep) + " is moved to " + links_.appName},
                     {"sentence", "Each item stays on this computer until its upload has been checked. A link is "
                                  "left where it was, and you can put it back from Activity."}});
  sheet["lines"] = lines;
  return sheet;
}

}  // namespace brevanto
