#include "Brevanto/app/MainWindowInApp.h"

#include <QDesktopServices>
#include <QUrl>
#include <chrono>

#include "Brevanto/account/AccountCenter.h"
#include "Brevanto/activity/ActivityAdapter.h"
#include "Brevanto/app/AccountInApp.h"
#include "Brevanto/app/ActivityInApp.h"
#include "Brevanto/app/PeopleInApp.h"
#include "Brevanto/app/SearchInApp.h"
#include "Brevanto/app/SharingInApp.h"
#include "Brevanto/app/SpaceInApp.h"
#include "Brevanto/home/HomeAdapter.h"
#include "Brevanto/home/HomeLive.h"
#include "Brevanto/mainwindow/MainWindowAdapter.h"
#include "Brevanto/mainwindow/SearchShortcut.h"
#include "Brevanto/manager/AppHelpers.h"
#include "Brevanto/manager/FullCenter.h"
#include "Brevanto/people/LivePeopleRows.h"
#include "Brevanto/people/PeopleCenter.h"
#include "Brevanto/people/views/PeopleServices.h"
#include "Brevanto/platform/LanguageModel.h"
#include "Brevanto/search/RulesAdapters.h"
#include "Brevanto/search/SearchServices.h"
#include "Brevanto/search/SuggestCenter.h"
#include "Brevanto/search/SuggestionsAdapter.h"
#include "Brevanto/search/SuggestionsSection.h"
#include "Brevanto/sharing/PeopleRows.h"
#include "Brevanto/sharing/RequestPanel.h"
#include "Brevanto/sharing/ShareCenter.h"
#include "Brevanto/sharing/SharedSectionModel.h"
#include "Brevanto/sharing/SharingAdapters.h"
#include "Brevanto/space/FreeUpAdapter.h"
#include "Brevanto/space/SpaceCenter.h"
#include "DriveCore/platform/Preferences.h"

