// The main window's sections, badges, tooltips, account row, section requests, and the saved
// search shortcut.
#include <gtest/gtest.h>

#include "Brevanto/mainwindow/MainWindowModel.h"
#include "DriveCore/platform/Preferences.h"
#include "support/TempDir.h"

namespace brevanto::mainwindow {
namespace {

// Most of these tests fill a MainWindowFacts by hand and compare what MainWindowModel derives from
// it: which sections are listed, their badges and the account row. Those functions are called on
// the class and take their facts as an argument, so changing one field and calling again shows
// that field's effect. The tests of presses and section requests build a model instead, with Calls
// standing behind its Links and noting what the model asked for. The last test goes through
// MainWindowAdapter, which takes requests as QVariant values. This helper reduces the listed
// sections to their titles, in order, so that one comparison covers both content and order.
std::vector<std::string> titles(const MainWindowFacts& facts) {
  std::vector<std::string> out;
  for (Section s : MainWindowModel::visible(facts)) out.push_back(info(s).title);
  return out;
}

// Raw names are matched exactly: "Home" is a title, not a raw name, so it finds no section.
// Default facts list five sections, and Rules joins at the end when either aiRules or
// rulesIsSample is set.
TEST(MainWindowSections, OrderRawValuesAndWhichAreListed) {
  for (const auto& s : sections()) EXPECT_EQ(sectionFromRaw(s.raw), s.section);
  EXPECT_FALSE(sectionFromRaw("Home"));
  EXPECT_FALSE(sectionFromRaw(""));
  MainWindowFacts facts;
  EXPECT_EQ(titles(facts), (std::vector<std::string>{"Home", "Free Up Space", "Shared", "Activity",
                                                     "Suggestions"}));
  facts.aiRules = true;
  EXPECT_EQ(titles(facts).back(), "Rules");
  facts.aiRules = false;
  facts.rulesIsSample = true;
  EXPECT_EQ(titles(facts).back(), "Rules");
  // Suggestions drop out only on a computer that cannot run the model, never in sample mode.
  MainWindowFacts notEligible;
  notEligible.model = ModelState::notEligible;
  EXPECT_EQ(titles(notEligible).size(), 4u);
  notEligible.sample = true;
  EXPECT_EQ(titles(notEligible).size(), 5u);
  MainWindowFacts notReady;
  // A model that is unavailable for another reason keeps Suggestions listed, so the count stays at
  // five; notEligible alone brought it down to four.
  notReady.model = ModelState::otherwiseUnavailable;
  EXPECT_EQ(titles(notReady).size(), 5u);
}

TEST(MainWindowSections, BadgesCountOneOrMoreOfControllersThatExist) {
  MainWindowFacts facts;
  // A count that was never set and a count of 0 both give no badge; the first number shown is 1.
  EXPECT_FALSE(MainWindowModel::badge(Section::shared, facts));
  facts.shareRecords = 0;
  EXPECT_FALSE(MainWindowModel::badge(Section::shared, facts));
  facts.shareRecords = 1;
  EXPECT_EQ(MainWindowModel::badge(Section::shared, facts), "1");
  facts.rulesWaiting = 12;
  EXPECT_EQ(MainWindowModel::badge(Section::rules, facts), "12");
  EXPECT_FALSE(MainWindowModel::badge(Section::home, facts));
  // In sample mode the badge does not follow the facts: two share records still give "7", and
  // activity shows "14" though no count was set for it.
  facts.sample = true;
  facts.shareRecords = 2;
  EXPECT_EQ(MainWindowModel::badge(Section::shared, facts), "7");
  EXPECT_EQ(MainWindowModel::badge(Section::activity, facts), "14");
}

TEST(MainWindowSections, PagesOfThisBuild) {
  EXPECT_EQ(pageFor(Section::home), "HomeView.qml");
  EXPECT_EQ(pageFor(Section::freeUp), "space/FreeUpView.qml");
  EXPECT_EQ(pageFor(Section::activity), "ActivityView.qml");
  EXPECT_EQ(pageFor(Section::rules), "rules/RulesView.qml");
  EXPECT_EQ(pageFor(Section::suggestions), "suggest/SuggestionsView.qml");
  EXPECT_EQ(pageFor(Section::shared), "sharing/SharedView.qml");
}

TEST(MainWindowSearch, TooltipNamesTheShortcut) {
  EXPECT_EQ(MainWindowModel::searchTooltip(SearchShortcut::off), "Search your drive");
  EXPECT_EQ(MainWindowModel::searchTooltip(SearchShortcut::altSpace), "Search your drive (Alt+Space)");
  EXPECT_EQ(MainWindowModel::searchTooltip(SearchShortcut::controlAltSpace),
            "Search your drive (Ctrl+Alt+Space)");
  EXPECT_EQ(MainWindowModel::searchTooltip(SearchShortcut::altShiftSpace),
            "Search your drive (Alt+Shift+Space)");
}

TEST(MainWindowSearch, SavedShortcutDefaultsToCtrlAltSpace) {
  testing_support::TempDir dir;
  drive::Preferences preferences(std::filesystem::path(dir.path()) / "preferences.json");
  EXPECT_EQ(savedShortcut(preferences), SearchShortcut::controlAltSpace);
  // A stored text that names no known shortcut reads as the default, but reading does not
  // overwrite it: the next check still finds "commandSpace" in the preferences.
  preferences.setString("searchShortcut", "commandSpace");
  EXPECT_EQ(savedShortcut(preferences), SearchShortcut::controlAltSpace);
  EXPECT_EQ(preferences.stringValue("searchShortcut"), "commandSpace");
  for (SearchShortcut s : allShortcuts()) {
    saveShortcut(preferences, s);
    // A new Preferences object over the same path has to get the value from the file, so this
    // fails if saveShortcut changes only the object in memory.
    EXPECT_EQ(savedShortcut(drive::Preferences(std::filesystem::path(dir.path()) / "preferences.json")), s);
  }
  // The loop leaves the last entry of allShortcuts() stored, so this also holds "off" to the end
  // of that list.
  EXPECT_EQ(preferences.stringValue("searchShortcut"), "off");
}

TEST(MainWindowAccount, RowSignedOutAndSignedIn) {
  MainWindowFacts facts;
  AccountRow row = MainWindowModel::accountRow(facts);
  EXPECT_EQ(row.badgeName, "?");
  EXPECT_EQ(row.title, "Sign In");
  EXPECT_EQ(row.accessibility, "Sign in");
  facts.signedIn = true;
  facts.accountEmail = "ann.lee@example.com";
  // An empty name counts as no name: the email then serves as both the title and the badge name.
  facts.accountName = "";
  row = MainWindowModel::accountRow(facts);
  EXPECT_EQ(row.title, "ann.lee@example.com");
  EXPECT_EQ(row.badgeName, "ann.lee@example.com");
  facts.accountName = "Ann Lee";
  row = MainWindowModel::accountRow(facts);
  EXPECT_EQ(row.title, "Ann Lee");
  EXPECT_EQ(row.accessibility, "Ann Lee. Open your account in Settings");
}

// Notes each link the model calls, in order. The lambdas hold a pointer to this object, so it must
// stay in place and outlive the model that was given its links.
struct Calls {
  std::vector<std::string> made;
  bool wish = false;
  MainWindowModel::Links links() {
    MainWindowModel::Links l;
    l.postWantsSignIn = [this] { made.push_back("signIn"); };
    l.showAccountSettings = [this] { made.push_back("accountTab"); };
    l.openSettings = [this] { made.push_back("settings"); };
    l.showSearch = [this] { made.push_back("search"); };
    l.openDriveFolder = [this] { made.push_back("folder"); };
    // Taking the wish clears it: with wish set, the first call returns true and the next returns
    // false.
    l.takeSharedWish = [this] {
      const bool was = wish;
      wish = false;
      return was;
    };
    return l;
  }
};

TEST(MainWindowActions, AccountRowAsksForSignInOrOpensTheAccountTab) {
  Calls calls;
  MainWindowModel model(Section::home, calls.links());
  MainWindowFacts facts;
  model.pressAccount(facts);
  EXPECT_EQ(calls.made, (std::vector<std::string>{"signIn"}));
  facts.signedIn = true;
  model.pressAccount(facts);
  // The account tab is chosen before Settings opens, and the order of the entries checks that.
  EXPECT_EQ(calls.made, (std::vector<std::string>{"signIn", "accountTab", "settings"}));
  // The folder button does nothing without a drive.
  model.pressFinder(facts);
  facts.hasDrive = true;
  model.pressFinder(facts);
  model.pressSearch();
  EXPECT_EQ(calls.made.back(), "search");
  EXPECT_EQ(calls.made[calls.made.size() - 2], "folder");
  // The list is now signIn, accountTab, settings, folder, search. One "folder" entry shows that
  // the press made before hasDrive was set added nothing.
  EXPECT_EQ(std::count(calls.made.begin(), calls.made.end(), "folder"), 1);
}

TEST(MainWindowRequests, SectionRequestsAndTheSharedWish) {
  Calls calls;
  MainWindowModel model(Section::home, calls.links());
  EXPECT_TRUE(model.showSection("rules"));
  EXPECT_EQ(model.section(), Section::rules);
  // A request with no name or an unknown one returns false and leaves the current section as it
  // was.
  EXPECT_FALSE(model.showSection(std::nullopt));
  EXPECT_FALSE(model.showSection("nowhere"));
  EXPECT_EQ(model.section(), Section::rules);
  model.appeared();
  EXPECT_EQ(model.section(), Section::rules);
  calls.wish = true;
  model.appeared();
  EXPECT_EQ(model.section(), Section::shared);
  EXPECT_FALSE(calls.wish);
  // Going back to home first makes the move to shared visible. showShared() must use up the wish
  // as well, or the next appeared() would take it and switch to shared again.
  model.select(Section::home);
  calls.wish = true;
  model.showShared();
  EXPECT_EQ(model.section(), Section::shared);
  EXPECT_FALSE(calls.wish);
}

}  // namespace
}  // namespace brevanto::mainwindow



