// The settings window's plain model: the sidebar's search, the pending tab, the account card,
// and the texts and enabled states of the tab pages with recording links in place of the app.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <stdexcept>

#include "Brevanto/settings/SettingsModel.h"
#include "Brevanto/setup/LoginItem.h"
#include "DriveCore/platform/Places.h"
#include "DriveCore/platform/Preferences.h"
#include "support/TempDir.h"

namespace {

namespace fs = std::filesystem;
using namespace brevanto::settings;
using brevanto::DriveManager;
using brevanto::KeptItem;
using brevanto::mainwindow::SearchShortcut;

// Flattens what the sidebar shows into one list, from top to bottom: the account card, the
// matching tabs, Feedback, and the text for no match. A single comparison then checks both
// presence and order. The card and Feedback are asked for separately because matchingTabs() does
// not list them.
std::vector<std::string> titles(const SettingsModel& model) {
  std::vector<std::string> out;
  if (model.accountMatches()) out.push_back("card");
  for (Tab tab : model.matchingTabs()) out.push_back(model.info(tab).title);
  if (model.feedbackMatches()) out.push_back("Feedback");
  if (model.noResults()) out.push_back("No Results");
  return out;
}

// Returns a pointer into the given sections, or null when no row has the id. The sections must
// outlive the pointer, so tests that use a row over several statements keep the page in a
// variable.
const Row* findModelRow(const std::vector<Section>& sections, const std::string& id) {
  for (const auto& section : sections)
    for (const auto& row : section.rows)
      if (row.id == id) return &row;
  return nullptr;
}

const Section* findSection(const std::vector<Section>& sections, const std::string& title) {
  for (const auto& section : sections)
    if (section.title == title) return &section;
  return nullptr;
}

// Stands in for the app: it holds the preferences and notes the calls the model makes. The links
// capture this object's address, so a Recorder has to stay in place and outlive the models made
// from it. The order of the first two fields matters, since the preferences file lies in the
// temporary home.
struct Recorder {
  testing_support::TempDir home;
  drive::Preferences preferences{fs::path(home.file("preferences.json"))};
  std::vector<std::string> calls;
  std::optional<drive::Account> account;
  // A reason means the on-device model cannot run, which is the starting state of each test;
  // reset() turns this into a computer that can run it.
  std::optional<std::string> modelReason = "This computer cannot run the on-device model.";

