// Whether this computer's on-device language model can be used, and the sentence that says why
// not. Debian ships no such model, so it reads as a device that is not eligible. Any thread.
#pragma once

#include <optional>
#include <string>

#include "Brevanto/platform/LanguageModel.h"

namespace brevanto {

// What the system reports now.
ModelAvailability modelAvailability();
// None when available, else the sentence for the reason.
std::optional<std::string> modelUnavailableReason(ModelAvailability availability);
std::optional<std::string> modelUnavailableReason();

}  // namespace brevanto
