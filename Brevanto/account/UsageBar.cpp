#include "Brevanto/account/UsageBar.h"

#include <algorithm>
#include <cmath>

namespace brevanto {

UsageBarGeometry UsageBarGeometry::of(double width, double files, double trash, bool grown,
                                      bool still) {
  // A share that is not a number draws nothing rather than a bar of undefined width.
  if (std::isnan(files)) files = 0;
  if (std::isnan(trash)) trash = 0;
  UsageBarGeometry bar;
  bar.filesWidth = files >= 1 ? width : width * std::max(files, 0.0);
  bar.trashWidth = width * std::max(0.0, std::min(trash, 1 - std::min(files, 1.0)));
  bar.drawsFiles = bar.filesWidth > 0.5;
  bar.drawsTrash = bar.trashWidth > 0.5;
  double taken = 0;
  if (bar.drawsFiles) taken += bar.filesWidth + gap;
  if (bar.drawsTrash) taken += bar.trashWidth + gap;
  bar.freeWidth = std::max(0.0, width - taken);
  bar.freeLeadingRadius = bar.drawsFiles || bar.drawsTrash ? 1 : 4;
  bar.partScale = grown || still ? 1 : 0;
  return bar;
}

}  // namespace brevanto