  SettingsLinks links() {
    SettingsLinks l;
    l.appName = "Brevanto";
    l.preferences = &preferences;
    // Read at the time of the call, so a change to the account shows in a model that was made
    // earlier.
    l.account = [this] { return account; };
    l.general.contentIndexUpdate = [this] { calls.push_back("contentIndex"); };
    l.suggestions.pictureIndexUpdate = [this] { calls.push_back("pictureIndex"); };
    l.suggestions.suggestSwitchesChanged = [this] { calls.push_back("switchesChanged"); };
    // Unlike the links that just note a call, this one also stores aiRules, as the switch leaves
    // that to whoever handles the rules.
    l.suggestions.rulesSetEnabled = [this](bool on) {
      calls.push_back(std::string("rules ") + (on ? "on" : "off"));
      preferences.setBool("aiRules", on);
    };
    l.modelUnavailableReason = [this] { return modelReason; };
    return l;
  }
};

TEST(SettingsSearch, FiltersTheSidebarBySubstrings) {
  Recorder r;
  SettingsModel signedOut(r.links());
  struct Case {
    std::string query;
    std::vector<std::string> shown;
  };
  const std::vector<std::string> all = {"card",        "General", "Drop Tray",  "Sharing",
                                        "Suggestions", "Storage", "App Backup", "Security",
                                        "Feedback"};
  // Queries ignore case, and one made of blanks counts as none. The query is looked up as a whole
  // and not word by word: "sign out" finds the card, while "out sign" finds nothing. "signed"
  // finds the card through its "Not signed in".
  for (const Case& c : std::vector<Case>{
           {"", all},
           {" \t  ", all},
           // Found inside "email" and in the keywords of General and Suggestions.
           {"ai", {"card", "General", "Suggestions", "Feedback"}},
           {"MAIL", {"card", "Feedback"}},
           {"drop tray", {"Drop Tray"}},
           {"app backup", {"App Backup"}},
           {"sign out", {"card"}},
           {"out sign", {"No Results"}},
           {"signed", {"card"}},
           {"keyring", {"Security"}},
           {"zzz", {"No Results"}}}) {
    signedOut.setQuery(c.query);
    EXPECT_EQ(titles(signedOut), c.shown) << "\"" << c.query << "\"";
  }
  EXPECT_EQ(signedOut.cardName(), "Not signed in");
  EXPECT_EQ(signedOut.cardSecondLine(), "Account");
  EXPECT_EQ(signedOut.cardInitialsSource(), "?");

  // Signed in, the card is found by the user's own name or address, and "signed" no longer
  // finds it.
  r.account = drive::Account{};
  r.account->email = "ann@example.com";
  r.account->name = "Ann Lee";
  SettingsModel signedIn(r.links());
  // "Ann L" runs across the space in the name, so the name is searched as one text.
  for (const auto& [query, shown] : std::vector<std::pair<std::string, std::vector<std::string>>>{
           {"lee", {"card"}}, {"Ann L", {"card"}}, {"signed", {"No Results"}}}) {
    signedIn.setQuery(query);
    EXPECT_EQ(titles(signedIn), shown) << query;
  }
  EXPECT_EQ(signedIn.cardName(), "Ann Lee");
  // An empty name falls back to the address. The model was made before this change and still shows
  // it, because it asks the account link again.
  r.account->name = "";
  EXPECT_EQ(signedIn.cardName(), "ann@example.com");
}

// The page follows the sidebar: a search that filters the shown tab out shows the first entry
// that matches; one that still lists it, or finds nothing, leaves the page.
TEST(SettingsSearch, ThePageFollowsToTheFirstMatch) {
  Recorder r;
  r.account = drive::Account{};
  r.account->email = "ann@example.com";
  r.account->name = "Ann Lee";
  SettingsModel window(r.links());
  window.select(Tab::storage);
  // The cases share one window and build on each other, so their order matters. "keyring" moves
  // the page from Storage to Security, and "s" then leaves it there although other tabs match as
  // well. The empty query at the end does not lead back to an earlier page: the Drop Tray stays.
  for (const auto& [query, tab] : std::vector<std::pair<std::string, Tab>>{
           {"keyring", Tab::security},  // only Security: the page goes there
           {"s", Tab::security},        // Security is still listed: it stays
           {"zzz", Tab::security},      // nothing found: the page stays
           {"lee", Tab::account},       // only the account card
           {"drop tray", Tab::tray},
           {"", Tab::tray}}) {
    window.setQuery(query);
    EXPECT_EQ(window.tab(), tab) << "\"" << query << "\"";
  }
}

TEST(SettingsSecurity, TheKeyIsSaidToBeWhereTheSecretsAreKept) {
  Recorder r;
  for (const auto& [inFile, place] : std::vector<std::pair<bool, std::string>>{
           {false, "In your keyring on this computer"},
           {true, "In a file only you can read on this computer"}}) {
    SettingsLinks links = r.links();
    // A plain value and not a function, so it is set before the model is made from the links.
    links.security.keyInFile = inFile;
    const SettingsModel window(links);
    const std::vector<Section> page = window.page(Tab::security);
    const Section* encryption = findSection(page, "Encryption");
    // Stops the test before the pointer is used; the next check does the same for the first row,
    // which holds the place of the key.
    ASSERT_NE(encryption, nullptr);
    ASSERT_FALSE(encryption->rows.empty());
    EXPECT_EQ(encryption->rows.front().value, place);
  }
}

TEST(SettingsWindow, APendingTabIsUsedOnce) {
  Recorder r;
  // pendingTab() hands out a reference to one value outside the window, so it can be set before a
  // window exists. It would also carry over into later tests if nothing took it.
  pendingTab() = Tab::appBackup;
  SettingsModel window(r.links());
  // Making the window does not use up the pending tab; applyPendingTab() does, and then clears it.
  EXPECT_EQ(window.tab(), Tab::general);
  window.applyPendingTab();  // shown
  EXPECT_EQ(window.tab(), Tab::appBackup);
  EXPECT_FALSE(pendingTab());
  window.select(Tab::security);
  window.applyPendingTab();  // a second notice without a pending tab changes nothing
  EXPECT_EQ(window.tab(), Tab::security);
  // A window made anew without a pending tab starts at General.
  SettingsModel again(r.links());
  again.applyPendingTab();
  EXPECT_EQ(again.tab(), Tab::general);
}

TEST(SettingsWindow, TabsKeepTheirOrderTitlesAndLinuxWords) {
  // The raw names are identifiers apart from the titles: "tray" stands for the tab titled Drop
  // Tray. This list fixes their spelling and order together.
  std::vector<std::string> raws;
  for (Tab tab : allTabs()) raws.push_back(tabInfo(tab, "Brevanto").raw);
  EXPECT_EQ(raws, (std::vector<std::string>{"account", "general", "tray", "sharing", "suggestions",
                                            "storage", "appBackup", "security", "feedback"}));
  EXPECT_EQ(tabInfo(Tab::general, "Brevanto").summary,
            "How Brevanto starts, how you search the drive, and how fast it uploads.");
  EXPECT_EQ(tabInfo(Tab::appBackup, "Brevanto").title, "App Backup");
  EXPECT_EQ(tabFromRaw("appBackup"), Tab::appBackup);
  // Raw names are matched with their case, and an unknown one gives no tab instead of a default.
  EXPECT_EQ(tabFromRaw("AppBackup"), std::nullopt);
}

TEST(OpenAtLogin, WritesAValidEntryAndTellsARefusal) {
  testing_support::TempDir home;
  // The login item is a real one, but its files lie under the temporary home, so the autostart
  // folder of whoever runs the test is left alone.
  const drive::Places places{fs::path(home.path())};
  brevanto::LoginItem item(places, "/usr/bin/Brevanto", "Brevanto");
  Recorder r;
  SettingsLinks links = r.links();
  // Asks the item for its status instead of remembering the last request, so the switch shows what
  // really is in place.
  links.general.opensAtLogin = [&] { return item.status() == brevanto::LoginItem::Status::enabled; };
  links.general.setOpensAtLogin = [&](bool on) { on ? item.registerItem() : item.unregisterItem(); };
  SettingsModel model(links);
  EXPECT_FALSE(model.general().opensAtLogin());

  model.setSwitch("login", true);
  EXPECT_TRUE(model.general().opensAtLogin());
  EXPECT_FALSE(model.general().loginProblem());
  // Needs the desktop-file-validate tool on the machine: without it the shell's exit status is not
  // 0 and the test fails. The quotes keep a path with spaces in one piece.
  const std::string check = "desktop-file-validate '" + item.file().string() + "' 2>&1";
  EXPECT_EQ(std::system(check.c_str()), 0);
  model.setSwitch("login", false);
  EXPECT_FALSE(model.general().opensAtLogin());
  EXPECT_FALSE(fs::exists(item.file()));

  // A file where the autostart folder belongs: refused even as root, the switch stays off and
  // the note says why until the next success.
  fs::remove_all(item.folder());
  // Nothing can be created below a path that is a regular file, whoever asks, whereas missing
  // write permission would not stop root.
  std::ofstream(item.folder()) << "not a folder";
  ASSERT_TRUE(fs::is_regular_file(item.folder()));
  model.setSwitch("login", true);
  EXPECT_FALSE(model.general().opensAtLogin());
  ASSERT_TRUE(model.general().loginProblem());
  // rfind with position 0 tests for a beginning. What follows the colon is the system's own
  // wording, which can differ, so it is left open.
  EXPECT_EQ(model.general().loginProblem()->rfind("The system did not accept that: ", 0), 0u)
      << *model.general().loginProblem();
  EXPECT_EQ(model.page(Tab::general)[0].note, model.general().loginProblem());
  fs::remove(item.folder());
  // The folder is gone altogether now, not just the file in its place, so registering has to
  // create it.
  model.setSwitch("login", true);
  EXPECT_TRUE(model.general().opensAtLogin());
  EXPECT_FALSE(model.general().loginProblem());
  EXPECT_FALSE(model.page(Tab::general)[0].note);

  // Accepted but not enabled (as while the system waits for approval): off, and no note.
  links.general.setOpensAtLogin = [](bool) {};
  links.general.opensAtLogin = [] { return false; };
  // The request reports no error, yet the status stays off. The switch follows the status and a
  // note needs a refusal, so neither appears.
  SettingsModel waiting(links);
  waiting.setSwitch("login", true);
  EXPECT_FALSE(waiting.general().opensAtLogin());
  EXPECT_FALSE(waiting.general().loginProblem());
}

TEST(GeneralTab, ShowsSpeedsShortcutsAndSearchSwitches) {
  Recorder r;
  SettingsLinks links = r.links();
  // 3 Mbit/s is not among the fixed choices, so the row shows it as its value while no item is
  // chosen, given as -1.
  DriveManager::UploadSpeed speed{DriveManager::SpeedKind::limit, 3};
  std::vector<std::string> saved;
  links.general.uploadSpeed = [&] { return speed; };
  // Keeps the new speed as well as noting it, so the next page built finds the second item chosen.
  links.general.setUploadSpeed = [&](const DriveManager::UploadSpeed& s) {
    saved.push_back(s.label());
    speed = s;
    return true;
  };
  // Files read and files waiting, in that order: one read and three waiting give "1 file, 3 to
  // go".
  std::pair<std::int64_t, std::int64_t> inside{1, 3};
  links.general.inside = [&] { return inside; };
  // Alt+Space is the one shortcut that counts as taken; others not listed here are answered as
  // registered.
  std::map<SearchShortcut, ShortcutAnswer> answers{{SearchShortcut::altSpace, ShortcutAnswer::taken}};
  std::vector<SearchShortcut> registered;
  links.general.registerShortcut = [&](SearchShortcut s) {
    registered.push_back(s);
    return answers.count(s) ? answers[s] : ShortcutAnswer::registered;
  };
  r.preferences.setBool("aiEnabled", true);
  SettingsModel model(links);

  // A snapshot: later changes to switches and links do not reach it. Some checks further down read
  // this first state on purpose, while those about a change build a new page.
  auto page = model.page(Tab::general);
  const Row* up = findModelRow(page, "uploadSpeed");
  ASSERT_TRUE(up);
  EXPECT_EQ(up->value, "3 Mbit/s");
  EXPECT_EQ(up->chosen, -1);
  EXPECT_EQ(up->items, (std::vector<std::string>{"As fast as possible", "Gentle (about half speed)",
                                                 "5 Mbit/s", "10 Mbit/s", "25 Mbit/s", "50 Mbit/s"}));
  model.choose("uploadSpeed", 1);
  EXPECT_EQ(saved, std::vector<std::string>{"Gentle (about half speed)"});
  EXPECT_EQ(findModelRow(model.page(Tab::general), "uploadSpeed")->chosen, 1);
  EXPECT_TRUE(page[1].updates);

  // The model cannot run here: its reason, off and disabled though aiEnabled is stored true.
  const Row* ai = findModelRow(page, "aiEnabled");
  EXPECT_EQ(ai->caption, r.modelReason);
  EXPECT_FALSE(ai->on);
  EXPECT_FALSE(ai->enabled);
  // The row is disabled, so the request is ignored and the stored true survives. The choice is
  // still there if the model can run later.
  model.setSwitch("aiEnabled", false);
  EXPECT_TRUE(r.preferences.getBool("aiEnabled", false));

  // Read so far shows while either reading switch is on.
  EXPECT_FALSE(findModelRow(page, "readSoFar"));
  model.setSwitch("searchInsideFiles", true);
  EXPECT_EQ(findModelRow(model.page(Tab::general), "readSoFar")->value, "1 file, 3 to go");
  EXPECT_TRUE(r.preferences.getBool("searchInsideFiles", false));
  model.setSwitch("searchInsideFiles", false);
  EXPECT_FALSE(findModelRow(model.page(Tab::general), "readSoFar"));
  model.setSwitch("smartSuggestions", true);
  EXPECT_TRUE(findModelRow(model.page(Tab::general), "readSoFar"));
  // One call for each change that was carried out: searchInsideFiles on, searchInsideFiles off,
  // smartSuggestions on. The refused aiEnabled change added none.
  EXPECT_EQ(r.calls, (std::vector<std::string>{"contentIndex", "contentIndex", "contentIndex"}));
  // With nothing waiting the second half is left out, and zero takes the plural like twelve.
  EXPECT_EQ(GeneralTab::readSoFar(12, 0), "12 files");
  EXPECT_EQ(GeneralTab::readSoFar(0, 0), "0 files");

  // Shortcuts: stored before registering; a taken one says so and stays stored.
  EXPECT_EQ(findModelRow(page, "shortcut")->caption,
            "Find a file in the drive by name, from anywhere.");
  model.choose("shortcut", 1);
  // The stored word differs from the name used in the code, altSpace. Preferences already written
  // hold this word, so changing it would lose the user's choice.
  EXPECT_EQ(r.preferences.getString("searchShortcut", ""), "optionSpace");
  EXPECT_EQ(findModelRow(model.page(Tab::general), "shortcut")->caption,
            "Another app is already using Alt+Space. Choose a different one.");
  model.choose("shortcut", 3);
  EXPECT_EQ(findModelRow(model.page(Tab::general), "shortcut")->caption,
            "Search is still in the tray panel.");
  // Items 1 and 3 of the popup. Turning the shortcut off goes through the same link as choosing
  // one.
  EXPECT_EQ(registered, (std::vector<SearchShortcut>{SearchShortcut::altSpace, SearchShortcut::off}));

  // A desktop without global keys: the Wayland caption, the popup disabled, nothing grabbed.
  links.general.shortcutsAvailable = [] { return false; };
  SettingsModel wayland(links);
  const auto waylandPage = wayland.page(Tab::general);
  const Row* shortcut = findModelRow(waylandPage, "shortcut");
  EXPECT_EQ(shortcut->caption,
            "Global shortcuts are not available under Wayland. Search is still in the tray panel.");
  EXPECT_FALSE(shortcut->enabled);
  // The popup is disabled here, so the choice goes no further: the count stays at the two
  // registrations made by the first model.
  wayland.choose("shortcut", 0);
  EXPECT_EQ(registered.size(), 2u);
  // And where no tray shows the app's icon, the main window's search field is the way in.
  links.general.trayShown = [] { return false; };
  // These links still say that global shortcuts are unavailable, so the caption joins both facts
  // and just its second sentence changes.
  SettingsModel noTray(links);
  EXPECT_EQ(findModelRow(noTray.page(Tab::general), "shortcut")->caption,
            "Global shortcuts are not available under Wayland. Search is still in the main "
            "window.");
}

TEST(SuggestionsTab, DisabledWithoutTheModelAndWhatsThisTurnsReadingOn) {
  Recorder r;
  SettingsModel model(r.links());
  auto page = model.page(Tab::suggestions);
  ASSERT_EQ(page.size(), 3u);
  // The reason the model cannot run comes first, then the usual note. With the model available,
  // the check further down finds the same note starting at "Everything".
  EXPECT_EQ(page[0].note->rfind(*r.modelReason + " Everything is made on this computer", 0), 0u);
  for (const char* id : {"aiNames", "aiReadText", "aiTidy", "aiPlaces", "aiWhats", "aiRules"})
    EXPECT_FALSE(findModelRow(page, id)->enabled) << id;
  // Pictures do not depend on the on-device model, so this row stays enabled while the six above
  // are off.
  EXPECT_TRUE(findModelRow(page, "aiPictures")->enabled);
  model.setSwitch("aiRules", true);
  // The switch is disabled, so the rules link was not called.
  EXPECT_TRUE(r.calls.empty());

  // A command run (the renderer) and a computer with the model leave them enabled.
  r.modelReason.reset();
  SettingsModel able(r.links());
  page = able.page(Tab::suggestions);
  EXPECT_EQ(page[0].note->rfind("Everything", 0), 0u);
  // Turning this on turns aiReadText on with it, which is what the one notice below stands for.
  able.setSwitch("aiWhats", true);
  EXPECT_TRUE(r.preferences.getBool("aiReadText", false));
  EXPECT_TRUE(findModelRow(able.page(Tab::suggestions), "aiReadText")->on);
  EXPECT_EQ(r.calls, std::vector<std::string>{"switchesChanged"});
  // The coupling works one way: turning aiWhats off leaves reading on.
  able.setSwitch("aiWhats", false);
  EXPECT_TRUE(r.preferences.getBool("aiReadText", false));
  able.setSwitch("aiWhats", true);  // reading already on: only aiWhats
  able.setSwitch("aiRules", true);
  able.setSwitch("aiPictures", true);
  // aiWhats was switched three times but left a single notice, from the time it changed
  // aiReadText. Switching it off, and on again with reading already on, told nobody.
  EXPECT_EQ(r.calls, (std::vector<std::string>{"switchesChanged", "rules on", "pictureIndex"}));
  EXPECT_TRUE(r.preferences.getBool("aiRules", false));

  using P = SuggestionsTab::Pictures;
  // Linux reads the words written in pictures and finds no things in them: the row says so.
  EXPECT_EQ(findModelRow(able.page(Tab::suggestions), "aiPictures")->label,
            "Pictures by the words in them");
  const std::string plain =
      "Search a word written in a picture, such as \u201creceipt\u201d, and find it. Only pictures "
      "already on this computer are read; nothing is downloaded for it.";
  // The three numbers are pictures looked at, waiting, and present in the cloud alone. With the
  // switch on but all of them zero, the plain text stays.
  EXPECT_EQ(SuggestionsTab::pictureCaption(true, P{0, 0, 0}), plain);
  // With the switch off the counts are ignored, even though they are not zero.
  EXPECT_EQ(SuggestionsTab::pictureCaption(false, P{5, 2, 1}), plain);
  // Waiting pictures replace the whole explanation with the progress text.
  EXPECT_EQ(SuggestionsTab::pictureCaption(true, P{4, 1200, 0}),
            "Looking at pictures on this computer: 4 done, 1200 to go.");
  // Nothing waits, so the explanation stays and the counts are added to it. A picture in the cloud
  // is not counted as waiting, because it is not downloaded for this.
  EXPECT_EQ(SuggestionsTab::pictureCaption(true, P{0, 0, 3}),
            "Search a word written in a picture, such as \u201creceipt\u201d, and find it. 0 "
            "pictures looked at. 3 only in the cloud are looked at once you open them.");
}

// The model in place, with what its header says, and the desktop's file dialog for another.
TEST(SuggestionsTab, TheModelRowShowsTheFileInPlaceAndChoosesAnother) {
  Recorder r;
  auto links = r.links();
  links.suggestions.modelPlace = "/home/ann/.local/share/com.orvane.drive/model.gguf";
  std::optional<ModelFacts> facts;
  links.suggestions.modelFacts = [&] { return facts; };
  int chooser = 0;
  // Counts the presses and answers true, as if a file had been chosen.
  links.suggestions.chooseModelFile = [&] { return ++chooser > 0; };
  SettingsModel model(links);
  auto page = model.page(Tab::suggestions);
  const Row* row = findModelRow(page, "modelFile");
  ASSERT_TRUE(row);
  EXPECT_EQ(row->label, "No model file");
  EXPECT_EQ(row->caption, "Put a GGUF instruction model at " + links.suggestions.modelPlace +
                              ", or choose one wherever it is.");
  EXPECT_EQ(row->trailing, Row::Trailing::button);
  EXPECT_EQ(row->value, "Choose Model File\u2026");
  EXPECT_TRUE(row->enabled);
  model.press("modelFile");
  EXPECT_EQ(chooser, 1);

  // Sizes are in decimal units: 1,120,000,000 bytes read as 1.12 GB, and 1,543,714,304 parameters
  // are rounded to 1.5 billion. The first flag says whether the file has a chat template of its
  // own, the second whether it is in memory.
  facts = ModelFacts{"/home/ann/Models/small-1.5b.gguf", 1'120'000'000, "Small 1.5B Instruct",
                     1'543'714'304, "Q4_K_M", true, true};
  page = model.page(Tab::suggestions);
  // Looked up again because assigning the new page destroyed the rows the old pointer led to.
  row = findModelRow(page, "modelFile");
  ASSERT_TRUE(row);
  EXPECT_EQ(row->label, "small-1.5b.gguf");
  EXPECT_EQ(row->caption,
            "Small 1.5B Instruct: 1.12 GB, 1.5 billion parameters, Q4_K_M. In memory now.");
  // A model without a chat template of its own and without a name.
  EXPECT_EQ(SuggestionsTab::modelCaption({"/m/tiny.gguf", 1'400'000, "", 360'000, "F32", false,
                                          false}),
            "1.4 MB, 360 thousand parameters, F32. It has no chat template of its own, so it is "
            "read as ChatML.");
  // 491,400,000 bytes become 491.4 MB and 494,032,768 parameters 494 million. With a template and
  // not in memory, no sentence follows; without a name, the text starts at the size.
  EXPECT_EQ(SuggestionsTab::modelCaption({"/m/mid.gguf", 491'400'000, "", 494'032'768, "Q4_0",
                                          true, false}),
            "491.4 MB, 494 million parameters, Q4_0.");
}

TEST(SharingTab, LifetimesAndPeople) {
  Recorder r;
  // 45 days is not one of the offered lifetimes; the row still shows it as its value, with no item
  // chosen.
  r.preferences.setInt("shareRequestDays", 45);
  SettingsLinks links = r.links();
  links.sharing.mountPoint = [] { return fs::path("/home/ann/Brevanto Drive"); };
  bool passwordLinks = true;
  links.sharing.passwordLinksOn = [&] { return passwordLinks; };
  SettingsModel model(links);
  auto page = model.page(Tab::sharing);
  EXPECT_EQ(page[0].title, "New Links");
  EXPECT_EQ(findModelRow(page, "linkDays")->value, "30 days");
  EXPECT_EQ(findModelRow(page, "requestDays")->value, "45 days");
  EXPECT_EQ(findModelRow(page, "requestDays")->chosen, -1);
  // The last folder of the mount point followed by the folder for requests; the path leading to it
  // is not shown.
  EXPECT_EQ(findModelRow(page, "arrive")->value, "Brevanto Drive / Requests");
  const Section* trusted = findSection(page, "Trusted People");
  ASSERT_TRUE(trusted);
  EXPECT_FALSE(trusted->note);
  EXPECT_EQ(trusted->rows.at(0).label, "Nobody yet");
  model.choose("linkDays", 4);
  model.choose("requestDays", 4);
  // The fifth item stores 0, which means no end rather than zero days. The two rows word it
  // differently: "Never" for links and "No end" for requests.
  EXPECT_EQ(r.preferences.intValue("shareLinkDays"), 0);
  EXPECT_EQ(r.preferences.intValue("shareRequestDays"), 0);
  page = model.page(Tab::sharing);
  EXPECT_EQ(findModelRow(page, "linkDays")->value, "Never");
  EXPECT_EQ(findModelRow(page, "requestDays")->value, "No end");
  // The link is asked for each page, so the same model shows People as its first section from now
  // on.
  passwordLinks = false;
  EXPECT_EQ(model.page(Tab::sharing)[0].title, "People");
}

TEST(StorageTab, TextsFollowTheStatus) {
  Recorder r;
  SettingsLinks links = r.links();
  drive::DriveStatus status;
  status.usedBytes = 1;
  status.itemCount = 1;
  std::optional<drive::DriveConfig> config;
  std::vector<KeptItem> kept;
  bool mounted = false;
  int budget = 3;
  std::vector<std::string> calls;
  // The links read these local variables when a page is built, so the test changes the variables
  // and asks the same model for a new page.
  links.storage.status = [&] { return status; };
  links.storage.config = [&] { return config; };
  links.storage.keptItems = [&] { return kept; };
  links.storage.mounted = [&] { return mounted; };
  links.storage.mountPoint = [] { return fs::path("/home/ann/Brevanto Drive"); };
  links.storage.cacheBudgetGB = [&] { return budget; };
  links.storage.setCacheBudget = [&](int gb) { calls.push_back("budget " + std::to_string(gb)); };
  // Refuses with a text instead of succeeding, to show that the model passes the refusal on
  // through setMessage.
  links.storage.keep = [&](const fs::path& item, bool on) -> std::optional<std::string> {
    calls.push_back("keep " + item.string() + (on ? " on" : " off"));
    return std::string("That is not on the drive.");
  };
  links.storage.setMessage = [&](std::optional<std::string> m) { calls.push_back("message " + m.value_or("")); };
  links.storage.keepChosen = [&](const std::vector<fs::path>& items) {
    calls.push_back("keep chosen " + std::to_string(items.size()));
  };
  SettingsModel model(links);

  auto page = model.page(Tab::storage);
  EXPECT_EQ(findModelRow(page, "stored")->value, "1 byte in 1 file");
  // There is no configuration yet, which the row says in words instead of staying empty.
  EXPECT_EQ(findModelRow(page, "keptIn")->value, "Not set up");
  EXPECT_EQ(findModelRow(page, "trash")->value, "Empty");
  EXPECT_FALSE(findSection(page, "Computers on This Drive"));
  EXPECT_EQ(findModelRow(page, "choose")->label, "Nothing is kept yet");
  EXPECT_FALSE(findModelRow(page, "choose")->enabled);
  // With the drive not mounted the row is disabled, and a press opens no chooser and calls no
  // link.
  model.press("choose");
  EXPECT_FALSE(model.storage().chooser());
  EXPECT_TRUE(calls.empty());
  // The present budget of 3 GB is not a fixed choice, so it is slotted in by size and the list has
  // seven items.
  EXPECT_EQ(findModelRow(page, "cacheBudget")->items,
            (std::vector<std::string>{"1 GB", "2 GB", "3 GB", "5 GB", "10 GB", "25 GB", "50 GB"}));
  EXPECT_EQ(findModelRow(page, "cacheBudget")->value, "3 GB");
  // Item 4 of this list of seven is 10 GB. In the list without 3 GB the same index would be 25 GB,
  // so the index has to be read against the list with the present budget in it.
  model.choose("cacheBudget", 4);
  EXPECT_EQ(calls, std::vector<std::string>{"budget 10"});
  // The link above just noted the request, so the test sets the new value itself. 10 GB is a fixed
  // choice, and the list shrinks to six.
  budget = 10;
  EXPECT_EQ(findModelRow(model.page(Tab::storage), "cacheBudget")->items.size(), 6u);

  status.trashItems = 0;
  status.devices = std::vector<drive::DriveDevice>{{7, "Ann's laptop", {}}};
  EXPECT_EQ(findModelRow(model.page(Tab::storage), "trash")->value, "0 files, 0 KB");
  // A single computer does not make the section appear; it takes the second one added below.
  EXPECT_FALSE(findSection(model.page(Tab::storage), "Computers on This Drive"));
  status.devices->push_back({9, "Studio", std::chrono::system_clock::now() - std::chrono::hours(49)});
  // Matches the id of the first device, which therefore shows as This Computer in violet. The
  // other one shows its last change in grey.
  status.deviceID = 7;
  page = model.page(Tab::storage);
  const Section* devices = findSection(page, "Computers on This Drive");
  ASSERT_TRUE(devices);
  EXPECT_EQ(devices->rows[0].value, "This Computer");
  EXPECT_EQ(devices->rows[0].colour, TileColour::violet);
  // Just the beginning is checked, since the rest depends on the time of the change.
  EXPECT_EQ(devices->rows[1].value.rfind("Last change ", 0), 0u);
  EXPECT_EQ(devices->rows[1].colour, TileColour::grey);
  EXPECT_TRUE(devices->rows[1].line);

  // An empty path stands for the whole drive, and the last number counts the files still to come:
  // 1 gives "1 file to go", 0 gives an empty value. Row ids are "stop:" followed by the path, and
  // the label is the last part of it.
  kept = {{1, "", 1}, {2, "Photos/2024", 0}};
  status.keptBytes = 2048;
  mounted = true;
  page = model.page(Tab::storage);
  EXPECT_EQ(findModelRow(page, "stop:")->label, "The whole drive");
  EXPECT_EQ(findModelRow(page, "stop:")->value, "1 file to go");
  EXPECT_EQ(findModelRow(page, "stop:Photos/2024")->label, "2024");
  EXPECT_EQ(findModelRow(page, "stop:Photos/2024")->value, "");
  EXPECT_EQ(findModelRow(page, "choose")->label, "2 KB on this computer");
  // The empty path after the colon leads to the mount point itself, as the call noted below shows.
  model.press("stop:");
  model.press("choose");
  ASSERT_TRUE(model.storage().chooser());
  // Nothing chosen keeps nothing.
  model.act("keep");
  EXPECT_FALSE(model.storage().chooser());
  // The refused request leaves two entries, the call and its message. Keeping with nothing marked
  // closed the chooser without calling keepChosen, or a "keep chosen 0" would stand at the end.
  EXPECT_EQ(calls, (std::vector<std::string>{"budget 10", "keep /home/ann/Brevanto Drive off",
                                             "message That is not on the drive."}));

  drive::S3Config s3;
  s3.endpoint = "https://minio.example.org:9000";
  s3.bucket = "photos";
  // Just the host of the endpoint is shown, without scheme and port.
  EXPECT_EQ(StorageTab::storageDescription(drive::DriveConfig("d", "v", s3, 0, 0), "Brevanto"),
            "Your own bucket photos on minio.example.org");
  s3.endpoint = "https://s3.eu-west-1.amazonaws.com";
  // An Amazon address is replaced by the name of the service, so the region in the host is not
  // shown.
  EXPECT_EQ(StorageTab::storageDescription(drive::DriveConfig("d", "v", s3, 0, 0), "Brevanto"),
            "Your own bucket photos on Amazon S3");
  EXPECT_EQ(StorageTab::storageDescription(
                drive::DriveConfig("d", "v", drive::DriveConfig::Local{}, 0, 0), "Brevanto"),
            "A folder on this computer, for trying things out");
}

}  // namespace
