/*
 * Drives the app backup settings model over a sample controller with a fixed clock, and compares
 * the texts, rows and button states it gives with literal strings. Each Screen bundles a temporary
 * folder, a preferences file in it, a controller built from a given state and the model on top. A
 * test changes the state before building a Screen, or the preferences afterwards, and then asks
 * the model again. The restore tests also go the other way: they act on the model and look at what
 * the controller does.
 */
#include <gtest/gtest.h>
#include <stdlib.h>
#include <time.h>

#include "Brevanto/apps/AppBackupSettingsModel.h"
#include "DriveCore/common/ByteCount.h"
#include "DriveCore/platform/Preferences.h"
#include "support/TempDir.h"

using brevanto::AppBackupCenter;
using brevanto::AppBackupSettingsModel;
using drive::AppBackupManifest;
using drive::BackedUpApp;
using drive::BackupDate;

namespace {

// Local time from its parts (the tests run in UTC unless TZ says otherwise).
BackupDate local(int year, int month, int day, int hour, int minute) {
  std::tm parts{};
  // A tm counts years from 1900 and months from 0, so March 2026 becomes 126 and 2.
  parts.tm_year = year - 1900;
  parts.tm_mon = month - 1;
  parts.tm_mday = day;
  parts.tm_hour = hour;
  parts.tm_min = minute;
  // A negative value lets mktime work out whether summer time applies; the zero left by the
  // initializer would claim standard time and could shift a summer date by an hour.
  parts.tm_isdst = -1;
  return std::chrono::system_clock::from_time_t(std::mktime(&parts));
}

// Fixed, so that 12 March is today and 11 March is yesterday whatever day the tests run.
const BackupDate kNow = local(2026, 3, 12, 15, 0);

// Members are destroyed in reverse order, so the model, controller and preferences held here are
// let go before the folder that holds the preferences file.
struct Screen {
  testing_support::TempDir root;
  std::shared_ptr<drive::Preferences> preferences =
      std::make_shared<drive::Preferences>(root.file("preferences.json"));
  std::shared_ptr<AppBackupCenter> center;
  std::unique_ptr<AppBackupSettingsModel> model;

