// The app's palette: every named colour with its light and its dark value, in sRGB. Plain
// values, built once; views ask by name through the QML adapter (ThemeObject), so a change of
// appearance re-tints without rebuilding a view. Any thread.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace brevanto {

struct ThemeColour {
  double red = 0;    // 0...1
  double green = 0;  // 0...1
  double blue = 0;   // 0...1
  double alpha = 1;  // 0...1
  friend bool operator==(const ThemeColour&, const ThemeColour&) = default;
};

class Theme {
 public:
  struct Entry {
    std::string name;
    ThemeColour light;
    ThemeColour dark;
  };

  // Every colour, in a fixed order.
  static const std::vector<Entry>& palette();
  // The colour of that name in the light or dark look; none for an unknown name.
  static std::optional<ThemeColour> colour(std::string_view name, bool dark);
};

}  // namespace brevanto
