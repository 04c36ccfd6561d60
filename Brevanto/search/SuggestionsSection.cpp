/*
 * Holds the rules of the Suggestions settings and turns the suggest centre's findings into rows of
 * text. The section is a snapshot read once from the preferences together with the model's
 * availability; later switch changes go through set(), which updates snapshot and store together.
 * The ideas are likewise copied out of the centre, so they must be built again to show newer
 * findings.
 */
#include "Brevanto/search/SuggestionsSection.h"

#include <filesystem>

#include "Brevanto/search/SuggestCenter.h"
#include "DriveCore/platform/Preferences.h"

namespace brevanto::search {

SuggestionsSection SuggestionsSection::read(const drive::Preferences& preferences,
                                            std::optional<std::string> unavailable, bool mounted,
                                            bool commandRun) {
  SuggestionsSection section;
  // Each switch is read with false as its fallback, so a switch that was never saved is off.
  section.names = preferences.getBool("aiNames", false);
  section.tidy = preferences.getBool("aiTidy", false);
  section.reads = preferences.getBool("aiReadText", false);
  section.unavailable = std::move(unavailable);
  section.mounted = mounted;
  section.commandRun = commandRun;
  return section;
}

std::vector<SuggestSwitch> SuggestionsSection::switches(bool places) {
  std::vector<SuggestSwitch> out = {
      {"aiNames", "Suggest better names", "character.cursor.ibeam",
       "For files and folders whose names say nothing, like \u201cScan 3\u201d or \u201cNew "
       "Folder 2\u201d."},
      {"aiReadText", "Read documents to name them", "doc.text.magnifyingglass",
       "A file\u2019s name can only come from what it says. The beginning is read on this "
       "computer and never leaves your computer."},
      {"aiTidy", "Suggest tidying folders", "folder.badge.gearshape",
       "For folders with many loose files. By their names only."}};
  // This fourth switch has no field in the section; the caller asks for the row and must supply
  // its state from elsewhere.
  if (places) {
    out.push_back({"aiPlaces", "A smarter place for drops", "tray.and.arrow.down.fill",
                   "When no folder is the plain match for what you drag, the on-device model "
                   "picks among yours. By names only."});
  }
  return out;
}

std::optional<std::string> SuggestionsSection::warning() const {
  // Both sample states hide the warning, whatever the computer's own model reports.
  if (sample || sampleOff) return std::nullopt;
  return unavailable;
}

// A sample shows ideas even with both switches off, and sampleOff hides them even with both on; if
// both flags are set, sample wins. Reading documents alone brings no ideas, so reads is not asked.
bool SuggestionsSection::showsIdeas() const { return sample || (!sampleOff && (names || tidy)); }

bool SuggestionsSection::lookAgainEnabled() const { return mounted && !unavailable; }

// A commandRun keeps the switches usable without a model, while looking again still needs one and
// a mounted drive.
bool SuggestionsSection::switchesEnabled() const { return !unavailable || commandRun; }

void SuggestionsSection::set(drive::Preferences& preferences, const std::string& key, bool on) {
  if (key == "aiNames") names = on;
  if (key == "aiTidy") tidy = on;
  if (key == "aiReadText") reads = on;
  // Saves any key, including one such as aiPlaces that matches no field above.
  preferences.setBool(key, on);
}

std::string SuggestionsIdeas::emptyTitle() const {
  return looking ? "Looking through your drive\u2026" : "No ideas right now";
}

std::string SuggestionsIdeas::emptyText(bool reads) const {
  if (looking) {
    // The sentence follows the switch: with reads on it also mentions the beginning of documents,
    // so it has to be given the current value.
    return std::string("By names only") +
           (reads ? ", and the beginning of documents whose names say nothing" : "") +
           ". It takes a little while, and you can leave this page.";
  }
  return "Names that say nothing, and folders with many loose files, appear here when there are "
         "any. From the file manager you can always right-click and choose Suggest a Name or Tidy "
         "This Folder.";
}

SuggestionsIdeas SuggestionsIdeas::of(const SuggestCenter& center) {
  SuggestionsIdeas ideas;
  for (const auto& idea : center.names()) {
    NameRow row;
    row.path = idea.path;
    row.isFolder = idea.isFolder;
    row.current = std::filesystem::path(idea.path).filename().string();
    row.proposed = idea.shown();
    row.choice = idea.choice;
    // Other names are offered from two proposals on, since a single one is already the name shown.
    row.otherNames = idea.names.size() >= 2;
    // Uses current and proposed, so both must be filled before it.
    row.accessibility = "Rename " + row.current + " to " + row.proposed;
    row.menu = {"Show in File Manager"};
    ideas.names.push_back(std::move(row));
  }
  for (const auto& idea : center.tidies()) {
    TidyRow row;
    row.path = idea.path;
    row.folder = std::filesystem::path(idea.path).filename().string();
    const auto& plan = idea.plan;
    // The total counts the files that stay as well: 12 moving and 3 left in 4 groups give "15
    // loose files could go into 4 folders", and the line below says "3 files stay where they are".
    row.line = std::to_string(plan.moving() + plan.left.size()) + " loose files could go into " +
               std::to_string(plan.groups.size()) + " folders";
    for (const auto& group : plan.groups) row.chips.push_back({group.name, group.files.size()});
    // When no file is left over, stays remains unset and the row has no such line.
    if (!plan.left.empty()) {
      row.stays = std::to_string(plan.left.size()) +
                  (plan.left.size() == 1 ? " file stays where it is" : " files stay where they are");
    }
    ideas.tidies.push_back(std::move(row));
  }
  ideas.problem = center.problem();
  // The text is read only when something has been done, because there is nothing to dereference
  // otherwise.
  if (center.done()) ideas.done = center.done()->text();
  ideas.looking = center.looking();
  return ideas;
}

}  // namespace brevanto::search
