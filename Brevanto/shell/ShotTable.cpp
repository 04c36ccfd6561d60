/*
 * Turns the name of a shot into what the renderer needs: a QML file, its initial properties,
 * whether it shows sample data, and a `keep` pointer that owns the models behind those properties.
 * build() first replaces an alias by the name it stands for, then tries the sources in a fixed
 * order and returns the first match; a name that nothing matches draws the panel from the facts
 * passed in. Where a page sits inside a bigger window, two samples are built, one's model is
 * handed to the other, and both are kept alive together.
 */
#include "Brevanto/shell/ShotTable.h"

#include <QObject>
#include <algorithm>
#include <filesystem>

#include "Brevanto/account/AccountCenter.h"
#include "Brevanto/account/DeviceRows.h"
#include "Brevanto/account/FileAccountPreferences.h"
#include "Brevanto/activity/ActivityShots.h"
#include "Brevanto/apps/AppBackupShots.h"
#include "Brevanto/apps/AppsShots.h"
#include "Brevanto/home/HomeShots.h"
#include "Brevanto/ideas/RulesShots.h"
#include "Brevanto/mainwindow/MainWindowAdapter.h"
#include "Brevanto/manager/AppHelpers.h"
#include "Brevanto/manager/DriveManager.h"
#include "Brevanto/manager/MountTable.h"
#include "Brevanto/move/MoveShots.h"
#include "Brevanto/panel/PanelShots.h"
#include "Brevanto/people/views/PeopleShots.h"
#include "Brevanto/search/SearchShots.h"
#include "Brevanto/settings/SettingsShots.h"
#include "Brevanto/setup/RecoveryCodeText.h"
#include "Brevanto/setup/SetupAdapter.h"
#include "Brevanto/setup/SetupModel.h"
#include "Brevanto/sharing/SharingShots.h"
#include "Brevanto/space/SpaceShots.h"
#include "Brevanto/tray/TrayShots.h"
#include "Brevanto/versions/VersionsShots.h"
#include "Brevanto/views/AccountPaneAdapter.h"
#include "Brevanto/views/AccountPaneParts.h"
#include "Brevanto/views/AccountPanePort.h"
#include "Brevanto/views/ContactSheetAdapter.h"
#include "Brevanto/views/ContactSheetPort.h"
#include "Brevanto/views/SignInAdapter.h"
#include "Brevanto/views/SignInPort.h"
#include "Brevanto/views/SignedInDevicesAdapter.h"
#include "Brevanto/views/SignedInDevicesPort.h"
#include "DriveCore/config/DriveConfig.h"
#include "DriveCore/engine/DriveStatus.h"
#include "DriveCore/move/DriveMoveRecord.h"
#include "DriveCore/platform/FileSecretStore.h"
#include "DriveCore/platform/HttpClient.h"
#include "DriveCore/platform/Preferences.h"

