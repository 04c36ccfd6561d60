/*
 * Joins the search services to the parts of the app that use them. The constructor makes and
 * starts the services; makeWindows() adds the search window and the suggestion sheet, and
 * startHotkey() the global shortcut, so the calls that need a window check for it first. Progress
 * and the ideas' count go out through progress_ and ideasCount_. The main window, the settings and
 * the URL actions receive functions that capture this object, so it has to outlive their use.
 */
#include "Brevanto/app/SearchInApp.h"

#include <syslog.h>

#include <QCoreApplication>
#include <QSystemTrayIcon>
#include <QTimer>
#include <filesystem>

#include "Brevanto/app/MainWindowParts.h"
#include "Brevanto/app/SearchServices.h"
#include "Brevanto/home/HomeLive.h"
#include "Brevanto/ideas/SuggestCenter.h"
#include "Brevanto/ideas/SuggestPanel.h"
#include "Brevanto/ideas/SuggestionsAdapter.h"
#include "Brevanto/ideas/SuggestionsSection.h"
#include "Brevanto/mainwindow/Hotkey.h"
#include "Brevanto/mainwindow/MainWindowAdapter.h"
#include "Brevanto/mainwindow/SearchShortcut.h"
#include "Brevanto/mainwindow/X11KeyGrabber.h"
#include "Brevanto/manager/AppHelpers.h"
#include "Brevanto/model/DeviceModel.h"
#include "Brevanto/platform/LanguageModel.h"
#include "Brevanto/platform/QtOpenPanel.h"
#include "Brevanto/rules/RulesAdapters.h"
#include "Brevanto/rules/RulesCenter.h"
#include "Brevanto/search/SearchPanel.h"
#include "Brevanto/settings/ShortcutLinks.h"
#include "DriveCore/platform/Preferences.h"