  // The state is taken by value: a test can go on changing its own copy and build another Screen
  // from it without touching this one.
  explicit Screen(AppBackupCenter::SampleState state) {
    center = AppBackupCenter::sample(std::move(state), preferences);
    model = std::make_unique<AppBackupSettingsModel>(center, [] { return kNow; });
  }
};

// The first app carries all the bytes and the others 0, so the total is the given number for one
// app or many: 12 apps of 1,500,000 bytes are app0 with everything and eleven empty ones. With no
// apps the bytes are dropped.
AppBackupManifest manifest(const std::string& mac, BackupDate at, std::size_t apps,
                           std::uint64_t bytes) {
  AppBackupManifest made{mac, at, {}};
  for (std::size_t i = 0; i < apps; ++i)
    made.apps.push_back(BackedUpApp{"app" + std::to_string(i), "App " + std::to_string(i),
                                    i == 0 ? bytes : 0, at, ""});
  return made;
}

TEST(AppBackupSettings, DayAndTimeSaysTodayYesterdayOrTheDayAndMonth) {
  EXPECT_EQ(brevanto::dayAndTime(local(2026, 3, 12, 9, 41), kNow).rfind("Today at ", 0), 0u);
  // Only 15 hours and 1 minute before kNow, yet yesterday: calendar days count, not spans of 24
  // hours.
  EXPECT_EQ(brevanto::dayAndTime(local(2026, 3, 11, 23, 59), kNow).rfind("Yesterday at ", 0), 0u);
  const std::string older = brevanto::dayAndTime(local(2026, 3, 10, 9, 41), kNow);
  EXPECT_NE(older.find("10"), std::string::npos) << older;
  EXPECT_NE(older.find("March"), std::string::npos) << older;
  EXPECT_NE(older.find(" at "), std::string::npos) << older;
  EXPECT_NE(older.find("41"), std::string::npos) << older;
  // The first day of a year follows the last of the one before.
  EXPECT_EQ(brevanto::dayAndTime(local(2025, 12, 31, 20, 0), local(2026, 1, 1, 8, 0))
                .rfind("Yesterday at ", 0),
            0u);
}

TEST(AppBackupSettings, TheLastBackupLineFollowsTheControllersState) {
  // Built with the function the previous test covers, so the cases below check how the line is put
  // together and not how a time is written.
  const std::string today = brevanto::dayAndTime(local(2026, 3, 12, 9, 41), kNow);
  const struct {
    const char* what;
    AppBackupCenter::SampleState state;
    std::string text;
  } cases[] = {
      {"never, switched on", {.enabled = true}, "Not yet: the first backup starts shortly"},
      {"never, switched off", {.enabled = false}, "Never"},
      {"working",
       {.working = true, .manifest = manifest("Desk", kNow, 1, 1)},
       "Backing up now\u2026"},
      {"twelve apps, two open",
       {.manifest = manifest("Desk", local(2026, 3, 12, 9, 41), 12, 1'500'000),
        .waiting = {"a", "b"}},
       today + " \u00B7 12 apps \u00B7 " + drive::byteCountText(1'500'000) +
           " \u00B7 2 open, copied when quit"},
      {"one app of one byte",
       {.manifest = manifest("Desk", local(2026, 3, 12, 9, 41), 1, 1)},
       today + " \u00B7 1 app \u00B7 1 byte"},
  };
  for (const auto& c : cases) EXPECT_EQ(Screen(c.state).model->lastBackupText(), c.text) << c.what;
}

// With backups switched off the rows are disabled, but a backup by hand is still possible as long
// as an app is on and no backup is running.
TEST(AppBackupSettings, AppRowsAndTheBackUpButtonFollowTheSwitches) {
  AppBackupCenter::SampleState state;
  state.enabled = false;
  state.candidates = {
      {"org.example.Notes", "Notes", "", {".config/org.example.Notes"}, 4096, "Settings", {}},
      {"com.google.Chrome",
       "Chrome",
       "",
       {".config/com.google.Chrome"},
       10,
       "Settings and data",
       "Your Google account syncs it"}};
  Screen screen(state);
  auto rows = screen.model->appRows();
  ASSERT_EQ(rows.size(), 2u);
  EXPECT_EQ(rows[0].detail, "Settings");
  EXPECT_EQ(rows[0].size, drive::byteCountText(4096));
  EXPECT_TRUE(rows[0].on);
  EXPECT_FALSE(rows[0].enabled);  // backups are off
  // The candidate's reason follows "Off: ", with its first letter made small.
  EXPECT_EQ(rows[1].detail, "Off: your Google account syncs it");
  EXPECT_EQ(rows[1].size, "");
  EXPECT_FALSE(rows[1].on);
  EXPECT_TRUE(screen.model->canBackUp());  // an app is on and the drive is mounted
  EXPECT_EQ(screen.model->backUpTitle(), "Back Up Now");
  // Listing the app here overrides its reason for being off, so its usual detail and its size come
  // back.
  screen.preferences->setStringList(AppBackupCenter::onAnywayKey, {"com.google.Chrome"});
  screen.preferences->setStringList(AppBackupCenter::offKey, {"org.example.Notes"});
  rows = screen.model->appRows();
  EXPECT_EQ(rows[1].detail, "Settings and data");
  EXPECT_EQ(rows[1].size, drive::byteCountText(10));
  screen.preferences->setStringList(AppBackupCenter::onAnywayKey, {});
  EXPECT_FALSE(screen.model->canBackUp());  // no app on
  state.working = true;
  // A new Screen starts with preferences of its own, without the switches set above, so Notes is
  // on again and the running backup is what disables the button.
  EXPECT_FALSE(Screen(state).model->canBackUp());
  EXPECT_EQ(Screen(state).model->backUpTitle(), "Backing Up\u2026");
}

// Two apps of one name say how each is installed; an installed app whose data was found
// nowhere is named under the list, not left out.
TEST(AppBackupSettings, RowsOfOneNameSayTheirKindAndAppsWithoutDataAreNamed) {
  AppBackupCenter::SampleState state;
  state.candidates = {
      {"discord", "Discord", "", {".config/discord"}, 10, "Settings and data", {}, "package"},
      {"com.discordapp.Discord", "Discord", "", {}, 20, "Settings", {}, "Flatpak"},
      {"org.gimp.GIMP", "GIMP", "", {}, 30, "Settings", {}, "Flatpak"}};
  Screen screen(state);
  std::vector<std::string> names;
  for (const auto& row : screen.model->appRows()) names.push_back(row.name);
  // GIMP shares its name with no other row, so its kind is left out.
  EXPECT_EQ(names, (std::vector<std::string>{"Discord (package)", "Discord (Flatpak)", "GIMP"}));
  EXPECT_EQ(screen.model->notFoundText(), "");
  state.notFound = {{"htop", "Htop", "package"}, {"xterm", "XTerm", "package"}};
  EXPECT_EQ(Screen(state).model->notFoundText(),
            "No data found in the usual folders of Htop, XTerm.");
}

TEST(AppBackupSettings, TheRestoreSheetChoosesAnotherComputersBackupAndCountsInstalledApps) {
  AppBackupCenter::SampleState state;
  state.backups = {manifest("This Computer", kNow, 1, 1),
                   manifest("Laptop", local(2026, 3, 10, 9, 41), 3, 5)};
  // Of the laptop's app0, app1 and app2 just the first is installed, hence one "Installed" row and
  // "Restore 1 App" for three rows.
  state.installed = {"app0"};
  Screen screen(state);
  EXPECT_TRUE(screen.model->canOpenRestore());
  screen.model->openRestore();
  EXPECT_TRUE(screen.model->restoring());
  // The laptop's backup is the preselected one although it is older and second in the list:
  // another computer's backup goes before this computer's own.
  EXPECT_EQ(screen.model->sheetTitle(), "Restore app data from \u201CLaptop\u201D?");
  EXPECT_TRUE(screen.model->showsPicker());
  EXPECT_EQ(screen.model->sourceChoices(), (std::vector<std::string>{"This Computer", "Laptop"}));
  EXPECT_EQ(screen.model->sheetNote().rfind("Backed up 10", 0), 0u) << screen.model->sheetNote();
  const auto rows = screen.model->restoreRows();
  ASSERT_EQ(rows.size(), 3u);
  EXPECT_EQ(rows[0].state, "Installed");
  EXPECT_EQ(rows[1].state, "Not installed yet: restored once it is");
  EXPECT_EQ(screen.model->restoreButtonTitle(), "Restore 1 App");
  screen.model->chooseSource("This Computer");
  EXPECT_EQ(screen.model->sheetTitle(), "Restore app data from \u201CThis Computer\u201D?");
  EXPECT_EQ(screen.model->sheetNote().rfind("Backed up today at ", 0), 0u)
      << screen.model->sheetNote();

  // One backup only: no picker, and it is the one restored from, even this computer's own.
  Screen one({.backups = {manifest("This Computer", kNow, 2, 1)}});
  EXPECT_FALSE(one.model->showsPicker());
  // The title counts installed apps and none is installed here, yet restoring stays possible,
  // since apps that are missing get their data once they are installed.
  EXPECT_EQ(one.model->restoreButtonTitle(), "Restore 0 Apps");
  EXPECT_TRUE(one.model->canRestore());
  Screen none({});
  EXPECT_FALSE(none.model->canOpenRestore());
  EXPECT_FALSE(none.model->canRestore());
  // With no backup to name, the title falls back to a general phrase.
  EXPECT_EQ(none.model->sheetTitle(), "Restore app data from \u201Canother computer\u201D?");
  Screen unmounted({.backups = {manifest("Laptop", kNow, 1, 1)}, .mounted = false});
  EXPECT_FALSE(unmounted.model->canOpenRestore());
}

}  // namespace

