/*
 * Checks how installed apps are matched with the folders they keep in a home, and how names and
 * manifests turn into text. The search tests write desktop entries and data files of chosen sizes
 * into a throwaway home, and only then ask an AppBackup made from options() for its candidates.
 * The paths, sizes, notes and order that come back are compared with what was written. The JSON
 * checks go from value to text and back, so a change to one direction alone shows up.
 */
#include <gtest/gtest.h>

#include "DriveCore/appbackup/AppBackup.h"
#include "DriveCore/common/ByteCount.h"
#include "appbackup/AppBackupTestKit.h"
#include "support/TempDir.h"

namespace fs = std::filesystem;
using drive::AppBackup;
using drive::AppBackupManifest;
using drive::AppDataCandidate;
using drive::BackedUpApp;
using namespace appbackup_test;

namespace {

// Slashes and colons turn into dashes, and blanks at both ends are cut. A name that is then empty
// or starts with a dot gives way to the fallback. "/.." passes because its slash has become a
// dash, so "-.." no longer starts with a dot.
TEST(AppBackupNames, FileNamesStayOneComponentAndEmptyOnesNameThisComputer) {
  const std::pair<std::string, std::string> cases[] = {
      {"Office Mac", "Office Mac"},
      {"Desk/Mac:2", "Desk-Mac-2"},
      {"  Desk Mac  ", "Desk Mac"},
      {"\tDesk\t", "Desk"},
      {"", "This Computer"},
      {"   ", "This Computer"},
      {".Mac", "This Computer"},
      {"/..", "-.."},
      {"com.example.App", "com.example.App"},
  };
  for (const auto& [given, expected] : cases)
    EXPECT_EQ(AppBackup::fileName(given), expected) << given;
}

TEST(AppBackupManifestJson, WritesSortedPrettyKeysAndReadsOnlyWholeManifests) {
  const auto at = drive::BackupDate(std::chrono::seconds(1738318830));  // 2025-01-31T10:20:30Z
  // The apps are listed b before a on purpose: reading the text back must give an equal manifest,
  // so the keys are sorted but the list of apps keeps its order.
  AppBackupManifest manifest{
      "Desk", at, {{"b.id", "B", 20, at, "b.id.zip"}, {"a.id", "A", 10, at, "a.id.zip"}}};
  const std::string text = drive::toJson(manifest);
  // The line break after the bracket shows the indented form; compact JSON would run straight on.
  EXPECT_NE(text.find("\"apps\": [\n"), std::string::npos) << text;
  EXPECT_LT(text.find("\"archive\""), text.find("\"bundleID\""));
  EXPECT_LT(text.find("\"apps\""), text.find("\"mac\""));
  EXPECT_NE(text.find("\"2025-01-31T10:20:30Z\""), std::string::npos);
  EXPECT_EQ(drive::manifestFromJson(text), manifest);
  // The total is added up from the entries, 20 + 10, and an empty manifest gives 0.
  EXPECT_EQ(manifest.bytes(), 30u);
  EXPECT_EQ(AppBackupManifest{}.bytes(), 0u);

  // A complete entry, used to show that an unknown key such as "later" beside the known ones does
  // not make a manifest unreadable.
  const std::string app =
      R"({"archive":"a.zip","at":"2025-01-31T10:20:30Z","bundleID":"a","bytes":1,"name":"A"})";
  EXPECT_TRUE(drive::manifestFromJson(R"({"apps":[)" + app +
                                      R"(],"at":"2025-01-31T10:20:30Z","mac":"M","later":1})"));
  // One flaw in each: a number for a date, fractions of a second, a word for a date, an app
  // without its archive, no date at all, text cut short, and no text. A single bad entry rejects
  // the whole manifest.
  const std::string unreadable[] = {
      R"({"apps":[],"at":1738318830,"mac":"M"})",
      R"({"apps":[],"at":"2025-01-31T10:20:30.5Z","mac":"M"})",
      R"({"apps":[],"at":"yesterday","mac":"M"})",
      R"({"apps":[{"at":"2025-01-31T10:20:30Z","bundleID":"a","bytes":1,"name":"A"}],"at":"2025-01-31T10:20:30Z","mac":"M"})",
      R"({"apps":[],"mac":"M"})",
      R"({"apps":[)",
      "",
  };
  for (const std::string& bad : unreadable) EXPECT_FALSE(drive::manifestFromJson(bad)) << bad;

  // With no reason and an empty kind, both keys stay out of the text, and reading must turn their
  // absence back into the same values.
  AppDataCandidate candidate{"id", "Name",     "/x.desktop", {".config/id"},
                             5,    "Settings", std::nullopt, ""};
  EXPECT_EQ(drive::toJson(candidate).find("offBecause"), std::string::npos);
  EXPECT_EQ(drive::toJson(candidate).find("kind"), std::string::npos);
  EXPECT_EQ(drive::candidateFromJson(drive::toJson(candidate)), candidate);
  candidate.offBecause = "synced";
  candidate.kind = "Flatpak";
  EXPECT_EQ(drive::candidateFromJson(drive::toJson(candidate)), candidate);
}

struct FindFixture {
  // Stays the first member: members are initialised in the order they are declared, and the paths
  // below are built from it.
  testing_support::TempDir root;
  std::string home = root.file("home");
  std::string system = root.file("share/applications");
  std::string user = root.file("home/.local/share/applications");

