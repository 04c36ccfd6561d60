/*
 * Joins the people controller, the device centre, their panels and the Shared rows to the account,
 * the drive manager and Qt. The constructor builds them around callbacks that ask the manager and
 * the account at call time, so a later sign-in or mount is seen without rebuilding anything. start
 * then sets both controllers going. Two timers here pace the work: one repeats every 30 seconds,
 * the other fires once for each wait the device centre asks for. Panels exist only with a QML
 * engine, so their users check first.
 */
#include "Brevanto/people/views/PeopleServices.h"

#include <QClipboard>
#include <QCoreApplication>
#include <QDesktopServices>
#include <QGuiApplication>
#include <QMimeData>
#include <QUrl>

#include "Brevanto/account/AccountCenter.h"
#include "Brevanto/manager/DriveManager.h"
#include "Brevanto/manager/Notifier.h"
#include "Brevanto/panel/FileManager.h"
#include "Brevanto/people/DeviceCenter.h"
#include "Brevanto/people/LivePeopleRows.h"
#include "Brevanto/people/PeopleCenter.h"
#include "Brevanto/people/views/DevicePanel.h"
#include "Brevanto/people/views/PersonPanel.h"
#include "DriveCore/config/DriveConfig.h"
#include "DriveCore/config/DriveSecrets.h"
#include "DriveCore/keys/MasterKey.h"
#include "DriveCore/platform/SecretStore.h"
#include "DriveCore/sharing/SharedReader.h"

