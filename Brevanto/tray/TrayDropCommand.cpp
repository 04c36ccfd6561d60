/*
 * Picks the destination from the launch options, hands the item to the tray model's own copy and
 * turns an exception into a printed reason and a failed outcome.
 */
#include "Brevanto/tray/TrayDropCommand.h"

#include "Brevanto/manager/LaunchOptions.h"
#include "Brevanto/tray/TrayModel.h"

namespace brevanto::tray {

Outcome runTrayDrop(const TrayDropRun& run) {
  if (run.mount) run.mount();
  TrayModel::Target target{TrayModel::Target::Kind::drive, run.appName, false, std::nullopt, false};
  // Tested first, so "--into-new" wins when both options are given; with neither, the target stays
  // the drive's top level.
  if (hasLaunchOption(run.arguments, "--into-new"))
    target = {TrayModel::Target::Kind::newFolder, "New Folder", false, std::nullopt, false};
  else if (auto into = launchArgument(run.arguments, "--into"))
    target = {TrayModel::Target::Kind::folder, *into, false, std::nullopt, false};
  try {
    // Relative paths are taken from the current directory.
    const auto copied = TrayModel::copy({std::filesystem::absolute(run.path)}, target, run.mountPoint);
    run.print("added to " + copied.folder.string());
    return Outcome::done;
  } catch (const std::exception& error) {
    run.print(std::string("not added: ") + error.what());
    return Outcome::notDone;
  }
}

}  // namespace brevanto::tray
