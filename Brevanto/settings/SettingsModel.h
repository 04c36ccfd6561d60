// The settings window: its nine tabs with their titles, summaries and search keywords, the
// sidebar's search, the one-shot pending tab other parts of the app open it on, the account
// card, and the pages of the tabs it is the sum of (GeneralTab, SuggestionsTab, SharingTab,
// StorageTab, SecurityTab; each reads its state once when the window is made). Each change is
// applied at once through the tab's links. Plain C++; the Qt adapter publishes it. Main thread.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "Brevanto/settings/GeneralTab.h"
#include "Brevanto/settings/SecurityTab.h"
#include "Brevanto/settings/SettingsPage.h"
#include "Brevanto/settings/SharingTab.h"
#include "Brevanto/settings/StorageTab.h"
#include "Brevanto/settings/SuggestionsTab.h"
#include "DriveCore/account/Account.h"

namespace drive {
class Preferences;
}

namespace brevanto::settings {

enum class Tab {
  account,
  general,
  tray,
  sharing,
  suggestions,
  storage,
  appBackup,
  security,
  feedback
};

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

// The one process-wide hand-over: whoever opens the window on a tab sets it, then posts
// "com.orvane.drive.settingsTab" and opens the window.
std::optional<Tab>& pendingTab();

// What the window reads of the app and asks of it, tab by tab. Every member may be empty; an
// empty action does nothing and an empty reading reads as nothing known.
struct SettingsLinks {
  std::string appName = "Brevanto";
  bool commandRun = false;
  drive::Preferences* preferences = nullptr;
  std::function<std::optional<drive::Account>()> account;
  // None when the on-device model can be used; else why not.
  std::function<std::optional<std::string>()> modelUnavailableReason;
  GeneralTab::Links general;
  SuggestionsTab::Links suggestions;
  SharingTab::Links sharing;
  StorageTab::Links storage;
  SecurityTab::Links security;
  // Called whenever something shown may have changed.
  std::function<void()> changed;
};

class SettingsModel {
 public:
  explicit SettingsModel(SettingsLinks links);
  // The tabs keep the window's basics by reference.
  SettingsModel(const SettingsModel&) = delete;
  SettingsModel& operator=(const SettingsModel&) = delete;

  Tab tab() const { return tab_; }
  const std::string& query() const { return query_; }
  // Filters the sidebar; when the shown tab is filtered out, the page follows to the first
  // entry that matches (the account card, the middle tabs, feedback), so what the sidebar
  // offers is what the page shows. A search that finds nothing leaves the page.
  void setQuery(std::string query);
  void select(Tab tab);
  // Takes the pending tab, if any, and clears it.
  void applyPendingTab();

  TabInfo info(Tab tab) const { return tabInfo(tab, basics_.appName); }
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
  // A control of the shown pages, given to the tab whose control it is.
  void setSwitch(const std::string& id, bool on);
  void choose(const std::string& id, int index);
  void press(const std::string& id);

  GeneralTab& general() { return general_; }
  const GeneralTab& general() const { return general_; }
  const SharingTab& sharing() const { return sharing_; }
  const StorageTab& storage() const { return storage_; }

  // The confirmation of removing a trusted person (SharingTab::forgetting).
  void confirmForget();
  void cancelForget();
  // The Storage tab's chooser of items to keep (StorageTab::act).
  void act(const std::string& action, const std::string& name = {});

 private:
  // The pages in the sidebar's order.
  std::vector<SettingsTab*> tabs();
  void tell() const;

  SettingsLinks links_;
  TabBasics basics_;
  GeneralTab general_;
  SuggestionsTab suggestions_;
  SharingTab sharing_;
  StorageTab storage_;
  SecurityTab security_;
  Tab tab_ = Tab::general;
  std::string query_;
};

}  // namespace brevanto::settings
