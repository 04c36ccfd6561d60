/*
 * Builds the property maps that the set-up and recovery-code windows read, and keeps the objects
 * behind the first. window() stacks models, ports and adapters into one Made and joins them with
 * callbacks: user actions go down from an adapter to its port or model, and changes come back as
 * refresh() on the adapters. Many callbacks hold a bare pointer into Made, so the order of making
 * matters. A further window() call replaces the Made of the call before, while the login item
 * stays as long as SetupInApp does.
 */
#include "Brevanto/app/SetupInApp.h"

#include <QCoreApplication>
#include <QDBusConnection>
#include <QDesktopServices>
#include <QEventLoop>
#include <QPointer>
#include <QSysInfo>
#include <QTimer>
#include <QUrl>
#include <filesystem>

#include "Brevanto/account/AccountCenter.h"
#include "Brevanto/account/MachineAccountClient.h"
#include "Brevanto/account/SignInModel.h"
#include "Brevanto/app/AccountInApp.h"
#include "Brevanto/app/SearchInApp.h"
#include "Brevanto/app/SearchServices.h"
#include "Brevanto/manager/AppHelpers.h"
#include "Brevanto/manager/DesktopNotifier.h"
#include "Brevanto/manager/DriveManager.h"
#include "Brevanto/manager/StorageConnectionTest.h"
#include "Brevanto/people/DeviceAskModel.h"
#include "Brevanto/people/views/DeviceAskAdapter.h"
#include "Brevanto/platform/LanguageModel.h"
#include "Brevanto/setup/LoginItem.h"
#include "Brevanto/setup/RecoveryCodeText.h"
#include "Brevanto/setup/SetupAdapter.h"
#include "Brevanto/setup/SetupAsking.h"
#include "Brevanto/setup/SetupModel.h"
#include "Brevanto/setup/SetupWork.h"
#include "Brevanto/views/SignInAdapter.h"
#include "Brevanto/views/SignInPort.h"
#include "DriveCore/account/AccountRefusal.h"
#include "DriveCore/common/SecretBytes.h"
#include "DriveCore/stores/account/AccountStore.h"

namespace brevanto {

// The set-up window's sign-in pages over a sign-in model made anew each time the window enters
// sign-in: after a sign-out they start on their first page, not on "You're signed in" of the
// sign-in before. Outside an unnamed namespace: the window's parts, declared for the app, hold
// one.
class SetupSignInPort : public SignInPort {
 public:
  explicit SetupSignInPort(std::function<std::unique_ptr<SignInModel>()> make)
      : make_(std::move(make)) {
    renew();
  }
  // The model before is dropped; its answers still under way find it gone (SignInModel).
  void renew() {
    // The port holds a reference to the model, so it must go before the assignment below destroys
    // that model.
    port_.reset();
    model_ = make_();
    port_ = std::make_unique<SignInModelPort>(*model_);
  }
  bool offersGoogle() const { return port_->offersGoogle(); }

  // Calls are passed to whatever port_ holds at that moment, so the adapter can keep one reference
  // to this object across renew().
  SignInFields fields() const override { return port_->fields(); }
  void setEmail(const std::string& text) override { port_->setEmail(text); }
  void setName(const std::string& text) override { port_->setName(text); }
  void sendCode(bool resend) override { port_->sendCode(resend); }
  void setCode(const std::string& typed) override { port_->setCode(typed); }
  void saveName() override { port_->saveName(); }
  void backToEmail() override { port_->backToEmail(); }
  void signInWithGoogle() override { port_->signInWithGoogle(); }
  void cancelGoogle() override { port_->cancelGoogle(); }