namespace brevanto {

// The window's adapters, made anew with each window.
struct MainWindowInApp::Made {
  std::unique_ptr<home::HomeAdapter> home;
  std::unique_ptr<mainwindow::MainWindowAdapter> window;
  // The Rules and Suggestions pages over the live centres.
  std::unique_ptr<search::RulesSectionAdapter> rulesPage;
  std::unique_ptr<search::SuggestionsAdapter> suggestionsPage;
  // The Shared section's page; its people rows are the people controller's, and without one
  // the empty sample's.
  std::unique_ptr<sharing::SamplePeopleRows> sampleRows;
  std::unique_ptr<sharing::SharedSectionModel> sharedModel;
  std::unique_ptr<sharing::SharedSectionAdapter> sharedPage;
};

MainWindowInApp::MainWindowInApp(AppShared& shared, Needs needs) : shared_(shared), needs_(needs) {
  // The sidebar's badges, the home page and the Shared section follow the controllers.
  if (needs.search) needs.search->ideasCount().listen(lifetime_.guard([this] { refresh(); }));
  if (SpaceInApp* space = needs.space) {
    space->center().listen(lifetime_.guard([this] { refreshHome(); }));
    // The Activity badge counts the moves; scan steps leave the sidebar alone.
    space->center().listen(lifetime_.guard(whenChanged<std::size_t>(
        [space] { return space->model().moves().size(); }, [this] { refresh(); })));
  }
  if (SharingInApp* sharing = needs.sharing) {
    sharing->changed().listen(lifetime_.guard([this] {
      refreshSharedPage();
      refreshHome();
    }));
    sharing->changed().listen(lifetime_.guard(whenChanged<std::vector<drive::ShareRecord>>(
        [sharing] { return sharing->center()->records(); }, [this] { refresh(); })));
  }
  if (PeopleInApp* people = needs.people) {
    people->rowsChanged().listen(lifetime_.guard([this] { refreshSharedPage(); }));
    people->changed().listen(lifetime_.guard([this] { refreshHome(); }));
  }
}

MainWindowInApp::~MainWindowInApp() = default;

QVariantMap MainWindowInApp::window() {
  DriveManager& manager = shared_.manager;
  ShellCalls& shell = shared_.shell;
  const Needs needs = needs_;
  // The sample rows stay with the app, as the Shared section's people of every window.
  std::unique_ptr<sharing::SamplePeopleRows> sampleRows =
      made_ ? std::move(made_->sampleRows) : nullptr;
  if (made_) made_->window.reset();
  auto made = std::make_unique<Made>();
  made->sampleRows = std::move(sampleRows);
  home::HomeAdapter::Links links;
  links.facts = [&manager, needs] {
    home::HomeFacts facts;
    facts.hasDrive = manager.hasDrive();
    facts.status = manager.status();
    facts.uploadLeft = manager.uploadLeft();
    facts.onAccountStorage = home::onAccountStorage(manager.config());
    facts.appName = appDisplayName();
    if (needs.account) {
      if (const auto& account = needs.account->account().account()) {
        facts.signedIn = true;
        facts.accountName = account->name;
        facts.accountQuota = account->quotaBytes;
      }
      const FullCenter& full = needs.account->full();
      facts.full = full.preview().has_value() || full.full().has_value();
      facts.waitsForSignIn = full.waitsForSignIn() || full.previewSignedOut();
    }
    if (needs.space) facts.space = home::spaceFacts(needs.space->model());
    if (needs.sharing)
      facts.shares = home::shareFacts(*needs.sharing->center(),
                                      needs.people ? &needs.people->people() : nullptr);
    return facts;
  };
  links.go = [this](const std::string& section) { select(section); };
  links.makeRoom = [&shell] { shell.showSettings("account"); };
  links.signIn = [&shell] { shell.openWindow("setup"); };
  // Each time the page is shown its figure and moves come from the model, which measures
  // once a drive exists.
  links.appeared = [&manager, needs] {
    if (!needs.space || !manager.hasDrive()) return;
    SpaceModel& space = needs.space->model();
    space.currentCleaner();
    if (space.phase().kind == SpaceModel::PhaseKind::idle) space.scan();
  };
  made->home = std::make_unique<home::HomeAdapter>(std::move(links));

  mainwindow::MainWindowModel::Links actions;
  actions.postWantsSignIn = [&shell] { shell.openWindow("setup"); };
  actions.takeSharedWish = [needs] {
    if (!needs.sharing) return false;
    sharing::ShareCenter& center = *needs.sharing->center();
    const bool wish = center.wantsSharedSection;
    center.wantsSharedSection = false;
    return wish;
  };
  actions.openSettings = [&shell] { shell.showSettings("account"); };
  actions.showSearch = [needs] {
    if (needs.search) needs.search->showSearch();
  };
  actions.openDriveFolder = [&manager] {
    QDesktopServices::openUrl(
        QUrl::fromLocalFile(QString::fromStdString(manager.mountPoint().string())));
  };
  auto facts = [&manager, preferences = shared_.preferences, model = &shared_.model, needs] {
    mainwindow::MainWindowFacts facts;
    facts.hasDrive = manager.hasDrive();
    if (preferences) {
      facts.aiRules = preferences->getBool("aiRules", false);
      facts.shortcut = mainwindow::savedShortcut(*preferences);
    }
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
    if (needs.account)
      if (const auto& account = needs.account->account().account()) {
        facts.signedIn = true;
        facts.accountEmail = account->email;
        facts.accountName = account->name;
      }
    mainwindow::LiveControllers live;
    if (needs.sharing) live.shares = needs.sharing->center().get();
    if (needs.space) live.space = &needs.space->model();
    if (needs.search) {
      live.ideas = &needs.search->services().suggestions();
      live.rules = &needs.search->services().rules();
    }
    mainwindow::fillCounts(facts, live);
    return facts;
  };
  made->window = std::make_unique<mainwindow::MainWindowAdapter>(
      mainwindow::MainWindowModel(mainwindow::Section::home, std::move(actions)), facts,
      made->home.get());
  mainwindow::MainWindowAdapter& window = *made->window;
  if (needs.space)
    window.setPageProperties(
        QStringLiteral("freeUp"),
        {{"model", QVariant::fromValue(static_cast<QObject*>(needs.space->center().section()))}});
  // The Activity page is the app's one live timeline.
  if (needs.activity)
    window.setPageProperties(
        QStringLiteral("activity"),
        {{"model", QVariant::fromValue(static_cast<QObject*>(&needs.activity->page()))}});
  if (SearchInApp* search = needs.search) {
    search::SearchServices& services = search->services();
    drive::Preferences& preferences = *shared_.preferences;
    LanguageModel* model = &shared_.model;
    made->rulesPage =
        std::make_unique<search::RulesSectionAdapter>(services.rules(), *model, false);
    made->suggestionsPage = std::make_unique<search::SuggestionsAdapter>(
        search::SuggestionsSection::read(preferences, modelUnavailableReason(*model),
                                         manager.mounted(), false),
        &preferences, nullptr, &services.suggestions(),
        [search](const std::string& folder) { search->tidy(folder); });
    // The section asks the model afresh each time it shows: a file put in place or taken away
    // while the app runs is seen without a restart.
    made->suggestionsPage->followModel([model] { return modelUnavailableReason(*model); });
    window.setPageProperties(
        QStringLiteral("rules"),
        {{"model", QVariant::fromValue(static_cast<QObject*>(made->rulesPage.get()))}});
    // The rules centre tells its one listener, this page, of each scan; the badge follows it.
    QObject::connect(made->rulesPage.get(), &search::RulesSectionAdapter::changed, &window,
                     [&window] { window.refresh(); });
    window.setPageProperties(
        QStringLiteral("suggestions"),
        {{"model", QVariant::fromValue(static_cast<QObject*>(made->suggestionsPage.get()))}});
  }
  if (SharingInApp* sharing = needs.sharing) {
    sharing::SharedSectionModel::Seams seams;
    seams.facts = [&manager, preferences = shared_.preferences, needs] {
      sharing::SharedSectionModel::Facts facts;
      facts.hasDrive = manager.hasDrive();
      facts.mounted = manager.mounted();
      facts.mountPoint = manager.mountPoint();
      facts.passwordLinksOn = !preferences || passwordLinksOn(*preferences);
      facts.signedIn = needs.account && needs.account->account().isSignedIn();
      facts.appName = appDisplayName();
      return facts;
    };
    seams.copy = sharing::copyToClipboard;
    seams.openLink = [](const std::string& link) {
      const QUrl url(QString::fromStdString(link), QUrl::StrictMode);
      if (url.isValid()) QDesktopServices::openUrl(url);
    };
    seams.changed = [this] { refreshSharedPage(); };
    if (!needs.people && !made->sampleRows)
      made->sampleRows =
          std::make_unique<sharing::SamplePeopleRows>(std::chrono::system_clock::now(), true);
    sharing::PeopleRows& people =
        needs.people ? static_cast<sharing::PeopleRows&>(needs.people->services().rows())
                     : *made->sampleRows;
    made->sharedModel =
        std::make_unique<sharing::SharedSectionModel>(sharing->center(), people, std::move(seams));
    made->sharedPage = std::make_unique<sharing::SharedSectionAdapter>(*made->sharedModel);
    made->sharedPage->setPeople(&people);
    QObject::connect(made->sharedPage.get(), &sharing::SharedSectionAdapter::newRequestWanted,
                     made->sharedPage.get(), [needs, sharing] {
                       if (!sharing->requestPanel()) return;
                       const bool signedIn = needs.account && needs.account->account().isSignedIn();
                       std::string sender;
                       if (needs.account)
                         if (const auto account = needs.account->account().account())
                           sender = account->name && !account->name->empty() ? *account->name
                                                                             : account->email;
                       sharing->requestPanel()->present(signedIn, sender);
                     });
    QObject::connect(made->sharedPage.get(), &sharing::SharedSectionAdapter::shareWithPersonWanted,
                     [needs] {
                       if (needs.people) needs.people->services().chooseAndShare();
                     });
    window.setPageProperties(
        QStringLiteral("shared"),
        {{"model", QVariant::fromValue(static_cast<QObject*>(made->sharedPage.get()))}});
  }
  made_ = std::move(made);
  QObject* adapter = made_->window.get();
  return {{"model", QVariant::fromValue(adapter)}};
}

void MainWindowInApp::refresh() {
  if (made_ && made_->window) made_->window->refresh();
}

void MainWindowInApp::refreshHome() {
  if (made_ && made_->home) made_->home->refresh();
}

void MainWindowInApp::refreshSharedPage() {
  if (made_ && made_->sharedPage) made_->sharedPage->refresh();
}

void MainWindowInApp::select(const std::string& section) {
  if (made_ && made_->window) made_->window->select(QString::fromStdString(section));
}

void MainWindowInApp::ownUrlActions(DriveManager::UrlOwners& owners) {
  ShellCalls& shell = shared_.shell;
  owners.showMainWindow = [&shell] { shell.openWindow("main"); };
  // Whether or not the window was open, it ends on the Shared section: a new window takes
  // the wish when it appears, an open one is told.
  SharingInApp* sharing = needs_.sharing;
  owners.showShared = [this, &shell, sharing] {
    if (sharing) sharing->center()->wantsSharedSection = true;
    shell.openMainWindow();
    if (made_ && made_->window) made_->window->showShared();
  };
}

}  // namespace brevanto
