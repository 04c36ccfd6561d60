// The status report and status.json.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include "DriveCore/catalog/Catalog.h"
#include "support/DriveProbe.h"
#include "support/EngineFixture.h"
#include "support/PathDrive.h"

using drive::Catalog;
using drive::DriveStatus;
using drive::ItemState;
using drive::detail::DriveProbe;
using namespace testing_support;

namespace {

// Compares the whole text, which fixes the alphabetical order of the keys and shows that optional
// fields without a value are left out entirely.
TEST(Status, AnIdleEmptyDriveReportsOnlyTheRequiredFields) {
  EngineFixture f;
  auto& drive = f.open();
  // The device ID is read from the catalog because it belongs to this drive; the limits are the
  // defaults, 2 GiB of cache and 1 TiB of quota.
  auto expected = "{\"cacheBytes\":0,\"cacheLimit\":2147483648,\"deviceID\":" +
                  std::to_string(drive.catalog().deviceID()) +
                  ",\"itemCount\":0,\"pending\":0,\"quotaBytes\":1099511627776,"
                  "\"uploading\":[],\"usedBytes\":0}";
  EXPECT_EQ(drive.status().encode(), expected);
  drive::DriveOptions noTrash;
  noTrash.trashRetention = 0;
  f.open(noTrash);
  // A status made without a drive also lacks cacheLimit and deviceID, so a reader can count only
  // on the six fields listed here.
  EXPECT_EQ(DriveStatus().encode(),
            "{\"cacheBytes\":0,\"itemCount\":0,\"pending\":0,\"quotaBytes\":0,"
            "\"uploading\":[],\"usedBytes\":0}");
}

TEST(Status, RecentFilesSkipTheTrashAndHiddenFolders) {
  EngineFixture f;
  auto& drive = f.open();
  PathDrive paths(drive);
  paths.mkdir(".hidden");
  paths.mkdir("docs");
  std::vector<drive::ItemRecord> files;
  // The time is set after storing, directly in the catalog, so that the order of the recent files
  // is decided by the test. The files in "docs" get 100 to 109.
  auto add = [&](drive::ItemID parent, const std::string& name, std::int64_t time) {
    auto file = f.storedFile(parent, name, 10);
    file.modifyTime = time;
    drive.catalog().update(file);
    return file;
  };
  for (int i = 0; i < 10; ++i)
    files.push_back(add(paths.resolve("docs"), "f" + std::to_string(i), 100 + i));
  // Times 500 here and 400 for the trashed file would put both at the head of the list if they
  // were not skipped.
  add(paths.resolve(".hidden"), "newest", 500);
  auto trashed = drive.removeItem(add(Catalog::rootID, "gone", 400).id, false).trashed;
  ASSERT_TRUE(trashed);
  auto dirty = drive.record(files[9].id);
  dirty.state = ItemState::dirty;
  drive.update(dirty);
  // The file is made dirty in its record and in the engine's set, and the report then shows it as
  // not uploaded and as the one pending item.
  DriveProbe::markDirty(drive, dirty.id);

  auto status = drive.status();
  ASSERT_TRUE(status.recent);
  std::vector<std::string> paths4;
  for (const auto& item : *status.recent) paths4.push_back(item.path);
  // The list stops at four, newest first: times 109 down to 106.
  EXPECT_EQ(paths4, (std::vector<std::string>{"docs/f9", "docs/f8", "docs/f7", "docs/f6"}));
  EXPECT_FALSE(status.recent->at(0).uploaded) << "dirty";
  EXPECT_TRUE(status.recent->at(1).uploaded);
  EXPECT_EQ(status.pending, 1);
  // Twelve files of 10 bytes: ten in "docs", one hidden and one in the trash. Being left out of
  // the recent files does not make a file free.
  EXPECT_EQ(status.usedBytes, 120u) << "the trash counts";
  EXPECT_EQ(status.trashItems, 1u);
}

TEST(Status, UploadsInIdOrderAndTroubleFlagsOnlyWhenTrue) {
  EngineFixture f;
  auto& drive = f.open();
  auto b = f.storedFile(Catalog::rootID, "b", 10);
  const drive::ItemID missing = UINT64_MAX - 1;  // no such item: listed with the empty path
  // The larger id is reported first on purpose, so a list in order of arrival would fail the
  // checks below.
  DriveProbe::setProgress(drive, missing, 5, 1);
  DriveProbe::setProgress(drive, b.id, 10, 4);
  auto status = drive.status();
  ASSERT_EQ(status.uploading.size(), 2u);
  EXPECT_EQ(status.uploading[0], (drive::UploadStatus{b.id, "b", 10, 4}));
  EXPECT_EQ(status.uploading[1], (drive::UploadStatus{missing, "", 5, 1}));
  EXPECT_FALSE(status.offline || status.lowDiskSpace || status.storageFull || status.signedOut);

  DriveProbe::setFlags(drive, true);
  status = drive.status();
  EXPECT_EQ(status.offline, true);
  EXPECT_EQ(status.lowDiskSpace, true);
  EXPECT_EQ(status.storageFull, true);
  EXPECT_EQ(status.signedOut, true);
}

TEST(Status, JsonRoundTripWithWholeSecondDates) {
  DriveStatus status;
  status.usedBytes = 5;
  status.lastError = "x";
  // The extra 250 milliseconds are lost in the text, which holds whole seconds. The expected value
  // is therefore cut to the second before the comparison.
  status.lastSnapshot = drive::StatusDate(std::chrono::milliseconds(1797589375250));
  status.devices = std::vector<drive::DriveDevice>{
      {7, "Laptop", drive::StatusDate(std::chrono::seconds(1797589375))}};
  status.folderChanges = std::vector<drive::FolderChange>{{3, "a/b"}};
  status.recent = std::vector<drive::RecentItem>{{1, "a", 2, true, false}};
  status.conflictCopies = std::vector<std::string>{"c"};
  auto text = status.encode();
  EXPECT_NE(text.find("\"lastSnapshot\":\"2026-12-18T10:22:55Z\""), std::string::npos) << text;
  auto decoded = DriveStatus::decode(text);
  ASSERT_TRUE(decoded);
  status.lastSnapshot = drive::StatusDate(std::chrono::seconds(1797589375));
  EXPECT_EQ(*decoded, status);
  // A missing required field makes decoding fail as a whole, while an unknown key, as in the next
  // check, is ignored.
  EXPECT_FALSE(DriveStatus::decode(R"({"usedBytes":1})"));
  EXPECT_TRUE(DriveStatus::decode(R"({"cacheBytes":0,"itemCount":0,"pending":0,"quotaBytes":0,)"
                                  R"("uploading":[],"usedBytes":0,"unknown":true})"));
}

TEST(Status, ALongErrorTextIsCutOnACharacterBoundary) {
  EngineFixture f;
  auto& drive = f.open();
  // A server's whole HTML page; the 300-byte cut falls inside the two bytes of "é".
  std::string page = "<html>" + std::string(293, 'x') + "\xC3\xA9" + std::string(5000, 'y');
  // "<html>" and 293 letters fill 299 bytes, so a cut at 300 would keep only the first byte of
  // "é". The text must end before that character, at 299.
  DriveProbe::setLastError(drive, page);
  EXPECT_EQ(*drive.status().lastError, page.substr(0, 299));
  EXPECT_EQ(DriveProbe::limitErrorText("short"), "short");
}

TEST(Status, StatusJsonIsWrittenOnlyWhenItsBytesChange) {
  EngineFixture f;
  auto& drive = f.open();
  auto path = f.stateDir() + "/status.json";
  drive.runWorkerPass();
  auto first = readText(path);
  ASSERT_FALSE(first.empty());
  EXPECT_EQ(DriveStatus::decode(first), drive.status());
  // Sets the file's times far into the past, so that a rewrite by the next pass would show in the
  // modification time whatever the clock's resolution.
  timespec old[2] = {{1000, 0}, {1000, 0}};
  ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), old, 0), 0);

  drive.runWorkerPass();
  struct stat info {};
  ASSERT_EQ(::stat(path.c_str(), &info), 0);
  EXPECT_EQ(info.st_mtim.tv_sec, 1000) << "unchanged status, file untouched";

  // Given in nanoseconds, this is the same instant as in the round-trip test. It changes one
  // field, which is enough for the next pass to write the file again.
  DriveProbe::setLastSnapshot(drive, 1797589375000000000);
  drive.runWorkerPass();
  EXPECT_NE(readText(path).find("\"lastSnapshot\":\"2026-12-18T10:22:55Z\""), std::string::npos);
  EXPECT_EQ(modeOf(path), 0600u);  // recent paths and devices: the owner's alone
}

}  // namespace