 private:
  std::function<std::unique_ptr<SignInModel>()> make_;
  std::unique_ptr<SignInModel> model_;
  std::unique_ptr<SignInModelPort> port_;
};

// Members are destroyed from the last to the first: the set-up adapter goes before the sign-in
// adapter it points at, that one before its port, and the ask adapter before its model. Keep a new
// member below what it refers to.
struct SetupInApp::Made {
  // The ask step's model and face; the set-up model's links point at the model.
  std::unique_ptr<DeviceAskModel> ask;
  std::unique_ptr<DeviceAskAdapter> askAdapter;
  std::unique_ptr<SetupSignInPort> port;
  std::unique_ptr<SignInAdapter> signInAdapter;
  std::unique_ptr<SetupAdapter> adapter;
};

SetupInApp::SetupInApp(AppShared& shared, AccountInApp* account, SearchInApp* search)
    : shared_(shared), account_(account), search_(search) {}

SetupInApp::~SetupInApp() = default;

QVariantMap SetupInApp::window() {
  if (!account_) return {};
  DriveManager& manager = shared_.manager;
  ShellCalls& shell = shared_.shell;
  AccountInApp& account = *account_;
  auto window = std::make_unique<Made>();
  // Stays valid after the move into made_ at the end, since moving the unique_ptr leaves the
  // object where it is.
  Made* made = window.get();

  SignInModel::Hooks hooks;
  hooks.post = [](std::function<void()> task) {
    QTimer::singleShot(0, QCoreApplication::instance(), std::move(task));
  };
  // The pause after a good code keeps the window painting (the boxes turn green).
  hooks.pause = [](std::chrono::nanoseconds pause) {
    // The nested loop holds the caller here but goes on delivering events, so other slots and
    // timers can run before the pause ends. The cast below cuts to whole milliseconds: 1,500,000
    // ns waits 1 ms.
    QEventLoop loop;
    QTimer::singleShot(std::chrono::duration_cast<std::chrono::milliseconds>(pause), &loop,
                       &QEventLoop::quit);
    loop.exec();
  };
  // Neither adapter is checked, and the first model is made before both, so a model must not call
  // this while it is being constructed.
  hooks.changed = [made] {
    made->signInAdapter->refresh();
    made->adapter->refresh();
  };
  window->port = std::make_unique<SetupSignInPort>([&account, hooks] {
    return std::make_unique<SignInModel>(account.account(), hooks, &account.google());
  });
  SignInAdapter::Options signInOptions;
  signInOptions.driveExists = manager.hasDrive();
  signInOptions.offersGoogle = window->port->offersGoogle();
  signInOptions.site = serviceSite();
  signInOptions.done = [made] { made->adapter->signInDone(); };
  window->signInAdapter = std::make_unique<SignInAdapter>(*window->port, signInOptions);

  SetupModel::Links links;
  links.background = shared_.background;
  links.site = serviceSite();
  links.usedBytes = [secrets = account.secrets()](const drive::AccountStorageConfig& config) {
    return drive::AccountStore(config, secrets).usage().usedBytes;
  };
  AccountCenter& center = account.account();
  // The token is looked up at the call, so a sign-in made while the window is open counts. Without
  // one the refusal is thrown before the service client is used.
  links.useStorage = [&center](const std::string& kind) {
    // The token is read through the session box, which any thread may read.
    const auto token = center.session().read().token;
    if (!token)
      throw drive::AccountRefusal(drive::AccountRefusal::Reason::signedOut, "Sign in again.");
    return machineAccountClient().useStorage(kind, *token);
  };
  links.testBucket = [&manager](const BucketDetails& details) {
    using Check = void (*)(const drive::S3Config&, const drive::S3Credentials&);
    const std::string driveID = manager.config() ? manager.config()->driveID : std::string();
    return testBucket(details, static_cast<Check>(&testStorageConnection), driveID);
  };
  links.showFolder = [](const std::filesystem::path& folder) {
    QDesktopServices::openUrl(QUrl::fromLocalFile(QString::fromStdString(folder.string())));
  };
  // Renewing comes first, so the refresh reads the fields of the new model.
  links.signInStarts = [made] {
    made->port->renew();
    if (made->signInAdapter) made->signInAdapter->refresh();
  };
  links.openWindow = [&shell](const std::string& id) { shell.openWindow(id); };
  links.showSection = [&shell](const std::string& section) { shell.openMainWindow(section); };
  links.closeWindow = [&shell](const std::string& id) { shell.closeWindow(id); };
  links.openAddress = [](const std::string& address) {
    QDesktopServices::openUrl(QUrl(QString::fromStdString(address), QUrl::StrictMode));
  };
  links.preferences = shared_.preferences;
  // The smart features' switches: the indexes and the rules follow them.
  if (SearchInApp* search = search_) {
    links.contentIndexUpdate = [search] { search->contentIndexUpdate(); };
    links.pictureIndexUpdate = [search] { search->pictureIndexUpdate(); };
    links.setRulesEnabled = [search](bool on) { search->setRulesEnabled(on); };
    links.modelReason = [model = &shared_.model] { return modelUnavailableReason(*model); };
    links.chooseModelFile = [search] { return search->chooseModelFile(); };
  }
  // The app's model, asked each time (a command run's is a computer without one).
  links.modelAvailability = [model = &shared_.model] { return model->availability(); };
  links.loginItem = &loginItem();
  links.notificationsAvailable = [] {
    // A connection of this thread's own: the bus call blocks only the worker.
    const QString name = QStringLiteral("setup-notifications");
    bool present = false;
    {
      // The inner block drops this handle before disconnectFromBus(), which Qt wants called with
      // no QDBusConnection object left for the name. The result is declared outside the block to
      // carry the answer out.
      QDBusConnection bus = QDBusConnection::connectToBus(QDBusConnection::SessionBus, name);
      present = DesktopNotifier::serverPresent(bus);
    }
    QDBusConnection::disconnectFromBus(name);
    return present;
  };
  // The ask step: this computer asks the account's other computers for the drive's key.
  auto askView = std::make_shared<QPointer<DeviceAskAdapter>>();
  // askView is an empty cell for now: the ask model needs its hooks before the adapter over it can
  // exist. A change reported until then finds a null QPointer and is dropped, and the pointer
  // turns null again when the adapter is destroyed.
  DeviceAskModel::Hooks askHooks;
  askHooks.post = [](std::function<void()> task) {
    QMetaObject::invokeMethod(QCoreApplication::instance(), std::move(task), Qt::QueuedConnection);
  };
  askHooks.token = [&center] { return center.session().read().token; };
  askHooks.hostName = []() -> std::optional<std::string> {
    const QString host = QSysInfo::machineHostName();
    if (host.isEmpty()) return std::nullopt;
    return host.toStdString();
  };
  askHooks.changed = [askView] {
    if (*askView) (*askView)->refresh();
  };
  window->ask = std::make_unique<DeviceAskModel>(drive::PeopleClient(serviceSite()), askHooks);
  // Also a cell filled later: askOtherComputers() gets it now, and the model is put in after
  // make(). It is weak, so links held by the model cannot keep that model alive through it.
  auto setupModel = std::make_shared<std::weak_ptr<SetupModel>>();
  askOtherComputers(links, *window->ask, setupModel);
  auto model = SetupModel::make(manager, center, std::move(links), appDisplayName());
  *setupModel = model;
  SetupAdapter::Options options;
  options.appName = appDisplayName();
  options.signIn = window->signInAdapter.get();
  window->adapter = std::make_unique<SetupAdapter>(std::move(model), options);
  DeviceAskAdapter::Around around;
  around.again = [made] {
    made->adapter->model().askOtherMac();
    made->adapter->refresh();
  };
  around.useCode = [made] {
    made->adapter->model().useRecoveryCode();
    made->adapter->refresh();
  };
  around.appDisplayName = appDisplayName();
  window->askAdapter = std::make_unique<DeviceAskAdapter>(*window->ask, std::move(around));
  *askView = window->askAdapter.get();
  QObject* adapter = window->adapter.get();
  QObject* asking = window->askAdapter.get();
  // The previous window's parts are destroyed here, after the new ones stand; nothing may still
  // use the pointers from its map.
  made_ = std::move(window);
  return {{"model", QVariant::fromValue(adapter)}, {"askModel", QVariant::fromValue(asking)}};
}

void SetupInApp::refresh() {
  if (made_) made_->adapter->refresh();
}

QVariantMap SetupInApp::recoveryWindow() {
  drive::SecretString code;
  // A failure leaves the code empty and the method goes on, so the window still gets the drive's
  // name and all three keys.
  try {
    code = shared_.manager.recoveryCode();
  } catch (const std::exception&) {
    // No drive, or the keychain could not be read: the window says "Not available".
  }
  const std::string drive = shared_.manager.volumeName();
  // The window's texts are the first copies outside wiping memory.
  const drive::SecretString shown = RecoveryCodeText::shown(code.view());
  // Lengths are passed explicitly, so the conversion does not depend on a closing zero byte in the
  // secret buffers.
  return {{"code", QString::fromUtf8(code.data(), static_cast<qsizetype>(code.size()))},
          {"drive", QString::fromStdString(drive)},
          {"shownCode", QString::fromUtf8(shown.data(), static_cast<qsizetype>(shown.size()))}};
}

// Made at the first call and kept, so later callers work on the same object. The program's own
// path comes from the /proc/self/exe link; if reading it fails, read_symlink throws, loginItem_
// stays empty and the next call tries again.
LoginItem& SetupInApp::loginItem() {
  if (!loginItem_)
    loginItem_ = std::make_unique<LoginItem>(shared_.manager.places(),
                                             std::filesystem::read_symlink("/proc/self/exe"),
                                             appDisplayName());
  return *loginItem_;
}

}  // namespace brevanto