namespace brevanto {

namespace {

constexpr const char* kSampleAddress = "ann@example.com";

// A view's sample model and the adapter over it, alive as long as the shot.
template <class Port, class Adapter>
struct Sample {
  template <class Fields, class... Options>
  explicit Sample(Fields fields, Options&&... options)
      : port(std::move(fields)), adapter(port, std::forward<Options>(options)...) {}
  // The port is declared before the adapter because the adapter is constructed over it. Members
  // are destroyed in reverse, so the adapter also goes first.
  Port port;
  Adapter adapter;
};

// Builds the port and adapter in one shared allocation and returns that as the shot's `keep`. The
// "model" property is only a bare pointer into it, so the Shot must live until the view has been
// drawn; renderShot() holds it that long.
template <class Port, class Adapter, class Fields, class... Options>
Shot adapted(const char* view, Fields fields, Options&&... options) {
  auto sample =
      std::make_shared<Sample<Port, Adapter>>(std::move(fields), std::forward<Options>(options)...);
  // Typed as QObject* so that the variant stores exactly that pointer type, whichever adapter it
  // is.
  QObject* adapter = &sample->adapter;
  return {QString::fromLatin1(view), {{"model", QVariant::fromValue(adapter)}}, true, sample};
}

// The same person and address serve the four steps; only `step` differs, plus the code, which is
// filled in for the code step alone.
Shot signInShot(SignInModel::Step step) {
  SignInFields fields;
  fields.step = step;
  fields.email = kSampleAddress;
  if (step == SignInModel::Step::code) fields.code = "382";
  fields.name = "Ann Lee";
  fields.signedInLine = "Signed in as Ann Lee";
  SignInAdapter::Options options;
  // The design-time window always offers Google.
  options.offersGoogle = true;
  options.site = "https://www.example.com";
  return adapted<SampleSignInPort, SignInAdapter>("SignInView.qml", fields, options);
}

// One sheet serves both of its steps. With `sent` false the code stays empty, with `sent` true it
// holds "4712"; the other fields, the code page's line among them, are set the same either way.
Shot contactShot(bool sent) {
  ContactSheetFields fields;
  fields.sent = sent;
  fields.email = "ann.lee@example.org";
  fields.hasAddress = true;
  fields.code = sent ? "4712" : "";
  fields.focused = true;
  fields.confirmEnabled = false;
  fields.codePageLine = "Sent to ann.lee@example.org";
  return adapted<SampleContactSheetPort, ContactSheetAdapter>("ContactSheet.qml", fields);
}

Shot devicesShot() {
  SignedInDevicesFields fields;
  fields.devices = AccountCenter::sampleDevices();
  return adapted<SampleSignedInDevicesPort, SignedInDevicesAdapter>(
      "SignedInDevices.qml", fields, [] { return commandRunNow; }, std::string());
}

// The settings' account tab with the sample account, its storage and devices; or signed out.
Shot paneShot(bool signedIn) {
  AccountPaneFields fields;
  fields.signedIn = signedIn;
  // Signed out, the account, the lines and the storage figures all keep their defaults. Signed in,
  // the sample has used 312.4 of 1000 GB, about 31 percent, with 4.8 GB in the trash.
  if (signedIn) {
    drive::Account account;
    account.email = kSampleAddress;
    account.name = "Ann Lee";
    account.quotaBytes = 1'000'000'000'000;
    account.contactEmail = "ann.lee@example.org";
    fields.account = account;
    fields.badgeLetter = "A";
    fields.nameLine = "Ann Lee";
    fields.addressLine = kSampleAddress;
    fields.signOutRowTitle = "Sign Out\u2026";
    fields.status.usedBytes = 312'400'000'000;
    fields.status.trashBytes = 4'800'000'000;
    fields.emptyEnabled = true;
  }
  // Two ports with an adapter over each, in one object so that a single `keep` covers them. Both
  // ports come before the adapters, since members are constructed in the order they are declared
  // and each adapter takes its port.
  struct PaneSample {
    explicit PaneSample(AccountPaneFields pane, SignedInDevicesFields devices)
        : panePort(std::move(pane)),
          devicesPort(std::move(devices)),
          pane(panePort),
          devices(devicesPort, [] { return commandRunNow; }) {}
    SampleAccountPanePort panePort;
    SampleSignedInDevicesPort devicesPort;
    AccountPaneAdapter pane;
    SignedInDevicesAdapter devices;
  };
  SignedInDevicesFields devices;
  devices.devices = AccountCenter::sampleDevices();
  auto sample = std::make_shared<PaneSample>(std::move(fields), std::move(devices));
  QObject* pane = &sample->pane;
  QObject* list = &sample->devices;
  QVariantMap properties{{"model", QVariant::fromValue(pane)}};
  // The device list is built in either case but handed to the view only when signed in; signed
  // out, the property is left out altogether.
  if (signedIn) properties["devicesModel"] = QVariant::fromValue(list);
  return {QStringLiteral("AccountSettingsView.qml"), properties, true, sample};
}

Shot storageShot() {
  drive::Account account;
  account.email = kSampleAddress;
  account.quotaBytes = 1'000'000'000'000;
  // The used bytes are given twice, in the account and in the status, and must agree: whichever
  // the card reads, it shows 312.4 of 1000 GB.
  account.usedBytes = 312'400'000'000;
  drive::DriveStatus status;
  status.usedBytes = 312'400'000'000;
  status.trashBytes = 4'800'000'000;
  status.trashItems = 37;
  return {QStringLiteral("StorageCard.qml"),
          storageCardProperties(account, status, nullptr, false, true)};
}

Shot moveRowShot() {
  drive::DriveMoveRecord record(drive::DriveMoveRecord::Kind::toManaged, drive::S3Config{},
                                drive::AccountStorageConfig{}, std::nullopt, {});
  // 17.5 of 48 GB makes the move about 36 percent done. The time left is a fixed text below and is
  // not worked out from these figures, so change them together.
  record.totalBytes = 48'000'000'000;
  record.doneBytes = 17'500'000'000;
  return {QStringLiteral("MoveRow.qml"),
          moveRowProperties(record, std::string("About 6 minutes left"), true)};
}

// The set-up window over a drive manager and an account centre of their own: no drive, no
// account, nothing read from this computer's secrets, and controls that change nothing.
struct SetupSample {
  // Static because the constructor calls it while initialising `manager`, before the object is
  // complete. The home folder is a path that is not expected to exist, and `print` swallows its
  // text so the manager adds nothing to the run's output.
  static DriveManagerEnvironment environment(std::shared_ptr<const drive::SecretStore> secrets) {
    DriveManagerEnvironment env{drive::Places("/nonexistent/sample-home")};
    env.secrets = std::move(secrets);
    env.processes = std::make_shared<SystemProcesses>();
    env.mounts = std::make_shared<ProcMountTable>();
    env.print = [](const std::string&) {};
    return env;
  }
  explicit SetupSample(SetupModel::Links links, bool signInPages)
      : secrets(std::make_shared<drive::FileSecretStore>("/nonexistent/sample-secrets")),
        manager(environment(secrets)),
        preferences(std::filesystem::path("/nonexistent/sample-preferences.json")),
        accountPreferences(preferences),
        center(*secrets, accountPreferences,
               drive::AccountClient(
                   "https://www.example.com", "sample", "Computer",
                   drive::AccountClient::transportOver(std::make_shared<drive::HttpClient>()))),
        model(SetupModel::make(manager, center, std::move(links), appDisplayName())) {
    // The sign-in sample is made whether or not it is used; `signInPages` only decides if the
    // set-up adapter is given it.
    SignInFields fields;
    fields.email = kSampleAddress;
    signInPort = std::make_unique<SampleSignInPort>(fields);
    SignInAdapter::Options signInOptions;
    signInOptions.offersGoogle = true;
    signInOptions.site = "https://www.example.com";
    signIn = std::make_unique<SignInAdapter>(*signInPort, signInOptions);
    SetupAdapter::Options options;
    options.appName = appDisplayName();
    options.sample = true;
    // A bare pointer: `signIn` is declared before `adapter`, so it is destroyed after it and stays
    // valid for the adapter's whole life.
    if (signInPages) options.signIn = signIn.get();
    adapter = std::make_unique<SetupAdapter>(model, options);
  }
  // The order of these members is the order of construction, and later ones are built from earlier
  // ones: the manager and the centre from the secrets, the centre also from the account
  // preferences, the model from the manager and the centre. Moving a member up would hand an
  // unconstructed object to its initialiser.
  std::shared_ptr<const drive::SecretStore> secrets;
  DriveManager manager;
  drive::Preferences preferences;
  FileAccountPreferences accountPreferences;
  AccountCenter center;
  std::shared_ptr<SetupModel> model;
  std::unique_ptr<SampleSignInPort> signInPort;
  std::unique_ptr<SignInAdapter> signIn;
  std::unique_ptr<SetupAdapter> adapter;
};

// Brings the set-up window to a given step by setting the model's flags directly instead of
// playing the steps through. A name that matches none of the tests below gets a model that is
// started and otherwise untouched, which is how "setup" is drawn.
Shot setupShot(const std::string& name) {
  SetupModel::Links links;
  links.commandRun = true;
  if (name == "setup-ai-no-model") {
    // A computer that runs the model, with no model file in place yet.
    links.modelAvailability = [] { return ModelAvailability::notEnabled; };
    links.modelReason = [] {
      return unavailableSentence(ModelAvailability::notEnabled,
                                 "/home/ann/.local/share/com.orvane.drive/model.gguf");
    };
    links.chooseModelFile = [] { return false; };
  } else {
    // The sample computer has no on-device model.
    links.modelAvailability = [] { return ModelAvailability::deviceNotEligible; };
  }
  auto sample = std::make_shared<SetupSample>(std::move(links), true);
  SetupModel& m = *sample->model;
  // Only "welcome" stays before the start; the other names are past it.
  m.started = name != "welcome";
  const bool ai = name == "setup-ai" || name == "setup-ai-no-model";
  // The flags add up along the way, so a later step must carry those of the earlier ones.
  // "setup-code" has just the code; the two AI shots add codeSaved; "setup-choices" adds
  // askedAboutAI; "setup-done" adds askedChoices and so has all four.
  if (name == "setup-code" || ai || name == "setup-choices" || name == "setup-done")
    m.newCode = ShotTable::sampleRecoveryCode();
  if (ai || name == "setup-choices" || name == "setup-done") m.codeSaved = true;
  if (name == "setup-choices" || name == "setup-done") m.askedAboutAI = true;
  if (name == "setup-done") m.askedChoices = true;
  if (name == "setup-own-bucket") {
    m.own = true;
    m.bucket.endpoint = "https://0f3c9e.r2.cloudflarestorage.com";
    m.bucket.bucket = "my-drive";
    m.bucket.accessKey = "2bbe219cfa27cc60d05f";
    m.bucket.secretKey = "sample-secret";
  }
  // Opening an existing drive by its code. The ask shots below set the same first two flags but
  // leave byCode alone.
  if (name == "setup-open") {
    m.accountHasDrive = true;
    m.restoring = true;
    m.byCode = true;
  }
  // rfind with position 0 can match only at the start, so this is a prefix test: "device-ask-code"
  // passes, "my-device-ask" does not.
  if (name == "setup-ask" || name.rfind("device-ask", 0) == 0) {
    m.accountHasDrive = true;
    m.restoring = true;
    // The ask view over its sample step; the set-up's own shot shows the code.
    if (auto ask = people::peopleShot(name == "setup-ask" ? "device-ask-code" : name)) {
      // The view takes two models from two samples, but a Shot has a single `keep`, so a shared
      // pair owns both. Returning only one of them would leave the other model's pointer dangling
      // while the view is drawn. Should peopleShot() not know the name, the plain set-up view
      // below is returned without an askModel.
      QObject* adapter = sample->adapter.get();
      return {QStringLiteral("setup/SetupView.qml"),
              {{"model", QVariant::fromValue(adapter)}, {"askModel", ask->properties.value("model")}},
              true,
              std::make_shared<std::pair<std::shared_ptr<void>, std::shared_ptr<void>>>(sample,
                                                                                      ask->keep)};
    }
  }
  QObject* adapter = sample->adapter.get();
  return {QStringLiteral("setup/SetupView.qml"),
          {{"model", QVariant::fromValue(adapter)}},
          true,
          sample};
}

}  // namespace

namespace {

// The renderer's names for shots that first came under another name here: each draws the
// same view and sample as the shot it names.
const std::vector<std::pair<std::string, std::string>>& sameShots() {
  // Each pair is the name asked for, then the name that is drawn. The second must be a name
  // build() handles itself, not another alias, because aliases are followed one step only.
  static const std::vector<std::pair<std::string, std::string>> same = {
      {"home", "main-sample"},
      {"home-signedout", "main-signed-out"},
      {"panel-sample", "panel"},
      {"panel-signedout", "panel-signed-out"},
      {"share-done", "share-sheet-done"},
      {"request-new", "request-sheet"},
      {"request-done", "request-sheet-link"},
      {"request-ask", "request-sheet-person"},
      {"request-asked", "request-sheet-asked-sent"},
      {"request-code", "request-sheet-asked"}};
  return same;
}

}  // namespace

// Collected once, at the first call: the names written here, then those of the feature modules,
// then the aliases. Repeats are not removed. Listing a name does not make it drawable: build()
// needs a source that knows it, or the live panel is drawn in its place. For set-up names the list
// matters the other way too, as build() looks them up here.
const std::vector<std::string>& ShotTable::names() {
  static const std::vector<std::string> list = [] {
    std::vector<std::string> all = {"setup",
                                    "welcome",
                                    "mac-removed",
                                    "setup-done",
                                    "setup-ai",
                                    "setup-ai-no-model",
                                    "setup-code",
                                    "setup-open",
                                    "setup-choices",
                                    "setup-own-bucket",
                                    "setup-ask",
                                    "menu-icons",
                                    "recovery",
                                    "signin",
                                    "signin-code",
                                    "signin-name",
                                    "signin-ready",
                                    "account-contact-row",
                                    "contact-add",
                                    "account-contact-code",
                                    "account-devices",
                                    "device-signout",
                                    "account-storage",
                                    "account-move-row",
                                    "account-row",
                                    "suggestions-off",
                                    "suggestions",
                                    "suggest-name",
                                    "suggest-folder",
                                    "suggest-ask",
                                    "suggest-thinking",
                                    "suggest-renamed",
                                    "suggest-nothing",
                                    "suggest-tidy",
                                    "suggest-tidied",
                                    "whats",
                                    "whats-ask",
                                    "search-pictures",
                                    "rules",
                                    "new-rule",
                                    "tidy-rules",
                                    "search",
                                    "search-inside",
                                    "look",
                                    "activity",
                                    "activity-open",
                                    "activity-empty",
                                    "activity-problems",
                                    "versions",
                                    "versions-now",
                                    "versions-none",
                                    "versions-failed",
                                    "versions-refused",
                                    "versions-empty"};
    for (const auto& name : home::homeShotNames()) all.push_back(name);
    for (const auto& name : panel::panelShotNames()) all.push_back(name);
    for (const auto& name : settings::settingsShotNames()) all.push_back(name);
    for (const auto& name : moveShotNames()) all.push_back(name);
    for (const auto& name : tray::trayShotNames()) all.push_back(name);
    for (const auto& name : appsShotNames()) all.push_back(name);
    for (const auto& name : spaceShotNames()) all.push_back(name);
    for (const auto& name : people::peopleShotNames()) all.push_back(name);
    for (const auto& name : sharing::sharingShotNames()) all.push_back(name);
    for (const auto& [name, same] : sameShots()) all.push_back(name);
    return all;
  }();
  return list;
}

// One fixed code for the set-up shots and the recovery view, so both show the same text from run
// to run. The reference stays valid until the process ends.
const std::string& ShotTable::sampleRecoveryCode() {
  static const std::string code =
      "K7QF-2MXA-9TRD-H4WN-P3ZE-6BJC-8LUV-Q5YS-T2GK-M9XR-A4DF-W7NH-C3PE-R6JB";
  return code;
}

namespace {

// The main window on the Rules or Suggestions section, the page over the section's sample;
// only "suggestions" has the window's sample switch on.
Shot hostedPageShot(const std::string& name) {
  // Both lookups are used without a test for an empty result, so `name` must be one that
  // rulesShot() knows; build() calls this with three fixed names only.
  auto window = home::homeShot(name == "suggestions" ? "main-sample" : "main-idle");
  auto page = search::rulesShot(name);
  auto* adapter = qobject_cast<mainwindow::MainWindowAdapter*>(
      window->properties.value("model").value<QObject*>());
  // "suggestions" and "suggestions-off" open the same section; they differ in the window behind it
  // and in the page's sample.
  const QString section = name == "rules" ? QStringLiteral("rules") : QStringLiteral("suggestions");
  // Set before select(), so the section already has its model when it becomes the current one.
  adapter->setPageProperties(section, {{"model", page->properties.value("model")}});
  adapter->select(section);
  auto keep = std::make_shared<std::pair<std::shared_ptr<void>, std::shared_ptr<void>>>(
      window->keep, page->keep);
  return {window->view, window->properties, true, keep};
}

// The main window on the Shared section, its page over the sharing views' samples.
Shot sharedPageShot(const std::string& name) {
  // As above, the results are used unchecked: a name with the "shared" prefix has to be one that
  // sharingShot() knows.
  auto window = home::homeShot("main-idle");
  auto page = sharing::sharingShot(name);
  auto* adapter = qobject_cast<mainwindow::MainWindowAdapter*>(
      window->properties.value("model").value<QObject*>());
  // The page's whole property map goes over here, where the Rules and Suggestions pages pass on
  // only their model.
  adapter->setPageProperties(QStringLiteral("shared"), page->properties);
  adapter->select(QStringLiteral("shared"));
  auto keep = std::make_shared<std::pair<std::shared_ptr<void>, std::shared_ptr<void>>>(
      window->keep, page->keep);
  return {window->view, window->properties, true, keep};
}

}  // namespace

// The first match wins, so the order of the tests is part of the result: names that belong inside
// a window are tested before the sources that would draw the same page alone. Put a new special
// case ahead of any general lookup that also knows its name.
Shot ShotTable::build(const std::string& asked, const PanelFacts& panel) {
  std::string name = asked;
  // Compares with `asked`, not with `name`, so a replaced name is not looked up again. "home"
  // becomes "main-sample" and goes on from there.
  for (const auto& [other, same] : sameShots())
    if (asked == other) name = same;
  if (name == "setup" || name == "welcome" || name.rfind("setup-", 0) == 0 ||
      name.rfind("device-ask", 0) == 0) {
    // The prefixes alone are too wide. An unlisted "setup-xyz" would otherwise draw the set-up
    // window at some default step; instead it goes on to the later sources and, if none knows it,
    // to the live panel.
    const auto& known = names();
    if (std::find(known.begin(), known.end(), name) != known.end()) return setupShot(name);
  }
  if (name == "menu-icons") return {QStringLiteral("MenuIcons.qml"), {}};
  if (name == "look") return {QStringLiteral("LookSamples.qml"), {}};
  // A home shot brings its own sample flag, while most sources below are marked as samples here.
  if (auto home = home::homeShot(name))
    return {home->view, home->properties, home->sample, home->keep};
  // Must stay ahead of the rulesShot() lookup further down, which knows these names too and would
  // give the page without the main window.
  if (name == "rules" || name == "suggestions" || name == "suggestions-off")
    return hostedPageShot(name);
  // Ahead of the plain sharingShot() lookup for the same reason: that one would draw the page
  // without its window.
  if (name == "shared" || name.rfind("shared-", 0) == 0) return sharedPageShot(name);
  if (auto share = sharing::sharingShot(name)) return {share->view, share->properties, true, share->keep};
  if (name == "recovery") {
    // The view gets the code twice, as it is and in the form RecoveryCodeText makes for display.
    // Both are copied into strings of their own, so this shot needs no `keep`.
    const std::string& code = sampleRecoveryCode();
    return {
        QStringLiteral("RecoveryCodeView.qml"),
        {{"code", QString::fromStdString(code)},
         {"drive", QStringLiteral("Brevanto")},
         {"shownCode", QString::fromStdString(std::string(RecoveryCodeText::shown(code).view()))}}};
  }
  if (name == "signin") return signInShot(SignInModel::Step::signIn);
  if (name == "signin-code") return signInShot(SignInModel::Step::code);
  if (name == "signin-name") return signInShot(SignInModel::Step::name);
  if (name == "signin-ready") return signInShot(SignInModel::Step::ready);
  if (name == "account-contact-row") {
    drive::Account account;
    account.email = kSampleAddress;
    account.contactEmail = "ann.lee@example.org";
    return {QStringLiteral("ContactRow.qml"), contactRowProperties(account)};
  }
  // The first names of these shots still draw them.
  if (name == "contact-add" || name == "account-contact-sheet") return contactShot(false);
  if (name == "account-contact-code") return contactShot(true);
  if (name == "account-devices") return devicesShot();
  if (name == "device-signout" || name == "account-signout-device") {
    const auto& device = AccountCenter::sampleDevices()[1];
    return {QStringLiteral("SignOutDeviceSheet.qml"),
            {{"title", QString::fromStdString(signOutTitle(device))},
             {"explanation", QString::fromStdString(signOutExplanation(device))}}};
  }
  if (name == "mac-removed") return {QStringLiteral("RemovedMacView.qml"), {}};
  if (name == "account-storage") return storageShot();
  if (name == "account-move-row") return moveRowShot();
  if (name == "account-row")
    return {QStringLiteral("AccountRow.qml"),
            {{"title", QStringLiteral("Sign Out")}, {"symbol", QStringLiteral("person")}}};
  // The prefix has no dash, so plain "settings" is covered as well. The account pane is built for
  // each of these names and passed on with its `keep`; only "settings-account-out" gets the
  // signed-out one. A name settingsShot() does not know falls through to the sources below.
  if (name.rfind("settings", 0) == 0 || name == "feedback-panel") {
    Shot pane = paneShot(name != "settings-account-out");
    if (auto shot = settings::settingsShot(name, pane.properties, pane.keep)) {
      // The Drop Tray tab hosts the tray's own settings view over its sample.
      if (name == "settings-tray")
        if (auto tab = tray::trayShot("settings-tray")) {
          // The tray's sample calls its model "settings"; the settings window expects it as
          // "trayModel". Without a tray sample the window is returned further down, lacking this
          // property.
          shot->properties["trayModel"] = tab->properties.value("settings");
          return {shot->view, shot->properties, true,
                  std::make_shared<std::pair<std::shared_ptr<void>, std::shared_ptr<void>>>(
                      shot->keep, tab->keep)};
        }
      // The App Backup tab hosts the backup's own settings view over its sample.
      if (name == "settings-app-backup" || name.rfind("settings-backup", 0) == 0)
        if (auto tab = appBackupShot(name == "settings-app-backup" ? "settings-backup" : name)) {
          // "settings-app-backup" is looked up as "settings-backup", and longer names such as
          // "settings-backup-x" as they are. Here the adapter itself becomes the property, so the
          // tab's `keep` has to travel with the window's.
          shot->properties["appBackupModel"] = QVariant::fromValue(tab->adapter);
          return {shot->view, shot->properties, true,
                  std::make_shared<std::pair<std::shared_ptr<void>, std::shared_ptr<void>>>(
                      shot->keep, tab->keep)};
        }
      return {shot->view, shot->properties, true, shot->keep};
    }
  }
  if (auto shot = tray::trayShot(name)) return {shot->view, shot->properties, true, shot->keep};
  if (auto shot = spaceShot(name)) {
    // A space shot says itself whether it stands alone or belongs in the main window. In the
    // second case its properties go to the "freeUp" section, and the window's view is the one
    // returned.
    if (!shot->inMainWindow) return {shot->view, shot->properties, true, shot->keep};
    // "main-idle" is always a home shot.
    std::optional<home::HomeShot> window = home::homeShot("main-idle");
    auto* adapter = qobject_cast<mainwindow::MainWindowAdapter*>(
        window->properties.value("model").value<QObject*>());
    adapter->setPageProperties(QStringLiteral("freeUp"), shot->properties);
    adapter->select(QStringLiteral("freeUp"));
    return {window->view, window->properties, true,
            std::make_shared<std::pair<std::shared_ptr<void>, std::shared_ptr<void>>>(window->keep,
                                                                                      shot->keep)};
  }
  if (auto shot = people::peopleShot(name)) return {shot->view, shot->properties, true, shot->keep};
  // Activity shots carry only properties and a `keep`; the QML file is the same for all of them
  // and is named here.
  if (auto activity = activityShot(name))
    return {QStringLiteral("ActivityShot.qml"), activity->properties, true, activity->keep};
  if (auto move = moveShot(name)) return {move->view, move->properties, true, move->keep};
  if (auto apps = appsShot(name)) return {apps->view, apps->properties, true, apps->keep};
  if (auto versions = versionsShot(name))
    return {QStringLiteral("VersionsView.qml"), versions->properties, true, versions->keep};
  if (auto rules = search::rulesShot(name))
    return {rules->view, rules->properties, true, rules->keep};
  // The one named source that is given facts of this run: the state folder, the mount point and,
  // through renderShot(), the words of --query and the folder of --only. Its picture can therefore
  // change with the arguments.
  if (auto search =
          search::searchShot(name, panel.stateDir, panel.mountPoint, panel.query, panel.only))
    return {QStringLiteral("search/SearchChrome.qml"), search->properties, true, search->keep};
  if (auto sample = panel::samplePanelState(name)) {
    panel::PanelShot shot = panel::panelShot(*sample);
    // When the sample offers feedback, the panel also needs the feedback model, borrowed from the
    // settings' "feedback-panel" shot. That shot's `keep` is paired with the panel's, since only
    // its model is passed on.
    if (sample->feedbackOffered)
      if (auto feedback = settings::settingsShot("feedback-panel", {}, nullptr)) {
        shot.properties["feedbackModel"] = feedback->properties.value("model");
        return {QStringLiteral("PanelView.qml"), shot.properties, true,
                std::make_shared<std::pair<std::shared_ptr<void>, std::shared_ptr<void>>>(
                    shot.keep, feedback->keep)};
      }
    return {QStringLiteral("PanelView.qml"), shot.properties, true, shot.keep};
  }
  // Any other name: the panel as this computer's drive stands.
  panel::PanelState live;
  // A misspelled name ends up here as well: it is not an error, and renderShot() still prints
  // "rendered" with the name as it was asked for.
  live.hasDrive = panel.hasDrive;
  live.mounted = panel.mounted;
  // An empty message means there is none, so the state's default is left alone instead of being
  // replaced by an empty text.
  if (!panel.message.empty()) live.message = panel.message;
  live.appName = appDisplayName();
  panel::PanelShot shot = panel::panelShot(live);
  // The only return here that sets the sample flag to false outright; renderShot() copies the flag
  // into the view's context, where QML reads it as shell.sample.
  return {QStringLiteral("PanelView.qml"), shot.properties, false, shot.keep};
}

}  // namespace brevanto
