/*
 * Turns the model's shown id and the store's record, progress and time left into the words,
 * fractions, positions and colours that the views draw. A missing record is an ordinary case
 * throughout and gives empty lines, a working ring or a neutral question. Nothing is cached, so
 * callers ask again after the model or store changes. The tile layout and colours depend on their
 * arguments alone.
 */
#include "Brevanto/tray/TrayViewText.h"

#include <algorithm>
#include <cmath>

#include "DriveCore/engine/UploadPace.h"

namespace brevanto::tray {
namespace {

using State = DropRecord::State;

// None when no id is shown; otherwise whatever the store answers for that id.
std::optional<DropRecord> shownDrop(const TrayModel& model, const DropStore& store) {
  if (!model.shown) return std::nullopt;
  return store.record(*model.shown);
}

// A drop with no progress entry yet counts as 0, not as unknown.
double fractionOf(const DropStore& store, const std::string& id) {
  const auto found = store.progress.find(id);
  return found == store.progress.end() ? 0 : found->second;
}

}  // namespace

StatusLines statusLines(const TrayModel& model, const DropStore& store) {
  const auto record = shownDrop(model, store);
  if (!record) return {};
  // A note replaces the state's wording but still needs a shown drop. Its second line is the
  // label, except that an uploaded drop with a problem shows the problem.
  if (model.note)
    return {*model.note, record->state == State::uploaded && record->problem ? *record->problem
                                                                             : record->label};
  switch (record->state) {
    case State::copying:
      return {record->label, "Adding to " + record->place};
    case State::uploading:
      // Peeking sums up the uploads: with three active, the first line reads "<label> and 2 more".
      // The size stands where the full row has the time left.
      if (model.peeking) {
        const auto active = store.active().size();
        std::string first = record->label;
        if (active >= 2) first += " and " + std::to_string(active - 1) + " more";
        return {first, "Uploading to " + record->place + ", " + byteWords(record->bytes)};
      } else {
        std::string second = "Uploading to " + record->place;
        if (auto left = store.left.find(record->id); left != store.left.end())
          second += ", " + drive::UploadPace::words(left->second);
        return {record->label, second};
      }
    case State::freed:
      return {"Removed from this computer", record->label};
    case State::failed:
      return {"Not added", record->problem.value_or("Something went wrong.")};
    case State::uploaded:
    case State::kept:
      return {"Uploaded to " + record->place, record->label};
  }
  return {};
}

// `part` stays empty with no record or while copying, which ringLabel reads as "Working". It
// remains set for done and failed drops, so readers must test those flags first.
RingLook dropRing(const std::optional<DropRecord>& record, const DropStore& store) {
  RingLook ring;
  if (record && record->state != State::copying) ring.part = fractionOf(store, record->id);
  if (record) {
    ring.done = record->state == State::uploaded || record->state == State::freed ||
                record->state == State::kept;
    ring.failed = record->state == State::failed;
  }
  return ring;
}

std::string ringLabel(const RingLook& ring) {
  if (ring.failed) return "Failed";
  if (ring.done) return "Done";
  if (!ring.part) return "Working";
  // Rounded down, so 0.996 reads as 99 and 100 appears only when the fraction is full.
  return std::to_string(static_cast<int>(std::floor(*ring.part * 100))) + " percent uploaded";
}

// A drop at 0 still shows an arc of 0.03, and a fraction above 1 is cut to a full ring.
double ringArc(double part) { return std::clamp(std::max(part, 0.03), 0.0, 1.0); }

// A failed drop empties the cloud whatever its progress was; uploaded, freed and kept drops fill
// it without asking the store.
std::optional<double> liveCloudPart(const std::optional<DropRecord>& record,
                                    const DropStore& store) {
  if (!record || record->state == State::copying) return std::nullopt;
  if (record->state == State::uploading) return fractionOf(store, record->id);
  if (record->state == State::failed) return 0.0;
  return 1.0;
}

std::string livePercent(const std::optional<DropRecord>& record, const DropStore& store) {
  if (!record || record->state != State::uploading) return "";
  return std::to_string(static_cast<int>(std::floor(fractionOf(store, record->id) * 100))) + "%";
}

std::string openTitle(const TrayModel& model) {
  const auto hovered = model.hoveredTarget();
  if (!hovered) return "Drop on a folder";
  if (hovered->kind == TrayModel::Target::Kind::newFolder) return "Add to a new folder";
  return "Add to " + hovered->name + (hovered->suggested ? ", where similar files are" : "");
}

StatusLines askLines(const std::optional<DropRecord>& record) {
  if (!record) return {"", "Remove the original from this computer to free " + byteWords(0) + "?"};
  const bool several = record->originals.size() > 1;
  return {record->label + (several ? " are in " : " is in ") + record->place,
          std::string("Remove the ") + (several ? "originals" : "original") +
              " from this computer to free " + byteWords(record->bytes) + "?"};
}

// Tiles are 96 wide with gaps of 8, the first at 84. Those near the pointer grow and push the rest
// along, then the whole row shifts so that the point under the pointer stays put. With full
// strength and fade and px 132, the centre of tile 0, its scale is 1.17 and the shift 132 - (48 *
// 1.17 + 84) = -8.16: it spans 75.84 to 188.16, still centred on 132.
std::vector<TileSpot> tileLayout(std::size_t count, double px, double py, double strength,
                                 double bar, bool calm) {
  std::vector<TileSpot> spots;
  const auto plain = [](std::size_t j) { return 84.0 + 104.0 * static_cast<double>(j); };
  if (strength <= 0.001 || count == 0 || calm) {
    for (std::size_t j = 0; j < count; ++j) spots.push_back({1, plain(j)});
    return spots;
  }
  // Full effect down to bar + 142, then a linear fall to none at bar + 262.
  const double fade = std::max(0.0, 1 - std::max(0.0, py - (bar + 142)) / 120);
  const double amplitude = 0.17 * strength * fade;
  std::vector<double> scales, lefts;
  double left = 84;
  for (std::size_t i = 0; i < count; ++i) {
    // Nearness is 1 at the tile's unmagnified centre and 0 from 200 away. Measuring from the plain
    // positions keeps the scales independent of the shift; the cubic below eases both ends.
    const double g = std::max(0.0, 1 - std::abs(px - (plain(i) + 48)) / 200);
    const double scale = 1 + amplitude * g * g * (3 - 2 * g);
    scales.push_back(scale);
    lefts.push_back(left);
    left += 96 * scale + 8;
  }
  // Slots of 104 start at 80. The index is clamped while still a double, because a negative one
  // cannot be converted to size_t; count is at least 1 here.
  double k = std::floor((px - 80) / 104);
  if (k < 1) k = 0;
  if (k > static_cast<double>(count) - 1) k = static_cast<double>(count) - 1;
  const auto index = static_cast<std::size_t>(k);
  const double into = px - plain(index);
  // The anchor stays within the tile: a pointer in the gap holds the tile's nearer edge in place.
  const double o = into <= 0 ? 0 : 96 * std::min(1.0, into / 96);
  const double shift = plain(index) + o - (o * scales[index] + lefts[index]);
  for (std::size_t i = 0; i < count; ++i) spots.push_back({scales[i], lefts[i] + shift});
  return spots;
}

// Hover is decided first, and there the notch wins over light. At rest neither `notch` nor
// `accent` matters and the glow is fully transparent.
TileColours tileColours(bool hovered, bool notch, bool light, const TrayColour& accent) {
  const TrayColour clear{0, 0, 0, 0};
  if (hovered) {
    if (notch) return {{255, 255, 255, 0.2}, {255, 255, 255, 0.22}, {0, 0, 0, 0.45}};
    if (light) return {{255, 255, 255, 0.72}, accent, {60, 50, 140, 0.13}};
    return {{255, 255, 255, 0.15}, accent, {0, 0, 0, 0.32}};
  }
  if (light) return {{23, 22, 59, 0.06}, {23, 22, 59, 0.08}, clear};
  return {{255, 255, 255, 0.07}, {255, 255, 255, 0.1}, clear};
}

}  // namespace brevanto::tray
