// The app-wide helpers: mount-failure sentences, sizes for people, mount-point questions,
// item sizes and the mount table.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>

#include "Brevanto/manager/AppHelpers.h"
#include "Brevanto/manager/MountTable.h"
#include "DriveCore/platform/Preferences.h"
#include "support/TempDir.h"

namespace {

namespace fs = std::filesystem;
using testing_support::TempDir;

// Checks free helper functions and the mount table against literal inputs and throwaway folders.
// `writeFile` makes files of an exact size, which the folder tests use as contents to count or as
// the items that make a folder occupied. The file-backed tests write their input first and then
// ask the helper, so they run on real files, links and permission bits. No state passes from one
// test to the next.
void writeFile(const fs::path& path, std::size_t size) {
  std::ofstream(path) << std::string(size, 'x');
}

TEST(MountFailureText, FirstMatchingRowDecides) {
  // One output per row fetches the four sentences, and the table below reuses them. The
  // comparisons there show which row won without repeating the wording.
  const std::string approval = brevanto::mountFailureText("is disabled").text;
  const std::string holding = brevanto::mountFailureText("resource busy").text;
  const std::string notAllowed = brevanto::mountFailureText("permission denied").text;
  const std::string didNotStart = brevanto::mountFailureText("").text;
  EXPECT_EQ(holding,
            "The system is still holding on to your drive from before. Restart your computer, then "
            "open Brevanto again. Your files are safe.");
  EXPECT_EQ(notAllowed,
            "The system didn\u2019t allow the drive to start. Restart your computer and try again. "
            "If it keeps happening, write to " +
                brevanto::supportAddress() + ".");
  EXPECT_EQ(didNotStart,
            "Your drive didn\u2019t start this time. Your files are safe. Try again; if it keeps "
            "happening, restart your computer or write to " +
                brevanto::supportAddress() + ".");
  EXPECT_EQ(
      approval.rfind("Your drive is switched off in system settings, so it can\u2019t show in "
                     "the file manager. ",
                     0),
      0u);
  EXPECT_NE(approval.find("turn on Brevanto. Your drive appears"), std::string::npos);

  // Matching ignores case, and row order settles outputs that fit two rows: "Permission denied: is
  // disabled" asks for approval, and "resource busy; permission denied" reports the held drive.
  // "No such file or directory" means approval only together with the mount helper's name; alone
  // it falls through to the general sentence.
  const std::vector<std::tuple<std::string, std::string, bool>> cases = {
      {"MOUNT_ORVANEFS: No such file or directory", approval, true},
      {"mount_orvanefs: Operation not permitted", notAllowed, false},
      {"no such file or directory", didNotStart, false},
      {"resource busy; permission denied", holding, false},
      {"Permission denied: is disabled", approval, true},
      {"couldn\u2019t communicate with a helper", approval, true},
      {"Couldn't communicate with a helper", approval, true},
      {"error while probing resource", approval, true},
      {"mount point already exists", holding, false},
  };
  for (const auto& [output, text, needsApproval] : cases) {
    const auto failure = brevanto::mountFailureText(output);
    EXPECT_EQ(failure.text, text) << output;
    EXPECT_EQ(failure.needsApproval, needsApproval) << output;
  }
}

TEST(ByteCountText, SmallCountsInBytesLargerOnesInDecimalUnits) {
  // Units step by 1000, not 1024: 2147483648 / 10^9 is 2.147, shown as "2.15 GB". Zero is written
  // in KB, and TB is the last unit, so even the largest 64-bit count stays in it.
  const std::vector<std::pair<std::uint64_t, std::string>> cases = {
      {0, "0 KB"},    {1, "1 byte"},       {2, "2 bytes"},          {999, "999 bytes"},
      {1000, "1 KB"}, {1500000, "1.5 MB"}, {2147483648, "2.15 GB"}, {~0ULL, "18446744.07 TB"},
  };
  for (const auto& [bytes, text] : cases) EXPECT_EQ(brevanto::byteCountText(bytes), text) << bytes;
}

TEST(Helpers, HexAndQueryValues) {
  EXPECT_EQ(brevanto::hexString({0x00, 0xab, 0x7f}), "00ab7f");
  EXPECT_EQ(brevanto::queryValue("path", {{"path", "/a"}, {"path", "/b"}}), "/a");
  // The first item of that name decides even when it has no value; the later "/b" is not a
  // fallback.
  EXPECT_EQ(brevanto::queryValue("path", {{"path", std::nullopt}, {"path", "/b"}}), std::nullopt);
  EXPECT_EQ(brevanto::queryValue("x", {{"path", "/a"}}), std::nullopt);
}

TEST(PasswordLinksOn, OnlyAStoredFalseTurnsThemOff) {
  TempDir dir;
  const fs::path file = dir.file("preferences.json");
  // One object lives through all the rewrites of its file, so an answer remembered from an earlier
  // read would fail the next row.
  drive::Preferences preferences(file);
  EXPECT_TRUE(brevanto::passwordLinksOn(preferences));
  for (const auto& [stored, on] :
       std::vector<std::pair<std::string, bool>>{{R"({"PasswordLinks": false})", false},
                                                 {R"({"PasswordLinks": true})", true},
                                                 {R"({"PasswordLinks": "false"})", true},
                                                 {R"({"PasswordLinks": 0})", true}}) {
    std::ofstream(file, std::ios::trunc) << stored;
    EXPECT_EQ(brevanto::passwordLinksOn(preferences), on) << stored;
  }
}

TEST(MountPointFree, OnlyNothingOrAnEmptyFolderIsFree) {
  TempDir home;
  const fs::path dir = home.path();
  // A lone .DS_Store does not make a folder occupied, but with a second file beside it, even a
  // hidden one, the folder counts as in use.
  fs::create_directory(dir / "store-only");
  writeFile(dir / "store-only" / ".DS_Store", 1);
  fs::create_directory(dir / "two");
  writeFile(dir / "two" / ".DS_Store", 1);
  writeFile(dir / "two" / ".localized", 1);
  writeFile(dir / "file", 1);
  fs::create_directory(dir / "empty");
  EXPECT_TRUE(brevanto::isMountPointFree(dir / "store-only"));
  EXPECT_TRUE(brevanto::isMountPointFree(dir / "empty"));
  EXPECT_TRUE(brevanto::isMountPointFree(dir / "missing"));
  EXPECT_FALSE(brevanto::isMountPointFree(dir / "two"));
  EXPECT_FALSE(brevanto::isMountPointFree(dir / "file"));
  // Root reads a folder whatever its mode, so the unreadable case means something only for other
  // users. The mode is restored afterwards because a recursive removal has to open the folder.
  if (::geteuid() != 0) {
    fs::create_directory(dir / "closed");
    ::chmod((dir / "closed").c_str(), 0);
    EXPECT_FALSE(brevanto::isMountPointFree(dir / "closed"));
    ::chmod((dir / "closed").c_str(), 0700);
  }
}

TEST(ItemSize, CountsRegularFilesOnlyAndNeverFollowsLinks) {
  TempDir home;
  const fs::path dir = fs::path(home.path()) / "item";
  fs::create_directories(dir / "sub" / "empty");
  writeFile(dir / "sub" / "ten", 10);
  writeFile(fs::path(home.path()) / "large", 100000);
  fs::create_symlink(fs::path(home.path()) / "large", dir / "link");
  // This link leads back to the parent of the measured folder: following it would count "large"
  // and come round to "item" again. Only the ten bytes of "ten" may be counted.
  fs::create_directory_symlink(home.path(), dir / "loop");
  writeFile(dir / "zero", 0);
  EXPECT_EQ(brevanto::itemSize(dir), 10u);
  EXPECT_EQ(brevanto::itemSize(dir / "zero"), 0u);
  EXPECT_EQ(brevanto::itemSize(dir / "missing"), 0u);
}

TEST(MountTable, FindsTheDriveTypeAtItsEscapedMountPoint) {
  // The type is read after the " - " separator, since optional fields such as "shared:1" appear in
  // some rows only. `\040` is the octal escape for a space, and a row that does not parse is
  // skipped.
  const std::string mountinfo =
      "22 1 0:21 / /proc rw - proc proc rw\n"
      "90 29 0:50 / /home/a/Work\\040Drive rw,nosuid shared:1 - fuse.orvanefs orvanefs:X rw\n"
      "91 29 0:51 / /home/a/Other rw - fuse.sshfs host: rw\n"
      "garbage line\n";
  EXPECT_EQ(brevanto::ProcMountTable::driveMountPoints(mountinfo),
            std::vector<std::string>{"/home/a/Work Drive"});

  TempDir dir;
  std::ofstream(dir.file("mountinfo")) << mountinfo;
  brevanto::ProcMountTable table(dir.file("mountinfo"));
  // A trailing slash makes no difference, but a mere prefix of the mount point, "/home/a/Work", is
  // no match.
  EXPECT_TRUE(table.isDriveMounted("/home/a/Work Drive/"));
  EXPECT_FALSE(table.isDriveMounted("/home/a/Work"));
  EXPECT_FALSE(table.isDriveMounted("/home/a/Other"));
}

}  // namespace
