// The settings window: its nine tabs with their titles, summaries and search keywords, the
// sidebar's search, the one-shot pending tab other parts of the app open it on, the account
// card, and the state of every tab page (read once when the window is made, as the window
// reads it). Each change is applied at once through the window's links: preferences, drive
// settings, the login item, the hot key. Plain C++; the Qt adapter publishes it. Main thread.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "Brevanto/mainwindow/SearchShortcut.h"
#include "Brevanto/manager/DriveManager.h"
#include "Brevanto/settings/KeepChooser.h"
#include "Brevanto/settings/UpdatesSection.h"
#include "DriveCore/account/Account.h"
#include "DriveCore/config/DriveConfig.h"
#include "DriveCore/engine/DriveStatus.h"
#include "DriveCore/people/PeopleRecords.h"

namespace drive {
class Preferences;
}

namespace brevanto::settings {

enum class Tab { account, general, tray, sharing, suggestions, storage, appBackup, security, feedback };
enum class TileColour { grey, violet, pink, cyan, green, amber, red, orange };

struct TabInfo {
  Tab tab;
  std::string raw;
  std::string title;
  std::string symbol;
  TileColour colour;
  std::string summary;  // with the app's name in place
  std::string keywords;
};

const std::vector<Tab>& allTabs();
// The sidebar's middle list.
const std::vector<Tab>& middleTabs();
TabInfo tabInfo(Tab tab, const std::string& appName);
std::optional<Tab> tabFromRaw(const std::string& raw);
std::string colourName(TileColour colour);

// The one process-wide hand-over: whoever opens the window on a tab sets it, then posts
// "com.orvane.drive.settingsTab" and opens the window.
std::optional<Tab>& pendingTab();

// How the hot key answered a registration.
enum class ShortcutAnswer { registered, taken, unavailable };

// What the window reads of the app and asks of it. Every member may be empty; an empty
// action does nothing and an empty reading reads as nothing known.
struct SettingsLinks {
  std::string appName = "Brevanto";
  bool commandRun = false;
  drive::Preferences* preferences = nullptr;
  // The drive's key is kept by the file backend of secrets (chosen on machines without a
  // Secret Service), not in the keyring.
  bool keyInFile = false;
  std::function<std::optional<drive::Account>()> account;
  // The login item: its status, and a request that throws the system's refusal.
  std::function<bool()> opensAtLogin;
  std::function<void(bool)> setOpensAtLogin;
  std::function<ShortcutAnswer(mainwindow::SearchShortcut)> registerShortcut;
  // Whether a global shortcut can work on this desktop at all.
  std::function<bool()> shortcutsAvailable;
  // What the hot key's last registration (at the start, or the last choice) met: the
  // combination another program held, and one that was free then.
  std::function<std::optional<mainwindow::SearchShortcut>()> shortcutRefused;
  std::function<std::optional<mainwindow::SearchShortcut>()> shortcutOffer;
  std::function<void()> contentIndexUpdate;
  std::function<void()> pictureIndexUpdate;
  std::function<void()> suggestSwitchesChanged;
  std::function<void(bool)> rulesSetEnabled;
  // None when the on-device model can be used; else why not.
  std::function<std::optional<std::string>()> modelUnavailableReason;
  std::function<std::pair<std::int64_t, std::int64_t>()> inside;  // read, waiting
  struct Pictures {
    std::int64_t seen = 0, waiting = 0, cloudOnly = 0;
  };
  std::function<Pictures()> pictures;
  // The drive manager.
  std::function<std::optional<drive::DriveConfig>()> config;
  std::function<drive::DriveStatus()> status;
  std::function<std::vector<KeptItem>()> keptItems;
  std::function<bool()> mounted;
  std::function<std::filesystem::path()> mountPoint;
  std::function<DriveManager::UploadSpeed()> uploadSpeed;
  std::function<bool(const DriveManager::UploadSpeed&)> setUploadSpeed;
  std::function<int()> cacheBudgetGB;
  std::function<void(int)> setCacheBudget;
  std::function<std::optional<std::string>(const std::filesystem::path&, bool)> keep;
  // Keeps what the Storage tab's chooser picked (asking first about large items).
  std::function<void(std::vector<std::filesystem::path>)> keepChosen;
  std::function<void(std::optional<std::string>)> setMessage;
  std::function<void()> openRecovery;
  // The people controller: the trusted people in its order, "Ask for a code every time", and
  // the removal of a person, who leaves the list when the controller refreshes after it.
  std::function<std::vector<drive::Person>()> people;
  std::function<bool()> alwaysAsk;
  std::function<void(bool)> setAlwaysAsk;
  std::function<void(const drive::Person&)> forget;
  // The storage-move centre: the account pane's move rows take after it.
  std::function<bool()> passwordLinksOn;
  // The software-update section: what it shows, and a check the user asks for.
  std::function<UpdatesSection()> updates;
  std::function<void()> checkForUpdates;
  // Called whenever something shown may have changed.
  std::function<void()> changed;
};

// One row of a tab page: what the view lays out.
struct Row {
  std::string id;  // what the view's controls name when they act
  std::string label;
  std::string symbol;
  TileColour colour = TileColour::grey;
  std::optional<std::string> caption;
  // The trailing control: a switch, a popup (its current text and items), a button, a text.
  enum class Trailing { none, toggle, popup, button, text } trailing = Trailing::none;
  bool on = false;
  bool enabled = true;
  std::string value;  // popup's current text, button title, or trailing text
  std::vector<std::string> items;
  int chosen = -1;  // the marked item; -1: none
  std::string tooltip;
  std::string buttonTitle;  // a second control: the kept rows' "Stop Keeping"
  bool line = false;        // a hairline above this row
  std::string initials;     // a badge of this name's initials in place of the tile
};

struct Section {
  std::string title;
  std::optional<std::string> note;
  std::optional<std::string> more;
  std::vector<Row> rows;
  bool updates = false;  // the software-update section stands here
};

class SettingsModel {
 public:
  explicit SettingsModel(SettingsLinks links);

