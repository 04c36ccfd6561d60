// The account pane's figures and texts: device rows, the storage card, the usage bar and the
// move row.
#include <gtest/gtest.h>

#include <cstdlib>

#include "Brevanto/account/AccountCenter.h"
#include "Brevanto/account/DeviceRows.h"
#include "Brevanto/account/KeysPlace.h"
#include "Brevanto/account/MoveRow.h"
#include "Brevanto/account/StorageSummary.h"
#include "Brevanto/account/UsageBar.h"
#include "Brevanto/manager/AppHelpers.h"
#include "DriveCore/config/DriveConfig.h"
#include "DriveCore/engine/DriveStatus.h"

namespace brevanto {
namespace {

using drive::AccountClient;
using std::chrono::seconds;

// Checks the functions that turn devices, account figures, drive status and move records into the
// symbols, numbers and sentences the pane shows. Most tests are tables: small helpers build an
// input with only the fields that matter, and the loop compares the result with values worked out
// by hand. The storage texts build on StorageFigures, so its limits on odd input carry over into
// them. Time and locale are passed in where the wording depends on them. The last test changes the
// process environment and puts it back.
AccountClient::Device mac(std::optional<std::string> name, std::string kind = "mac") {
  return AccountClient::Device{"x", std::move(name), std::move(kind), 0, 0, false};
}

TEST(DeviceRows, SymbolFollowsKindAndName) {
  // The name is matched without regard to case, the kind exactly: "MAC STUDIO" is a desktop, but
  // the kind "Web" is no browser and leaves the decision to the name. A machine without a name
  // counts as a laptop.
  const std::pair<AccountClient::Device, const char*> cases[] = {
      {mac("Studio iMac"), "desktopcomputer"},
      {mac("Gemini's MacBook Air"), "desktopcomputer"},  // "mini" inside a word counts
      {mac("Mac mini"), "desktopcomputer"},
      {mac("MAC STUDIO"), "desktopcomputer"},
      {mac("Mac Pro"), "desktopcomputer"},
      {mac("MacBook Pro"), "laptopcomputer"},
      {mac("Ann's MacBook Air"), "laptopcomputer"},
      {mac(std::nullopt), "laptopcomputer"},
      {mac("Safari on iPhone", "web"), "globe"},
      {mac("Studio", "Web"), "desktopcomputer"},  // only "web" exactly is a browser
  };
  for (const auto& [device, symbol] : cases)
    EXPECT_EQ(deviceSymbol(device), symbol) << device.name.value_or("(none)");
}

TEST(DeviceRows, LastUsedFromAnInjectedNow) {
  const auto now = commandRunNow;
  const auto seenAgo = [&](std::int64_t secondsAgo, bool current = false) {
    auto device = mac("Mac");
    // Milliseconds since the epoch, counted back from now. A negative age lands ahead of it: -3600
    // gives now plus 3,600,000 ms.
    device.lastSeenAt =
        std::chrono::duration_cast<std::chrono::milliseconds>(now.time_since_epoch()).count() -
        secondsAgo * 1000;
    device.current = current;
    return lastUsedText(device, now, "en_US");
  };
  // Anything under five minutes reads as now: 299 s is the last such second and 300 s the first
  // with a figure.
  EXPECT_EQ(seenAgo(299), "now");
  EXPECT_EQ(seenAgo(-3600), "now");  // seen in the future
  EXPECT_EQ(seenAgo(300), "5 minutes ago");
  EXPECT_EQ(seenAgo(2 * 3600), "2 hours ago");
  // Units round down and go by elapsed time, not by the calendar: 86,399 s is one second short of
  // a day and gives 23 hours, and "yesterday" runs from 86,400 to 172,799 s.
  EXPECT_EQ(seenAgo(86'399), "23 hours ago");
  EXPECT_EQ(seenAgo(86'400), "yesterday");
  EXPECT_EQ(seenAgo(172'799), "yesterday");
  EXPECT_EQ(seenAgo(172'800), "2 days ago");
  EXPECT_EQ(seenAgo(21 * 86'400), "3 weeks ago");
  // The current flag wins over the stored time, here 400 days old.
  EXPECT_EQ(seenAgo(400 * 86'400, true), "now");  // this machine is in use now

  const auto& samples = AccountCenter::sampleDevices();
  EXPECT_EQ(deviceDetailText(samples[0], now, "en_US"), "Computer \u00B7 Last used now");
  EXPECT_EQ(deviceDetailText(samples[1], now, "en_US"), "Computer \u00B7 Last used 2 hours ago");
  EXPECT_EQ(deviceDetailText(samples[2], now, "en_US"), "Browser \u00B7 Last used yesterday");
  EXPECT_EQ(deviceSymbol(samples[1]), "desktopcomputer");
  EXPECT_EQ(deviceSymbol(samples[3]), "globe");
}

// An absent used means the account reports no usage, and an absent storage is treated as managed,
// not as the user's own.
drive::Account account(std::int64_t quota, std::optional<std::int64_t> used = {},
                       std::optional<std::string> storage = {}) {
  drive::Account a;
  a.id = "a";
  a.email = "ann@example.com";
  a.quotaBytes = quota;
  a.usedBytes = used;
  a.storage = std::move(storage);
  return a;
}

// An absent trash counts as 0 in the figures.
drive::DriveStatus status(std::uint64_t used, std::optional<std::uint64_t> trash) {
  drive::DriveStatus s;
  s.usedBytes = used;
  s.trashBytes = trash;
  return s;
}

TEST(StorageSummary, Figures) {
  const drive::DriveConfig local("D", "Drive", drive::DriveConfig::Local{"/srv"}, 0, 0);
  // For own storage the total comes from the drive's quota: 5000 - 10 leaves 4990, and the
  // account's 100 and 90 are ignored. With no drive at all the total is 2^40 bytes.
  const drive::DriveConfig limited("D", "Drive", drive::DriveConfig::Local{"/srv"}, 0, 5000);
  struct Case {
    const char* what;
    std::optional<drive::Account> account;
    drive::DriveStatus status;
    const drive::DriveConfig* config;
    StorageFigures expected;  // quota, used, trash, files, available
  };
  // A total is at least 1, so quotas of 0 and -5 both become 1. Managed storage takes the larger
  // use of account and drive: max(60, 40) = 60, which leaves 60 - 10 = 50 for files and 100 - 60 =
  // 40 available. Neither remainder goes below 0: trash of 50 in 40 used gives 0 files, and 3 used
  // of 1 gives 0 available.
  const Case cases[] = {
      {"account quota 0", account(0), status(0, {}), nullptr, {1, 0, 0, 0, 1}},
      {"account quota negative, over", account(-5), status(3, 1), nullptr, {1, 3, 1, 2, 0}},
      {"account reports more", account(100, 60), status(40, 10), nullptr, {100, 60, 10, 50, 40}},
      {"account reports less", account(100, -7), status(40, 50), nullptr, {100, 40, 50, 0, 60}},
      {"own, no drive",
       account(100, 90, "own"),
       status(10, {}),
       nullptr,
       {1'099'511'627'776, 10, 0, 10, 1'099'511'627'766}},
      {"own, quota 0", account(100, 90, "own"), status(10, {}), &local, {1, 10, 0, 10, 0}},
      {"own, quota", account(100, 90, "own"), status(10, 3), &limited, {5000, 10, 3, 7, 4990}},
  };
  for (const Case& c : cases)
    EXPECT_EQ(StorageFigures::of(c.account, c.status, c.config), c.expected) << c.what;
}

TEST(StorageSummary, Texts) {
  const auto managed = account(0);
  // The quota of 0 is raised to 1 and nothing is used, so total, trash and available are all one
  // byte, which tests the singular wording.
  const auto figures = StorageFigures::of(managed, status(0, 1), nullptr);
  EXPECT_EQ(usageSuffix(managed, false, figures), " of 1 byte used");
  EXPECT_EQ(usageBarLabel(figures),
            byteCountText(0) + " of files, 1 byte in Recently Deleted, 1 byte available");
  EXPECT_EQ(recentlyDeletedNote(figures), "  1 byte, still counted for 30 days");
  EXPECT_TRUE(figures.showsTrashRow());
  const auto legend = storageLegend(managed, nullptr, figures);
  EXPECT_EQ(legend.trashEntry, "Recently Deleted, 1 byte");
  EXPECT_EQ(legend.bucket, std::nullopt);

  const auto own = account(0, {}, "own");
  drive::S3Config bucket;
  // The provider's name in the legend comes from this endpoint, while the bucket's name is shown
  // as it is.
  bucket.endpoint = "https://s3.eu-west-1.amazonaws.com";
  bucket.bucket = "ann-drive";
  const drive::DriveConfig inBucket("D", "Drive", bucket, 0, 0);
  const auto ownFigures = StorageFigures::of(own, status(999, 999), &inBucket);
  EXPECT_EQ(usageSuffix(own, true, ownFigures), " in your bucket");
  EXPECT_EQ(usageSuffix(own, false, ownFigures), " in the drive");
  const auto ownLegend = storageLegend(own, &inBucket, ownFigures);
  EXPECT_EQ(ownLegend.bucket, "ann-drive");
  EXPECT_EQ(ownLegend.provider, "on Amazon S3");
  // The legend leaves the trash out for own storage, although the figures still carry it for the
  // row and the note below.
  EXPECT_EQ(ownLegend.trashEntry, std::nullopt);
  EXPECT_TRUE(ownFigures.showsTrashRow());
  EXPECT_EQ(recentlyDeletedNote(ownFigures), "  999 bytes, still counted for 30 days");
}

TEST(UsageBar, Geometry) {
  struct Case {
    double files, trash;
    double filesWidth, trashWidth;
    bool drawsFiles, drawsTrash;
    double freeWidth, freeLeadingRadius;
  };
  // Widths are out of 100. Files are held between 0 and 1 and trash gets at most what is left: 0.7
  // and 0.5 become 70 and 30. Each drawn part also costs the free part 2 points, never below 0:
  // 100 - 20 - 10 - 4 = 66, and 100 - 50 - 2 = 48. Parts too thin to draw take nothing, so free
  // stays 100. Its leading radius is 4 when it stands alone and 1 after a drawn part.
  const Case cases[] = {
      {1.2, 0.3, 100, 0, true, false, 0, 1},          {0.7, 0.5, 70, 30, true, true, 0, 1},
      {0.2, 0.1, 20, 10, true, true, 66, 1},          {0, 0, 0, 0, false, false, 100, 4},
      {0.004, 0.004, 0.4, 0.4, false, false, 100, 4},  // under half a point: not drawn
      {-0.5, 0.5, 0, 50, false, true, 48, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << c.files << " " << c.trash);
    const auto bar = UsageBarGeometry::of(100, c.files, c.trash, false, false);
    EXPECT_DOUBLE_EQ(bar.filesWidth, c.filesWidth);
    EXPECT_DOUBLE_EQ(bar.trashWidth, c.trashWidth);
    EXPECT_EQ(bar.drawsFiles, c.drawsFiles);
    EXPECT_EQ(bar.drawsTrash, c.drawsTrash);
    EXPECT_DOUBLE_EQ(bar.freeWidth, c.freeWidth);
    EXPECT_EQ(bar.freeLeadingRadius, c.freeLeadingRadius);
    EXPECT_EQ(bar.partScale, 0);
  }
  // Either of the two flags is enough for full scale; with both false, as in the loop, it is 0.
  EXPECT_EQ(UsageBarGeometry::of(100, 0.5, 0, false, true).partScale, 1);  // reduced motion
  EXPECT_EQ(UsageBarGeometry::of(100, 0.5, 0, true, false).partScale, 1);
}

TEST(MoveRow, Texts) {
  drive::S3Config bucket;
  bucket.bucket = "b";
  drive::DriveMoveRecord toBucket(drive::DriveMoveRecord::Kind::toOwn,
                                  drive::AccountStorageConfig{"https://x", "a"}, bucket, {}, {});
  toBucket.totalBytes = 2000;
  toBucket.doneBytes = 1;
  // The estimate loses its capital because it continues a line that starts with the byte count.
  EXPECT_EQ(moveRowText(toBucket, "About 6 minutes left", false),
            (MoveRowText{"Moving to your bucket",
                         "1 byte of " + byteCountText(2000) + " \u00B7 about 6 minutes left"}));
  toBucket.paused = true;
  // The flag adds the read-only words, and pausing replaces the time estimate even though one is
  // passed.
  EXPECT_EQ(
      moveRowText(toBucket, "About 6 minutes left", true).subtitle,
      "1 byte of " + byteCountText(2000) + " \u00B7 read-only until the move ends \u00B7 paused");

  drive::DriveMoveRecord toManaged(drive::DriveMoveRecord::Kind::toManaged, bucket,
                                   drive::AccountStorageConfig{"https://x", "a"}, {}, {});
  toManaged.phase = drive::DriveMoveRecord::Phase::removing;
  // More removed than planned: the count shown is capped at the total, so it reads 10,000 of
  // 10,000 and not 12,000.
  toManaged.removed = 12'000;
  toManaged.toRemove = 10'000;
  EXPECT_EQ(moveRowText(toManaged, {}, true, "en_US"),
            (MoveRowText{"Moving to " + appDisplayName() + " Storage",
                         "Removing old copies, 10,000 of 10,000"}));
  // Without a total there is nothing to count against, so the figures are dropped.
  toManaged.toRemove.reset();
  EXPECT_EQ(moveRowText(toManaged, {}, true).subtitle, "Removing old copies");
  EXPECT_EQ(moveRowText(std::nullopt, {}, true).subtitle, "Read-only until the move ends");
}

// Where the keys are said to stay follows the secret store the app opens: the file store only
// when it is chosen, the keyring otherwise (a misspelt choice opens neither).
TEST(KeysPlace, TheFileStoreIsNamedOnlyWhenChosen) {
  const char* before = std::getenv("BREVANTO_SECRET_STORE");
  // Copied because setenv may invalidate the pointer from getenv. After this, before only tells
  // whether the variable was set.
  const std::string saved = before ? before : "";
  const std::pair<const char*, bool> cases[] = {
      {nullptr, false}, {"", false}, {"secret-service", false}, {"file", true}, {"File", false}};
  // A null value removes the variable, which is a different case from setting it to an empty
  // string.
  for (const auto& [value, inFile] : cases) {
    if (value)
      ::setenv("BREVANTO_SECRET_STORE", value, 1);
    else
      ::unsetenv("BREVANTO_SECRET_STORE");
    // EXPECT and not ASSERT, so a failed case does not return before the variable is restored.
    EXPECT_EQ(keysKeptInFile(), inFile) << (value ? value : "unset");
  }
  // A variable that was unset is unset again, not left empty, so later tests in the process see
  // what they would have seen.
  before ? ::setenv("BREVANTO_SECRET_STORE", saved.c_str(), 1)
         : ::unsetenv("BREVANTO_SECRET_STORE");
}

}  // namespace
}  // namespace brevanto
