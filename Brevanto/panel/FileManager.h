// The desktop's file manager, asked over the session bus (the freedesktop FileManager1
// service): a folder opened, or an item shown selected in its folder. Without the service the
// folder opens with the desktop's default handler. Main thread; each call waits at most 2 s.
#pragma once

#include <string>

namespace brevanto::panel {

void showFolderInFileManager(const std::string& folder);
void showItemInFileManager(const std::string& item);

}  // namespace brevanto::panel
