// The X shapes of the tray's panel window, in the window's device pixels (the X server's
// pixels: points times the screen's scale): the outline of a stage, which is the window's own
// shape where no compositing manager blends it, and the part that takes the pointer at rest.
// The canvas may begin left of the window (a window cut at the screen's edge) and stands on
// the window's bottom edge when the tray grows from the bottom. Plain values; any thread.
#pragma once

#include <vector>

#include "Brevanto/tray/TrayModel.h"

namespace brevanto::tray {

struct PixelRect {
  int x = 0, y = 0, width = 0, height = 0;
  friend bool operator==(const PixelRect&, const PixelRect&) = default;
};

struct PanelPixels {
  double scale = 1;  // device pixels per point
  double left = 0;   // the window's left edge in the canvas, in points
};

// `frame` (tray coordinates) row by row, y-sorted: one rectangle down to where the bottom
// corners begin, then one row per pixel whose centre lies inside the corners' curve.
std::vector<PixelRect> outlineShape(const TrayLayout& layout, const TrayFrame& frame,
                                    PanelPixels pixels);
// The outline's box widened by its ears (8 points each side).
PixelRect restingInput(const TrayLayout& layout, const TrayFrame& frame, PanelPixels pixels);
// The whole window of `width` by `height` points.
PixelRect wholeWindow(double width, double height, PanelPixels pixels);
// The smallest rectangle holding every rectangle of `shape` (empty for none).
PixelRect extents(const std::vector<PixelRect>& shape);

}  // namespace brevanto::tray
