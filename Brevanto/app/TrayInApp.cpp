#include "Brevanto/app/TrayInApp.h"

#include "Brevanto/app/AccountInApp.h"
#include "Brevanto/app/SearchInApp.h"
#include "Brevanto/app/SearchServices.h"
#include "Brevanto/ideas/FolderSuggestion.h"
#include "Brevanto/ideas/SuggestAsks.h"
#include "Brevanto/manager/AppHelpers.h"
#include "Brevanto/manager/FullCenter.h"
#include "Brevanto/platform/LanguageModel.h"
#include "Brevanto/tray/DropStore.h"
#include "Brevanto/tray/TrayService.h"
#include "DriveCore/platform/Preferences.h"

namespace brevanto {

TrayInApp::TrayInApp(AppShared& shared, AccountInApp& account, SearchInApp& search) {
  DriveManager& manager = shared.manager;
  ShellCalls& shell = shared.shell;
  tray::TrayServiceLinks links;
  links.engine = &shared.engine;
  links.preferences = shared.preferences;
  links.mounted = [&manager] { return manager.mounted(); };
  links.stateDir = [&manager] { return manager.stateDir(); };
  links.mountPoint = [&manager] { return manager.mountPoint(); };
  links.refreshStatus = [&manager] { manager.refreshStatus(); };
  links.roomLeft = [] { return DriveManager::roomLeft(); };
  FullCenter& full = account.full();
  links.tellNotCopied = [&full](const std::string& name, std::uint64_t bytes) {
    full.tellNotCopied(name, bytes);
  };
  links.gulp = [&shell] { shell.trayGulp(); };
  links.reduceMotion = [&shell] { return shell.reduceMotion(); };
  search::FolderSuggestionSources sources;
  sources.preferences = shared.preferences;
  sources.content = &search.services().content();
  links.suggestFolder = [sources, &manager](const std::vector<std::string>& files) {
    return search::suggestFolder(files, manager.stateDir().string(), manager.mountPoint().string(),
                                 false, sources);
  };
  // By the names only: the file's text is not read for a drop. The model and the services
  // outlive the tray.
  LanguageModel* model = &shared.model;
  const search::SuggestReaders readers = search.services().readers();
  links.choosePlace = [model, readers](const std::string& file,
                                       const std::vector<std::string>& names) {
    return search::choosePlace(file, names, false, *model, readers);
  };
  links.modelAvailable = [model] { return !modelUnavailableReason(*model); };
  links.iconGeometry = [&shell]() -> std::optional<TrayRect> {
    const QRect at = shell.trayIconGeometry();
    if (at.isEmpty()) return std::nullopt;
    return TrayRect{double(at.x()), double(at.y()), double(at.width()), double(at.height())};
  };
  links.appName = appDisplayName();
  service_ = std::make_unique<tray::TrayService>(std::move(links));
  service_->start();
  // The tray's own views keep the store's one hook; the panel and the timeline follow it.
  tray::DropStore& drops = service_->store();
  drops.onChange = [told = std::move(drops.onChange), this] {
    if (told) told();
    dropsChanged_.tell();
  };
}

TrayInApp::~TrayInApp() {
  // The store may tell while the service goes; nobody listens by then.
  service_->store().onChange = nullptr;
}

tray::DropStore& TrayInApp::store() { return service_->store(); }

void TrayInApp::ownUrlActions(DriveManager::UrlOwners& owners) {
  // Where the tray cannot come out at a drag, a demo of one shows what cannot happen, and on a
  // desktop without a tray icon this link is the one way in: it opens the tray ready for a
  // drop, as the icon's menu does.
  owners.tray = [this] {
    if (service_->unavailableReason())
      service_->openFromMenu();
    else
      service_->playDemo();
  };
}

}  // namespace brevanto
