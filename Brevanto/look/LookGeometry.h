// The numbers behind the app's shared look: where the sky's glows stand, how full the cloud
// gauge is and the path of its liquid, and the letters of an initials badge. Plain functions of
// their inputs and the clock's seconds, so every frame is computed afresh and tests read them
// without a display. Any thread.
#pragma once

#include <array>
#include <string>
#include <string_view>
#include <vector>

namespace brevanto::look {

// Seconds from 1970 to 1 January 2001 UTC: the looks' clock counts from there.
inline constexpr double kReferenceEpoch = 978307200.0;

// One glow of the sky, in points and seconds; `top` on a 690-point-high window.
struct GlowRow {
  double width, height, margin, top, period, phase;
};
const std::array<GlowRow, 3>& glowTable();

// A glow's frame: its top-left corner from the view's top-left corner, and its size.
struct GlowFrame {
  double x = 0, y = 0, width = 0, height = 0;
  friend bool operator==(const GlowFrame&, const GlowFrame&) = default;
};
// The frames of min(clouds, 3) glows in a W x H sky at `seconds`; `still` (reduced motion or a
// command run) stands them at fixed places. A negative count draws none.
std::vector<GlowFrame> glowFrames(int clouds, double width, double height, double seconds,
                                  bool still);

// One stop of the sky's gradient, light and dark, as 0xRRGGBB.
struct SkyStop {
  double location;
  unsigned light, dark;
};
const std::array<SkyStop, 4>& skyStops();

// The gauge's liquid surface in design units (0 top, 161 bottom of a 240 x 161 box): 170 until
// the fill has run, then by `fraction` (below 0 or not a number: 151; 0.99 and more: 0).
double gaugeLevel(double fraction, bool filled);

// The wave's leftward shift in units and the cloud's bob in points at `seconds`.
struct GaugeMotion {
  double shift = 0, bob = 0;
};
GaugeMotion gaugeMotion(double seconds, bool still);

// The liquid's outline in a W x H rectangle: from `start`, quadratic humps (control, end), then
// straight down to (x, H + 20) and back to (-shift s, H + 20), closed.
struct Point {
  double x = 0, y = 0;
  friend bool operator==(const Point&, const Point&) = default;
};
struct Hump {
  Point control, end;
};
struct WavePath {
  Point start;
  std::vector<Hump> humps;
  Point down, back;
};
WavePath wavePath(double level, double shift, double lift, double width, double height);

// The letters of an initials badge: the first character of each of the first two parts of
// `name` split at blanks, full stops and at-signs, upper-cased; "?" when there is none.
std::string initialsLetters(std::string_view name);

}  // namespace brevanto::look
