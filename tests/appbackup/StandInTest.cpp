#include <gtest/gtest.h>
#include <sys/stat.h>

#include "DriveCore/appbackup/OffloadAdmin.h"
#include "DriveCore/appbackup/Offloader.h"
#include "appbackup/OffloadKit.h"

using drive::AppOffloader;
using drive::OffloadedApp;
using offload_test::AppsFolder;
using offload_test::record;
using space_test::readFile;
using space_test::writeFile;

namespace {

TEST(StandIn, ItsRecordRoundTripsAndAnIncompleteOneIsNoStandIn) {
  // The & and angle brackets in the name and path are markup in XML, so equality after the round
  // trip also proves that they are escaped and restored.
  OffloadedApp full = record("/opt/Big & <Tool>", "Big & <Tool>");
  full.bundleID = "org.example.Big";
  full.version = "2.1";
  full.ownedBySystem = true;
  const std::string plist = drive::detail::standInPlist(full);
  EXPECT_EQ(drive::detail::recordOfPlist(plist), full);
  EXPECT_NE(plist.find("<string>com.orvane.drive.standin.org.example.Big</string>"), std::string::npos);
  EXPECT_NE(plist.find("<key>CFBundleShortVersionString</key>\n\t<string>2.1</string>"), std::string::npos);

  const OffloadedApp bare = record("/opt/Big Tool", "Big Tool");
  // Without a bundle id the identifier is built from the name, with the space dropped: Big Tool
  // gives BigTool. Without a version the plist says 1.0, yet the record read back must still have
  // none.
  const std::string barePlist = drive::detail::standInPlist(bare);
  EXPECT_EQ(drive::detail::recordOfPlist(barePlist), bare) << "absent optionals stay absent";
  EXPECT_NE(barePlist.find("<string>com.orvane.drive.standin.BigTool</string>"), std::string::npos);
  EXPECT_NE(barePlist.find("<string>1.0</string>"), std::string::npos);

  for (const std::string field : {"archive", "bytes", "offloadedAt", "ownedBySystem", "path"}) {
    std::string broken = barePlist;
    const auto at = broken.find("<key>" + field + "</key>");
    // The 11 counts the characters of the opening and closing key tags, 5 and 6; for bytes, 5 + 11
    // = 16 characters are replaced. The value stays in place, so the plist is still well formed
    // and only the required key is missing.
    broken.replace(at, field.size() + 11, "<key>other</key>");
    EXPECT_EQ(drive::detail::recordOfPlist(broken), std::nullopt) << field;
  }
  EXPECT_EQ(drive::detail::recordOfPlist("<plist><dict></dict></plist>"), std::nullopt);
  EXPECT_EQ(drive::detail::recordOfPlist("not xml"), std::nullopt);
}

TEST(StandIn, ItsScriptOpensTheBringBackLinkAndNoNameRunsAsACommand) {
  // The name goes into a comment line of the script, where a line break would end the comment and
  // let the shell run the rest. The control characters are dropped, which joins Big and rm into
  // Bigrm. In the link the path is percent-encoded: ü becomes its two UTF-8 bytes %C3%BC, and the
  // quote becomes %27, so it cannot close the quoted argument.
  OffloadedApp r = record("/opt/Big Tool/ü'x", "Big\nrm -rf ~\r\tTool");
  EXPECT_EQ(drive::detail::standInScript(r, "dodadoruder"),
            "#!/bin/sh\n"
            "# Made by Brevanto: Bigrm -rf ~Tool is in the drive. This asks for it back.\n"
            "exec /usr/bin/xdg-open 'dodadoruder://bring-back?app=/opt/Big%20Tool/%C3%BC%27x'\n");
  // Space, underscore and slash go; letters outside ASCII, digits, dots and hyphens stay.
  EXPECT_EQ(drive::detail::identifierText("Big Tool_ü.ß-9/x"), "BigToolü.ß-9x");
}

TEST(StandIn, IsWrittenWithTheEntrysProgramStartingTheScriptAndReadBack) {
  AppsFolder folder;
  const std::string app = folder.app("sketch", "Sketch Pad");
  AppOffloader offloader(folder.options());
  const OffloadedApp r = record(app, "Sketch Pad");
  const std::string at = folder.apps + "/.sketch.standin-1234abcd";
  offloader.writeStandIn(r, at, drive::Bytes{'P', 'N', 'G'});

  struct stat status;
  ASSERT_EQ(::stat((at + "/Contents/MacOS/bring-back").c_str(), &status), 0);
  // The mask drops the file type and keeps all permission bits, so a stray setuid or sticky bit
  // would fail too.
  EXPECT_EQ(status.st_mode & 07777, 0755u);
  // canonical resolves links, so both paths must lead to one and the same file.
  EXPECT_EQ(std::filesystem::canonical(at + "/bin/run"), std::filesystem::canonical(at + "/Contents/MacOS/bring-back"));
  EXPECT_EQ(readFile(at + "/" + AppOffloader::kIconFile), "PNG");
  EXPECT_EQ(offloader.standIn(at), r);
  EXPECT_EQ(offloader.standIn(app), std::nullopt) << "the real app is no stand-in";

  // Hidden, it counts only once nothing stands at the app's place (an offload that removed
  // the app but could not move its stand-in in).
  EXPECT_TRUE(offloader.offloaded().empty());
  std::filesystem::remove_all(app);
  EXPECT_EQ(offloader.offloaded(), std::vector<OffloadedApp>{r});
}

TEST(StandIn, OffloadedListsStandInsNewestFirstAndSkipsBrokenOnes) {
  AppsFolder folder;
  AppOffloader offloader(folder.options());
  const OffloadedApp older = record(folder.apps + "/old", "Old", 0), newer = record(folder.apps + "/new", "New", 60);
  // Written oldest first, so the expected order cannot simply be the order of writing.
  offloader.writeStandIn(older, older.path, std::nullopt);
  offloader.writeStandIn(newer, newer.path, std::nullopt);
  writeFile(folder.apps + "/broken/Contents/Info.plist", "<plist><dict><key>BrevantoStandIn</key><dict/></dict></plist>");
  folder.app("real", "Real");
  EXPECT_EQ(offloader.offloaded(), (std::vector<OffloadedApp>{newer, older}));
}

TEST(StandIn, RefusesWhatIsNoOffloadableApp) {
  AppsFolder folder;
  const std::string ok = folder.app("sketch", "Sketch Pad");
  folder.app("drive", "Brevanto", "com.orvane.drive");
  folder.app("packaged", "Packaged");
  folder.app("open", "Open App");
  writeFile(folder.apps + "/tools/deep/bin/run", "");
  writeFile(folder.apps + "/no-entry/bin/run", "");
  writeFile(folder.root.file("elsewhere/bin/run"), "");
  // The helper's work folder beside the app must fit a file name.
  const std::string longest(drive::kAdminLongestName, 'n');
  // The limit is inclusive: a name of exactly kAdminLongestName bytes passes, and one byte more is
  // refused.
  folder.app(longest, "Longest", "org.example.Longest");
  folder.app(longest + "n", "Too Long", "org.example.TooLong");
  ::symlink(folder.root.file("elsewhere").c_str(), (folder.apps + "/linked").c_str());
  AppOffloader probe(folder.options());
  probe.writeStandIn(record(folder.apps + "/gone", "Gone"), folder.apps + "/gone", std::nullopt);

  auto options = folder.options();
  options.packaged = [&](const std::string& path) { return path == folder.apps + "/packaged"; };
  options.isRunning = [&](const std::string& path) { return path == folder.apps + "/open"; };
  AppOffloader offloader(options);
  // Paths are judged by where they lead: a trailing slash changes nothing, and sketch/bin/.. is
  // sketch again. A link inside the folder is refused even though its target has a bin/run.
  const std::pair<std::string, std::optional<std::string>> cases[] = {
      {ok, std::nullopt},
      {ok + "/", std::nullopt},
      {folder.apps + "/tools/deep", "deep is not straight inside " + folder.apps},
      {folder.root.file("elsewhere"), "elsewhere is not straight inside " + folder.apps},
      {folder.apps + "/../opt/sketch/bin/..", std::nullopt},
      {folder.apps + "/linked", "linked is not an app on this computer"},
      {folder.apps + "/missing", "missing is not an app on this computer"},
      {folder.apps + "/no-entry", "no-entry is not an app on this computer"},
      {folder.apps + "/gone", "gone is already in the drive"},
      {folder.apps + "/drive", "Brevanto is this app"},
      {folder.apps + "/packaged", "Packaged comes with the system"},
      {folder.apps + "/open", "Open App is open. Quit it first."},
      {folder.apps + "/" + longest, std::nullopt},
      {folder.apps + "/" + longest + "n",
       "Too Long has a folder name too long to be offloaded (the longest is 229 bytes)"},
  };
  for (const auto& [path, refusal] : cases) EXPECT_EQ(offloader.refusal(path), refusal) << path;
}

}  // namespace
