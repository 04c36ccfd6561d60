/*
 * Builds the main window's adapters from the features' parts and passes later changes on to them.
 * The constructor subscribes once to what the parts follow; window() makes a fresh home adapter,
 * window adapter and page properties at each call, with callbacks that ask the manager, the model
 * and the parts for present values. made_ holds the current set; refresh(), refreshHome() and
 * select() reach it, or do nothing before there is one.
 */
#include "Brevanto/app/MainWindowInApp.h"

#include <QDesktopServices>
#include <QUrl>

#include "Brevanto/home/HomeAdapter.h"
#include "Brevanto/mainwindow/MainWindowAdapter.h"
#include "Brevanto/manager/AppHelpers.h"
#include "Brevanto/platform/LanguageModel.h"

namespace brevanto {

// The window's adapters, made anew with each window.
struct MainWindowInApp::Made {
  // The window adapter is given a pointer to the home adapter, so it is declared after it and
  // destroyed first.
  std::unique_ptr<home::HomeAdapter> home;
  std::unique_ptr<mainwindow::MainWindowAdapter> window;
};

// The sidebar and home listeners look up made_ at each call, so they serve each new window without
// subscribing again.
MainWindowInApp::MainWindowInApp(AppShared& shared, MainWindowParts parts)
    : shared_(shared), parts_(std::move(parts)) {
  // The sidebar's badges, the home page and the pages follow the features.
  for (const MainWindowFollow& follow : parts_.sidebarFollows)
    follow(lifetime_.guard([this] { refresh(); }));
  for (const MainWindowFollow& follow : parts_.homeFollows)
    follow(lifetime_.guard([this] { refreshHome(); }));
  for (const MainWindowPage& page : parts_.pages)
    for (const MainWindowFollow& follow : page.follows) follow(lifetime_.guard(page.refresh));
}

MainWindowInApp::~MainWindowInApp() = default;

QVariantMap MainWindowInApp::window() {
  DriveManager& manager = shared_.manager;
  ShellCalls& shell = shared_.shell;
  // The old window adapter goes before the pages below replace the adapters it was given. Until
  // made_ is replaced, refresh() and select() find no window and do nothing, while refreshHome()
  // still reaches the old home adapter.
  if (made_) made_->window.reset();
  auto made = std::make_unique<Made>();
  home::HomeAdapter::Links links;
  links.facts = [&manager, this] {
    home::HomeFacts facts;
    facts.hasDrive = manager.hasDrive();
    facts.status = manager.status();
    facts.uploadLeft = manager.uploadLeft();
    facts.onAccountStorage = home::onAccountStorage(manager.config());
    facts.appName = appDisplayName();
    // The parts write after the manager's values and in their own order, so a later part wins
    // where two set the same field.
    for (const auto& give : parts_.homeFacts) give(facts);
    return facts;
  };
  links.go = [this](const std::string& section) { select(section); };
  links.makeRoom = [&shell] { shell.showSettings("account"); };
  links.signIn = [&shell] { shell.openWindow("setup"); };
  links.appeared = [this] {
    for (const auto& appeared : parts_.homeAppeared) appeared();
  };
  made->home = std::make_unique<home::HomeAdapter>(std::move(links));

  mainwindow::MainWindowModel::Links actions;
  actions.postWantsSignIn = [&shell] { shell.openWindow("setup"); };
  actions.takeSharedWish = parts_.takeSharedWish;
  actions.openSettings = [&shell] { shell.showSettings("account"); };
  actions.showSearch = parts_.showSearch;
  actions.openDriveFolder = [&manager] {
    QDesktopServices::openUrl(
        QUrl::fromLocalFile(QString::fromStdString(manager.mountPoint().string())));
  };
  auto facts = [&manager, model = &shared_.model, this] {
    mainwindow::MainWindowFacts facts;
    facts.hasDrive = manager.hasDrive();
    // The app's model, asked each time (a command run's is a computer without one).
    switch (model->availability()) {
      case ModelAvailability::available:
        facts.model = mainwindow::ModelState::available;
        break;
      case ModelAvailability::deviceNotEligible:
        facts.model = mainwindow::ModelState::notEligible;
        break;
      default:
        facts.model = mainwindow::ModelState::otherwiseUnavailable;
        break;
    }
    for (const auto& give : parts_.facts) give(facts);
    return facts;
  };
  made->window = std::make_unique<mainwindow::MainWindowAdapter>(
      mainwindow::MainWindowModel(mainwindow::Section::home, std::move(actions)), facts,
      made->home.get());
  mainwindow::MainWindowAdapter& window = *made->window;
  // The pages come last because each make() takes the window adapter itself.
  for (const MainWindowPage& page : parts_.pages)
    window.setPageProperties(QString::fromLatin1(mainwindow::info(page.section).raw),
                             page.make(window));
  made_ = std::move(made);
  QObject* adapter = made_->window.get();
  // The map carries a bare pointer: made_ keeps the ownership, and the next window() call ends the
  // adapter, so the old window must be done with it by then.
  return {{"model", QVariant::fromValue(adapter)}};
}

// Both tests are needed: while window() builds the next set, made_ may be there with its window
// already empty.
void MainWindowInApp::refresh() {
  if (made_ && made_->window) made_->window->refresh();
}

void MainWindowInApp::refreshHome() {
  if (made_ && made_->home) made_->home->refresh();
}

void MainWindowInApp::select(const std::string& section) {
  if (made_ && made_->window) made_->window->select(QString::fromStdString(section));
}

void MainWindowInApp::ownUrlActions(DriveManager::UrlOwners& owners) {
  ShellCalls& shell = shared_.shell;
  owners.showMainWindow = [&shell] { shell.openWindow("main"); };
  // Whether or not the window was open, it ends on the Shared section: a new window takes
  // the wish when it appears, an open one is told.
  owners.showShared = [this, &shell] {
    if (parts_.wishShared) parts_.wishShared();
    shell.openMainWindow();
    if (made_ && made_->window) made_->window->showShared();
  };
}

}  // namespace brevanto
