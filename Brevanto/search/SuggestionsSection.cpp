#include "Brevanto/search/SuggestionsSection.h"

#include "DriveCore/platform/Preferences.h"

namespace brevanto::search {

SuggestionsSection SuggestionsSection::read(const drive::Preferences& preferences,
                                            std::optional<std::string> unavailable, bool mounted,
                                            bool commandRun) {
  SuggestionsSection section;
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
  if (places) {
    out.push_back({"aiPlaces", "A smarter place for drops", "tray.and.arrow.down.fill",
                   "When no folder is the plain match for what you drag, the on-device model "
                   "picks among yours. By names only."});
  }
  return out;
}

std::optional<std::string> SuggestionsSection::warning() const {
  if (sample || sampleOff) return std::nullopt;
  return unavailable;
}

bool SuggestionsSection::showsIdeas() const { return sample || (!sampleOff && (names || tidy)); }

bool SuggestionsSection::lookAgainEnabled() const { return mounted && !unavailable; }

bool SuggestionsSection::switchesEnabled() const { return !unavailable || commandRun; }

void SuggestionsSection::set(drive::Preferences& preferences, const std::string& key, bool on) {
  if (key == "aiNames") names = on;
  if (key == "aiTidy") tidy = on;
  if (key == "aiReadText") reads = on;
  preferences.setBool(key, on);
}

}  // namespace brevanto::search
