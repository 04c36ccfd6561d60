/*
 * Converts frames in points into whole-pixel rectangles for the panel window. Horizontal values
 * first lose the window's left offset, then are scaled and rounded; rows are laid out from the
 * tray's edge and turned over last for a bottom tray. Shapes built from a frame have sides of at
 * least 1 pixel.
 */
#include "Brevanto/tray/TrayWindowShape.h"

#include <algorithm>
#include <cmath>

namespace brevanto::tray {
namespace {

int pixel(double points, double scale) { return static_cast<int>(std::lround(points * scale)); }

// Rows measured from the tray's edge, turned over when that edge is the window's bottom.
void fromEdge(std::vector<PixelRect>& rows, const TrayLayout& layout, double scale) {
  // With a canvas 200 pixels high, a row at 0 of height 30 moves to 170. Reversing the list
  // afterwards keeps it sorted by y.
  if (!layout.bottom) return;
  const int height = pixel(layout.canvasHeight(), scale);
  for (PixelRect& row : rows) row.y = height - row.y - row.height;
  std::reverse(rows.begin(), rows.end());
}

}  // namespace

std::vector<PixelRect> outlineShape(const TrayLayout& layout, const TrayFrame& f,
                                    PanelPixels pixels) {
  const double s = pixels.scale;
  const auto x = [&](double points) { return pixel(points - pixels.left, s); };
  // At most half the shorter side, so the two corners cannot overlap.
  const double r = std::clamp(f.radius, 0.0, std::max(0.0, std::min(f.width, f.height) / 2));
  const int total = std::max(1, pixel(f.height, s));
  const int straight = std::clamp(pixel(f.height - r, s), 1, total);
  std::vector<PixelRect> rows{{x(f.x), 0, std::max(1, x(f.x + f.width) - x(f.x)), straight}};
  // At scale 1, height 40 and radius 10, rows 30 to 39 are curved: the inset is about 0.01 at row
  // 30 and 6.9 at row 39.
  for (int y = straight; y < total; ++y) {
    // A pixel belongs to the shape when its centre lies inside the curve.
    const double dy = (y + 0.5) / s - (f.height - r);
    const double inset = r - std::sqrt(std::max(0.0, r * r - dy * dy));
    const int a = x(f.x + inset), b = x(f.x + f.width - inset);
    // The rows only narrow from here, so the first empty one ends the shape.
    if (b - a < 1) break;
    rows.push_back({a, y, b - a, 1});
  }
  fromEdge(rows, layout, s);
  return rows;
}

PixelRect restingInput(const TrayLayout& layout, const TrayFrame& f, PanelPixels pixels) {
  const double s = pixels.scale;
  // The left ear stops at the canvas edge; the right one has no such limit.
  const int a = pixel(std::max(0.0, f.x - 8) - pixels.left, s);
  const int b = pixel(f.x + f.width + 8 - pixels.left, s);
  std::vector<PixelRect> rows{{a, 0, std::max(1, b - a), std::max(1, pixel(f.height, s))}};
  fromEdge(rows, layout, s);
  return rows.front();
}

PixelRect wholeWindow(double width, double height, PanelPixels pixels) {
  return {0, 0, std::max(1, pixel(width, pixels.scale)), std::max(1, pixel(height, pixels.scale))};
}

PixelRect extents(const std::vector<PixelRect>& shape) {
  if (shape.empty()) return {};
  int x0 = shape.front().x, y0 = shape.front().y;
  int x1 = x0 + shape.front().width, y1 = y0 + shape.front().height;
  for (const PixelRect& r : shape) {
    x0 = std::min(x0, r.x);
    y0 = std::min(y0, r.y);
    x1 = std::max(x1, r.x + r.width);
    y1 = std::max(y1, r.y + r.height);
  }
  return {x0, y0, x1 - x0, y1 - y0};
}

}  // namespace brevanto::tray
