// The geometry of the storage card's usage bar: the widths of the files and trash parts,
// which parts are drawn, and the free part's corners. The view only draws what this says.
#pragma once

namespace brevanto {

struct UsageBarGeometry {
  static constexpr double height = 8;
  static constexpr double gap = 2;  // between the parts

  double filesWidth = 0;
  double trashWidth = 0;
  bool drawsFiles = false;  // a part narrower than half a point is left out
  bool drawsTrash = false;
  double freeWidth = 0;
  double freeLeadingRadius = 4;  // 1 beside a drawn part
  // The horizontal scale of the two parts: 0 until the bar has grown (or at once under
  // reduced motion), then 1.
  double partScale = 0;

  // `files` and `trash` are shares of the quota; they may exceed 1 when over the limit.
  static UsageBarGeometry of(double width, double files, double trash, bool grown, bool still);
};

}  // namespace brevanto
