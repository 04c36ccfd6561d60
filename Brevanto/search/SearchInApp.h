// Search in the running app: the indexes and the rules started over the app's preferences,
// the search and suggestion windows, the calls the set-up and the settings make when the smart
// features' switches change, and the search shortcut. Main thread only.
#pragma once

#include <functional>
#include <optional>
#include <string>

#include "Brevanto/app/AppParts.h"
#include "Brevanto/platform/LanguageModel.h"

namespace brevanto::search {

// The content index, the picture index and the rules (a normal start).
void startSearch(AppParts& parts);
// The search window and the suggestion sheet, once the QML engine exists.
void makeSearchWindows(AppParts& parts);

// What the settings window and the set-up's smart-features step call when the switches change:
// the indexes follow their preferences, looking in the drive's folder as it is named now, and
// the rules centre writes its key and re-arms. All empty without the search services.
struct SmartFeatureCalls {
  std::function<void()> contentIndexUpdate;
  std::function<void()> pictureIndexUpdate;
  std::function<void(bool)> rulesSetEnabled;
};
SmartFeatureCalls smartFeatureCalls(AppParts& parts);

// The app's one on-device model, as the windows ask it: its availability and the sentence when
// it cannot be used. Without the search services (a command run) they answer for a computer
// without one.
ModelAvailability modelAvailability(AppParts& parts);
std::optional<std::string> modelUnavailableReason(AppParts& parts);

// Registers the saved search shortcut, once (a normal start with the preferences).
void startHotkey(AppParts& parts);

}  // namespace brevanto::search
