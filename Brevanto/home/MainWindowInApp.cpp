/*
 * Builds the main window's model out of the long-lived AppParts and hands it to QML as a property
 * map. Data is pulled: the home page, the window and the Shared page get callbacks that read the
 * controllers when they are called, while the refresh functions tell an adapter that something
 * changed. The callbacks capture AppParts by reference, so it has to outlive the adapters stored
 * in it. Pages are attached after the window adapter exists, and a page whose controller is absent
 * gets no properties.
 */
#include "Brevanto/home/MainWindowInApp.h"

#include <QDesktopServices>
#include <QUrl>
#include <chrono>

#include "Brevanto/account/AccountCenter.h"
#include "Brevanto/activity/ActivityAdapter.h"
#include "Brevanto/home/HomeAdapter.h"
#include "Brevanto/home/HomeLive.h"
#include "Brevanto/mainwindow/MainWindowAdapter.h"
#include "Brevanto/mainwindow/SearchShortcut.h"
#include "Brevanto/manager/AppHelpers.h"
#include "Brevanto/manager/DriveManager.h"
#include "Brevanto/manager/FullCenter.h"
#include "Brevanto/people/LivePeopleRows.h"
#include "Brevanto/people/PeopleCenter.h"
#include "Brevanto/people/views/PeopleServices.h"
#include "Brevanto/platform/LanguageModel.h"
#include "Brevanto/search/RulesAdapters.h"
#include "Brevanto/search/SearchPanel.h"
#include "Brevanto/search/SearchServices.h"
#include "Brevanto/search/SuggestCenter.h"
#include "Brevanto/search/SuggestPanel.h"
#include "Brevanto/search/SuggestionsAdapter.h"
#include "Brevanto/search/SuggestionsSection.h"
#include "Brevanto/sharing/PeopleRows.h"
#include "Brevanto/sharing/RequestPanel.h"
#include "Brevanto/sharing/ShareCenter.h"
#include "Brevanto/sharing/SharedSectionModel.h"
#include "Brevanto/sharing/SharingAdapters.h"
#include "Brevanto/space/FreeUpAdapter.h"
#include "Brevanto/space/SpaceCenter.h"
#include "Brevanto/suggest/LanguageModel.h"
#include "DriveCore/platform/Preferences.h"

