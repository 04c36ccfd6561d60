/*
 * Builds the rows of a settings page by value: row makes the base, and toggle, text, button or
 * popup takes it, sets the kind of its trailing control and fills the fields that kind uses.
 * Applied one after another, the last one decides the kind.
 */
#include "Brevanto/settings/SettingsPage.h"

namespace brevanto::settings {

std::string colourName(TileColour colour) {
  switch (colour) {
    case TileColour::grey:
      return "grey";
    case TileColour::violet:
      return "violet";
    case TileColour::pink:
      return "pink";
    case TileColour::cyan:
      return "cyan";
    case TileColour::green:
      return "green";
    case TileColour::amber:
      return "amber";
    case TileColour::red:
      return "red";
    case TileColour::orange:
      return "orange";
  }
  // Needed for a value outside the enumerators, for which the switch returns nothing.
  return "grey";
}

Row row(std::string id, std::string label, std::string symbol, TileColour colour,
        std::optional<std::string> caption) {
  Row r;
  r.id = std::move(id);
  r.label = std::move(label);
  r.symbol = std::move(symbol);
  r.colour = colour;
  r.caption = std::move(caption);
  return r;
}

Row toggle(Row r, bool on, bool enabled) {
  r.trailing = Row::Trailing::toggle;
  r.on = on;
  r.enabled = enabled;
  return r;
}

Row text(Row r, std::string value) {
  r.trailing = Row::Trailing::text;
  r.value = std::move(value);
  return r;
}

// The title goes into value, the field that text and popup use too, so a row can carry only one of
// them.
Row button(Row r, std::string title, bool enabled) {
  r.trailing = Row::Trailing::button;
  r.value = std::move(title);
  r.enabled = enabled;
  return r;
}

// chosen is stored as given, without a check against items or current, so the caller must keep the
// three in step.
Row popup(Row r, std::string current, std::vector<std::string> items, int chosen) {
  r.trailing = Row::Trailing::popup;
  r.value = std::move(current);
  r.items = std::move(items);
  r.chosen = chosen;
  return r;
}

}  // namespace brevanto::settings