  Tab tab() const { return tab_; }
  const std::string& query() const { return query_; }
  // Filters the sidebar; when the shown tab is filtered out, the page follows to the first
  // entry that matches (the account card, the middle tabs, feedback), so what the sidebar
  // offers is what the page shows. A search that finds nothing leaves the page.
  void setQuery(std::string query);
  void select(Tab tab);
  // Takes the pending tab, if any, and clears it.
  void applyPendingTab();

  TabInfo info(Tab tab) const { return tabInfo(tab, links_.appName); }
  std::vector<Tab> matchingTabs() const;
  bool accountMatches() const;
  bool feedbackMatches() const;
  bool noResults() const;

  // The account card: name line and second line, and the name its initials come from.
  std::string cardName() const;
  std::string cardSecondLine() const;
  std::string cardInitialsSource() const;

  // The tab pages (general, sharing, suggestions, storage, security).
  std::vector<Section> page(Tab tab) const;

  // The window's fields the General tab shows.
  bool opensAtLogin() const { return opensAtLogin_; }
  const std::optional<std::string>& loginProblem() const { return loginProblem_; }
  mainwindow::SearchShortcut shortcut() const { return shortcut_; }
  std::string shortcutCaption() const;
  UpdatesSection updates() const;
  bool shortcutChoosable() const;

  void setOpensAtLogin(bool on);
  void chooseShortcut(mainwindow::SearchShortcut shortcut);
  static const std::vector<DriveManager::UploadSpeed>& uploadSpeeds();
  void chooseUploadSpeed(int index);
  void setSwitch(const std::string& id, bool on);
  void choose(const std::string& id, int index);
  void press(const std::string& id);

  // The confirmation of removing a trusted person, open after the row's "Remove…" until it is
  // answered: "Remove" has the people controller forget the person; either answer closes it.
  struct Forgetting {
    drive::Person person;
    std::string title;
    std::string message;
  };
  const std::optional<Forgetting>& forgetting() const { return forgetting_; }
  void confirmForget();
  void cancelForget();

  // The Storage tab's chooser of items to keep, open after "Choose…" until kept or cancelled;
  // `act` takes "open", "up", "toggle" (with an entry's name), "keep" and "cancel".
  const KeepChooser* chooser() const { return chooser_ ? &*chooser_ : nullptr; }
  void act(const std::string& action, const std::string& name = {});

  // Texts worked out here (and tested).
  static std::string readSoFar(std::int64_t read, std::int64_t waiting);
  static std::string pictureCaption(bool on, const SettingsLinks::Pictures& status);
  static std::string storageDescription(const std::optional<drive::DriveConfig>& config,
                                        const std::string& appName);
  static std::vector<int> cacheChoices(int current);
  static std::string lifetimeLabel(int days, bool link);
  static const std::vector<int>& lifetimes();
  static std::string byteText(std::uint64_t bytes);
  static std::string relativeDate(std::int64_t secondsSince1970);
  // A trusted person's second line: the address and since when, or only since when.
  static std::string trustedSince(const drive::Person& person);

 private:
  std::vector<Section> general() const;
  std::vector<Section> suggestions() const;
  std::vector<Section> sharing() const;
  std::vector<Section> storage() const;
  std::vector<Section> security() const;
  std::optional<std::string> modelReason() const;
  bool modelSwitchesEnabled() const;
  void writeBool(const std::string& key, bool value);
  void writeInt(const std::string& key, int value);
  void tell() const;

  SettingsLinks links_;
  Tab tab_ = Tab::general;
  std::string query_;
  bool opensAtLogin_ = false;
  std::optional<std::string> loginProblem_;
  mainwindow::SearchShortcut shortcut_ = mainwindow::SearchShortcut::controlAltSpace;
  bool shortcutTaken_ = false;
  bool shortcutUnavailable_ = false;
  bool plainEnglish_ = false, searchInside_ = false, suggestions_ = false;
  int linkDays_ = 30, requestDays_ = 14;
  std::optional<KeepChooser> chooser_;
  std::optional<Forgetting> forgetting_;
  bool aiNames_ = false, aiTidy_ = false, aiReads_ = false, aiPlaces_ = false,
       aiPictures_ = false, aiWhats_ = false, aiRules_ = false;
};

}  // namespace brevanto::settings
