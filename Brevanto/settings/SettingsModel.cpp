/*
 * Keeps the settings window's shown tab and search text, and spreads the controls' events over the
 * five tabs that have pages here. A search compares the query with the fixed table of titles and
 * keywords and with the account card's name, and may move the shown tab. An event is offered to
 * the tabs in turn until one claims its id, and then tell reports the change through the changed
 * link. The account card is read from the account link at each call, so it keeps no copy that
 * could go stale.
 */
#include "Brevanto/settings/SettingsModel.h"

#include <algorithm>
#include <cctype>

namespace brevanto::settings {

namespace {

// Works byte by byte; in the default C locale only ASCII letters change, so accented letters in
// UTF-8 stay as typed.
std::string lower(std::string text) {
  std::transform(text.begin(), text.end(), text.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return text;
}

// An empty needle is found in any text, which is why the callers deal with an empty query before
// they get here.
bool contains(const std::string& haystack, const std::string& needle) {
  return haystack.find(needle) != std::string::npos;
}

// Blanks, tabs and the other white space of ASCII and the common Unicode spaces.
std::string trimmed(const std::string& text) {
  // Gives a length in bytes, not just yes or no, so the caller can step over a space of two or
  // three bytes as a whole.
  auto space = [](const std::string& s, std::size_t at, bool back) -> std::size_t {
    // The length of the white-space character ending (back) or starting at `at`; 0 if none.
    static const char* wide[] = {"\u00a0", "\u2002", "\u2003", "\u2009", "\u200a", "\u202f",
                                 "\u205f", "\u3000", "\u2028", "\u2029", "\u0085"};
    // Looking back, `at` is one past the character, so it must be above 0; looking forward it must
    // be below the size. Both loops below see to that.
    const unsigned char c = static_cast<unsigned char>(back ? s[at - 1] : s[at]);
    // In UTF-8 a byte below 0x80 is a whole character, also when met from the end, so the wide
    // spaces need not be tried.
    if (c < 0x80) return std::isspace(c) ? 1 : 0;
    for (const char* w : wide) {
      const std::string ws(w);
      // The size test comes first because `at - ws.size()` is unsigned and would wrap round near
      // the start of the text.
      if (back ? (at >= ws.size() && s.compare(at - ws.size(), ws.size(), ws) == 0)
               : s.compare(at, ws.size(), ws) == 0)
        return ws.size();
    }
    return 0;
  };
  // Example: a no-break space (2 bytes), a blank, "hi" and a blank make 6 bytes. begin goes 0, 2,
  // 3 and end goes 6, 5, which leaves the 2 bytes from 3.
  std::size_t begin = 0, end = text.size();
  while (begin < end) {
    const std::size_t n = space(text, begin, false);
    if (n == 0) break;
    begin += n;
  }
  // For a text of nothing but white space begin has already reached end, so this loop does not run
  // and the result is empty.
  while (end > begin) {
    const std::size_t n = space(text, end, true);
    if (n == 0) break;
    end -= n;
  }
  return text.substr(begin, end - begin);
}

}  // namespace

// tabFromRaw searches this list, so a tab left out of it could not be opened by its raw name.
const std::vector<Tab>& allTabs() {
  static const std::vector<Tab> tabs = {Tab::account,   Tab::general,     Tab::tray,
                                        Tab::sharing,   Tab::suggestions, Tab::storage,
                                        Tab::appBackup, Tab::security,    Tab::feedback};
  return tabs;
}

// Leaves out the account and feedback, which setQuery tests on their own and puts before and after
// these.
const std::vector<Tab>& middleTabs() {
  static const std::vector<Tab> tabs = {Tab::general,     Tab::tray,    Tab::sharing,
                                        Tab::suggestions, Tab::storage, Tab::appBackup,
                                        Tab::security};
  return tabs;
}

// Keywords must be written in lower case: the search lowers the query and the title but compares
// the keywords as they stand.
TabInfo tabInfo(Tab tab, const std::string& app) {
  switch (tab) {
    case Tab::account:
      return {tab,
              "account",
              "Account",
              "person.fill",
              TileColour::violet,
              "Who is signed in, how much room you have, and your devices.",
              "account name email sign out delete storage free"};
    case Tab::general:
      return {tab,
              "general",
              "General",
              "gearshape.fill",
              TileColour::grey,
              "How " + app + " starts, how you search the drive, and how fast it uploads.",
              "login start open shortcut search on-device model ai inside files suggestions "
              "upload speed"};
    case Tab::tray:
      return {tab,
              "tray",
              "Drop Tray",
              "tray.and.arrow.down.fill",
              TileColour::violet,
              "Where the tray appears when you drag files, and what happens after a drop.",
              "drop tray top of the screen tray drag folders pin after upload originals"};
    case Tab::sharing:
      return {tab,
              "sharing",
              "Sharing",
              "person.2.fill",
              TileColour::pink,
              "The people you share with, and how long a file request stays open.",
              "sharing people trusted share code file requests links expire open days"};
    case Tab::suggestions:
      return {tab,
              "suggestions",
              "Suggestions",
              "sparkles",
              TileColour::violet,
              "The on-device model on this computer. Each is off until you turn it on.",
              "suggestions on-device model ai names rename tidy folders read documents drops "
              "place pictures photos vision what summary rules sort"};
    case Tab::storage:
      return {tab,
              "storage",
              "Storage",
              "internaldrive.fill",
              TileColour::cyan,
              "What is in the cloud, what stays on this computer, and the computers that share "
              "this drive.",
              "storage cloud stored recently deleted computers kept offline recently opened "
              "cache room"};
    case Tab::appBackup:
      return {tab,
              "appBackup",
              "App Backup",
              "clock.arrow.circlepath",
              TileColour::green,
              "Your apps\u2019 settings and data, kept in " + app + " for a new computer.",
              "app backup data settings restore new computer apps preferences"};
    case Tab::security:
      return {tab,
              "security",
              "Security",
              "lock.fill",
              TileColour::green,
              "How your files are encrypted, and the recovery code that opens your drive.",
              "security encryption key keyring recovery code"};
    case Tab::feedback:
      return {tab,
              "feedback",
              "Feedback",
              "bubble.left.fill",
              TileColour::orange,
              "An idea, a problem, anything. It goes to the people who make " + app + ".",
              "feedback idea problem bug report help contact support email write"};
  }
  // Reached only by a value that is none of the enumerators.
  return {};
}

// The raw names do not depend on the app's name, so an empty one will do. The comparison is exact:
// "appBackup" is found, "appbackup" is not.
std::optional<Tab> tabFromRaw(const std::string& raw) {
  for (Tab tab : allTabs())
    if (tabInfo(tab, "").raw == raw) return tab;
  return std::nullopt;
}

// Returns a reference so that callers can both set the tab and clear it.
std::optional<Tab>& pendingTab() {
  static std::optional<Tab> pending;
  return pending;
}

// Members are initialised in the order the class declares them: links_ first, then basics_, which
// copies from it, then the tabs that refer to basics_. The tabs' own links are moved out of
// links_, so afterwards only its other members, such as account and changed, may be used.
SettingsModel::SettingsModel(SettingsLinks links)
    : links_(std::move(links)),
      basics_{links_.appName, links_.commandRun, links_.preferences, links_.modelUnavailableReason},
      general_(basics_, std::move(links_.general)),
      suggestions_(basics_, std::move(links_.suggestions)),
      sharing_(basics_, std::move(links_.sharing)),
      storage_(basics_, std::move(links_.storage)),
      security_(std::move(links_.security)) {}

// The account, tray, app backup and feedback are absent because they have no page object here. The
// pointers are to members and stay valid as long as the model.
std::vector<SettingsTab*> SettingsModel::tabs() {
  return {&general_, &sharing_, &suggestions_, &storage_, &security_};
}

void SettingsModel::tell() const {
  if (links_.changed) links_.changed();
}

// Example: "storage" is among the account's keywords and is the Storage tab's title. From General
// the page therefore goes to the account, the first match, while from Storage it stays. Clearing
// the query brings all entries back and does not return to the earlier tab.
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

// Not checked against the query, so a tab the sidebar has filtered out can still be shown.
void SettingsModel::select(Tab tab) {
  tab_ = tab;
  tell();
}

void SettingsModel::applyPendingTab() {
  if (!pendingTab()) return;
  tab_ = *pendingTab();
  // Cleared before tell, so a listener that calls back in finds nothing pending and the tab is
  // applied once.
  pendingTab().reset();
  tell();
}

// The query must occur as one run of characters: "recovery code" finds Security, "code recovery"
// finds nothing. A query of blanks counts as none.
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

// The card's name is searched too, so people find the entry by their own name or, without one, by
// their address. Signed out, "signed" matches the card's text.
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

// Can't be true for an empty or blank query, since all three tests pass then.
bool SettingsModel::noResults() const {
  return matchingTabs().empty() && !accountMatches() && !feedbackMatches();
}

// A missing account link reads as signed out, and an empty name is treated like no name.
std::string SettingsModel::cardName() const {
  const auto account = links_.account ? links_.account() : std::nullopt;
  if (!account) return "Not signed in";
  if (account->name && !account->name->empty()) return *account->name;
  return account->email;
}

// Goes with cardName: an account with a name shows the name over the address, one without shows
// the address over "Account".
std::string SettingsModel::cardSecondLine() const {
  const auto account = links_.account ? links_.account() : std::nullopt;
  if (!account) return "Account";
  // Left to us while signed in: the address when the name line shows the name.
  if (account->name && !account->name->empty()) return account->email;
  return "Account";
}

// Signed out, the mark stands in for the name, as otherwise the initials would be made from "Not
// signed in".
std::string SettingsModel::cardInitialsSource() const {
  const auto account = links_.account ? links_.account() : std::nullopt;
  return account ? cardName() : "?";
}

std::vector<Section> SettingsModel::page(Tab tab) const {
  switch (tab) {
    case Tab::general:
      return general_.page();
    case Tab::suggestions:
      return suggestions_.page();
    case Tab::sharing:
      return sharing_.page();
    case Tab::storage:
      return storage_.page();
    case Tab::security:
      return security_.page();
    // The other four tabs are drawn from models of their own, so they have no sections here.
    default:
      return {};
  }
}

// Stops at the first tab that claims the id, so ids must be unique across the tabs. An id that no
// tab claims changes nothing and is not reported. choose and press work the same way.
void SettingsModel::setSwitch(const std::string& id, bool on) {
  for (SettingsTab* tab : tabs())
    if (tab->setSwitch(id, on)) return tell();
}

void SettingsModel::choose(const std::string& id, int index) {
  for (SettingsTab* tab : tabs())
    if (tab->choose(id, index)) return tell();
}

void SettingsModel::press(const std::string& id) {
  for (SettingsTab* tab : tabs())
    if (tab->press(id)) return tell();
}

// The change is reported only when the sharing tab answers true; cancelForget keeps to the same
// rule.
void SettingsModel::confirmForget() {
  if (sharing_.confirmForget()) tell();
}

void SettingsModel::cancelForget() {
  if (sharing_.cancelForget()) tell();
}

// Goes straight to the storage tab without asking the others, so its action names need not differ
// from their ids.
void SettingsModel::act(const std::string& action, const std::string& name) {
  if (storage_.act(action, name)) tell();
}

}  // namespace brevanto::settings
