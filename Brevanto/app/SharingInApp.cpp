/*
 * Starts the sharing controller and hangs it into the app through callbacks. The constructor gives
 * it its links: work goes to the background, posted jobs come to the main thread, a timer drives
 * its step, and its changes are told to changed_. giveMainWindow() only registers closures for the
 * Shared page, the home card, the sidebar and the wish flag; they read the controller when called,
 * and listeners on changed_ learn when to ask again. The closures keep this object's address, so
 * it must outlive the window.
 */
#include "Brevanto/app/SharingInApp.h"

#include <QCoreApplication>
#include <QDesktopServices>
#include <QTimer>
#include <QUrl>
#include <chrono>

#include "Brevanto/account/AccountCenter.h"
#include "Brevanto/app/AccountInApp.h"
#include "Brevanto/app/MainWindowParts.h"
#include "Brevanto/app/PeopleInApp.h"
#include "Brevanto/home/HomeLive.h"
#include "Brevanto/manager/AppHelpers.h"
#include "Brevanto/panel/FileManager.h"
#include "Brevanto/people/LivePeopleRows.h"
#include "Brevanto/people/views/PeopleServices.h"
#include "Brevanto/sharing/PeopleRows.h"
#include "Brevanto/sharing/RequestPanel.h"
#include "Brevanto/sharing/ShareCenter.h"
#include "Brevanto/sharing/SharePanel.h"
#include "Brevanto/sharing/ShareWiring.h"
#include "Brevanto/sharing/SharedSectionModel.h"
#include "Brevanto/sharing/SharingAdapters.h"

