#include "Brevanto/settings/SettingsModel.h"

#include <unicode/dtptngen.h>
#include <unicode/locid.h>
#include <unicode/smpdtfmt.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <exception>
#include <memory>

#include "Brevanto/account/DeviceRows.h"
#include "Brevanto/manager/AppHelpers.h"
#include "DriveCore/move/DriveMove.h"
#include "DriveCore/platform/Preferences.h"

namespace brevanto::settings {

namespace {

using mainwindow::SearchShortcut;

std::string lower(std::string text) {
  std::transform(text.begin(), text.end(), text.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return text;
}

bool contains(const std::string& haystack, const std::string& needle) {
  return haystack.find(needle) != std::string::npos;
}

// Blanks, tabs and the other white space of ASCII and the common Unicode spaces.
std::string trimmed(const std::string& text) {
  auto space = [](const std::string& s, std::size_t at, bool back) -> std::size_t {
    // The length of the white-space character ending (back) or starting at `at`; 0 if none.
    static const char* wide[] = {"\u00a0", "\u2002", "\u2003", "\u2009", "\u200a", "\u202f",
                                 "\u205f", "\u3000", "\u2028", "\u2029", "\u0085"};
    const unsigned char c = static_cast<unsigned char>(back ? s[at - 1] : s[at]);
    if (c < 0x80) return std::isspace(c) ? 1 : 0;
    for (const char* w : wide) {
      const std::string ws(w);
      if (back ? (at >= ws.size() && s.compare(at - ws.size(), ws.size(), ws) == 0)
               : s.compare(at, ws.size(), ws) == 0)
        return ws.size();
    }
    return 0;
  };
  std::size_t begin = 0, end = text.size();
  while (begin < end) {
    const std::size_t n = space(text, begin, false);
    if (n == 0) break;
    begin += n;
  }
  while (end > begin) {
    const std::size_t n = space(text, end, true);
    if (n == 0) break;
    end -= n;
  }
  return text.substr(begin, end - begin);
}

// The day and the full month name in the user's locale, without the year ("3 March").
std::string dayAndFullMonth(std::chrono::system_clock::time_point date) {
  UErrorCode status = U_ZERO_ERROR;
  const icu::Locale locale = icu::Locale::getDefault();
  std::unique_ptr<icu::DateTimePatternGenerator> generator(
      icu::DateTimePatternGenerator::createInstance(locale, status));
  if (U_FAILURE(status)) return {};
  const icu::UnicodeString pattern = generator->getBestPattern(u"dMMMM", status);
  icu::SimpleDateFormat format(pattern, locale, status);
  if (U_FAILURE(status)) return {};
  const auto millis =
      std::chrono::duration_cast<std::chrono::milliseconds>(date.time_since_epoch()).count();
  icu::UnicodeString text;
  format.format(static_cast<UDate>(millis), text);
  std::string out;
  text.toUTF8String(out);
  return out;
}

std::string files(std::uint64_t count) {
  return std::to_string(count) + (count == 1 ? " file" : " files");
}

Row row(std::string id, std::string label, std::string symbol, TileColour colour,
        std::optional<std::string> caption = std::nullopt) {
  Row r;
  r.id = std::move(id);
  r.label = std::move(label);
  r.symbol = std::move(symbol);
  r.colour = colour;
  r.caption = std::move(caption);
  return r;
}

Row toggle(Row r, bool on, bool enabled = true) {
  r.trailing = Row::Trailing::toggle;
  r.on = on;
  r.enabled = enabled;
  return r;
}

Row text(Row r, std::string value) {
  r.trailing = Row::Trailing::text;
  r.value = std::move(value);
  return r;
}

Row button(Row r, std::string title, bool enabled = true) {
  r.trailing = Row::Trailing::button;
  r.value = std::move(title);
  r.enabled = enabled;
  return r;
}

Row popup(Row r, std::string current, std::vector<std::string> items, int chosen) {
  r.trailing = Row::Trailing::popup;
  r.value = std::move(current);
  r.items = std::move(items);
  r.chosen = chosen;
  return r;
}

}  // namespace

const std::vector<Tab>& allTabs() {
  static const std::vector<Tab> tabs = {Tab::account, Tab::general,   Tab::tray,
                                        Tab::sharing, Tab::suggestions, Tab::storage,
                                        Tab::appBackup, Tab::security, Tab::feedback};
  return tabs;
}

const std::vector<Tab>& middleTabs() {
  static const std::vector<Tab> tabs = {Tab::general, Tab::tray,      Tab::sharing, Tab::suggestions,
                                        Tab::storage, Tab::appBackup, Tab::security};
  return tabs;
}

TabInfo tabInfo(Tab tab, const std::string& app) {
  switch (tab) {
    case Tab::account:
      return {tab, "account", "Account", "person.fill", TileColour::violet,
              "Who is signed in, how much room you have, and your devices.",
              "account name email sign out delete storage free"};
    case Tab::general:
      return {tab, "general", "General", "gearshape.fill", TileColour::grey,
              "How " + app + " starts, how you search the drive, and how fast it uploads.",
              "login start open shortcut search on-device model ai inside files suggestions "
              "upload speed"};
    case Tab::tray:
      return {tab, "tray", "Drop Tray", "tray.and.arrow.down.fill", TileColour::violet,
              "Where the tray appears when you drag files, and what happens after a drop.",
              "drop tray top of the screen tray drag folders pin after upload originals"};
    case Tab::sharing:
      return {tab, "sharing", "Sharing", "person.2.fill", TileColour::pink,
              "The people you share with, and how long a file request stays open.",
              "sharing people trusted share code file requests links expire open days"};
    case Tab::suggestions:
      return {tab, "suggestions", "Suggestions", "sparkles", TileColour::violet,
              "The on-device model on this computer. Each is off until you turn it on.",
              "suggestions on-device model ai names rename tidy folders read documents drops "
              "place pictures photos vision what summary rules sort"};
    case Tab::storage:
      return {tab, "storage", "Storage", "internaldrive.fill", TileColour::cyan,
              "What is in the cloud, what stays on this computer, and the computers that share "
              "this drive.",
              "storage cloud stored recently deleted computers kept offline recently opened "
              "cache room"};
    case Tab::appBackup:
      return {tab, "appBackup", "App Backup", "clock.arrow.circlepath", TileColour::green,
              "Your apps\u2019 settings and data, kept in " + app + " for a new computer.",
              "app backup data settings restore new computer apps preferences"};
    case Tab::security:
      return {tab, "security", "Security", "lock.fill", TileColour::green,
              "How your files are encrypted, and the recovery code that opens your drive.",
              "security encryption key keyring recovery code"};
    case Tab::feedback:
      return {tab, "feedback", "Feedback", "bubble.left.fill", TileColour::orange,
              "An idea, a problem, anything. It goes to the people who make " + app + ".",
              "feedback idea problem bug report help contact support email write"};
  }
  return {};
}

std::optional<Tab> tabFromRaw(const std::string& raw) {
  for (Tab tab : allTabs())
    if (tabInfo(tab, "").raw == raw) return tab;
  return std::nullopt;
}

std::string colourName(TileColour colour) {
  switch (colour) {
    case TileColour::grey: return "grey";
    case TileColour::violet: return "violet";
    case TileColour::pink: return "pink";
    case TileColour::cyan: return "cyan";
    case TileColour::green: return "green";
    case TileColour::amber: return "amber";
    case TileColour::red: return "red";
    case TileColour::orange: return "orange";
  }
  return "grey";
}

std::optional<Tab>& pendingTab() {
  static std::optional<Tab> pending;
  return pending;
}

SettingsModel::SettingsModel(SettingsLinks links) : links_(std::move(links)) {
  if (links_.opensAtLogin) opensAtLogin_ = links_.opensAtLogin();
  if (drive::Preferences* p = links_.preferences) {
    shortcut_ = mainwindow::savedShortcut(*p);
    plainEnglish_ = p->getBool("aiEnabled", false);
    searchInside_ = p->getBool("searchInsideFiles", false);
    suggestions_ = p->getBool("smartSuggestions", false);
    linkDays_ = static_cast<int>(p->getInt("shareLinkDays", 30));
    requestDays_ = static_cast<int>(p->getInt("shareRequestDays", 14));
    aiNames_ = p->getBool("aiNames", false);
    aiTidy_ = p->getBool("aiTidy", false);
    aiReads_ = p->getBool("aiReadText", false);
    aiPlaces_ = p->getBool("aiPlaces", false);
    aiPictures_ = p->getBool("aiPictures", false);
    aiWhats_ = p->getBool("aiWhats", false);
    aiRules_ = p->getBool("aiRules", false);
  }
  shortcutUnavailable_ = links_.shortcutsAvailable && !links_.shortcutsAvailable();
  // A shortcut refused at the start is said as soon as the window shows it.
  shortcutTaken_ = links_.shortcutRefused && links_.shortcutRefused() == shortcut_;
}

void SettingsModel::tell() const {
  if (links_.changed) links_.changed();
}

void SettingsModel::setQuery(std::string query) {
  query_ = std::move(query);
  std::vector<Tab> shown;
  if (accountMatches()) shown.push_back(Tab::account);
  for (Tab tab : matchingTabs()) shown.push_back(tab);
  if (feedbackMatches()) shown.push_back(Tab::feedback);
  if (!shown.empty() && std::find(shown.begin(), shown.end(), tab_) == shown.end())
    tab_ = shown.front();
  tell();
}

void SettingsModel::select(Tab tab) {
  tab_ = tab;
  tell();
}

void SettingsModel::applyPendingTab() {
  if (!pendingTab()) return;
  tab_ = *pendingTab();
  pendingTab().reset();
  tell();
}

std::vector<Tab> SettingsModel::matchingTabs() const {
  const std::string q = lower(trimmed(query_));
  if (q.empty()) return middleTabs();
  std::vector<Tab> found;
  for (Tab tab : middleTabs()) {
    const TabInfo i = info(tab);
    if (contains(lower(i.title), q) || contains(i.keywords, q)) found.push_back(tab);
  }
  return found;
}

bool SettingsModel::accountMatches() const {
  const std::string q = lower(trimmed(query_));
  if (q.empty()) return true;
  return contains(info(Tab::account).keywords, q) || contains(lower(cardName()), q);
}

bool SettingsModel::feedbackMatches() const {
  const std::string q = lower(trimmed(query_));
  if (q.empty()) return true;
  return contains("feedback", q) || contains(info(Tab::feedback).keywords, q);
}

bool SettingsModel::noResults() const {
  return matchingTabs().empty() && !accountMatches() && !feedbackMatches();
}

std::string SettingsModel::cardName() const {
  const auto account = links_.account ? links_.account() : std::nullopt;
  if (!account) return "Not signed in";
  if (account->name && !account->name->empty()) return *account->name;
  return account->email;
}

std::string SettingsModel::cardSecondLine() const {
  const auto account = links_.account ? links_.account() : std::nullopt;
  if (!account) return "Account";
  // Left to us while signed in: the address when the name line shows the name.
  if (account->name && !account->name->empty()) return account->email;
  return "Account";
}

std::string SettingsModel::cardInitialsSource() const {
  const auto account = links_.account ? links_.account() : std::nullopt;
  return account ? cardName() : "?";
}

// General

std::string SettingsModel::shortcutCaption() const {
  if (shortcutUnavailable_)
    return "Global shortcuts are not available under Wayland. Search is still in the tray "
           "panel.";
  if (shortcutTaken_) {
    std::string text =
        "Another app is already using " + mainwindow::keys(shortcut_) + ". Choose a different one.";
    if (const auto offer = links_.shortcutOffer ? links_.shortcutOffer() : std::nullopt)
      text += " " + mainwindow::keys(*offer) + " is free.";
    return text;
  }
  if (shortcut_ == SearchShortcut::off) return "Search is still in the tray panel.";
  return "Find a file in the drive by name, from anywhere.";
}

UpdatesSection SettingsModel::updates() const {
  return links_.updates ? links_.updates() : UpdatesSection{};
}

bool SettingsModel::shortcutChoosable() const { return !shortcutUnavailable_; }

void SettingsModel::setOpensAtLogin(bool on) {
  if (links_.setOpensAtLogin) {
    try {
      links_.setOpensAtLogin(on);
      loginProblem_.reset();
    } catch (const std::exception& error) {
      loginProblem_ = std::string("The system did not accept that: ") + error.what();
    }
  }
  // Read back: a request the system refused leaves the switch as the system says.
  opensAtLogin_ = links_.opensAtLogin ? links_.opensAtLogin() : false;
  tell();
}

void SettingsModel::chooseShortcut(SearchShortcut shortcut) {
  if (shortcutUnavailable_) return;
  shortcut_ = shortcut;
  if (links_.preferences) mainwindow::saveShortcut(*links_.preferences, shortcut);
  const ShortcutAnswer answer =
      links_.registerShortcut ? links_.registerShortcut(shortcut) : ShortcutAnswer::registered;
  shortcutTaken_ = answer == ShortcutAnswer::taken;
  // A desktop that turned out to have no global keys says so from now on.
  if (answer == ShortcutAnswer::unavailable) shortcutUnavailable_ = true;
  tell();
}

const std::vector<DriveManager::UploadSpeed>& SettingsModel::uploadSpeeds() {
  using K = DriveManager::SpeedKind;
  static const std::vector<DriveManager::UploadSpeed> speeds = {
      {K::full, 0}, {K::gentle, 0}, {K::limit, 5}, {K::limit, 10}, {K::limit, 25}, {K::limit, 50}};
  return speeds;
}

void SettingsModel::chooseUploadSpeed(int index) {
  if (index < 0 || index >= static_cast<int>(uploadSpeeds().size())) return;
  if (links_.setUploadSpeed) links_.setUploadSpeed(uploadSpeeds()[static_cast<std::size_t>(index)]);
  tell();
}

std::string SettingsModel::readSoFar(std::int64_t read, std::int64_t waiting) {
  std::string text = std::to_string(read) + (read == 1 ? " file" : " files");
  if (waiting > 0) text += ", " + std::to_string(waiting) + " to go";
  return text;
}

std::optional<std::string> SettingsModel::modelReason() const {
  return links_.modelUnavailableReason ? links_.modelUnavailableReason() : std::nullopt;
}

bool SettingsModel::modelSwitchesEnabled() const {
  return !modelReason() || links_.commandRun;
}

std::vector<Section> SettingsModel::general() const {
  const std::string& app = links_.appName;
  std::vector<Section> out;

  Section first;
  first.note = loginProblem_;
  first.rows.push_back(
      toggle(row("login", "Open " + app + " at login", "power", TileColour::violet), opensAtLogin_));
  {
    const auto speed = links_.uploadSpeed ? links_.uploadSpeed() : DriveManager::UploadSpeed{};
    std::vector<std::string> labels;
    int chosen = -1;
    for (std::size_t i = 0; i < uploadSpeeds().size(); ++i) {
      labels.push_back(uploadSpeeds()[i].label());
      if (uploadSpeeds()[i] == speed) chosen = static_cast<int>(i);
    }
    Row r = popup(row("uploadSpeed", "Upload speed", "arrow.up", TileColour::cyan,
                      "Gentle leaves about half your connection for calls and browsing."),
                  speed.label(), labels, chosen);
    r.line = true;
    first.rows.push_back(r);
  }
  out.push_back(first);

  Section updates;
  updates.updates = true;
  out.push_back(updates);

  Section search;
  search.note = "For the last two, " + app +
                " reads the text of documents in the drive and keeps a list of their words on "
                "this computer. No AI is involved, and the list never leaves this computer.";
  search.more =
      "Search already understands kinds, times and sizes, like \u201cbig videos from last "
      "week\u201d. With the on-device model on, the computer's own model helps with sentences "
      "that are harder to read, which can take a few seconds on an older computer. It is given "
      "only the words you type: never your file names, and never what is inside a file.\n\n"
      "Search inside files and suggestions are off unless you turn them on. Search inside "
      "files finds a document by what it says. Suggestions offer the folder where similar "
      "files already are when you drag one in, and point out what you have not used for a "
      "long time. For both, " +
      app +
      " reads the text of documents, PDFs and code in the drive. The list of words is deleted "
      "when both are off. Files that are only in the cloud are downloaded once to be read.";
  {
    std::vector<std::string> keys;
    int chosen = 0;
    for (std::size_t i = 0; i < mainwindow::allShortcuts().size(); ++i) {
      keys.push_back(mainwindow::keys(mainwindow::allShortcuts()[i]));
      if (mainwindow::allShortcuts()[i] == shortcut_) chosen = static_cast<int>(i);
    }
    Row r = popup(row("shortcut", "Search shortcut", "magnifyingglass", TileColour::amber,
                      shortcutCaption()),
                  mainwindow::keys(shortcut_), keys, chosen);
    r.enabled = shortcutChoosable();
    search.rows.push_back(r);
  }
  const auto reason = modelReason();
  Row ai = toggle(row("aiEnabled", "Use the on-device model for search", "sparkles",
                      TileColour::pink,
                      reason ? *reason : "Given only the words you type. Nothing leaves this computer."),
                  plainEnglish_ && !reason, !reason);
  ai.line = true;
  search.rows.push_back(ai);
  Row inside = toggle(row("searchInsideFiles", "Search inside files", "doc.text", TileColour::green,
                          "Finds a document by what it says."),
                      searchInside_);
  inside.line = true;
  search.rows.push_back(inside);
  Row smart = toggle(row("smartSuggestions", "Smarter suggestions", "folder", TileColour::grey,
                         "Offers the folder where similar files already are."),
                     suggestions_);
  smart.line = true;
  search.rows.push_back(smart);
  if (searchInside_ || suggestions_) {
    const auto counts = links_.inside ? links_.inside() : std::pair<std::int64_t, std::int64_t>{0, 0};
    Row read = text(row("readSoFar", "Read so far", "text.page", TileColour::grey),
                    readSoFar(counts.first, counts.second));
    read.line = true;
    search.rows.push_back(read);
  }
  out.push_back(search);
  return out;
}

void SettingsModel::writeBool(const std::string& key, bool value) {
  if (links_.preferences) links_.preferences->setBool(key, value);
}

void SettingsModel::writeInt(const std::string& key, int value) {
  if (links_.preferences) links_.preferences->setInt(key, value);
}

void SettingsModel::setSwitch(const std::string& id, bool on) {
  if (id == "login") return setOpensAtLogin(on);
  if (id == "aiEnabled") {
    if (modelReason()) return;
    plainEnglish_ = on;
    writeBool("aiEnabled", on);
  } else if (id == "searchInsideFiles" || id == "smartSuggestions") {
    (id == "searchInsideFiles" ? searchInside_ : suggestions_) = on;
    writeBool(id, on);
    if (links_.contentIndexUpdate) links_.contentIndexUpdate();
  } else if (id == "aiNames" || id == "aiTidy" || id == "aiReadText" || id == "aiPlaces") {
    if (!modelSwitchesEnabled()) return;
    bool& field = id == "aiNames"   ? aiNames_
                  : id == "aiTidy"  ? aiTidy_
                  : id == "aiReadText" ? aiReads_
                                       : aiPlaces_;
    field = on;
    writeBool(id, on);
    if (links_.suggestSwitchesChanged) links_.suggestSwitchesChanged();
  } else if (id == "aiPictures") {
    aiPictures_ = on;
    writeBool(id, on);
    if (links_.pictureIndexUpdate) links_.pictureIndexUpdate();
  } else if (id == "aiWhats") {
    if (!modelSwitchesEnabled()) return;
    aiWhats_ = on;
    writeBool(id, on);
    if (on && !aiReads_) {
      aiReads_ = true;
      writeBool("aiReadText", true);
      if (links_.suggestSwitchesChanged) links_.suggestSwitchesChanged();
    }
  } else if (id == "aiRules") {
    if (!modelSwitchesEnabled()) return;
    aiRules_ = on;
    if (links_.rulesSetEnabled)
      links_.rulesSetEnabled(on);
    else
      writeBool(id, on);
  } else if (id == "updates.checkAutomatically" || id == "updates.downloadAutomatically") {
    writeBool(id, on);
  } else if (id == "alwaysAsk") {
    if (links_.setAlwaysAsk) links_.setAlwaysAsk(on);
  } else {
    return;
  }
  tell();
}

void SettingsModel::choose(const std::string& id, int index) {
  if (id == "uploadSpeed") return chooseUploadSpeed(index);
  if (id == "shortcut") {
    if (index >= 0 && index < static_cast<int>(mainwindow::allShortcuts().size()))
      chooseShortcut(mainwindow::allShortcuts()[static_cast<std::size_t>(index)]);
    return;
  }
  if (id == "linkDays" || id == "requestDays") {
    if (index < 0 || index >= static_cast<int>(lifetimes().size())) return;
    const int days = lifetimes()[static_cast<std::size_t>(index)];
    (id == "linkDays" ? linkDays_ : requestDays_) = days;
    writeInt(id == "linkDays" ? "shareLinkDays" : "shareRequestDays", days);
  } else if (id == "cacheBudget") {
    const auto choices = cacheChoices(links_.cacheBudgetGB ? links_.cacheBudgetGB() : 2);
    if (index < 0 || index >= static_cast<int>(choices.size())) return;
    if (links_.setCacheBudget) links_.setCacheBudget(choices[static_cast<std::size_t>(index)]);
  } else {
    return;
  }
  tell();
}

void SettingsModel::press(const std::string& id) {
  if (id == "choose") {
    if (!links_.mounted || !links_.mounted() || !links_.mountPoint) return;
    chooser_.emplace(links_.mountPoint());
  } else if (id == "checkUpdates") {
    if (links_.checkForUpdates) links_.checkForUpdates();
  } else if (id == "recovery") {
    if (links_.openRecovery) links_.openRecovery();
  } else if (id.rfind("person:", 0) == 0) {
    const std::string email = id.substr(7);
    const auto list = links_.people ? links_.people() : std::vector<drive::Person>{};
    const auto found = std::find_if(list.begin(), list.end(),
                                    [&](const drive::Person& p) { return p.email == email; });
    if (found == list.end()) return;
    const std::string shown = found->name.value_or(found->email);
    forgetting_ = Forgetting{*found, "Remove " + shown + "?",
                             "Everything you share with " + found->shortName() +
                                 " stops at once, and what they shared goes from your Shared "
                                 "with Me. Sharing with them again will need a new code."};
  } else if (id.rfind("stop:", 0) == 0) {
    const std::string path = id.substr(5);
    const std::filesystem::path mount = links_.mountPoint ? links_.mountPoint() : "";
    const std::filesystem::path item = path.empty() ? mount : mount / path;
    if (links_.keep) {
      const auto problem = links_.keep(item, false);
      if (problem && links_.setMessage) links_.setMessage(problem);
    }
  } else {
    return;
  }
  tell();
}

void SettingsModel::confirmForget() {
  if (!forgetting_) return;
  const drive::Person person = std::move(forgetting_->person);
  forgetting_.reset();
  if (links_.forget) links_.forget(person);
  tell();
}

void SettingsModel::cancelForget() {
  if (!forgetting_) return;
  forgetting_.reset();
  tell();
}

void SettingsModel::act(const std::string& action, const std::string& name) {
  if (!chooser_) return;
  if (action == "open") {
    chooser_->open(name);
  } else if (action == "up") {
    chooser_->up();
  } else if (action == "toggle") {
    chooser_->toggle(name);
  } else if (action == "keep") {
    std::vector<std::filesystem::path> items = chooser_->chosen();
    chooser_.reset();
    if (!items.empty() && links_.keepChosen) links_.keepChosen(std::move(items));
  } else if (action == "cancel") {
    chooser_.reset();
  } else {
    return;
  }
  tell();
}

// Suggestions

std::string SettingsModel::pictureCaption(bool on, const SettingsLinks::Pictures& s) {
  if (on && s.waiting > 0)
    return "Looking at pictures on this computer: " + std::to_string(s.seen) + " done, " +
           std::to_string(s.waiting) + " to go.";
  if (!on || (s.seen < 1 && s.cloudOnly < 1))
    return "Search a word written in a picture, such as \u201creceipt\u201d, and find it. Only "
           "pictures already on this computer are read; nothing is downloaded for it.";
  std::string text =
      "Search a word written in a picture, such as \u201creceipt\u201d, and find it. " +
      std::to_string(s.seen) + " pictures looked at.";
  if (s.cloudOnly >= 1)
    text += " " + std::to_string(s.cloudOnly) +
            " only in the cloud are looked at once you open them.";
  return text;
}

std::vector<Section> SettingsModel::suggestions() const {
  const auto reason = modelReason();
  const bool enabled = modelSwitchesEnabled();
  std::vector<Section> out;
  Section model;
  model.title = "On-Device Model";
  model.note = (reason ? *reason + " " : std::string()) +
               "Everything is made on this computer and never leaves your computer. Nothing is "
               "renamed or moved until you say so.";
  model.more =
      "For a folder\u2019s name, a tidy and a place for a drop, the on-device model is given "
      "names, kinds and dates only. For a file\u2019s name it is given the beginning of the "
      "document, or what a picture shows, and only when reading is turned on or you say yes "
      "for that one file. " +
      links_.appName +
      " keeps none of it and sends none of it anywhere. From the file manager, Suggest a Name "
      "and Tidy This Folder work whenever you ask, whatever is set here.";
  model.rows.push_back(toggle(
      row("aiNames", "Suggest better names", "character.cursor.ibeam", TileColour::violet,
          "For files and folders whose names say nothing, like \u201cScan 3\u201d or \u201cNew "
          "Folder 2\u201d."),
      aiNames_, enabled));
  Row reads = toggle(row("aiReadText", "Read documents to name them", "doc.text.magnifyingglass",
                         TileColour::pink,
                         "A file\u2019s name can only come from what it says. The beginning is "
                         "read on this computer and never leaves your computer."),
                     aiReads_, enabled);
  reads.line = true;
  model.rows.push_back(reads);
  Row tidy = toggle(row("aiTidy", "Suggest tidying folders", "folder.badge.gearshape",
                        TileColour::cyan, "For folders with many loose files. By their names only."),
                    aiTidy_, enabled);
  tidy.line = true;
  model.rows.push_back(tidy);
  Row places = toggle(row("aiPlaces", "A smarter place for drops", "tray.and.arrow.down.fill",
                          TileColour::green,
                          "When no folder is the plain match for what you drag, the on-device "
                          "model picks among yours. By names only."),
                      aiPlaces_, enabled);
  places.line = true;
  model.rows.push_back(places);
  out.push_back(model);

  Section finding;
  finding.title = "Finding and Understanding";
  finding.note =
      "Pictures are looked at on this computer; the words found are kept in a list on this "
      "computer, never uploaded. Turning a switch off deletes what it found.";
  const auto pictures = links_.pictures ? links_.pictures() : SettingsLinks::Pictures{};
  finding.rows.push_back(
      toggle(row("aiPictures", "Pictures by the words in them", "photo.on.rectangle",
                 TileColour::amber, pictureCaption(aiPictures_, pictures)),
             aiPictures_));
  Row whats = toggle(row("aiWhats", "What\u2019s This?", "text.magnifyingglass", TileColour::pink,
                         "A short account of a document, from the file manager\u2019s menu. It "
                         "is read on this computer."),
                     aiWhats_, enabled);
  whats.line = true;
  finding.rows.push_back(whats);
  out.push_back(finding);

  Section tidyUp;
  tidyUp.title = "Keeping Things Tidy";
  tidyUp.note =
      "Nothing moves or goes to Recently Deleted until you say so, unless you let a rule move "
      "on its own.";
  tidyUp.rows.push_back(toggle(row("aiRules", "Rules", "arrow.turn.down.right", TileColour::violet,
                                   "Plain-English rules for new files, in a Rules section of the "
                                   "window."),
                               aiRules_, enabled));
  out.push_back(tidyUp);
  return out;
}

// Sharing

const std::vector<int>& SettingsModel::lifetimes() {
  static const std::vector<int> days = {7, 14, 30, 90, 0};
  return days;
}

std::string SettingsModel::lifetimeLabel(int days, bool link) {
  if (days == 0) return link ? "Never" : "No end";
  return std::to_string(days) + " days";
}

std::vector<Section> SettingsModel::sharing() const {
  std::vector<Section> out;
  auto lifetimePopup = [](Row r, int days, bool link) {
    std::vector<std::string> items;
    int chosen = -1;
    for (std::size_t i = 0; i < lifetimes().size(); ++i) {
      items.push_back(lifetimeLabel(lifetimes()[i], link));
      if (lifetimes()[i] == days) chosen = static_cast<int>(i);
    }
    return popup(std::move(r), lifetimeLabel(days, link), items, chosen);
  };
  if (!links_.passwordLinksOn || links_.passwordLinksOn()) {
    Section links;
    links.title = "New Links";
    links.note =
        "7, 14, 30 or 90 days, or never. You can still change it for each link as you make it. "
        "Every link has a password.";
    links.rows.push_back(
        lifetimePopup(row("linkDays", "Expire after", "link", TileColour::violet), linkDays_, true));
    out.push_back(links);
  }
  Section people;
  people.title = "People";
  people.note =
      "The first time you share with somebody you tell them a code, and they type it once. "
      "After that they are trusted: sharing with them needs no code.";
  people.rows.push_back(toggle(row("alwaysAsk", "Ask for a code every time", "key.fill",
                                   TileColour::violet, "Also for people you have shared with before."),
                               links_.alwaysAsk ? links_.alwaysAsk() : false));
  out.push_back(people);

  Section trusted;
  trusted.title = "Trusted People";
  const auto list = links_.people ? links_.people() : std::vector<drive::Person>{};
  if (list.empty()) {
    trusted.rows.push_back(row("nobody", "Nobody yet", "person.fill", TileColour::grey,
                               "People appear here once they have typed your share code, or you "
                               "theirs."));
  } else {
    trusted.note =
        "Removing somebody stops everything you share with them and takes what they shared out "
        "of your drive.";
    bool first = true;
    for (const drive::Person& person : list) {
      Row r = button(row("person:" + person.email, person.name.value_or(person.email), "",
                         TileColour::violet, trustedSince(person)),
                     "Remove\u2026");
      r.initials = person.name.value_or(person.email);
      r.line = !first;
      first = false;
      trusted.rows.push_back(r);
    }
  }
  out.push_back(trusted);

  Section requests;
  requests.title = "File Requests";
  requests.rows.push_back(lifetimePopup(row("requestDays", "Stay open for", "clock", TileColour::pink,
                                            "You can still change it for each request as you make it."),
                                        requestDays_, false));
  const std::string mount =
      links_.mountPoint ? links_.mountPoint().filename().string() : std::string();
  Row arrive = text(row("arrive", "Files arrive in", "folder", TileColour::cyan,
                        "Each request gets its own folder inside Requests."),
                    mount + " / Requests");
  arrive.line = true;
  requests.rows.push_back(arrive);
  out.push_back(requests);
  return out;
}

std::string SettingsModel::trustedSince(const drive::Person& person) {
  const std::string date = dayAndFullMonth(person.since);
  if (!person.name) return "Since " + date;
  return person.email + ", since " + date;
}

// Storage and security

std::string SettingsModel::byteText(std::uint64_t bytes) { return byteCountText(bytes); }

std::string SettingsModel::relativeDate(std::int64_t secondsSince1970) {
  drive::AccountClient::Device device;
  device.lastSeenAt = secondsSince1970 * 1000;
  return lastUsedText(device, std::chrono::system_clock::now());
}

std::string SettingsModel::storageDescription(const std::optional<drive::DriveConfig>& config,
                                              const std::string& app) {
  if (!config) return "Not set up";
  if (std::holds_alternative<drive::DriveConfig::Local>(config->backend))
    return "A folder on this computer, for trying things out";
  if (const auto* s3 = std::get_if<drive::S3Config>(&config->backend))
    return "Your own bucket " + s3->bucket + " on " + drive::DriveMove::provider(s3->endpoint);
  return app + " Storage";
}

std::vector<int> SettingsModel::cacheChoices(int current) {
  std::vector<int> choices = {1, 2, 5, 10, 25, 50};
  if (std::find(choices.begin(), choices.end(), current) == choices.end()) {
    choices.push_back(current);
    std::sort(choices.begin(), choices.end());
  }
  return choices;
}

std::vector<Section> SettingsModel::storage() const {
  const drive::DriveStatus status = links_.status ? links_.status() : drive::DriveStatus{};
  const auto config = links_.config ? links_.config() : std::nullopt;
  std::vector<Section> out;

  Section cloud;
  cloud.title = "In the Cloud";
  cloud.rows.push_back(text(row("stored", "Stored", "cloud.fill", TileColour::cyan),
                            byteText(status.usedBytes) + " in " + files(status.itemCount)));
  Row kept = text(row("keptIn", "Kept in", "externaldrive.fill", TileColour::violet),
                  storageDescription(config, links_.appName));
  kept.line = true;
  cloud.rows.push_back(kept);
  Row trash = text(row("trash", "Recently Deleted", "trash.fill", TileColour::grey,
                       "Deleted files stay for 30 days, then are removed for good."),
                   status.trashItems ? files(*status.trashItems) + ", " +
                                           byteText(status.trashBytes.value_or(0))
                                     : "Empty");
  trash.line = true;
  cloud.rows.push_back(trash);
  out.push_back(cloud);

  if (status.devices && status.devices->size() > 1) {
    Section devices;
    devices.title = "Computers on This Drive";
    devices.note =
        "Each computer sees what the others add, change and delete, usually within half a "
        "minute. A file changed on two computers at once is kept twice: the other computer's "
        "version is named \u201cconflicted copy\u201d.";
    bool first = true;
    for (const drive::DriveDevice& d : *status.devices) {
      const bool self = status.deviceID && *status.deviceID == d.id;
      const auto seen =
          std::chrono::duration_cast<std::chrono::seconds>(d.seen.time_since_epoch()).count();
      Row r = text(row("device", d.name, "desktopcomputer", self ? TileColour::violet : TileColour::grey),
                   self ? "This Computer" : "Last change " + relativeDate(seen));
      r.line = !first;
      first = false;
      devices.rows.push_back(r);
    }
    out.push_back(devices);
  }

  Section keptHere;
  keptHere.title = "Kept on This Computer";
  keptHere.note = status.keepWaitingForSpace.value_or(false)
                      ? "Waiting for free space on this computer."
                      : "Kept files open with no connection. In the file manager, right-click a "
                        "file or folder in the drive to keep it.";
  const auto items = links_.keptItems ? links_.keptItems() : std::vector<KeptItem>{};
  bool first = true;
  for (const KeptItem& item : items) {
    Row r = row("stop:" + item.path,
                item.path.empty() ? "The whole drive"
                                  : std::filesystem::path(item.path).filename().string(),
                "arrow.down.circle.fill", TileColour::green);
    r.trailing = Row::Trailing::button;
    r.buttonTitle = "Stop Keeping";
    if (item.remaining >= 1)
      r.value = item.remaining == 1 ? "1 file to go" : std::to_string(item.remaining) + " files to go";
    r.tooltip = item.path;
    r.line = !first;
    first = false;
    keptHere.rows.push_back(r);
  }
  Row summary = button(row("choose",
                           items.empty() ? "Nothing is kept yet"
                                         : byteText(status.keptBytes.value_or(0)) + " on this computer",
                           "pin.fill", TileColour::amber),
                       "Choose\u2026", links_.mounted && links_.mounted());
  summary.line = !items.empty();
  keptHere.rows.push_back(summary);
  out.push_back(keptHere);

  Section recent;
  recent.title = "Recently Opened";
  recent.note =
      "Files you opened lately stay on this computer, so they open at once the next time. When "
      "the room is used up the oldest make way, and all of it is cleared by itself if this "
      "computer runs short. Files you keep on this computer are not counted.";
  const int budget = links_.cacheBudgetGB ? links_.cacheBudgetGB() : 2;
  std::vector<std::string> labels;
  int chosen = -1;
  const auto choices = cacheChoices(budget);
  for (std::size_t i = 0; i < choices.size(); ++i) {
    labels.push_back(std::to_string(choices[i]) + " GB");
    if (choices[i] == budget) chosen = static_cast<int>(i);
  }
  recent.rows.push_back(popup(row("cacheBudget", "Use up to", "clock.arrow.circlepath", TileColour::violet),
                              std::to_string(budget) + " GB", labels, chosen));
  Row used = text(row("cacheUsed", "Used now", "chart.pie.fill", TileColour::grey),
                  byteText(status.cacheBytes));
  used.line = true;
  recent.rows.push_back(used);
  out.push_back(recent);
  return out;
}

std::vector<Section> SettingsModel::security() const {
  Section encryption;
  encryption.title = "Encryption";
  encryption.note =
      "Every file is encrypted on this computer with AES-256 before it leaves. File names and "
      "folders are encrypted too. The storage only ever holds data it cannot read.";
  encryption.rows.push_back(
      text(row("key", "Key", "key.fill", TileColour::green),
           links_.keyInFile ? "In a file only you can read on this computer"
                            : "In your keyring on this computer"));
  Section recovery;
  recovery.title = "Recovery Code";
  recovery.note =
      "The only way to open your drive on another computer, or on this one after it is erased. "
      "Nobody can reset it for you. Keep a copy somewhere safe.";
  recovery.rows.push_back(button(row("recovery", "Recovery code", "lifepreserver.fill", TileColour::amber),
                                 "Show\u2026"));
  return {encryption, recovery};
}

std::vector<Section> SettingsModel::page(Tab tab) const {
  switch (tab) {
    case Tab::general: return general();
    case Tab::suggestions: return suggestions();
    case Tab::sharing: return sharing();
    case Tab::storage: return storage();
    case Tab::security: return security();
    default: return {};
  }
}

}  // namespace brevanto::settings
