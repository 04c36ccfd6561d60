// The search shortcut row's links to the app's one hot key: whether this desktop grabs keys
// at all, the registration of a chosen shortcut, and what the hot key learnt of the last one
// (the combination another program held, and one found free then). Main thread only.
#pragma once

#include <functional>

#include "Brevanto/settings/GeneralTab.h"

namespace brevanto::mainwindow {
class Hotkey;
}

namespace brevanto::settings {

// `hotkey` answers the app's hot key, or none before it exists (the row then reads the
// desktop as one without global keys).
void linkHotkey(GeneralTab::Links& links, std::function<mainwindow::Hotkey*()> hotkey);

}  // namespace brevanto::settings
