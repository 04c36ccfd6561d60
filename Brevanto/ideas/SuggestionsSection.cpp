/*
 * Builds the plain values the Suggestions section displays. `read` takes the switch states from
 * the preferences, the queries on the section decide what is shown and enabled, and `of` flattens
 * the centre's ideas into rows. The table behind suggestKinds() decides which keys count as
 * switches of the section. The results are copies, so they have to be built again to show a later
 * change in the centre.
 */
#include "Brevanto/ideas/SuggestionsSection.h"

#include <filesystem>

#include "Brevanto/ideas/SuggestCenter.h"
#include "Brevanto/ideas/SuggestKinds.h"
#include "DriveCore/platform/Preferences.h"

namespace brevanto::search {

// Only the section's kinds enter `on`, with false as the fallback for each, so a kind outside the
// section is absent from the map rather than stored as off.
SuggestionsSection SuggestionsSection::read(const drive::Preferences& preferences,
                                            std::optional<std::string> unavailable, bool mounted,
                                            bool commandRun) {
  SuggestionsSection section;
  for (const auto& kind : suggestKinds())
    if (kind.inSection)
      section.on[std::string(kind.key)] = preferences.getBool(std::string(kind.key), false);
  section.unavailable = std::move(unavailable);
  section.mounted = mounted;
  section.commandRun = commandRun;
  return section;
}

std::vector<SuggestSwitch> SuggestionsSection::switches(bool all) {
  std::vector<SuggestSwitch> out;
  for (const auto& kind : suggestKinds())
    if (all || kind.inSection)
      out.push_back({std::string(kind.key), std::string(kind.label), std::string(kind.symbol),
                     std::string(kind.caption)});
  return out;
}

// A key missing from the map reads as off, and looking it up adds nothing.
bool SuggestionsSection::isOn(std::string_view key) const {
  const auto found = on.find(std::string(key));
  return found != on.end() && found->second;
}

// The sample modes hide the sentence only here: the two enabling checks below still read
// `unavailable`.
std::optional<std::string> SuggestionsSection::warning() const {
  if (sample || sampleOff) return std::nullopt;
  return unavailable;
}

// `sample` wins if both sample flags are set. Otherwise one kind is enough, provided it gives
// something, is on, and the kind it needs is on too: a kind switched on whose needed switch is off
// does not count.
bool SuggestionsSection::showsIdeas() const {
  if (sample) return true;
  if (sampleOff) return false;
  // Any kind the centre looks for.
  for (const auto& kind : suggestKinds())
    if (kind.gives != SuggestKind::Gives::nothing && isOn(kind.key) &&
        (kind.needs.empty() || isOn(kind.needs)))
      return true;
  return false;
}

bool SuggestionsSection::lookAgainEnabled() const { return mounted && !unavailable; }

// Unlike looking again, the switches do not depend on a mounted drive, and a command run keeps
// them usable without a model.
bool SuggestionsSection::switchesEnabled() const { return !unavailable || commandRun; }

// A key outside the section leaves `on` as it was but is still written to the preferences.
void SuggestionsSection::set(drive::Preferences& preferences, const std::string& key, bool value) {
  show(key, value);
  preferences.setBool(key, value);
}

// Unknown keys are ignored here, so `on` gains no key that `read` would not have put there.
void SuggestionsSection::show(const std::string& key, bool value) {
  if (const SuggestKind* kind = suggestKind(key); kind != nullptr && kind->inSection)
    on[key] = value;
}

std::string SuggestionsIdeas::emptyTitle() const {
  return looking ? "Looking through your drive\u2026" : "No ideas right now";
}

// `reads` changes the sentence only while a look is running.
std::string SuggestionsIdeas::emptyText(bool reads) const {
  if (looking) {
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
    // The path must not end in a slash, or filename() is empty and the row has no name.
    row.current = std::filesystem::path(idea.path).filename().string();
    row.proposed = idea.shown();
    row.choice = idea.choice;
    row.otherNames = idea.names.size() >= 2;
    row.accessibility = "Rename " + row.current + " to " + row.proposed;
    row.menu = {"Show in File Manager"};
    ideas.names.push_back(std::move(row));
  }
  for (const auto& idea : center.tidies()) {
    TidyRow row;
    row.path = idea.path;
    row.folder = std::filesystem::path(idea.path).filename().string();
    const auto& plan = idea.plan;
    // The files that stay are counted too: 7 moving, 2 left and 3 groups give "9 loose files could
    // go into 3 folders", with "2 files stay where they are" below.
    row.line = std::to_string(plan.moving() + plan.left.size()) + " loose files could go into " +
               std::to_string(plan.groups.size()) + " folders";
    for (const auto& group : plan.groups) row.chips.push_back({group.name, group.files.size()});
    if (!plan.left.empty()) {
      row.stays = std::to_string(plan.left.size()) +
                  (plan.left.size() == 1 ? " file stays where it is" : " files stay where they are");
    }
    ideas.tidies.push_back(std::move(row));
  }
  ideas.problem = center.problem();
  if (center.done()) ideas.done = center.done()->text();
  ideas.looking = center.looking();
  return ideas;
}

}  // namespace brevanto::search
