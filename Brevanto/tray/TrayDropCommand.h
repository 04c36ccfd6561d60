// The "--tray-drop" command: copies one item into the drive exactly as a drop on the tray
// copies it, into the drive's top level, a named folder ("--into") or a new folder
// ("--into-new"), and prints where it went or why not. Main thread of a command run.
#pragma once

#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "Brevanto/manager/ToolAnswer.h"

namespace brevanto {
class DriveManager;
}

namespace brevanto::tray {

struct TrayDropRun {
  std::vector<std::string> arguments;  // the whole launch, program path first
  std::string path;                    // the value after "--tray-drop", as typed
  std::function<void()> mount;         // the manager's mount; its result is not looked at
  std::filesystem::path mountPoint;
  std::string appName;
  std::function<void(const std::string&)> print;
};

Outcome runTrayDrop(const TrayDropRun& run);

}  // namespace brevanto::tray