  drive::AppBackupOptions options() const {
    drive::AppBackupOptions made(home, root.file("drive"), "Desk", root.file("keep"));
    // The order counts, since an id found in both folders is taken from the earlier one.
    made.applications = {user, system};
    made.temporary = root.file("cache");
    return made;
  }
  // The id becomes the file name without its ending. The body holds the remaining keys, one to a
  // line, and has to supply the Name.
  void entry(const std::string& folder, const std::string& id, const std::string& body) {
    writeFile(folder + "/" + id + ".desktop", "[Desktop Entry]\nType=Application\n" + body);
  }
  // The size given here is what the byte totals in the tests are worked out from.
  void data(const std::string& relative, std::size_t size) {
    writeFile(home + "/" + relative, std::string(size, 'd'));
  }
};

TEST(AppBackupCandidates, GathersEachAppsItemsAndDescribesThem) {
  FindFixture f;
  f.entry(f.system, "settings.only", "Name=Settings Only\n");
  f.data(".config/settings.only/prefs", 4096);
  f.entry(f.system, "with.caches", "Name=cached\n");
  f.data(".config/with.caches/a", 10);
  // The two files of 9999 bytes must not count: with them the total would be 20028, without them
  // it is 10 + 20 = 30.
  f.data(".local/share/with.caches/Cache/big", 9999);
  f.data(".local/share/with.caches/run.lock", 9999);
  f.data(".local/share/with.caches/store", 20);
  // A flatpak claims its own folder only, not what the packaged app of its name keeps.
  f.entry(f.system, "plain.data", "Name=Plain\nX-Flatpak=plain.data\n");
  f.data(".var/app/plain.data/config/c", 1);
  f.data(".var/app/plain.data/data/d", 2);
  f.data(".local/share/Plain/more", 3);
  // Id and name are the same here, so both lead to one folder, which must be listed once.
  f.entry(f.system, "Same", "Name=Same\n");
  f.data(".config/Same/x", 7);
  f.entry(f.system, "empty.app", "Name=Empty\n");
  // A folder tree without a file in it is not enough to make the app a candidate.
  fs::create_directories(f.home + "/.config/empty.app/nothing");
  f.entry(f.system, "linked.app", "Name=Linked\n");
  f.data("elsewhere/file", 50);
  fs::create_directories(f.home + "/.local/share");
  // A data folder that is itself a link is not taken, so only the one under .config is expected.
  fs::create_symlink(f.home + "/elsewhere", f.home + "/.local/share/linked.app");
  f.data(".config/linked.app/p", 5);
  f.entry(f.system, "com.google.Chrome", "Name=Chrome\n");
  f.data(".config/com.google.Chrome/p", 5);
  // This id begins with the whole of the one before it, so the sync reason has to come from
  // comparing full ids, not beginnings.
  f.entry(f.system, "com.google.ChromeBeta", "Name=Chrome Beta\n");
  f.data(".config/com.google.ChromeBeta/p", 5);
  // Names that would leave the folders they name are not used as folder names.
  f.entry(f.system, "climber", "Name=../../secret\n");
  f.data(".config/climber/p", 5);
  // Taken from .local/share, the name "../../secret" would lead to this folder in the home, so the
  // file is there to be found if the name were used.
  f.data("secret/key", 5);

  const std::vector<AppDataCandidate> found = AppBackup(f.options()).candidates();
  // The map allows lookup by id but loses the order, which is why the names are gathered
  // separately.
  std::map<std::string, AppDataCandidate> byID;
  std::vector<std::string> names;
  for (const auto& c : found) {
    byID[c.bundleID] = c;
    names.push_back(c.name);
  }
  // Sorted without regard to case: "cached" comes before "Chrome", while plain byte order would
  // put the capital first.
  EXPECT_EQ(names, (std::vector<std::string>{"../../secret", "cached", "Chrome", "Chrome Beta",
                                             "Linked", "Plain", "Same", "Settings Only"}));
  EXPECT_EQ(byID["settings.only"].paths, std::vector<std::string>{".config/settings.only"});
  EXPECT_EQ(byID["settings.only"].bytes, 4096u);
  EXPECT_EQ(byID["settings.only"].note, "Settings");
  EXPECT_EQ(byID["settings.only"].appPath, f.system + "/settings.only.desktop");
  EXPECT_EQ(byID["with.caches"].paths,
            (std::vector<std::string>{".config/with.caches", ".local/share/with.caches"}));
  EXPECT_EQ(byID["with.caches"].bytes, 30u);
  EXPECT_EQ(byID["with.caches"].note, "Settings and data, caches left out");
  EXPECT_EQ(byID["plain.data"].paths,
            (std::vector<std::string>{".var/app/plain.data/config", ".var/app/plain.data/data"}));
  EXPECT_EQ(byID["plain.data"].note, "Settings and data");
  EXPECT_EQ(byID["plain.data"].bytes, 3u);
  EXPECT_EQ(byID["Same"].paths, std::vector<std::string>{".config/Same"});
  EXPECT_EQ(byID["linked.app"].paths, std::vector<std::string>{".config/linked.app"});
  // Asked with count, because the square brackets would insert an empty candidate.
  EXPECT_EQ(byID.count("empty.app"), 0u);
  EXPECT_EQ(byID["com.google.Chrome"].offBecause, "Your Google account syncs it");
  EXPECT_EQ(byID["com.google.ChromeBeta"].offBecause, std::nullopt);
  EXPECT_EQ(byID["climber"].paths, std::vector<std::string>{".config/climber"});
}

TEST(AppBackupCandidates, LeavesOutStandInsHiddenEntriesOwnAppsLaterCopiesAndSubfolders) {
  FindFixture f;
  // Each of these gets data of its own, so it is the entry that keeps the app out and not a lack
  // of files.
  const std::pair<std::string, std::string> skipped[] = {
      {"stand.in", "Name=Stand-in\nX-BrevantoStandIn=yes\n"},
      {"hidden.one", "Name=Hidden\nHidden=true\n"},
      {"com.orvane.drive", "Name=Drive\n"},
  };
  for (const auto& [id, body] : skipped) {
    f.entry(f.system, id, body);
    f.data(".config/" + id + "/p", 5);
  }
  // Written directly because entry() puts Type=Application in front.
  writeFile(f.system + "/link.desktop", "[Desktop Entry]\nType=Link\nName=Web\n");
  f.data(".config/link/p", 5);
  f.entry(f.system + "/sub", "nested.app", "Name=Nested\n");
  f.data(".config/nested.app/p", 5);
  // The first folder wins.
  f.entry(f.user, "twice", "Name=Mine\n");
  f.entry(f.system, "twice", "Name=System\n");
  f.data(".config/twice/p", 5);
  const auto found = AppBackup(f.options()).candidates();
  ASSERT_EQ(found.size(), 1u);
  EXPECT_EQ(found[0].name, "Mine");
}

TEST(AppBackupCandidates, AnAppOverTheLimitIsOfferedWithItsSettingsOnly) {
  FindFixture f;
  f.entry(f.system, "big", "Name=Big\n");
  f.data(".config/big/p", 100);
  f.data(".local/share/big/d", 5000);
  f.entry(f.system, "huge.settings", "Name=Huge\n");
  f.data(".config/huge.settings/p", 2000);
  f.entry(f.system, "data.only", "Name=Data\n");
  f.data(".local/share/data.only/d", 5000);
  auto options = f.options();
  // Well under the 5000 bytes of data used above. "big" comes to 5100 in all and is cut down to
  // its 100 bytes of settings.
  options.largestApp = 1000;
  const auto found = AppBackup(options).candidates();
  ASSERT_EQ(found.size(), 3u);
  EXPECT_EQ(found[0].paths, std::vector<std::string>{".config/big"});
  EXPECT_EQ(found[0].bytes, 100u);
  EXPECT_EQ(found[0].note, "Settings, not its " + drive::byteCountText(5000) + " of data");
  EXPECT_EQ(found[0].offBecause, std::nullopt);
  // With nothing small of its own the app is still named, switched off, saying why.
  EXPECT_EQ(found[1].name, "Data");
  EXPECT_EQ(found[1].offBecause,
            "Its " + drive::byteCountText(5000) + " of data is more than a backup holds");
  // The path is still listed although the app is switched off.
  EXPECT_EQ(found[1].paths, std::vector<std::string>{".local/share/data.only"});
  EXPECT_EQ(found[2].note, "Settings, not its " + drive::byteCountText(0) + " of data");
  EXPECT_EQ(found[2].bytes, 2000u);
}

}  // namespace
