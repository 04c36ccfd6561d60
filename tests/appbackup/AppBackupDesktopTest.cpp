#include <gtest/gtest.h>

#include <algorithm>
#include <set>

#include "DriveCore/appbackup/AppBackup.h"
#include "DriveCore/appbackup/ZipArchive.h"
#include "DriveCore/common/ByteCount.h"
#include "space/DesktopHome.h"
#include "support/TempDir.h"

namespace {

using drive::AppDataCandidate;

struct DesktopApps : ::testing::Test {
  testing_support::TempDir root;
  space_test::DesktopHome made = space_test::makeDesktopHome(root.path());

  std::map<std::string, AppDataCandidate> found(std::uint64_t largestApp = 2'000'000'000) {
    drive::AppBackupOptions options(made.home, root.file("drive"), "Desk", root.file("keep"));
    options.applications = {made.entries};
    options.temporary = root.file("cache");
    options.largestApp = largestApp;
    std::map<std::string, AppDataCandidate> byID;
    for (auto& candidate : drive::AppBackup(options).candidates())
      byID[candidate.bundleID] = std::move(candidate);
    return byID;
  }
};

TEST_F(DesktopApps, EveryAppIsFoundWhereLinuxKeepsItsDataAndSyncedBrowsersAreOff) {
  struct Case {
    std::string id, name;
    std::vector<std::string> paths;
    std::uint64_t bytes;
    std::string note;
    std::optional<std::string> offBecause;
  };
  const std::string google = "Your Google account syncs it",
                    mozilla = "Your Firefox account syncs it";
  auto downloads = [](std::uint64_t bytes) {
    return "Settings and data, not the " + drive::byteCountText(bytes) + " it downloads again";
  };
  const Case cases[] = {
      // Chrome's caches are not counted: only its profile's history and state.
      {"google-chrome",
       "Google Chrome",
       {".config/google-chrome"},
       (1u << 20) + 4 * 1024,
       "Settings and data, caches left out",
       google},
      {"firefox-esr", "Firefox ESR", {".mozilla/firefox"}, 2u << 20, "Settings and data", mozilla},
      {"org.mozilla.firefox",
       "Firefox",
       {".var/app/org.mozilla.firefox/.mozilla"},
       1u << 20,
       "Settings and data, caches left out",
       mozilla},
      {"org.gnome.Evolution",
       "Evolution",
       {".config/evolution", ".local/share/evolution"},
       (1u << 20) + 4 * 1024,
       "Settings and data",
       std::nullopt},
      // The extensions' list is kept, the extensions and their downloaded packages are not.
      {"code",
       "Visual Studio Code",
       {".config/Code", ".vscode/extensions"},
       4 * 1024 + 1024 + 2 * 1024,
       downloads((1u << 20) + 512 * 1024),
       std::nullopt},
      // The IMAP server's mail and the search database stay out; filters, address book,
      // settings and local folders are in.
      {"thunderbird",
       "Thunderbird",
       {".thunderbird"},
       2 * 1024 + 8 * 1024 + 64 * 1024 + 128 * 1024,
       downloads((3u << 20) + 64 * 1024 + 512 * 1024),
       std::nullopt},
      // The games (one of 3 GB), the client, Proton and shader caches stay out: Steam is no
      // longer over the limit, and keeps its saves and settings, and its registry in the
      // folder named after its program.
      {"steam",
       "Steam",
       {".local/share/Steam", ".steam"},
       8 * 1024 + 4 * 1024 + 16 * 1024,
       downloads((2u << 20) + 3'000'000'000 + 256 * 1024 + 512 * 1024 + 256 * 1024),
       std::nullopt},
      {"discord",
       "Discord",
       {".config/discord"},
       2 * 1024 + 2 * 1024,
       downloads(1u << 20),
       std::nullopt},
      // The flatpak Discord claims its own folder only, not the packaged Discord's.
      {"com.discordapp.Discord",
       "Discord",
       {".var/app/com.discordapp.Discord/config"},
       3 * 1024,
       "Settings",
       std::nullopt},
  };
  auto byID = found();
  EXPECT_EQ(byID.size(), std::size(cases));
  for (const Case& c : cases) {
    SCOPED_TRACE(c.id);
    ASSERT_EQ(byID.count(c.id), 1u);
    const AppDataCandidate& got = byID[c.id];
    EXPECT_EQ(got.name, c.name);
    EXPECT_EQ(got.paths, c.paths);
    EXPECT_EQ(got.bytes, c.bytes);
    EXPECT_EQ(got.note, c.note);
    EXPECT_EQ(got.offBecause, c.offBecause);
    EXPECT_EQ(got.appPath, made.entries + "/" + c.id + ".desktop");
    // The two Discords are told apart by how each is installed.
    if (c.id == "discord") {
      EXPECT_EQ(got.kind, "package");
    }
    if (c.id == "com.discordapp.Discord") {
      EXPECT_EQ(got.kind, "Flatpak");
    }
  }
}

TEST_F(DesktopApps, OverTheLimitAnAppKeepsItsOwnPartAndSaysWhatWasLeftOut) {
  auto byID = found(100 * 1024);
  // Evolution keeps its configuration; Thunderbird, with nothing in ~/.config, keeps its
  // settings, address book and filters, not its local folders.
  ASSERT_EQ(byID.count("org.gnome.Evolution"), 1u);
  EXPECT_EQ(byID["org.gnome.Evolution"].paths, std::vector<std::string>{".config/evolution"});
  EXPECT_EQ(byID["org.gnome.Evolution"].note,
            "Settings, not its " + drive::byteCountText(1u << 20) + " of data");
  ASSERT_EQ(byID.count("thunderbird"), 1u);
  const std::string profile = ".thunderbird/xyz.default-esr/";
  std::vector<std::string> paths = byID["thunderbird"].paths;
  std::sort(paths.begin(), paths.end());
  EXPECT_EQ(paths,
            (std::vector<std::string>{profile + "ImapMail/imap.example.com/msgFilterRules.dat",
                                      profile + "abook.sqlite", profile + "prefs.js"}));
  EXPECT_EQ(byID["thunderbird"].bytes, 2 * 1024 + 64 * 1024 + 8 * 1024);
  EXPECT_EQ(byID["thunderbird"].note,
            "Settings, not its " + drive::byteCountText(128 * 1024) + " of data");
  // A browser profile is data, not settings: Chrome has nothing small to keep and is named,
  // off, with its reason; switched on anyway, its whole profile goes.
  ASSERT_EQ(byID.count("google-chrome"), 1u);
  EXPECT_EQ(byID["google-chrome"].offBecause, "Your Google account syncs it");
  EXPECT_EQ(byID["google-chrome"].paths, std::vector<std::string>{".config/google-chrome"});
}

TEST_F(DesktopApps, TheArchivesHoldWhatIsTheUsersAndAFlatpakRestoresOnlyItsOwnFolder) {
  auto byID = found();
  std::filesystem::create_directories(root.file("drive"));
  drive::AppBackupOptions options(made.home, root.file("drive"), "Desk", root.file("keep"));
  options.temporary = root.file("cache");
  const drive::AppBackup backup(options);
  drive::CancellationToken cancel;
  const auto ran = backup.backUp({byID["thunderbird"], byID["code"], byID["steam"], byID["discord"],
                                  byID["com.discordapp.Discord"]},
                                 cancel);
  ASSERT_EQ(ran.manifest.apps.size(), 5u);
  auto contents = [&](const std::string& id) {
    const std::string into = root.file("unpacked/" + id);
    drive::unpackZip(root.file("drive/App Backup/Desk/" + id + ".zip"), into, cancel);
    std::set<std::string> files;
    for (const auto& entry : std::filesystem::recursive_directory_iterator(into))
      if (entry.is_regular_file())
        files.insert(entry.path().string().substr(into.size() + id.size() + 2));
    return files;
  };
  const std::string profile = ".thunderbird/xyz.default-esr/";
  EXPECT_EQ(contents("thunderbird"),
            (std::set<std::string>{profile + "ImapMail/imap.example.com/msgFilterRules.dat",
                                   profile + "abook.sqlite", profile + "prefs.js",
                                   profile + "Mail/Local Folders/Archive"}));
  EXPECT_EQ(contents("code"),
            (std::set<std::string>{".config/Code/User/settings.json", ".config/Code/Local State",
                                   ".vscode/extensions/extensions.json"}));
  EXPECT_EQ(contents("steam"),
            (std::set<std::string>{".local/share/Steam/userdata/1234/730/remote/save.dat",
                                   ".local/share/Steam/config/config.vdf", ".steam/registry.vdf"}));
  EXPECT_EQ(contents("discord"), (std::set<std::string>{".config/discord/settings.json",
                                                        ".config/discord/Local State"}));
  EXPECT_EQ(
      contents("com.discordapp.Discord"),
      (std::set<std::string>{".var/app/com.discordapp.Discord/config/discord/settings.json"}));

  // The editor's list of extensions comes back to where the editor reads it.
  std::filesystem::remove_all(made.home + "/.vscode");
  std::vector<drive::BackedUpApp> code;
  for (const auto& app : ran.manifest.apps)
    if (app.bundleID == "code") code.push_back(app);
  backup.restore(code, ran.manifest, cancel);
  EXPECT_TRUE(std::filesystem::is_regular_file(made.home + "/.vscode/extensions/extensions.json"));

  // An archive of the flatpak made when it still claimed the packaged Discord's folder puts
  // back the flatpak's own folder only.
  const std::string staged = root.file("stage/com.discordapp.Discord");
  testing_support::writeFile(staged + "/.config/discord/settings.json", "the flatpak's");
  testing_support::writeFile(
      staged + "/.var/app/com.discordapp.Discord/config/discord/settings.json", "restored");
  drive::packZip(staged, root.file("drive/App Backup/Desk/com.discordapp.Discord.zip"), cancel);
  const std::string host = testing_support::readFile(made.home + "/.config/discord/settings.json");
  const auto manifest = *backup.manifestHere();
  std::vector<drive::BackedUpApp> flatpak;
  for (const auto& app : manifest.apps)
    if (app.bundleID == "com.discordapp.Discord") flatpak.push_back(app);
  ASSERT_EQ(backup.restore(flatpak, manifest, cancel).restored.size(), 1u);
  EXPECT_EQ(testing_support::readFile(made.home + "/.config/discord/settings.json"), host);
  EXPECT_EQ(testing_support::readFile(
                made.home + "/.var/app/com.discordapp.Discord/config/discord/settings.json"),
            "restored");
}

// A home with apps whose folders carry other names than their desktop entries, each where it
// keeps its data: Anki's cards with 3 GB of media, Joplin's notes beside its AppImage, Zotero's
// library and profile, Kodi's settings beside its caches, Minecraft's worlds beside the game,
// Zoom's chats, and Signal's message database beside 3 GB of attachments.
struct KnownApps : ::testing::Test {
  testing_support::TempDir root;
  std::string home = root.file("home"), entries = root.file("applications");

  void entry(const std::string& id, const std::string& keys) {
    testing_support::writeFile(entries + "/" + id + ".desktop",
                               "[Desktop Entry]\nType=Application\n" + keys);
  }

  KnownApps() {
    const std::pair<std::string, std::string> apps[] = {
        {"anki", "Name=Anki\nExec=anki %f\nStartupWMClass=anki\n"},
        {"joplin",
         "Name=Joplin\nExec=" + home + "/.joplin/Joplin.AppImage %u\nStartupWMClass=Joplin\n"},
        {"zotero", "Name=Zotero\nExec=/opt/zotero/zotero -url %U\nStartupWMClass=Zotero\n"},
        {"kodi", "Name=Kodi\nExec=kodi\nStartupWMClass=Kodi\n"},
        {"minecraft-launcher", "Name=Minecraft Launcher\nExec=/usr/bin/minecraft-launcher\n"},
        {"Zoom", "Name=Zoom\nExec=/usr/bin/zoom %U\nStartupWMClass=zoom\n"},
        {"signal-desktop",
         "Name=Signal\nExec=/opt/Signal/signal-desktop --no-sandbox %U\nStartupWMClass=Signal\n"},
        // An app with nothing of its own anywhere, and a helper the menus do not show.
        {"htop", "Name=Htop\nExec=htop\nTerminal=true\n"},
        {"mimeinfo-helper", "Name=Helper\nExec=helper %f\nNoDisplay=true\n"},
    };
    for (const auto& [id, keys] : apps) entry(id, keys);
    const std::pair<const char*, std::size_t> files[] = {
        {".local/share/Anki2/prefs21.db", 4 * 1024},
        {".local/share/Anki2/User 1/collection.anki2", 1 << 20},
        {".joplin/Joplin.AppImage", 2 << 20},  // the program, not its data
        {".config/joplin-desktop/database.sqlite", 512 * 1024},
        {".config/joplin-desktop/settings.json", 2 * 1024},
        {".config/joplin-desktop/resources/scan.pdf", 1 << 20},
        {".config/joplin-desktop/cache/thumbnail", 256 * 1024},
        {"Zotero/zotero.sqlite", 1 << 20},
        {"Zotero/storage/ABCD1234/paper.pdf", 2 << 20},
        {".zotero/zotero/abc.default/prefs.js", 8 * 1024},
        {".kodi/userdata/guisettings.xml", 8 * 1024},
        {".kodi/userdata/Database/MyVideos121.db", 256 * 1024},
        {".kodi/userdata/Thumbnails/0/poster.jpg", 512 * 1024},
        {".kodi/addons/plugin.video.news/addon.xml", 4 * 1024},
        {".kodi/addons/packages/plugin.video.news-1.0.zip", 256 * 1024},
        {".kodi/temp/kodi.log", 64 * 1024},
        {".minecraft/launcher_profiles.json", 2 * 1024},
        {".minecraft/options.txt", 4 * 1024},
        {".minecraft/saves/World/level.dat", 128 * 1024},
        {".minecraft/versions/1.20/1.20.jar", 2 << 20},
        {".minecraft/libraries/lwjgl.jar", 1 << 20},
        {".minecraft/logs/latest.log", 16 * 1024},
        {".zoom/data/zoomus.enc.db", 64 * 1024},
        {".zoom/logs/zoom_stdout_stderr.log", 32 * 1024},
        {".config/zoomus.conf", 1024},
        {".config/Signal/Local State", 1024},
        {".config/Signal/config.json", 1024},
        {".config/Signal/sql/db.sqlite", 200 * 1024},
    };
    for (const auto& [relative, bytes] : files)
      testing_support::writeFile(home + "/" + relative, std::string(bytes, 'd'));
    // Anki's media and Signal's attachments: 3 GB each, of which little is on the disk.
    space_test::sparseFile(home + "/.local/share/Anki2/User 1/collection.media/deck.mp3",
                           3'000'000'000, 64 * 1024);
    space_test::sparseFile(home + "/.config/Signal/attachments.noindex/ab/photo", 3'000'000'000,
                           64 * 1024);
  }

  drive::AppBackup::Survey survey() const {
    drive::AppBackupOptions options(home, root.file("drive"), "Desk", root.file("keep"));
    options.applications = {entries};
    options.temporary = root.file("cache");
    return drive::AppBackup(options).survey();
  }
};

TEST_F(KnownApps, EachIsListedWithItsFoldersAndSizeAndOneWithoutDataIsNamed) {
  const std::string anki = ".local/share/Anki2/";
  const struct {
    std::string id;
    std::vector<std::string> paths;
    std::uint64_t bytes;
    std::string note;
  } cases[] = {
      // Over the limit: its cards and the list of profiles, not the media.
      {"anki",
       {anki + "User 1/collection.anki2", anki + "prefs21.db"},
       (1u << 20) + 4 * 1024,
       "Settings, not its " + drive::byteCountText(3'000'000'000) + " of data"},
      // Not ~/.joplin, which holds the program.
      {"joplin",
       {".config/joplin-desktop"},
       512 * 1024 + 2 * 1024 + (1u << 20),
       "Settings and data, caches left out"},
      {"zotero", {".zotero", "Zotero"}, 8 * 1024 + (1u << 20) + (2u << 20), "Settings and data"},
      {"kodi", {".kodi"}, 8 * 1024 + 256 * 1024 + 4 * 1024, "Settings and data, caches left out"},
      {"minecraft-launcher",
       {".minecraft"},
       2 * 1024 + 4 * 1024 + 128 * 1024,
       "Settings and data, not the " + drive::byteCountText(3u << 20) + " it downloads again"},
      {"Zoom",
       {".zoom", ".config/zoomus.conf"},
       64 * 1024 + 1024,
       "Settings and data, caches left out"},
      // Over the limit: the message database and the key that opens it, not the attachments.
      {"signal-desktop",
       {".config/Signal/config.json", ".config/Signal/sql"},
       1024 + 200 * 1024,
       "Settings, not its " + drive::byteCountText(3'000'000'000 + 1024) + " of data"},
  };
  const auto found = survey();
  std::map<std::string, AppDataCandidate> byID;
  for (const auto& candidate : found.candidates) byID[candidate.bundleID] = candidate;
  EXPECT_EQ(byID.size(), std::size(cases));
  for (const auto& c : cases) {
    SCOPED_TRACE(c.id);
    ASSERT_EQ(byID.count(c.id), 1u);
    std::vector<std::string> paths = byID[c.id].paths, expected = c.paths;
    std::sort(paths.begin(), paths.end());
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(paths, expected);
    EXPECT_EQ(byID[c.id].bytes, c.bytes);
    EXPECT_EQ(byID[c.id].note, c.note);
    EXPECT_EQ(byID[c.id].offBecause, std::nullopt);
    EXPECT_EQ(byID[c.id].kind, c.id == "joplin" ? "AppImage" : "package");
  }
  EXPECT_EQ(found.notFound,
            (std::vector<drive::AppBackup::InstalledApp>{{"htop", "Htop", "package"}}));
}

// What the archive of an app over the limit holds is its own part, as said.
TEST_F(KnownApps, AnAppOverTheLimitBacksUpItsOwnPart) {
  std::map<std::string, AppDataCandidate> byID;
  for (const auto& candidate : survey().candidates) byID[candidate.bundleID] = candidate;
  std::filesystem::create_directories(root.file("drive"));
  drive::AppBackupOptions options(home, root.file("drive"), "Desk", root.file("keep"));
  options.temporary = root.file("cache");
  drive::CancellationToken cancel;
  const auto ran = drive::AppBackup(options).backUp({byID["signal-desktop"]}, cancel);
  ASSERT_EQ(ran.manifest.apps.size(), 1u);
  const std::string into = root.file("unpacked");
  drive::unpackZip(root.file("drive/App Backup/Desk/signal-desktop.zip"), into, cancel);
  std::set<std::string> files;
  for (const auto& entry : std::filesystem::recursive_directory_iterator(into))
    if (entry.is_regular_file()) files.insert(entry.path().string().substr(into.size() + 1));
  EXPECT_EQ(files, (std::set<std::string>{"signal-desktop/.config/Signal/config.json",
                                          "signal-desktop/.config/Signal/sql/db.sqlite"}));
}

}  // namespace
