/*
 * Turns a shot name into a QML view with properties, ready to be rendered. Fixed sample answers
 * are put into the settings links, some are replaced to suit the name, and then the real settings
 * model and feedback draft are driven into the state to show by selecting, pressing and sending.
 * The properties hold plain QObject pointers, so the adapters behind them live in one shared
 * Sample that the returned shot carries along. Links have to be changed before they are moved into
 * the settings adapter, and a tab's controls are pressed after that adapter exists.
 */
#include "Brevanto/settings/SettingsShots.h"

#include <QTemporaryDir>
#include <algorithm>
#include <chrono>
#include <fstream>

#include "Brevanto/settings/SettingsAdapter.h"
#include "Brevanto/settings/VersionTexts.h"

namespace brevanto::settings {

namespace {

// Members are destroyed from last to first, so the feedback adapter goes before the draft it was
// built on, and the settings adapter before the temporary folder its chooser was opened on. Keep
// this order when adding a member.
struct Sample {
  // The chooser's sample drive, removed with the shot.
  std::unique_ptr<QTemporaryDir> drive;
  std::unique_ptr<SettingsAdapter> settings;
  FeedbackDraft draft;
  std::unique_ptr<FeedbackAdapter> feedback;
  std::shared_ptr<void> pane;
};

// Sets just the links that a page reads. Acting links such as storage's keep or sharing's forget
// stay empty, and the tabs test for that before calling them, so a press in a shot changes nothing
// outside the model.
SettingsLinks sampleLinks(bool signedIn) {
  SettingsLinks links;
  links.appName = "Brevanto";
  links.commandRun = true;
  links.account = [signedIn]() -> std::optional<drive::Account> {
    if (!signedIn) return std::nullopt;
    drive::Account account;
    account.email = "ann@example.com";
    account.name = "Ann Lee";
    return account;
  };
  links.general.opensAtLogin = [] { return true; };
  links.general.shortcutsAvailable = [] { return true; };
  links.modelUnavailableReason = [] {
    return std::optional<std::string>("This computer cannot run the on-device model.");
  };
  links.general.inside = [] { return std::pair<std::int64_t, std::int64_t>{1280, 310}; };
  links.suggestions.pictures = [] { return SuggestionsTab::Pictures{412, 0, 37}; };
  links.suggestions.modelPlace = "/home/ann/.local/share/com.orvane.drive/model.gguf";
  // An S3 backend makes the storage tab's "Kept in" row take its bucket wording: "Your own bucket
  // ann-drive on", followed by the provider found from the endpoint.
  links.storage.config = [] {
    drive::S3Config s3;
    s3.endpoint = "https://0f3c9e.r2.cloudflarestorage.com";
    s3.bucket = "ann-drive";
    return std::optional<drive::DriveConfig>(drive::DriveConfig("d", "Brevanto", s3, 2, 0));
  };
  // Two devices are needed for the "Computers on This Drive" section, which is left out for one.
  // The deviceID of 1 marks the laptop as "This Computer". The other is dated three hours before
  // the moment of asking, so its relative text does not age with the sample.
  links.storage.status = [] {
    drive::DriveStatus status;
    status.usedBytes = 312'400'000'000;
    status.itemCount = 48'213;
    status.trashItems = 37;
    status.trashBytes = 4'800'000'000;
    status.keptBytes = 6'200'000'000;
    status.cacheBytes = 1'340'000'000;
    const auto now = std::chrono::system_clock::now();
    status.devices = std::vector<drive::DriveDevice>{
        {1, "Ann\u2019s laptop", now}, {2, "Studio desktop", now - std::chrono::hours(3)}};
    status.deviceID = 1;
    return status;
  };
  // The two items show both forms of a kept row: 12 remaining reads "12 files to go", and 0
  // remaining leaves that text empty.
  links.storage.keptItems = [] {
    return std::vector<KeptItem>{{1, "Projects/Garden", 12}, {2, "Taxes 2026", 0}};
  };
  links.storage.mounted = [] { return true; };
  links.sharing.mountPoint = links.storage.mountPoint = [] { return std::filesystem::path("/home/ann/Brevanto Drive"); };
  links.general.uploadSpeed = [] { return DriveManager::UploadSpeed{DriveManager::SpeedKind::gentle, 0}; };
  links.storage.cacheBudgetGB = [] { return 5; };
  links.sharing.passwordLinksOn = [] { return true; };
  // One person has a name and one has none, so the page shows both forms of a trusted row: name
  // above address and date, and address above the date alone.
  links.sharing.people = [] {
    const auto now = std::chrono::system_clock::now();
    return std::vector<drive::Person>{
        drive::Person::sample("bo.lind@example.com", "Bo Lind", now - std::chrono::hours(24 * 40)),
        drive::Person::sample("mira.k@example.org", std::nullopt,
                              now - std::chrono::hours(24 * 9))};
  };
  links.sharing.alwaysAsk = [] { return false; };
  links.general.updates = [] {
    return UpdatesSection::make("Brevanto", appVersionText(), "Last checked today", true, false);
  };
  return links;
}

}  // namespace

// Also the gate for settingsShot, which refuses a name that is not listed here. A new entry needs
// a tab in the mapping there, unless the part after "settings-" is already the tab's raw name.
const std::vector<std::string>& settingsShotNames() {
  static const std::vector<std::string> names = {"settings",
                                                 "settings-account",
                                                 "settings-account-out",
                                                 "settings-storage",
                                                 "settings-security",
                                                 "settings-sharing",
                                                 "settings-suggestions",
                                                 "settings-suggestions-model",
                                                 "settings-feedback",
                                                 "settings-tray",
                                                 "settings-app-backup",
                                                 "settings-feedback-sent",
                                                 "feedback-panel",
                                                 "settings-backup",
                                                 "settings-backup-restore",
                                                 "settings-choose",
                                                 "settings-sharing-remove",
                                                 "settings-installed"};
  return names;
}

std::optional<SettingsShot> settingsShot(const std::string& name, QVariantMap accountPane,
                                         std::shared_ptr<void> paneKeep) {
  const auto& names = settingsShotNames();
  if (std::find(names.begin(), names.end(), name) == names.end()) return std::nullopt;
  auto sample = std::make_shared<Sample>();
  const bool signedIn = name != "settings-account-out";
  SettingsLinks links = sampleLinks(signedIn);
  // As an installed copy shows its updates: the system's package manager installs them.
  if (name == "settings-installed")
    links.general.updates = [] {
      return UpdatesSection::make("Brevanto", appVersionText(),
                                  "Up to date. Checked today at 09:41.", true, false, true, true);
    };
  // The sample links say the model cannot run. Here the reason becomes none, which is how the
  // links say that the model can be used, and the facts describe one already loaded.
  if (name == "settings-suggestions-model") {
    // A model in place and in memory.
    links.modelUnavailableReason = [] { return std::optional<std::string>(); };
    links.suggestions.modelFacts = [] {
      ModelFacts facts;
      facts.file = "/home/ann/Models/assistant-0.5b-instruct-q4_k_m.gguf";
      facts.bytes = 491'400'000;
      facts.name = "Assistant 0.5B Instruct";
      facts.parameters = 494'032'768;
      facts.quantization = "Q4_K_M";
      facts.chatTemplate = true;
      facts.loaded = true;
      return std::optional<ModelFacts>(facts);
    };
  }
  // The chooser opens on the mount point, so this shot gets a real folder on disk in place of the
  // sample path. Its last part is still "Brevanto Drive", the name that the pages show.
  if (name == "settings-choose") {
    sample->drive = std::make_unique<QTemporaryDir>();
    const std::filesystem::path top =
        std::filesystem::path(sample->drive->path().toStdString()) / "Brevanto Drive";
    // create_directories makes the parents too, so "Photos/Lisbon" also gives the "Photos" folder
    // that is toggled further down.
    for (const char* folder : {"Documents", "Music", "Photos/Lisbon", "Projects/Garden"})
      std::filesystem::create_directories(top / folder);
    for (const char* file : {"Budget 2026.ods", "Lease.pdf", "Notes.txt"})
      std::ofstream(top / file) << file;
    // The lambda copies the path and does not hold the Sample. Holding the shared Sample would
    // make a cycle through its own settings adapter, and the temporary folder would then stay on
    // disk.
    links.sharing.mountPoint = links.storage.mountPoint = [top] { return top; };
  }
  // The links are moved away here, so changes to them for a particular name belong above this
  // line.
  sample->settings = std::make_unique<SettingsAdapter>(std::move(links));
  sample->pane = std::move(paneKeep);
  FeedbackDraft::Center center;
  center.isSignedIn = [] { return true; };
  center.email = [] { return std::optional<std::string>("ann.lee@example.org"); };
  sample->draft.setCenter(center);
  sample->draft.setKind(FeedbackDraft::Kind::problem);
  sample->draft.setText(
      "When I drop a folder of photos on the tray, the copies upload but the originals stay "
      "until I open the panel.");
  if (name == "settings-feedback-sent") {
    // A send that the server takes at once.
    FeedbackDraft::Center taking = center;
    // Calls done inside the send itself, with a null exception_ptr for "no error", so the answer
    // does not wait for a network or an event loop. This center has to be set before send() is
    // called.
    taking.sendFeedback = [](const std::string&, const std::string&,
                             std::function<void(const std::exception_ptr&)> done) { done(nullptr); };
    sample->draft.setCenter(taking);
    sample->draft.send();
  }
  sample->feedback = std::make_unique<FeedbackAdapter>(
      sample->draft, FeedbackAdapter::Texts{"Brevanto", appVersionText(), systemVersionText()});
  QObject* feedback = sample->feedback.get();
  // The panel view takes the feedback adapter alone, so this returns before a tab is chosen, and
  // the account pane's properties are not passed on.
  if (name == "feedback-panel")
    return SettingsShot{QStringLiteral("settings/FeedbackPanelView.qml"),
                        {{"model", QVariant::fromValue(feedback)}},
                        sample};
  SettingsModel& model = sample->settings->model();
  // The order of the tests matters. "settings" has 8 characters, so it must be caught before
  // substr(9), which would throw for it. The prefix tests gather variants, as
  // "settings-sharing-remove" gives "sharing". What is left drops the 9 characters of "settings-":
  // "settings-storage" gives "storage".
  const std::string tab = name == "settings"                       ? "general"
                          : name == "settings-installed"           ? "general"
                          : name.rfind("settings-account", 0) == 0 ? "account"
                          : name == "settings-app-backup"          ? "appBackup"
                          : name.rfind("settings-backup", 0) == 0  ? "appBackup"
                          : name == "settings-feedback-sent"       ? "feedback"
                          : name.rfind("settings-sharing", 0) == 0 ? "sharing"
                          : name.rfind("settings-suggestions", 0) == 0 ? "suggestions"
                                                                   : name.substr(9);
  if (auto t = tabFromRaw(tab)) model.select(*t);
  // The address must be that of a person in sampleLinks, because the sharing tab looks it up in
  // the people list and opens no confirmation when nobody matches.
  if (name == "settings-sharing-remove") model.press("person:bo.lind@example.com");
  // The steps depend on each other: "choose" opens the chooser, which the storage tab does just
  // while the drive is mounted, and the toggles are refused until a chooser is open.
  if (name == "settings-choose") {
    model.select(Tab::storage);
    model.press("choose");
    model.act("toggle", "Photos");
    model.act("toggle", "Lease.pdf");
  }
  QObject* settings = sample->settings.get();
  QVariantMap properties{{"model", QVariant::fromValue(settings)}, {"whole", true},
                         {"feedbackModel", QVariant::fromValue(feedback)}};
  // The window's "model" is already the settings adapter, and insert replaces an existing key, so
  // the account pane's "model" goes in as "accountModel". Its other keys keep their names.
  for (auto it = accountPane.begin(); it != accountPane.end(); ++it)
    properties.insert(it.key() == "model" ? QStringLiteral("accountModel") : it.key(), it.value());
  return SettingsShot{QStringLiteral("settings/SettingsWindow.qml"), properties, sample};
}

}  // namespace brevanto::settings
