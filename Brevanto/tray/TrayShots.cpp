/*
 * Builds each named shot as a QML view, its properties and the objects behind them. A name is
 * checked against the list first; "settings-tray" gets an adapter over settings alone, and the
 * rest get a store, a model posed by words found in the name, and an adapter over both. The
 * properties hold bare object pointers, so the returned `keep` must be held for as long as the
 * view uses them.
 */
#include "Brevanto/tray/TrayShots.h"

#include <QDateTime>

#include "Brevanto/tray/TrayCanvas.h"
#include "Brevanto/tray/TraySettingsAdapter.h"
#include "DriveCore/common/Uuid.h"
#include "DriveCore/platform/Preferences.h"

namespace brevanto::tray {
namespace {

// Time stands still and nothing is ever scheduled: a pose sets its scene directly.
class StillRunLoop : public TrayRunLoop {
 public:
  double now() const override { return static_cast<double>(QDateTime::currentSecsSinceEpoch()); }
  void post(std::function<void()>) override {}
  void after(double, std::function<void()>) override {}
  // Returns a real timer object rather than null, though its callback is dropped.
  std::shared_ptr<Timer> every(double, std::function<void()>) override {
    return std::make_shared<Timer>();
  }
  void serial(std::function<void()>) override {}
  void task(std::function<void()>) override {}
};

// Members are destroyed from the last up: adapter, model, store, then the preferences and loop
// they were built from. Keep this order when adding one.
struct Scene {
  StillRunLoop loop;
  // Never written: a pose reads no preference.
  drive::Preferences preferences{std::filesystem::path("/nonexistent/tray-shot/preferences.json")};
  std::unique_ptr<DropStore> store;
  std::unique_ptr<TrayModel> model;
  std::unique_ptr<TrayAdapter> adapter;
};

bool endsWith(const std::string& text, const std::string& end) {
  return text.size() >= end.size() && text.compare(text.size() - end.size(), end.size(), end) == 0;
}

}  // namespace

const std::vector<std::string>& trayShotNames() {
  // Built on the first call and kept for the program's run, so the returned reference stays valid.
  static const std::vector<std::string> names = {
      "tray-notch",   "tray-menubar",      "tray-light",      "tray-peek",
      "tray-live",    "tray-live-menubar", "tray-live-light", "tray-ask",
      "tray-ask-menubar", "tray-ask-light", "settings-tray"};
  return names;
}

std::optional<TrayShot> trayShot(const std::string& name) {
  const auto& names = trayShotNames();
  // Only exact names pass, so the loose word tests further down need to tell apart just the listed
  // ones.
  if (std::find(names.begin(), names.end(), name) == names.end()) return std::nullopt;
  TrayCanvas::registerType();
  if (name == "settings-tray") {
    // The tab as it shows with no tray key stored.
    struct Tab {
      drive::Preferences preferences{std::filesystem::path("/nonexistent/tray-shot/preferences.json")};
      TraySettings settings{preferences, "Brevanto"};
      TraySettingsAdapter adapter{settings};
    };
    // Converting to `shared_ptr<void>` keeps Tab's own deleter, so a type local to this block is
    // still destroyed properly.
    auto tab = std::make_shared<Tab>();
    return TrayShot{QStringLiteral("tray/TraySettingsView.qml"),
                    {{"settings", QVariant::fromValue(static_cast<QObject*>(&tab->adapter))}}, tab};
  }
  auto scene = std::make_shared<Scene>();
  DropStoreLinks links;
  links.persist = false;
  links.stateDir = [] { return std::filesystem::path(); };
  links.mounted = [] { return false; };
  links.mountPoint = [] { return std::filesystem::path(); };
  scene->store = std::make_unique<DropStore>(scene->loop, links);
  TrayLinks trayLinks;
  trayLinks.reduceMotion = [] { return true; };
  scene->model = std::make_unique<TrayModel>(scene->loop, *scene->store, scene->preferences, trayLinks);

  const bool light = endsWith(name, "light");
  // True for tray-notch, tray-peek, tray-live and tray-ask, the names with neither suffix.
  const bool dark = !endsWith(name, "menubar") && !light;
  const bool ask = name.find("ask") != std::string::npos;
  const bool live = name.find("live") != std::string::npos;
  TrayStage stage = TrayStage::open;
  // The tile stays 2 for tray-notch, tray-menubar and tray-light, the three shots left in the open
  // stage.
  std::optional<int> tile = 2;
  if (ask || live || name == "tray-peek") tile.reset();
  if (ask) stage = TrayStage::ask;
  else if (live) stage = TrayStage::live;
  else if (name == "tray-peek") stage = TrayStage::peek;
  scene->model->pose(stage, dark, light, tile);
  if (ask || live) {
    DropRecord sample;
    sample.id = drive::newUUIDString();
    sample.originals = {"/demo/Reel_final.mov"};
    sample.place = "Footage";
    sample.label = "Reel_final.mov";
    sample.bytes = 2'100'000'000;
    sample.files = 0;
    sample.date = scene->loop.now();
    sample.state = ask ? DropRecord::State::uploaded : DropRecord::State::uploading;
    sample.demo = true;
    scene->store->add(sample);
    scene->store->setProgress(ask ? 1.0 : 0.46, sample.id);
    // With an entry here, statusLines adds the time left after "Uploading to Footage".
    if (live) scene->store->left[sample.id] = 70;
    // The status lines look the drop up by this id; unset, they would be empty.
    scene->model->shown = sample.id;
  }
  scene->adapter = std::make_unique<TrayAdapter>(*scene->model, *scene->store, true);
  QVariantMap properties{{"tray", QVariant::fromValue(static_cast<QObject*>(scene->adapter.get()))},
                         {"light", light}};
  return TrayShot{QStringLiteral("tray/TrayShot.qml"), properties, scene};
}

}  // namespace brevanto::tray
