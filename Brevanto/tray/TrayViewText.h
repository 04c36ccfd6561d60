// What the tray's views decide, as plain values: the two status lines and the ring of the
// shown drop, the open tray's title, the question of the ask stage, the row's magnification
// and the tiles' colours. Pure functions of the model and the store; main thread.
#pragma once

#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "Brevanto/tray/TrayModel.h"

namespace brevanto::tray {

struct StatusLines {
  std::string first;
  std::string second;
  friend bool operator==(const StatusLines&, const StatusLines&) = default;
};

// The shown drop's two lines (empty without a shown drop).
StatusLines statusLines(const TrayModel& model, const DropStore& store);

struct RingLook {
  std::optional<double> part;  // none: working
  bool done = false;
  bool failed = false;
  friend bool operator==(const RingLook&, const RingLook&) = default;
};
// The ring of a drop (none: no drop shown).
RingLook dropRing(const std::optional<DropRecord>& record, const DropStore& store);
// "Failed", "Done", "Working", or "<n> percent uploaded".
std::string ringLabel(const RingLook& ring);
// The fraction of the ring's arc drawn: at least 3 %.
double ringArc(double part);

// The live row: the cloud's fraction (none: working) and the trailing percentage ("" when the
// ring shows instead, or nothing trails while copying).
std::optional<double> liveCloudPart(const std::optional<DropRecord>& record, const DropStore& store);
std::string livePercent(const std::optional<DropRecord>& record, const DropStore& store);

// "Drop on a folder", "Add to a new folder", "Add to <name>[, where similar files are]".
std::string openTitle(const TrayModel& model);

// The ask stage's two lines.
StatusLines askLines(const std::optional<DropRecord>& record);

struct TileSpot {
  double scale = 1;
  double left = 0;
  friend bool operator==(const TileSpot&, const TileSpot&) = default;
};
// Scale and left edge of each of `count` tiles for the pointer (px, py).
std::vector<TileSpot> tileLayout(std::size_t count, double px, double py, double strength,
                                 double bar, bool calm);

struct TileColours {
  TrayColour fill, edge, glow;
};
TileColours tileColours(bool hovered, bool notch, bool light, const TrayColour& accent);

}  // namespace brevanto::tray