namespace brevanto {

namespace {

// fromLocalFile escapes the path, so a # or % in a file name is not read as part of the URL's
// syntax.
void openInFileManager(const std::filesystem::path& path) {
  QDesktopServices::openUrl(QUrl::fromLocalFile(QString::fromStdString(path.string())));
}

// The call is queued even when made on the main thread, so the task runs after the caller has
// returned to the event loop.
void onMainThread(std::function<void()> task) {
  QMetaObject::invokeMethod(QCoreApplication::instance(), std::move(task), Qt::QueuedConnection);
}

}  // namespace

PeopleServices::PeopleServices(Links links, QObject* parent)
    : QObject(parent), links_(std::move(links)) {
  // Both pointers must be set and outlive this object, since the callbacks below keep the
  // references. secrets, engine and notifier may be null.
  DriveManager& manager = *links_.manager;
  AccountCenter& account = *links_.account;

  PeopleCenter::Links p;
  p.post = onMainThread;
  p.background = links_.background;
  // The first call of fire comes 30 seconds after this, not at once.
  p.every30s = [this](std::function<void()> fire) {
    QObject::connect(&pollTimer_, &QTimer::timeout, this, [fire] { fire(); });
    pollTimer_.start(30'000);
  };
  p.session = [&account] {
    // Token, address and name come from one read, so they belong to the same session.
    AccountCenter::SessionBox::Copy copy = account.session().read();
    return PeopleCenter::Session{copy.token, copy.email, copy.name};
  };
  p.isSignedIn = [&account] { return account.isSignedIn(); };
  // No configuration means no drive. The mounted state is that of the moment of the call.
  p.drive = [&manager]() -> std::optional<PeopleCenter::Drive> {
    if (!manager.config()) return std::nullopt;
    return PeopleCenter::Drive{manager.config()->driveID, manager.stateDir(), manager.mountPoint(),
                               manager.mounted()};
  };
  const drive::SecretStore* secrets = links_.secrets;
  // The key is looked up on each request and not kept here.
  p.masterKey = [secrets](const std::string& driveID) -> std::optional<drive::MasterKey> {
    if (!secrets) return std::nullopt;
    return drive::DriveSecrets(*secrets, driveID).masterKey();
  };
  // The app keeps its own files in the folder above the drive's state folder.
  p.bookFile = manager.stateDir().parent_path() / "people.json";
  p.site = links_.site;
  p.sharing = links_.sharing.engine;
  p.startSharing = links_.sharing.start;
  p.sharingProblem = links_.sharing.problem;
  p.itemFor = links_.sharing.itemFor;
  p.recordsChanged = links_.sharing.recordsChanged;
  p.reveal = [](const std::filesystem::path& item) { panel::showItemInFileManager(item.string()); };
  p.open = [](const std::filesystem::path& item) { openInFileManager(item); };
  p.notifier = links_.notifier;
  p.appDisplayName = links_.appDisplayName;
  // A copy for the upload callback, which then needs nothing from this object.
  const std::string site = links_.site;
  p.upload = [site](const std::filesystem::path& file, const std::vector<std::string>& path,
                    const drive::SharedItem& item,
                    const std::function<void(std::uint64_t)>& progress) {
    drive::SharedReader reader(site);
    // An empty path is passed as no path at all.
    reader.send(file.string(), std::nullopt,
                path.empty() ? std::nullopt : std::optional<std::vector<std::string>>(path), item,
                progress);
  };
  people_ = std::make_unique<PeopleCenter>(std::move(p));

  DeviceCenter::Hooks d;
  d.post = onMainThread;
  lookTimer_.setSingleShot(true);
  // devices_ is still null here, which does no harm: the timer fires only from the event loop,
  // after the constructor has set it.
  QObject::connect(&lookTimer_, &QTimer::timeout, this, [this] { devices_->lookNow(); });
  // Starting a running timer restarts it, so a new wait replaces the pending one. 2.5 seconds
  // become 2500 ms.
  d.schedule = [this](double seconds) { lookTimer_.start(static_cast<int>(seconds * 1000)); };
  d.accountToken = [&manager, &account]() -> std::optional<drive::SecretString> {
    const auto& config = manager.config();
    const auto& signedIn = account.account();
    if (!config || !signedIn) return std::nullopt;
    const auto* storage = std::get_if<drive::AccountStorageConfig>(&config->backend);
    // The token is given only if the drive is stored with the account that is signed in. A drive
    // of another account, or one on a different kind of storage, yields none.
    if (!storage || storage->accountID != signedIn->id) return std::nullopt;
    return account.session().read().token;
  };
  d.pass = [&manager] {
    return drive::DevicePass(manager.recoveryCode(),
                             manager.config() ? manager.config()->volumeName : std::string());
  };
  d.showPanel = [this] {
    // Tested at call time because the panel is made after the centre it shows, and not at all
    // without an engine.
    if (devicePanel_) devicePanel_->show();
  };
  d.notify = [this](const std::string& id, const std::string& title, const std::string& body) {
    if (links_.notifier) links_.notifier->show(Notice{id, title, body});
  };
  d.changed = [this] {
    if (devicePanel_) devicePanel_->adapter().refresh();
  };
  d.appDisplayName = links_.appDisplayName;
  // Fixed once here, unlike the callbacks: for the state folder /x/app/state it is
  // /x/app/device-answers.json.
  d.answeredFile = (manager.stateDir().parent_path() / "device-answers.json").string();
  devices_ = std::make_unique<DeviceCenter>(drive::PeopleClient(links_.site), std::move(d));
  if (links_.engine) devicePanel_ = std::make_unique<DevicePanel>(*links_.engine, *devices_);

  if (links_.engine) {
    PersonPanel::Links panel;
    panel.mountPoint = [&manager] { return manager.mountPoint(); };
    panel.mounted = [&manager] { return manager.mounted(); };
    panel.isSignedIn = [&account] { return account.isSignedIn(); };
    panel.startServices = [this] {
      // Sharing goes first because the people controller works through its engine.
      if (links_.sharing.start) links_.sharing.start();
      people_->start();
    };
    panel.copy = [](const std::string& text) {
      // The clipboard takes ownership of the data, so it is not deleted here.
      auto* data = new QMimeData;
      data->setText(QString::fromStdString(text));
      QGuiApplication::clipboard()->setMimeData(data);
    };
    panel.appDisplayName = links_.appDisplayName;
    personPanel_ = std::make_unique<PersonPanel>(*links_.engine, *people_, std::move(panel));
  }
  rows_ = std::make_unique<LivePeopleRows>(*people_);
}

// Defined here, where the forward-declared types are complete. Members are destroyed in reverse
// order, so the rows and panels go before the controllers they refer to.
PeopleServices::~PeopleServices() = default;

void PeopleServices::start() {
  people_->start();
  devices_->start();
  // Without a GUI application the cast gives null, and looking on activation is left out.
  if (auto* app = qobject_cast<QGuiApplication*>(QCoreApplication::instance()))
    QObject::connect(app, &QGuiApplication::applicationStateChanged, this,
                     [this](Qt::ApplicationState state) {
                       if (state == Qt::ApplicationActive) devices_->lookNow();
                     });
}

// Does nothing in a run without an engine, which has no panel.
void PeopleServices::shareWith(const std::filesystem::path& item) {
  if (personPanel_) personPanel_->show(item);
}

void PeopleServices::chooseAndShare() {
  if (personPanel_) personPanel_->choose();
}

}  // namespace brevanto