namespace brevanto {

// Both names refer to the same AppParts. The old window adapter goes first because it was given a
// raw pointer to the home adapter, which is replaced further down.
QVariantMap mainWindow(AppParts& p) {
  AppParts& r = p;
  r.mainWindow.reset();
  home::HomeAdapter::Links links;
  // Runs whenever the home adapter asks, so controllers that come or go later are noticed. Parts
  // that are absent leave their facts at the defaults.
  links.facts = [&p] {
    home::HomeFacts facts;
    facts.hasDrive = p.manager.hasDrive();
    facts.status = p.manager.status();
    facts.uploadLeft = p.manager.uploadLeft();
    facts.onAccountStorage = home::onAccountStorage(p.manager.config());
    facts.appName = appDisplayName();
    if (p.account) {
      if (const auto& account = p.account->account()) {
        facts.signedIn = true;
        facts.accountName = account->name;
        facts.accountQuota = account->quotaBytes;
      }
      // p.full is read here without a test, so it has to be set whenever p.account is.
      const FullCenter& full = *p.full;
      facts.full = full.preview().has_value() || full.full().has_value();
      facts.waitsForSignIn = full.waitsForSignIn() || full.previewSignedOut();
    }
    if (p.space) facts.space = home::spaceFacts(p.space->model());
    if (p.share)
      facts.shares = home::shareFacts(*p.share, p.people ? &p.people->people() : nullptr);
    return facts;
  };
  // The home adapter is made before the window adapter, so the window is looked up at the time of
  // the call and may still be null.
  links.go = [&p](const std::string& section) {
    if (p.mainWindow) p.mainWindow->select(QString::fromStdString(section));
  };
  links.makeRoom = [&p] { p.shell.showSettings("account"); };
  links.signIn = [&p] { p.shell.openWindow("setup"); };
  // Each time the page is shown its figure and moves come from the model, which measures
  // once a drive exists.
  links.appeared = [&p] {
    // Without a drive there is nothing to measure. A scan starts from the idle phase alone, so
    // showing the page again during a scan or after a result does not start another.
    if (!p.space || !p.manager.hasDrive()) return;
    SpaceModel& space = p.space->model();
    space.currentCleaner();
    if (space.phase().kind == SpaceModel::PhaseKind::idle) space.scan();
  };
  // Copied into wired before the move on the next step, which leaves the local links emptied.
  p.wired["main.home"] = links;
  r.home = std::make_shared<home::HomeAdapter>(std::move(links));

  mainwindow::MainWindowModel::Links actions;
  actions.postWantsSignIn = [&p] { p.shell.openWindow("setup"); };
  // Reads the wish and clears it in one go, so one wish opens the Shared section once: a second
  // call returns false until something sets it again.
  actions.takeSharedWish = [&p] {
    if (!p.share) return false;
    const bool wish = p.share->wantsSharedSection;
    p.share->wantsSharedSection = false;
    return wish;
  };
  actions.openSettings = [&p] { p.shell.showSettings("account"); };
  actions.showSearch = [&p] {
    if (p.searchPanel) p.searchPanel->show();
  };
  actions.openDriveFolder = [&p] {
    QDesktopServices::openUrl(
        QUrl::fromLocalFile(QString::fromStdString(p.manager.mountPoint().string())));
  };
  // The window's counterpart of the home facts, read anew at each call. Without preferences the AI
  // rules and the shortcut stay at their defaults.
  auto facts = [&p] {
    mainwindow::MainWindowFacts facts;
    facts.hasDrive = p.manager.hasDrive();
    if (p.preferences) {
      facts.aiRules = p.preferences->getBool("aiRules", false);
      facts.shortcut = mainwindow::savedShortcut(*p.preferences);
    }
    // Two states have their own wording in the window; whatever else keeps the model away falls
    // together under otherwiseUnavailable.
    switch (modelAvailability()) {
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
    if (p.account)
      if (const auto& account = p.account->account()) {
        facts.signedIn = true;
        facts.accountEmail = account->email;
        facts.accountName = account->name;
      }
    // Gathers plain pointers to the controllers for this one call. A controller that is not there
    // is left out, and fillCounts has to cope with the gap.
    mainwindow::LiveControllers live;
    live.shares = p.share.get();
    if (p.space) live.space = &p.space->model();
    if (p.search) {
      live.ideas = &p.search->suggestions();
      live.rules = &p.search->rules();
    }
    mainwindow::fillCounts(facts, live);
    return facts;
  };
  // As with the home links, the copy has to come before the move into the model.
  p.wired["main"] = actions;
  // The window adapter gets the home adapter as a raw pointer; r.home keeps the ownership.
  r.mainWindow = std::make_shared<mainwindow::MainWindowAdapter>(
      mainwindow::MainWindowModel(mainwindow::Section::home, std::move(actions)), facts,
      r.home.get());
  if (r.space)
    r.mainWindow->setPageProperties(
        QStringLiteral("freeUp"),
        {{"model", QVariant::fromValue(static_cast<QObject*>(r.space->section()))}});
  // The Activity page is the app's one live timeline.
  if (r.activity)
    r.mainWindow->setPageProperties(
        QStringLiteral("activity"),
        {{"model", QVariant::fromValue(static_cast<QObject*>(r.activity.get()))}});
  // The old pages are destroyed before new ones are built, so two rules adapters do not stand over
  // the same rules centre at once.
  if (r.search && r.preferences) {
    r.rulesPage.reset();
    r.suggestionsPage.reset();
    r.rulesPage =
        std::make_shared<search::RulesSectionAdapter>(r.search->rules(), r.search->model(), false);
    // The section is read here, once per window: the model's reason and whether the drive is
    // mounted are passed as they stand at this moment.
    r.suggestionsPage = std::make_shared<search::SuggestionsAdapter>(
        search::SuggestionsSection::read(*r.preferences, modelUnavailableReason(r.search->model()),
                                         p.manager.mounted(), false),
        r.preferences.get(), nullptr, &r.search->suggestions(), [&p](const std::string& folder) {
          if (!p.suggestPanel || !p.search) return;
          // The idea's plan: the sheet starts at it instead of asking again.
          std::optional<drive::TidyPlan> plan;
          // The loop runs on after a match, so with two ideas for one folder the later one's plan
          // is used. No match leaves the plan empty, and the sheet opens without one.
          for (const auto& idea : p.search->suggestions().tidies())
            if (idea.path == folder) plan = idea.plan;
          p.suggestPanel->show(search::SuggestSheetModel::Kind::tidy, folder, plan);
        });
    r.mainWindow->setPageProperties(
        QStringLiteral("rules"),
        {{"model", QVariant::fromValue(static_cast<QObject*>(r.rulesPage.get()))}});
    // The rules centre tells its one listener, this page, of each scan; the badge follows it.
    QObject::connect(r.rulesPage.get(), &search::RulesSectionAdapter::changed, r.mainWindow.get(),
                     [&p] { p.mainWindow->refresh(); });
    r.mainWindow->setPageProperties(
        QStringLiteral("suggestions"),
        {{"model", QVariant::fromValue(static_cast<QObject*>(r.suggestionsPage.get()))}});
  }
  if (r.share) {
    // The page refers to *r.sharedModel, so it has to go before that model is replaced below.
    r.sharedPage.reset();
    sharing::SharedSectionModel::Seams seams;
    seams.facts = [&p] {
      sharing::SharedSectionModel::Facts facts;
      facts.hasDrive = p.manager.hasDrive();
      facts.mounted = p.manager.mounted();
      facts.mountPoint = p.manager.mountPoint();
      // Password links count as on when there are no preferences to ask.
      facts.passwordLinksOn = !p.preferences || passwordLinksOn(*p.preferences);
      facts.signedIn = p.account && p.account->isSignedIn();
      facts.appName = appDisplayName();
      return facts;
    };
    seams.copy = sharing::copyToClipboard;
    seams.openLink = [](const std::string& link) {
      // Strict parsing drops a malformed link instead of opening a guessed correction of it.
      const QUrl url(QString::fromStdString(link), QUrl::StrictMode);
      if (url.isValid()) QDesktopServices::openUrl(url);
    };
    seams.changed = [&p] {
      if (p.sharedPage) p.sharedPage->refresh();
    };
    if (!r.peopleRows)
      r.peopleRows =
          std::make_shared<sharing::SamplePeopleRows>(std::chrono::system_clock::now(), true);
    // The live rows win when there is a people centre. Model and page both take this object by
    // reference or pointer, so it has to outlive them.
    sharing::PeopleRows& people =
        r.people ? static_cast<sharing::PeopleRows&>(r.people->rows()) : *r.peopleRows;
    p.wired["main.shared"] = seams;
    r.sharedModel =
        std::make_shared<sharing::SharedSectionModel>(r.share, people, std::move(seams));
    r.sharedPage = std::make_shared<sharing::SharedSectionAdapter>(*r.sharedModel);
    r.sharedPage->setPeople(&people);
    // The page is both sender and context, so the connection ends with it. The request panel is
    // looked up at the time of the signal.
    QObject::connect(r.sharedPage.get(), &sharing::SharedSectionAdapter::newRequestWanted,
                     r.sharedPage.get(), [&p] {
                       if (!p.requestPanel) return;
                       const bool signedIn = p.account && p.account->isSignedIn();
                       std::string sender;
                       // The sender is the account's name, or its e-mail address when the name is
                       // missing or empty. Signed out, it stays an empty string.
                       if (const auto account = p.account ? p.account->account() : std::nullopt)
                         sender = account->name && !account->name->empty() ? *account->name
                                                                            : account->email;
                       p.requestPanel->present(signedIn, sender);
                     });
    QObject::connect(r.sharedPage.get(), &sharing::SharedSectionAdapter::shareWithPersonWanted,
                     [&p] {
                       if (p.people) p.people->chooseAndShare();
                     });
    r.mainWindow->setPageProperties(
        QStringLiteral("shared"),
        {{"model", QVariant::fromValue(static_cast<QObject*>(r.sharedPage.get()))}});
  }
  QObject* adapter = r.mainWindow.get();
  // The variant carries a bare pointer and owns nothing: the model is valid until the next
  // mainWindow call resets r.mainWindow.
  return {{"model", QVariant::fromValue(adapter)}};
}

void refreshMainWindow(AppParts& p) {
  if (p.mainWindow) p.mainWindow->refresh();
}

void refreshHome(AppParts& p) {
  if (p.home) p.home->refresh();
}

// This also covers an app without a share centre, for which mainWindow makes no Shared page.
void refreshSharedPage(AppParts& p) {
  if (p.sharedPage) p.sharedPage->refresh();
}

}  // namespace brevanto
