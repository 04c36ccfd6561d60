// The main window's Suggestions section and the suggestion switches, as they stand on a
// computer without an on-device model: no idea can be found, the section says why, and the
// switches are off limits (except in a render). Plain values; the QML adapter shows them.
// Main thread only.
#pragma once

#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace drive {
class Preferences;
}

namespace brevanto::search {

class SuggestCenter;

struct SuggestSwitch {
  std::string key;  // the preference it writes
  std::string label;
  std::string symbol;
  std::string caption;
};

struct SuggestionsSection {
  bool sample = false;
  bool sampleOff = false;
  std::map<std::string, bool> on;          // the section's switches, by preference
  std::optional<std::string> unavailable;  // the model's availability sentence
  bool mounted = false;
  bool commandRun = false;

  // The section as the preferences and the model have it.
  static SuggestionsSection read(const drive::Preferences& preferences,
                                 std::optional<std::string> unavailable, bool mounted,
                                 bool commandRun);
  // The switches of the section's kinds (with `all`, every kind's, as the settings have them).
  static std::vector<SuggestSwitch> switches(bool all);

  bool isOn(std::string_view key) const;
  // The warning label under the explanation; none in the sample modes.
  std::optional<std::string> warning() const;
  // The ideas area (here always empty), or the switch state.
  bool showsIdeas() const;
  bool lookAgainEnabled() const;
  bool switchesEnabled() const;
  // Writes one switch: the section's state and the preference.
  void set(drive::Preferences& preferences, const std::string& key, bool value);
  // Changes one switch as shown, writing nothing (a render).
  void show(const std::string& key, bool value);
};

// The ideas area as the centre has it: the rows, the done banner, the problem, and the empty
// block or the "Still looking…" row.
struct SuggestionsIdeas {
  struct NameRow {
    std::string path;
    bool isFolder = false;
    std::string current;   // struck through
    std::string proposed;  // the name shown
    std::size_t choice = 0;
    bool otherNames = false;  // two names or more
    std::string accessibility;
    std::vector<std::string> menu;  // the row's context menu
  };
  struct Chip {
    std::string name;
    std::size_t count = 0;
  };
  struct TidyRow {
    std::string path;
    std::string folder;
    std::string line;  // "9 loose files could go into 3 folders"
    std::vector<Chip> chips;
    std::optional<std::string> stays;  // "2 files stay where they are"
  };
  std::vector<NameRow> names;
  std::vector<TidyRow> tidies;
  std::optional<std::string> problem;
  std::optional<std::string> done;  // the banner's sentence
  bool looking = false;
  // With ideas listed: "Still looking…" while looking. Without: the empty block.
  bool stillLooking() const { return looking && !empty(); }
  bool empty() const { return names.empty() && tidies.empty(); }
  std::string emptyTitle() const;
  std::string emptyText(bool reads) const;
  // Space above "Tidy a Folder": 18 when it is the first header, else 26.
  int tidyHeaderTop() const { return names.empty() ? 18 : 26; }

  static SuggestionsIdeas of(const SuggestCenter& center);
};

}  // namespace brevanto::search
