// The main window's Suggestions section and the suggestion switches, as they stand on a
// computer without an on-device model: no idea can be found, the section says why, and the
// switches are off limits (except in a render). Plain values; the QML adapter shows them.
// Main thread only.
#pragma once

#include <optional>
#include <string>
#include <vector>

namespace drive {
class Preferences;
}

namespace brevanto::search {

struct SuggestSwitch {
  std::string key;  // the preference it writes
  std::string label;
  std::string symbol;
  std::string caption;
};

struct SuggestionsSection {
  bool sample = false;
  bool sampleOff = false;
  bool names = false;  // aiNames
  bool tidy = false;   // aiTidy
  bool reads = false;  // aiReadText
  std::optional<std::string> unavailable;  // the model's availability sentence
  bool mounted = false;
  bool commandRun = false;

  // The section as the preferences and the model have it.
  static SuggestionsSection read(const drive::Preferences& preferences,
                                 std::optional<std::string> unavailable, bool mounted,
                                 bool commandRun);
  // The three switches of the section (and of the settings with `places`, four).
  static std::vector<SuggestSwitch> switches(bool places);

  // The warning label under the explanation; none in the sample modes.
  std::optional<std::string> warning() const;
  // The ideas area (here always empty), or the switch state.
  bool showsIdeas() const;
  bool lookAgainEnabled() const;
  bool switchesEnabled() const;
  // Writes one switch: the section's state and the preference.
  void set(drive::Preferences& preferences, const std::string& key, bool on);
};

}  // namespace brevanto::search