namespace {

TEST(AppBackupSettings, TheOfferOpensTheSheetOnlyWhenAnotherComputersBackupExists) {
  const struct {
    const char* what;
    std::vector<AppBackupManifest> backups;
    bool opens;
  } cases[] = {
      {"another computer's backup", {manifest("Laptop", kNow, 1, 1)}, true},
      {"only this computer's own", {manifest("This Computer", kNow, 1, 1)}, false},
  };
  for (const auto& c : cases) {
    Screen screen({.backups = c.backups});
    screen.center->setWantsRestore(true);
    // Showing the page uses up the request, whether or not the sheet opens, so it can't open the
    // sheet at a later visit.
    screen.model->appeared();
    EXPECT_EQ(screen.model->restoring(), c.opens) << c.what;
    EXPECT_FALSE(screen.center->wantsRestore()) << c.what;
  }
  // Restoring closes the sheet and starts the controller's restore; Cancel restores nothing.
  Screen screen({.backups = {manifest("Laptop", kNow, 2, 1)}});
  screen.model->openRestore();
  screen.model->closeRestore();
  EXPECT_FALSE(screen.center->restoring());
  screen.model->openRestore();
  screen.model->restore();
  // The model's restoring() tells whether the sheet is open, the controller's whether a restore
  // has started; here the first turns false as the second turns true.
  EXPECT_FALSE(screen.model->restoring());
  EXPECT_TRUE(screen.center->restoring());
}

}  // namespace
