/*
 * Fills a set of callbacks from the app's parts, builds the tray service with them, starts it and
 * then joins the store's change hook. Most callbacks hold a reference to the parts and ask them at
 * each call, so the parts must outlive the service. The folder suggestions are linked only when
 * the app has its search.
 */
#include "Brevanto/tray/TrayInApp.h"

#include "Brevanto/manager/AppHelpers.h"
#include "Brevanto/manager/DriveManager.h"
#include "Brevanto/manager/FullCenter.h"
#include "Brevanto/search/FolderSuggestion.h"
#include "Brevanto/platform/LanguageModel.h"
#include "Brevanto/search/SearchServices.h"
#include "Brevanto/search/SuggestAsks.h"
#include "Brevanto/tray/DropStore.h"
#include "Brevanto/tray/TrayService.h"

namespace brevanto::tray {

void startDropTray(AppParts& p) {
  AppParts& r = p;
  TrayServiceLinks links;
  links.engine = r.engine;
  links.preferences = r.preferences.get();
  links.mounted = [&p] { return p.manager.mounted(); };
  links.stateDir = [&p] { return p.manager.stateDir(); };
  links.mountPoint = [&p] { return p.manager.mountPoint(); };
  links.refreshStatus = [&p] { p.manager.refreshStatus(); };
  links.roomLeft = [] { return DriveManager::roomLeft(); };
  links.tellNotCopied = [&p](const std::string& name, std::uint64_t bytes) {
    // Without this part the notice is dropped silently.
    if (p.full) p.full->tellNotCopied(name, bytes);
  };
  links.gulp = [&p] { p.shell.trayGulp(); };
  links.reduceMotion = [&p] { return p.shell.reduceMotion(); };
  if (r.search) {
    search::FolderSuggestionSources sources;
    sources.preferences = r.preferences.get();
    sources.content = &r.search->content();
    // Both paths are read once here and captured by value, unlike the links above, which ask the
    // manager at each call.
    const std::string stateDir = p.manager.stateDir().string();
    const std::string mountPoint = p.manager.mountPoint().string();
    links.suggestFolder = [sources, stateDir, mountPoint](const std::vector<std::string>& files) {
      return search::suggestFolder(files, stateDir, mountPoint, false, sources);
    };
    // By the names only: the file's text is not read for a drop. The services outlive the tray.
    LanguageModel* model = &r.search->model();
    // The readers are copied into the callback, while the model is held by a bare pointer into the
    // search services.
    const search::SuggestReaders readers = r.search->readers();
    links.choosePlace = [model, readers](const std::string& file,
                                         const std::vector<std::string>& names) {
      return search::choosePlace(file, names, false, *model, readers);
    };
    links.modelAvailable = [model] { return !modelUnavailableReason(*model); };
  }
  links.iconGeometry = [&p]() -> std::optional<TrayRect> {
    const QRect at = p.shell.trayIconGeometry();
    // An empty rectangle becomes no value, so the tray need not take a zero-sized place for a real
    // one.
    if (at.isEmpty()) return std::nullopt;
    return TrayRect{double(at.x()), double(at.y()), double(at.width()), double(at.height())};
  };
  links.appName = appDisplayName();
  // The links are moved away here, so every link must be set before this line.
  r.dropTray = std::make_shared<TrayService>(std::move(links));
  r.dropTray->start();
  // The tray's own views keep the store's one hook; the panel and the timeline follow it.
  DropStore& store = r.dropTray->store();
  // The earlier hook is moved into the new one before being replaced, and runs first. Assigning a
  // plain function here would cut the tray's own views off from the store.
  store.onChange =
      [told = std::move(store.onChange), &p,
       timeline = whenChanged<std::vector<DropRecord>>([&p] { return p.dropTray->store().records; },
                                                       [&p] { p.follow.activity(); })] {
        if (told) told();
        p.follow.panel();
        timeline();
      };
}

}  // namespace brevanto::tray