namespace brevanto {

SharingInApp::SharingInApp(AppShared& shared, AccountInApp& account)
    : shared_(shared),
      preferences_(*shared.preferences),
      account_(account.account()),
      step_(std::make_unique<QTimer>()) {
  sharing::ShareShellLinks links;
  links.post = [](std::function<void()> job) {
    // From the engine's and the work's threads: queued onto the main thread's event loop.
    QMetaObject::invokeMethod(QCoreApplication::instance(), std::move(job), Qt::QueuedConnection);
  };
  links.background = [&shared](std::function<void()> work) {
    shared.background(std::move(work), [] {});
  };
  QTimer* step = step_.get();
  // The timer repeats, so the callback runs at each interval while the timer lives; 0.25 seconds
  // becomes 250 ms, and fractions of a millisecond are cut. Call it once: a second call would add
  // its callback beside the first, and both would run at the new interval.
  links.arm = [step](double seconds, std::function<void()> then) {
    QObject::connect(step, &QTimer::timeout, std::move(then));
    step->start(static_cast<int>(seconds * 1000));
  };
  AccountCenter& center = account_;
  links.account = [&center]() -> std::optional<drive::Account> { return center.account(); };
  links.openFolder = [](const std::filesystem::path& folder) {
    panel::showFolderInFileManager(folder.string());
  };
  links.reveal = [](const std::filesystem::path& item) {
    panel::showItemInFileManager(item.string());
  };
  // changed_ is declared before center_, so it exists before the controller can report and
  // outlasts this object's hold on it.
  links.changed = [this] { changed_.tell(); };
  center_ =
      sharing::makeShareCenter(shared.manager, std::move(links), serviceSite(), appDisplayName());
  center_->start();
}

SharingInApp::~SharingInApp() = default;

// Until this has run, the share URL action and the page's new-request signal find no panel and do
// nothing.
void SharingInApp::makeWindows() {
  sharePanel_ = std::make_unique<sharing::SharePanel>(shared_.engine, center_, preferences_,
                                                      appDisplayName());
  requestPanel_ = std::make_unique<sharing::RequestPanel>(shared_.engine, center_, preferences_,
                                                          appDisplayName());
}

void SharingInApp::giveMainWindow(MainWindowParts& parts, PeopleInApp* people) {
  // Made anew with each window; the sample rows stay with the app, as the section's people of
  // every window.
  struct Page {
    // Destroyed in reverse: the adapter, then the model it reads, then the rows the model was
    // given.
    std::unique_ptr<sharing::SamplePeopleRows> sampleRows;
    std::unique_ptr<sharing::SharedSectionModel> model;
    std::unique_ptr<sharing::SharedSectionAdapter> adapter;
  };
  auto made = std::make_shared<Page>();
  MainWindowPage page;
  page.section = mainwindow::Section::shared;
  // Holds a bare pointer, because the model in Page is given a copy of this callback through
  // seams.changed, and a shared one there would make a circle that never frees Page. The shared
  // pointer captured by page.make keeps Page alive. The check covers calls before the first window
  // is made.
  page.refresh = [shown = made.get()] {
    if (shown->adapter) shown->adapter->refresh();
  };
  page.make = [this, people, made, refresh = page.refresh](mainwindow::MainWindowAdapter&) {
    DriveManager& manager = shared_.manager;
    sharing::SharedSectionModel::Seams seams;
    seams.facts = [this, &manager] {
      sharing::SharedSectionModel::Facts facts;
      facts.hasDrive = manager.hasDrive();
      facts.mounted = manager.mounted();
      facts.mountPoint = manager.mountPoint();
      facts.passwordLinksOn = passwordLinksOn(preferences_);
      facts.signedIn = account_.isSignedIn();
      facts.appName = appDisplayName();
      return facts;
    };
    seams.copy = sharing::copyToClipboard;
    seams.openLink = [](const std::string& link) {
      const QUrl url(QString::fromStdString(link), QUrl::StrictMode);
      if (url.isValid()) QDesktopServices::openUrl(url);
    };
    seams.changed = refresh;
    if (!people && !made->sampleRows)
      made->sampleRows =
          std::make_unique<sharing::SamplePeopleRows>(std::chrono::system_clock::now(), true);
    // The cast gives both branches the base type, so the conditional yields a reference to the
    // rows and no copy.
    sharing::PeopleRows& rows = people
                                    ? static_cast<sharing::PeopleRows&>(people->services().rows())
                                    : *made->sampleRows;
    auto model = std::make_unique<sharing::SharedSectionModel>(center_, rows, std::move(seams));
    auto adapter = std::make_unique<sharing::SharedSectionAdapter>(*model);
    adapter->setPeople(&rows);
    QObject::connect(adapter.get(), &sharing::SharedSectionAdapter::newRequestWanted,
                     adapter.get(), [this] {
                       if (!requestPanel_) return;
                       // Stays empty without an account; a missing or empty name falls back to the
                       // email.
                       std::string sender;
                       if (const auto account = account_.account())
                         sender = account->name && !account->name->empty() ? *account->name
                                                                           : account->email;
                       requestPanel_->present(account_.isSignedIn(), sender);
                     });
    QObject::connect(adapter.get(), &sharing::SharedSectionAdapter::shareWithPersonWanted,
                     [people] {
                       if (people) people->services().chooseAndShare();
                     });
    // The last window's adapter goes before the model it reads.
    made->adapter = std::move(adapter);
    made->model = std::move(model);
    // The map carries a bare pointer to what Page owns; it is good until the next window's make
    // replaces the adapter.
    return QVariantMap{{"model", QVariant::fromValue(static_cast<QObject*>(made->adapter.get()))}};
  };
  page.follows.push_back(
      [this](std::function<void()> listener) { changed_.listen(std::move(listener)); });
  if (people)
    page.follows.push_back([people](std::function<void()> listener) {
      people->rowsChanged().listen(std::move(listener));
    });
  parts.pages.push_back(std::move(page));
  parts.homeFacts.push_back([this, people](home::HomeFacts& facts) {
    facts.shares = home::shareFacts(*center_, people ? &people->people() : nullptr);
  });
  parts.facts.push_back([this](mainwindow::MainWindowFacts& facts) {
    mainwindow::LiveControllers live;
    live.shares = center_.get();
    mainwindow::fillCounts(facts, live);
  });
  parts.homeFollows.push_back(
      [this](std::function<void()> listener) { changed_.listen(std::move(listener)); });
  parts.sidebarFollows.push_back([this](std::function<void()> listener) {
    // Goes through whenChanged with the list of records as the value to watch, while the home page
    // above listens to changed_ directly.
    changed_.listen(whenChanged<std::vector<drive::ShareRecord>>(
        [this] { return center_->records(); }, std::move(listener)));
  });
  parts.takeSharedWish = [this] {
    // Reading clears the wish, so it is used up once: after wishShared() the first call gives true
    // and the next false.
    const bool wish = center_->wantsSharedSection;
    center_->wantsSharedSection = false;
    return wish;
  };
  parts.wishShared = [this] { center_->wantsSharedSection = true; };
}

void SharingInApp::ownUrlActions(DriveManager::UrlOwners& owners) {
  // "Share…" from the file manager, while links are offered.
  owners.share = [this](const std::filesystem::path& item) {
    // Both conditions are looked at when the action arrives, so makeWindows() may run after this
    // method and a changed preference counts at once.
    if (sharePanel_ && passwordLinksOn(preferences_)) sharePanel_->present(item);
  };
}

}  // namespace brevanto
