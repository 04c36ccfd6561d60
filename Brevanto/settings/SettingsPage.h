// One tab page of the settings window as the window lays it out (sections of rows, each with
// its trailing control), and what every tab is: a page read afresh each time the window draws
// it, and the actions on its own controls. The window is the sum of its tabs; each tab reads
// and asks only through links of its own. Plain C++, main thread.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace drive {
class Preferences;
}

namespace brevanto::settings {

enum class TileColour { grey, violet, pink, cyan, green, amber, red, orange };
std::string colourName(TileColour colour);

// One row of a tab page: what the view lays out.
struct Row {
  std::string id;  // what the view's controls name when they act
  std::string label;
  std::string symbol;
  TileColour colour = TileColour::grey;
  std::optional<std::string> caption;
  // The trailing control: a switch, a popup (its current text and items), a button, a text.
  enum class Trailing { none, toggle, popup, button, text } trailing = Trailing::none;
  bool on = false;
  bool enabled = true;
  std::string value;  // popup's current text, button title, or trailing text
  std::vector<std::string> items;
  int chosen = -1;  // the marked item; -1: none
  std::string tooltip;
  std::string buttonTitle;  // a second control: the kept rows' "Stop Keeping"
  bool line = false;        // a hairline above this row
  std::string initials;     // a badge of this name's initials in place of the tile
};

struct Section {
  std::string title;
  std::optional<std::string> note;
  std::optional<std::string> more;
  std::vector<Row> rows;
  bool updates = false;  // the software-update section stands here
};

// A row with its tile, then with its trailing control.
Row row(std::string id, std::string label, std::string symbol, TileColour colour,
        std::optional<std::string> caption = std::nullopt);
Row toggle(Row r, bool on, bool enabled = true);
Row text(Row r, std::string value);
Row button(Row r, std::string title, bool enabled = true);
Row popup(Row r, std::string current, std::vector<std::string> items, int chosen);

// What every tab reads of the window around it.
struct TabBasics {
  std::string appName = "Brevanto";
  bool commandRun = false;
  drive::Preferences* preferences = nullptr;
  // None when the on-device model can be used; else why not.
  std::function<std::optional<std::string>()> modelUnavailableReason;

  std::optional<std::string> modelReason() const {
    return modelUnavailableReason ? modelUnavailableReason() : std::nullopt;
  }
};

class SettingsTab {
 public:
  virtual ~SettingsTab() = default;
  virtual std::vector<Section> page() const = 0;
  // A control of this tab's page was used: each answers whether it acted, so the window is
  // told; an id of another tab's, or an action refused, answers false.
  virtual bool setSwitch(const std::string& id, bool on) { return false; }
  virtual bool choose(const std::string& id, int index) { return false; }
  virtual bool press(const std::string& id) { return false; }
};

}  // namespace brevanto::settings
