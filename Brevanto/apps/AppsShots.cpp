/*
 * Makes sample states of the offload sheet and the bring-back panel for still pictures. A name
 * selects a QML view, an adapter over sample data is built for it, and the shot carries both along
 * with the object that keeps them alive. The panel's states are posed on a centre whose tasks go
 * nowhere.
 */
#include "Brevanto/apps/AppsShots.h"

#include "Brevanto/apps/AppsAdapters.h"
#include "Brevanto/apps/AppsCenter.h"
#include "Brevanto/manager/AppHelpers.h"

namespace brevanto {
namespace {

// A shot's properties hold only a raw pointer to the adapter, so the shot's keep must live as long
// as the view.
struct Kept {
  std::shared_ptr<AppsCenter> center;
  std::unique_ptr<QObject> adapter;
};

// Two big apps in /opt not opened for months, as the disk map offers them.
std::vector<drive::SpaceItem> sampleApps() {
  return {drive::SpaceItem{"/opt/darktable", "darktable", 1'240'000'000},
          drive::SpaceItem{"/opt/blender", "Blender", 3'180'000'000}};
}

// Every task handed to these links is dropped and the other links stay empty, so this centre can
// be posed but must not be asked to run a job.
std::shared_ptr<AppsCenter> idleCenter() {
  AppsCenter::Links links;
  links.post = [](std::function<void()>) {};
  links.after = [](std::chrono::milliseconds, std::function<void()>) {};
  links.background = [](std::function<void()>) {};
  return std::make_shared<AppsCenter>(links);
}

}  // namespace

const std::vector<std::string>& appsShotNames() {
  static const std::vector<std::string> names = {"space-offload", "bring-back-waiting", "bring-back", "bring-back-failed"};
  return names;
}

std::optional<AppsShot> appsShot(const std::string& name) {
  auto kept = std::make_shared<Kept>();
  if (name == "space-offload") {
    // Blender stands for an app root installed: the sheet then tells of the password.
    const auto owner = [](const std::string& path) -> std::optional<uid_t> { return path == "/opt/blender" ? 0 : 1000; };
    // The owner function replaces the lookup on disk, so the picture does not depend on what is
    // installed.
    kept->adapter = std::make_unique<OffloadSheetAdapter>(
        OffloadSheetModel::make(sampleApps(), appDisplayName(), owner), nullptr, nullptr);
    QObject* adapter = kept->adapter.get();
    return AppsShot{QStringLiteral("apps/OffloadSheet.qml"), {{"model", QVariant::fromValue(adapter)}}, kept};
  }
  // "bring-back-waiting" passes this check but gets no pose below: the untouched centre, with no
  // app and no problem, is the waiting look.
  if (name != "bring-back-waiting" && name != "bring-back" && name != "bring-back-failed") return std::nullopt;
  kept->center = idleCenter();
  drive::OffloadedApp blender;
  blender.path = "/opt/blender";
  blender.name = "Blender";
  blender.bytes = 3'180'000'000;
  // 1.31 of 3.18 GB fills about 41 percent of the bar.
  if (name == "bring-back") kept->center->pose(blender, 1'310'000'000, std::nullopt);
  if (name == "bring-back-failed")
    kept->center->pose(blender, 0, std::string("Blender did not come back whole (3118 of 3120 files). It is still in the drive."));
  kept->adapter = std::make_unique<BringBackAdapter>(kept->center);
  QObject* adapter = kept->adapter.get();
  return AppsShot{QStringLiteral("apps/BringBackView.qml"), {{"model", QVariant::fromValue(adapter)}}, kept};
}

}  // namespace brevanto