#include "Brevanto/mainwindow/MainWindowAdapter.h"

namespace brevanto::mainwindow {
namespace {

TEST(MainWindowRequests, OnlyAStringObjectNamesASection) {
  MainWindowAdapter adapter(MainWindowModel(Section::home, {}), [] { return MainWindowFacts{}; },
                            nullptr);
  adapter.showSection(QVariant(3));
  // Qt converts a string list with one element to that string, so an adapter that only called
  // toString() would accept this as "rules". The type of the value has to be checked before its
  // text.
  adapter.showSection(QVariant(QStringList{"rules"}));
  adapter.showSection(QVariant());
  EXPECT_EQ(adapter.section(), "home");
  adapter.showSection(QVariant(QStringLiteral("rules")));
  EXPECT_EQ(adapter.section(), "rules");
  // The rules page is not listed (no "aiRules"), yet it shows, with no row marked.
  for (const QVariant& row : adapter.sections())
    EXPECT_NE(row.toMap().value("raw").toString(), "rules");
  EXPECT_EQ(adapter.page(), "rules/RulesView.qml");
  EXPECT_EQ(adapter.sectionTitle(), "Rules");
  adapter.showSection(QVariant(QStringLiteral("shared")));
  EXPECT_EQ(adapter.page(), "sharing/SharedView.qml");
  EXPECT_EQ(adapter.sectionTitle(), "Shared");
}

}  // namespace
}  // namespace brevanto::mainwindow
