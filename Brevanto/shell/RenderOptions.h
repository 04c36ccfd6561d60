// The launch arguments a render run reads besides the shot: the look, the pixels per point,
// and the search words and folder of the search shots. Plain values; any thread.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace brevanto {

struct RenderOptions {
  // None: the desktop's own look. "light" gives the light look, any other word the dark one.
  std::optional<bool> dark;
  // None: the natural scale (absent, unreadable, or exactly 1).
  std::optional<double> scale;
  std::string query;
  std::optional<std::string> only;

  // Each option at its first occurrence; its value is the next argument.
  static RenderOptions from(const std::vector<std::string>& arguments);
  // The picture's size in pixels for a size in points at `scale`, truncated toward zero;
  // none when either side would be below one pixel, not finite, or beyond what one image can
  // hold (the render then falls back to the natural scale).
  static std::optional<std::pair<int, int>> pixelSize(double width, double height, double scale);

  static constexpr int kMaxSide = 16384;
};

}  // namespace brevanto