namespace brevanto {

// shared.preferences is dereferenced here, so this can be made only where there are preferences; a
// command run has none.
SearchInApp::SearchInApp(AppShared& shared)
    : shared_(shared),
      preferences_(*shared.preferences),
      services_(std::make_unique<search::SearchServices>(preferences_, shared.manager,
                                                         &shared.model)) {
  // The indexes' progress shows in the settings window as it comes.
  services_->progressChanged = [this] { progress_.tell(); };
  // Started only after progressChanged is set, so the first progress already reaches progress_.
  services_->start();
  // The Suggestions badge follows the ideas' count.
  services_->suggestions().observe(whenChanged<std::size_t>(
      [this] { return services_->suggestions().count(); }, [this] { ideasCount_.tell(); }));
}

// Defined here because the header only declares the types held by unique_ptr, and deleting them
// needs the whole types.
SearchInApp::~SearchInApp() = default;

void SearchInApp::makeWindows() {
  // The window borrows pointers into services_, the preferences and the model. searchPanel_ and
  // suggestPanel_ are declared after services_, so they are destroyed before it.
  search::SearchModel::Services services;
  services.preferences = &preferences_;
  services.content = &services_->content();
  services.pictures = &services_->pictures();
  services.model = &shared_.model;
  services.stateDir = shared_.manager.stateDir().string();
  const DriveManager& drive = shared_.manager;
  // A function rather than a string: each call asks the manager again, so a mount point that
  // changes later is followed.
  const auto mountPoint = [&drive] { return drive.mountPoint().string(); };
  searchPanel_ = std::make_unique<search::SearchPanel>(shared_.engine, std::move(services),
                                                       appDisplayName(), mountPoint);
  suggestPanel_ = std::make_unique<search::SuggestPanel>(shared_.engine, shared_.model,
                                                         preferences_, mountPoint);
  suggestPanel_->connect(&services_->suggestions(), &services_->rules(), services_->readers());
}

void SearchInApp::statusPolled() { services_->followDrive(); }

void SearchInApp::showSearch() {
  if (searchPanel_) searchPanel_->show();
}

void SearchInApp::toggleSearch() {
  if (searchPanel_) searchPanel_->toggle();
}

void SearchInApp::tidy(const std::string& folder) {
  if (!suggestPanel_) return;
  // The idea's plan: the sheet starts at it instead of asking again.
  std::optional<drive::TidyPlan> plan;
  // The paths must match exactly as text. If several ideas name the folder, the last one's plan is
  // used; if none does, plan stays empty and the sheet opens without one.
  for (const auto& idea : services_->suggestions().tidies())
    if (idea.path == folder) plan = idea.plan;
  suggestPanel_->show(search::SuggestSheetModel::Kind::tidy, folder, plan);
}

void SearchInApp::contentIndexUpdate() { services_->updateContent(); }

void SearchInApp::pictureIndexUpdate() { services_->updatePictures(); }

void SearchInApp::setRulesEnabled(bool on) {
  // Written before rearm(), so the preferences already hold the new value when the centre re-arms.
  // The main window's facts read the same key.
  preferences_.setBool("aiRules", on);
  services_->rules().rearm();
}

void SearchInApp::startHotkey() {
  // One attempt per run: hotkey_ stays set even when registering fails, so a later call does not
  // try again.
  if (hotkey_) return;
  grabber_ = std::make_unique<mainwindow::X11KeyGrabber>();
  // The hot key works through the grabber by reference, so the grabber is made first and, declared
  // first, destroyed last. Tasks handed to this function run from the application's event loop,
  // not inside the call that posts them.
  hotkey_ = std::make_unique<mainwindow::Hotkey>(*grabber_, [](std::function<void()> task) {
    QTimer::singleShot(0, QCoreApplication::instance(), std::move(task));
  });
  // Set before registering, so a key press finds its action from the start.
  hotkey_->action = [this] { toggleSearch(); };
  const mainwindow::SearchShortcut saved = mainwindow::savedShortcut(preferences_);
  const bool registered = hotkey_->registerShortcut(saved);
  syslog(LOG_INFO, "search shortcut %s: %s", mainwindow::rawValue(saved).c_str(),
         registered ? "registered" : "not registered");
  if (!hotkey_->available()) syslog(LOG_INFO, "search shortcut: this desktop has no global keys");
}

void SearchInApp::giveSettings(settings::GeneralTab::Links& general,
                               settings::SuggestionsTab::Links& suggestions) {
  startHotkey();
  settings::linkHotkey(general, [this] { return hotkey_.get(); });
  general.trayShown = [] { return QSystemTrayIcon::isSystemTrayAvailable(); };
  general.contentIndexUpdate = [this] { contentIndexUpdate(); };
  // Gives what is read and what still waits, not a total: 40 read and 10 waiting come out as {40,
  // 10}.
  general.inside = [this] {
    const search::IndexProgress& made = services_->progress();
    return std::pair<std::int64_t, std::int64_t>{made.read, made.readWaiting};
  };
  // Suggestions: the model's switches, the picture index and the rules.
  suggestions.pictureIndexUpdate = [this] { pictureIndexUpdate(); };
  suggestions.rulesSetEnabled = [this](bool on) { setRulesEnabled(on); };
  suggestions.suggestSwitchesChanged = [this] { services_->suggestions().switchesChanged(); };
  suggestions.modelFacts = [this] { return shared_.model.facts(); };
  suggestions.chooseModelFile = [this] { return chooseModelFile(); };
  // Worked out once, as the fixed place in the app's data folder. A file picked through
  // chooseModelFile() does not change this text.
  suggestions.modelPlace = (shared_.manager.places().appData() / suggest::kModelFileName).string();
  suggestions.pictures = [this] {
    const search::IndexProgress& made = services_->progress();
    return settings::SuggestionsTab::Pictures{made.picturesSeen, made.picturesWaiting,
                                              made.picturesCloudOnly};
  };
}

void SearchInApp::giveMainWindow(MainWindowParts& parts) {
  // Made anew with each window.
  struct Pages {
    std::unique_ptr<search::RulesSectionAdapter> rules;
    std::unique_ptr<search::SuggestionsAdapter> suggestions;
  };
  // Both make functions share this holder, so the adapters live as long as either function is
  // kept, or until the next window's adapter takes their place.
  auto pages = std::make_shared<Pages>();
  LanguageModel* model = &shared_.model;
  MainWindowPage rules;
  rules.section = mainwindow::Section::rules;
  rules.make = [this, pages, model](mainwindow::MainWindowAdapter& window) {
    pages->rules = std::make_unique<search::RulesSectionAdapter>(services_->rules(), *model, false);
    // The rules centre tells its one listener, this page, of each scan; the badge follows it.
    QObject::connect(pages->rules.get(), &search::RulesSectionAdapter::changed, &window,
                     [&window] { window.refresh(); });
    // The map carries only a plain pointer; pages keeps the ownership.
    return QVariantMap{{"model", QVariant::fromValue(static_cast<QObject*>(pages->rules.get()))}};
  };
  parts.pages.push_back(std::move(rules));
  MainWindowPage suggestions;
  suggestions.section = mainwindow::Section::suggestions;
  suggestions.make = [this, pages, model](mainwindow::MainWindowAdapter&) {
    // read() takes the preferences, the model's state and the mount as they are when the page is
    // made.
    pages->suggestions = std::make_unique<search::SuggestionsAdapter>(
        search::SuggestionsSection::read(preferences_, modelUnavailableReason(*model),
                                         shared_.manager.mounted(), false),
        &preferences_, nullptr, &services_->suggestions(),
        [this](const std::string& folder) { tidy(folder); });
    // The section asks the model afresh each time it shows: a file put in place or taken away
    // while the app runs is seen without a restart.
    pages->suggestions->followModel([model] { return modelUnavailableReason(*model); });
    return QVariantMap{
        {"model", QVariant::fromValue(static_cast<QObject*>(pages->suggestions.get()))}};
  };
  parts.pages.push_back(std::move(suggestions));
  // Reads the preferences and the centres at each call, so the window gets present values. Without
  // a stored aiRules value, the rules count as off.
  parts.facts.push_back([this](mainwindow::MainWindowFacts& facts) {
    facts.aiRules = preferences_.getBool("aiRules", false);
    facts.shortcut = mainwindow::savedShortcut(preferences_);
    mainwindow::LiveControllers live;
    live.ideas = &services_->suggestions();
    live.rules = &services_->rules();
    mainwindow::fillCounts(facts, live);
  });
  parts.sidebarFollows.push_back(
      [this](std::function<void()> listener) { ideasCount_.listen(std::move(listener)); });
  // The sidebar's button only shows the window, while the shortcut and the search URL toggle it.
  parts.showSearch = [this] { showSearch(); };
}

// Without a GUI there is no sheet to close, but the suggestions' look is stopped all the same.
void SearchInApp::driveLeaving() {
  if (suggestPanel_) suggestPanel_->driveLeaving();
  services_->suggestions().stopLooking();
}

bool SearchInApp::chooseModelFile() {
  OpenPanelAsk ask;
  ask.message = "Choose a Model File";
  ask.prompt = "Choose";
  // The dialog opens in the folder of the model file in use now.
  const std::filesystem::path now = shared_.model.modelPlace();
  ask.start = now.parent_path();
  const auto chosen = runOpenPanel(ask);
  // Nothing chosen leaves the stored choice as it was.
  if (chosen.empty()) return false;
  try {
    // Only the first chosen path is kept. A failed write is logged and gives false, so true means
    // the choice was both made and stored.
    preferences_.setString(suggest::kModelFileKey, chosen.front().string());
  } catch (const std::exception& error) {
    syslog(LOG_WARNING, "the model file's choice could not be kept: %s", error.what());
    return false;
  }
  return true;
}

void SearchInApp::ownUrlActions(DriveManager::UrlOwners& owners) {
  owners.search = [this] { toggleSearch(); };
  // Makes one opener for each kind of sheet. The inner function copies kind, since it is called
  // long after this helper has gone. Unlike tidy(), the URL's tidy action passes no ready plan,
  // even when an idea has one.
  const auto suggesting = [this](search::SuggestSheetModel::Kind kind) {
    return [this, kind](const std::filesystem::path& item) {
      if (suggestPanel_) suggestPanel_->show(kind, item.string());
    };
  };
  owners.suggestName = suggesting(search::SuggestSheetModel::Kind::name);
  owners.tidy = suggesting(search::SuggestSheetModel::Kind::tidy);
  owners.whats = suggesting(search::SuggestSheetModel::Kind::whats);
}

}  // namespace brevanto
