#include "Brevanto/tray/TrayWindowShape.h"

#include <gtest/gtest.h>

namespace {

using namespace brevanto::tray;

bool ySorted(const std::vector<PixelRect>& rows) {
  for (std::size_t i = 1; i < rows.size(); ++i)
    if (rows[i].y < rows[i - 1].y + rows[i - 1].height) return false;
  return true;
}

// The window's shape is the stage's card in the X server's pixels, wherever the window begins
// in the canvas and whichever edge the tray grows from.
TEST(TrayWindowShape, TheOutlineInDevicePixels) {
  const TrayLayout top{24, 400, 46};
  TrayLayout bottom = top;
  bottom.bottom = true;
  const TrayFrame open = top.frame(TrayStage::open, false);  // 60, 560 by 166, radius 28
  struct Case {
    TrayLayout layout;
    PanelPixels pixels;
    PixelRect card;
  };
  for (const Case& c : std::vector<Case>{
           {top, {1, 0}, {60, 0, 560, 166}},
           {top, {2, 0}, {120, 0, 1120, 332}},
           // A window cut at the screen's left edge 48 points into the canvas.
           {top, {2, 48}, {24, 0, 1120, 332}},
           // Standing on the bottom of the 276-point canvas.
           {bottom, {2, 0}, {120, (276 - 166) * 2, 1120, 332}},
           {bottom, {1.5, 0}, {90, 165, 840, 249}},
       }) {
    const auto rows = outlineShape(c.layout, open, c.pixels);
    EXPECT_EQ(extents(rows), c.card) << c.pixels.scale << (c.layout.bottom ? " bottom" : " top");
    EXPECT_TRUE(ySorted(rows));
    // Square where it meets the band, rounded at the far corners.
    const PixelRect atBand = c.layout.bottom ? rows.back() : rows.front();
    const PixelRect far = c.layout.bottom ? rows.front() : rows.back();
    EXPECT_EQ(atBand.width, c.card.width);
    EXPECT_LT(far.width, c.card.width - static_cast<int>(c.pixels.scale * 28));
    EXPECT_GT(far.x, c.card.x);
  }
}

TEST(TrayWindowShape, TheRestingInputIsTheOutlineWithItsEars) {
  TrayLayout layout{24, 400, 46};
  const TrayFrame ask = layout.frame(TrayStage::ask, false);  // 190, 420 by 128
  EXPECT_EQ(restingInput(layout, ask, {2, 0}), (PixelRect{364, 0, 872, 256}));
  layout.bottom = true;
  EXPECT_EQ(restingInput(layout, ask, {2, 0}), (PixelRect{364, 552 - 256, 872, 256}));
  EXPECT_EQ(wholeWindow(680, 276, {2, 0}), (PixelRect{0, 0, 1360, 552}));
}

}  // namespace
