// The tray's panel in the running app: what it reads (the drive manager, the drive-full
// watcher, the free-up figure, the drop tray's waiting drops) and what its buttons do, and
// the emptying of Recently Deleted it offers. Main thread only.
#pragma once

#include <QObject>
#include <memory>

#include "Brevanto/app/AppParts.h"

namespace brevanto::panel {

// With a tray icon; `still`: the panel draws without motion; `feedback`: the feedback pane's
// model, none when feedback is not offered.
void makePanel(AppParts& parts, bool still, std::unique_ptr<QObject> feedback);
// The open panel follows a change; a hidden one reads afresh when it opens.
void refreshPanelIfShowing(AppParts& parts);
// A later launch of the app, with nothing for it to do: the app's open windows come forward;
// with none open, the panel opens under the tray icon, or, with no tray, the main window.
void showRunningApp(AppParts& parts);

}  // namespace brevanto::panel
