/*
 * Converts cleaner actions to their text form and back, and sums bytes from items to groups to a
 * whole report; no sum is stored, so each call reflects the lists as they are then.
 */
#include "DriveCore/space/SpaceTypes.h"

namespace drive {

const char* rawValue(SpaceAction action) {
  switch (action) {
    case SpaceAction::rebuild: return "rebuild";
    case SpaceAction::keep: return "keep";
    case SpaceAction::bin: return "bin";
    case SpaceAction::offload: return "offload";
  }
  // Reached only by a value that is none of the enumerators, such as one cast from an integer.
  return "rebuild";
}

std::optional<SpaceAction> spaceActionFromRaw(const std::string& text) {
  for (SpaceAction action : {SpaceAction::rebuild, SpaceAction::keep, SpaceAction::bin, SpaceAction::offload})
    if (text == rawValue(action)) return action;
  return std::nullopt;
}

std::uint64_t SpaceGroup::bytes() const {
  std::uint64_t sum = 0;
  for (const SpaceItem& item : items) sum += item.bytes;
  return sum;
}

std::uint64_t SpaceReport::bytes(SpaceAction action) const {
  std::uint64_t sum = 0;
  for (const SpaceGroup& group : groups)
    if (group.action == action) sum += group.bytes();
  return sum;
}

std::uint64_t SpaceReport::totalBytes() const {
  std::uint64_t sum = 0;
  for (const SpaceGroup& group : groups) sum += group.bytes();
  return sum;
}

std::optional<SpaceDate> SpaceMeasure::newest() const {
  if (changed && read) return std::max(*changed, *read);
  // With one date missing the other is returned; with both missing the result is empty.
  return changed ? changed : read;
}

}  // namespace drive
