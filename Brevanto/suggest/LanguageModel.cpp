/*
 * Reports a fixed answer, that the device is not eligible, and turns an availability value into a
 * sentence for the user; the overload without arguments feeds the first into the second, so here
 * it always returns a sentence.
 */
#include "Brevanto/suggest/LanguageModel.h"

namespace brevanto {

ModelAvailability modelAvailability() { return ModelAvailability::deviceNotEligible; }

std::optional<std::string> modelUnavailableReason(ModelAvailability availability) {
  switch (availability) {
    case ModelAvailability::available:
      return std::nullopt;
    case ModelAvailability::deviceNotEligible:
      return "This computer cannot run the on-device model.";
    case ModelAvailability::notEnabled:
      return "The on-device model is off on this computer.";
    case ModelAvailability::modelNotReady:
      return "The on-device model is not ready yet.";
    // Leaves the switch for the general sentence below, which also covers a value outside the
    // enum.
    case ModelAvailability::other:
      break;
  }
  return "The on-device model is not available on this computer.";
}

std::optional<std::string> modelUnavailableReason() {
  return modelUnavailableReason(modelAvailability());
}

}  // namespace brevanto
