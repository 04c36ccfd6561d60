// The tray panel's decisions as tables: the status sentence, which head and sections show,
// the storage and drive-full figures, the upload tray, the recent rows, the problem line, the
// footer with its hint and menu, and the symbol of a file's type.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "Brevanto/manager/AppHelpers.h"
#include "Brevanto/panel/PanelModel.h"

namespace brevanto::panel {
namespace {

using ::testing::ElementsAre;
using ::testing::Optional;

// Checks the pure functions that turn a PanelState into what the tray panel shows. Most tests
// start from mountedDrive, change a few fields and read the result of panelLook, which gathers
// head, problem line, upload tray, rows, footer and menu; the helpers for cards, bars and rows are
// also called directly. Where several conditions hold at once, the tests fix which one wins. Byte
// figures are held to ranges that can be drawn, so odd input such as a quota of 0 still gives
// usable widths.
constexpr const char* kSignedOut =
    "Signed out. Files this computer already has still open; nothing uploads or syncs until you "
    "sign in again.";
constexpr const char* kNearlyFull =
    "This computer is nearly full. New files can be added again once the ones waiting have "
    "uploaded.";
constexpr const char* kOffline =
    "No connection. Files already on this computer still open, and uploads carry on when it is "
    "back.";
constexpr const char* kEjected =
    "The drive is ejected. Click the folder below to bring it back to the file manager.";

// A healthy drive with nothing to report: no message, no uploads, no full record and no optional
// feature offered. Each test adds just what it needs.
PanelState mountedDrive() {
  PanelState state;
  state.hasDrive = true;
  state.mounted = true;
  state.appName = "Brevanto";
  state.macFreeBytes = 200'000'000'000;
  state.macTotalBytes = 500'000'000'000;
  return state;
}

// Used equals quota, so the files' share is what remains after the trash is taken off.
DriveFull fullRecord() {
  DriveFull full;
  full.used = 1'000'000'000'000;
  full.quota = 1'000'000'000'000;
  full.trash = 4'800'000'000;
  full.trashItems = 37;
  return full;
}

// The order is signed out, nearly full, offline, ejected. The first row sets the conditions of all
// four and must still give the signed-out sentence.
TEST(PanelStatus, FirstRuleThatHoldsDecides) {
  struct Case {
    const char* name;
    bool signedOut, previewSignedOut;
    // Both can be unknown as well as true or false. Unknown brings up no sentence, just like
    // false.
    std::optional<bool> low, offline;
    bool mounted, busy;
    std::optional<std::string> expected;
  };
  const Case cases[] = {
      {"signed out beats all", true, false, true, true, false, false, kSignedOut},
      {"still's sign-out", false, true, std::nullopt, std::nullopt, true, false, kSignedOut},
      {"nearly full beats offline", false, false, true, true, true, false, kNearlyFull},
      {"offline", false, false, false, true, true, false, kOffline},
      {"mounted, nothing wrong", false, false, std::nullopt, std::nullopt, true, false,
       std::nullopt},
      {"a mount under way", false, false, false, false, false, true, std::nullopt},
      {"ejected", false, false, std::nullopt, std::nullopt, false, false, kEjected},
  };
  for (const Case& c : cases) {
    PanelState state = mountedDrive();
    state.waitsForSignIn = c.signedOut;
    state.previewSignedOut = c.previewSignedOut;
    state.status.lowDiskSpace = c.low;
    state.status.offline = c.offline;
    state.mounted = c.mounted;
    // An unmounted drive counts as ejected only when nothing is under way; during a mount the line
    // stays empty.
    state.busy = c.busy;
    EXPECT_EQ(statusText(state), c.expected) << c.name;
  }
}

// Conditions are added from the weakest to the strongest without clearing the earlier ones, so
// each step shows one overriding the other: the status sentence beats the last error, and a
// message beats both.
TEST(PanelProblemLine, MessageThenSentenceThenLastError) {
  PanelState state = mountedDrive();
  EXPECT_EQ(panelLook(state).problem, std::nullopt);
  state.status.lastError = "Upload failed";
  EXPECT_THAT(panelLook(state).problem, Optional(std::string("Upload failed")));
  state.mounted = false;
  EXPECT_THAT(panelLook(state).problem, Optional(std::string(kEjected)));
  state.message = "Your drive is in use";
  EXPECT_THAT(panelLook(state).problem, Optional(std::string("Your drive is in use")));
}

// A missing approval comes before a failed mount, because trying again cannot help until it is
// given. Busy disables "Try again" but leaves it in place.
TEST(PanelProblemLine, ButtonFollowsApprovalThenFailedMount) {
  struct Case {
    bool approval, failed, busy;
    ProblemButton button;
    bool enabled;
  };
  const Case cases[] = {
      {true, true, false, ProblemButton::openSettings, true},
      {false, true, false, ProblemButton::tryAgain, true},
      {false, true, true, ProblemButton::tryAgain, false},
      {false, false, false, ProblemButton::none, true},
  };
  for (const Case& c : cases) {
    PanelState state = mountedDrive();
    state.mounted = false;
    state.needsApproval = c.approval;
    state.mountFailed = c.failed;
    state.busy = c.busy;
    state.message = "The drive could not be mounted.";
    const PanelLook look = panelLook(state);
    EXPECT_EQ(look.problemButton, c.button);
    EXPECT_EQ(look.problemButtonEnabled, c.enabled);
  }
}

TEST(PanelHead, ChosenByRecordSignInAndFeedback) {
  // A default state has no drive, which alone leads to the set-up head without a footer.
  PanelState none;
  const PanelLook notSetUp = panelLook(none);
  EXPECT_EQ(notSetUp.head, Head::notSetUp);
  EXPECT_TRUE(notSetUp.footer.empty());
  EXPECT_EQ(notSetUp.notSetUpTitle, "Make room on your computer");

  PanelState state = mountedDrive();
  EXPECT_EQ(panelLook(state).head, Head::storageOpenHome);
  EXPECT_EQ(panelLook(state).bigButton, "Open Home");
  state.waitsForSignIn = true;
  EXPECT_EQ(panelLook(state).head, Head::storageSignIn);
  EXPECT_EQ(panelLook(state).bigButton, "Sign In");
  // Full and signed out: the full card, no button, the signed-out sentence on the line.
  state.full = fullRecord();
  const PanelLook full = panelLook(state);
  EXPECT_EQ(full.head, Head::full);
  EXPECT_EQ(full.bigButton, "");
  EXPECT_FALSE(full.storage);
  EXPECT_THAT(full.problem, Optional(std::string(kSignedOut)));

  // The full record and the sign-out are still set, so this also shows that writing feedback beats
  // them. Uploads and a recent file are added to prove that they are hidden; only the footer
  // remains.
  state.writingFeedback = true;
  state.status.pending = 3;
  state.status.recent = std::vector<drive::RecentItem>{{1, "a.txt", 1, false, true}};
  const PanelLook feedback = panelLook(state);
  EXPECT_EQ(feedback.head, Head::feedback);
  EXPECT_FALSE(feedback.tray);
  EXPECT_TRUE(feedback.recent.empty());
  EXPECT_FALSE(feedback.problem);
  EXPECT_FALSE(feedback.hint);
  EXPECT_FALSE(feedback.footer.empty());
}

// The preview of a still comes first, then fullPreview, then the real record.
TEST(PanelFull, RecordsChosenAndFolderPutIn) {
  PanelState state = mountedDrive();
  EXPECT_FALSE(shownFull(state));
  // The largest folder is measured apart from the record and is put into it when shown.
  state.largest = DriveFull::Folder{"Photos", 9};
  state.full = fullRecord();
  EXPECT_EQ(shownFull(state)->largest, state.largest);
  DriveFull preview = fullRecord();
  preview.used = 5;
  state.fullPreview = preview;
  EXPECT_EQ(shownFull(state)->used, 5u);
  DriveFull still = fullRecord();
  still.used = 7;
  state.previewFull = still;
  // A still's record is shown as it is, without the measured folder.
  EXPECT_EQ(shownFull(state), still);
}

// Files are the used bytes, capped at the quota, less the trash, and not below 0. Over the quota
// that is 1000 - 100 = 900; with 800 in the trash and 500 used it is 0. The divider appears only
// between two rows.
TEST(PanelFull, CardFiguresAndRows) {
  struct Case {
    const char* name;
    std::uint64_t used, quota, trash;
    std::optional<DriveFull::Folder> largest;
    double files, quotaCounted;
    bool trashRow, folderRow, divider;
  };
  const Case cases[] = {
      {"over the quota", 1200, 1000, 100, std::nullopt, 900, 1000, true, false, false},
      {"all in Recently Deleted", 500, 1000, 800, std::nullopt, 0, 1000, true, false, false},
      {"no trash, a folder", 1000, 1000, 0, DriveFull::Folder{"Work", 700}, 1000, 1000, false, true,
       false},
      {"both rows", 1000, 1000, 1, DriveFull::Folder{"Work", 700}, 999, 1000, true, true, true},
      {"quota 0 counts as 1", 10, 0, 0, std::nullopt, 1, 1, false, false, false},
  };
  for (const Case& c : cases) {
    DriveFull record;
    record.used = c.used;
    record.quota = c.quota;
    record.trash = c.trash;
    record.largest = c.largest;
    const FullCard card = fullCard(record);
    EXPECT_DOUBLE_EQ(card.files, c.files) << c.name;
    EXPECT_DOUBLE_EQ(card.quota, c.quotaCounted) << c.name;
    EXPECT_EQ(card.trashRow, c.trashRow) << c.name;
    EXPECT_EQ(card.folderRow, c.folderRow) << c.name;
    EXPECT_EQ(card.divider, c.divider) << c.name;
    // The figure is capped by the quota as recorded. With a quota of 0 it is the text for 0 bytes,
    // although the bar counts 1.
    EXPECT_EQ(card.figure, byteCountText(std::min(c.used, c.quota))) << c.name;
  }
  DriveFull record = fullRecord();
  record.trash = 1;
  record.largest = DriveFull::Folder{"Photos", 2'500'000'000};
  const FullCard card = fullCard(record);
  EXPECT_EQ(card.quotaLine, "of " + byteCountText(record.quota) + " used in your drive");
  EXPECT_EQ(card.trashDetail, "1 byte, still counted for 30 days");
  EXPECT_EQ(card.folderDetail, "The largest folder, " + byteCountText(2'500'000'000));
  // One byte of trash taken from 1'000'000'000'000 leaves 999'999'999'999 for the files.
  EXPECT_EQ(card.barLabel, byteCountText(999'999'999'999) +
                               " of files and 1 byte in Recently Deleted: the drive is full");
  // The file segment grows from 55 % of its width once the bars are drawn.
  DriveFull half;
  half.used = 500;
  half.quota = 1000;
  // Half of the quota gives 150 of 302, so 2 are kept out of the bar's share: 300 * 500 / 1000.
  // Before the bars are drawn it is 150 * 0.55 = 82.5.
  EXPECT_DOUBLE_EQ(fileSegmentWidth(fullCard(half), 302, true), 150);
  EXPECT_DOUBLE_EQ(fileSegmentWidth(fullCard(half), 302, false), 150 * 0.55);
  // A bar narrower than what is kept out gives 0 and not a negative width.
  EXPECT_DOUBLE_EQ(fileSegmentWidth(fullCard(half), 1, true), 0);
}

// A full drive hides the recent files, but uploads and waiting originals stay because they still
// need the user. The hint changes from sending files to saying what still works.
TEST(PanelFull, RecentFilesHiddenTrayAndOriginalsStay) {
  PanelState state = mountedDrive();
  state.full = fullRecord();
  state.status.recent = std::vector<drive::RecentItem>{{1, "a.txt", 1, false, true}};
  state.status.pending = 1;
  state.waiting = {{"d1", "Holiday", 10}};
  const PanelLook look = panelLook(state);
  EXPECT_TRUE(look.recent.empty());
  EXPECT_TRUE(look.tray);
  EXPECT_EQ(look.originals.size(), 1u);
  EXPECT_EQ(look.hintLong, "What is stored keeps working");
  EXPECT_EQ(look.hintShort, "Stored files still work");
}

// The used space is total less available, and freeable is cut out of it, so in each row available,
// inUse and freeable add up to the total. With 300 free of 1000 and 200 chosen: 700 used, 200
// freeable, 500 in use.
TEST(PanelStorage, FourFiguresFromTheVolumeAndTheFreeUpModel) {
  struct Case {
    const char* name;
    std::int64_t free, total;
    // None means the scan has not finished. A choice of 0 gives the same figures, and the second
    // legend entry appears only when something can be freed.
    std::optional<std::uint64_t> chosen;
    std::uint64_t available, totalCounted, inUse, freeable;
    std::size_t legend;
  };
  const Case cases[] = {
      {"not scanned", 300, 1000, std::nullopt, 300, 1000, 700, 0, 1},
      {"ready", 300, 1000, 200, 300, 1000, 500, 200, 2},
      {"chosen above the used space", 300, 1000, 5000, 300, 1000, 0, 700, 2},
      {"ready with nothing chosen", 300, 1000, 0, 300, 1000, 700, 0, 1},
      {"capacity 0 counts as 1", -5, 0, std::nullopt, 0, 1, 1, 0, 1},
  };
  for (const Case& c : cases) {
    PanelState state = mountedDrive();
    state.macFreeBytes = c.free;
    state.macTotalBytes = c.total;
    state.chosenBytes = c.chosen;
    const StorageBlock block = storageBlock(state);
    EXPECT_EQ(block.available, c.available) << c.name;
    EXPECT_EQ(block.total, c.totalCounted) << c.name;
    EXPECT_EQ(block.inUse, c.inUse) << c.name;
    EXPECT_EQ(block.freeable, c.freeable) << c.name;
    EXPECT_EQ(block.legend.size(), c.legend) << c.name;
  }
  // Only 999 bytes are used, so the 5000 chosen are capped to 999 in the bar and nothing is left
  // as in use.
  PanelState state = mountedDrive();
  state.macFreeBytes = 1;
  state.macTotalBytes = 1000;
  state.chosenBytes = 5000;
  StorageBlock block = storageBlock(state);
  EXPECT_EQ(block.headline, "1 byte");
  EXPECT_EQ(block.volumeLine, "available on this computer");
  EXPECT_EQ(block.totalText, "of " + byteCountText(1000));
  // The legend keeps the model's whole figure while the bar is capped.
  EXPECT_EQ(block.legend[1].label, "Can be freed, " + byteCountText(5000));
  EXPECT_EQ(block.barLabel, byteCountText(0) + " in use, 999 bytes can be freed, 1 byte available");
  state.volumeName = "Home Disk";
  EXPECT_EQ(storageBlock(state).volumeLine, "available on Home Disk");

  // The figures are set by hand to get round widths; storageSegmentWidths takes only the block.
  block.inUse = 250;
  block.freeable = 500;
  block.total = 1000;
  // Of 404 wide, 4 are kept out: 400 * 250 / 1000 = 100 in use and 400 * 500 / 1000 = 200
  // freeable.
  EXPECT_EQ(storageSegmentWidths(block, 404, true), std::make_pair(100.0, 200.0));
  // Before the bars are drawn both widths are 0, unlike the file segment of the full card, which
  // starts at 55 %.
  EXPECT_EQ(storageSegmentWidths(block, 404, false), std::make_pair(0.0, 0.0));
  EXPECT_EQ(storageSegmentWidths(block, 3, true), std::make_pair(0.0, 0.0));
}

// A pending count is enough to show the tray. The title, fraction and count of an upload in
// progress appear once the uploading list has an entry.
TEST(PanelTray, HeaderCountAndRows) {
  PanelState state = mountedDrive();
  EXPECT_FALSE(panelLook(state).tray);
  state.status.pending = 1;
  PanelLook look = panelLook(state);
  EXPECT_TRUE(look.tray);
  EXPECT_EQ(look.trayTitle, "Waiting to Upload");
  EXPECT_FALSE(look.trayPart);
  EXPECT_EQ(look.trayCount, "");
  EXPECT_TRUE(look.uploads.empty());

  state.status.pending = 5;
  // Five uploads, each with 50 of 100 bytes sent, make an overall part of 250 / 500 = 0.5.
  for (std::uint64_t i = 1; i <= 5; ++i)
    state.status.uploading.push_back({i, "Docs/file" + std::to_string(i) + ".pdf", 100, 50});
  look = panelLook(state);
  EXPECT_EQ(look.trayTitle, "Uploading");
  EXPECT_THAT(look.trayPart, Optional(0.5));
  EXPECT_EQ(look.trayCount, "5 files to go");
  // At most three rows are shown, the first ones in the list, while the count still covers all
  // files. Rows carry the last part of the path.
  ASSERT_EQ(look.uploads.size(), 3u);
  EXPECT_EQ(look.uploads[2].name, "file3.pdf");
  // The count follows pending and not the length of the uploading list, which still has 5 entries.
  state.status.pending = 2;
  EXPECT_EQ(panelLook(state).trayCount, "2 files to go");
}

TEST(PanelTray, RowFractionsAndTexts) {
  // Estimated time left, by upload id. Only id 2 has one, so only its detail ends with the time.
  const std::map<std::uint64_t, double> left{{2, 30.0}};
  struct Case {
    drive::UploadStatus upload;
    double fraction;
    std::string detail, ring;
  };
  // An empty file counts as fully uploaded, which avoids dividing by 0. When more was sent than
  // the size, as in 50 of 10, the fraction stops at 1.0, while the text keeps both figures.
  const Case cases[] = {
      {{1, "a/empty.txt", 0, 0},
       1.0,
       byteCountText(0) + " of " + byteCountText(0),
       "100 percent uploaded"},
      {{2, "b.bin", 999, 333},
       333.0 / 999.0,
       "333 bytes of 999 bytes, less than a minute left",
       "33 percent uploaded"},
      {{3, "c.bin", 10, 50}, 1.0, "50 bytes of 10 bytes", "100 percent uploaded"},
      {{4, "d.bin", 1, 1}, 1.0, "1 byte of 1 byte", "100 percent uploaded"},
  };
  for (const Case& c : cases) {
    const UploadRow row = uploadRow(c.upload, left);
    EXPECT_DOUBLE_EQ(row.fraction, c.fraction) << c.upload.path;
    EXPECT_EQ(row.detail, c.detail) << c.upload.path;
    EXPECT_EQ(row.ringLabel, c.ring) << c.upload.path;
  }
  // If no upload has a size the overall part is 0, whereas a single empty row counts as complete.
  EXPECT_DOUBLE_EQ(overallUploadFraction({{1, "a", 0, 0}, {2, "b", 0, 0}}), 0);
  // Each upload counts at most its own size: 10 + 0 + 0 sent of 10 + 30 + 0.
  EXPECT_DOUBLE_EQ(overallUploadFraction({{1, "a", 10, 50}, {2, "b", 30, 0}, {3, "c", 0, 0}}),
                   10.0 / 40.0);
}

// The last three are kept in their order, so the first of the four drops out. The recent files
// take the first three instead.
TEST(PanelOriginals, LastThreeWithTheirTexts) {
  PanelState state = mountedDrive();
  state.waiting = {{"1", "One", 1}, {"2", "Two", 2}, {"3", "Three", 3}, {"4", "Four", 4000}};
  const PanelLook look = panelLook(state);
  ASSERT_EQ(look.originals.size(), 3u);
  EXPECT_EQ(look.originals[0].id, "2");
  EXPECT_EQ(look.originals[2].detail, "Still on this computer, " + byteCountText(4000));
  EXPECT_EQ(look.keepHelp, "Leave the original on this computer");
  EXPECT_EQ(look.removeHelp, "Remove the original from this computer. The copy in Brevanto stays.");
}

TEST(PanelRecent, ThreeRowsWithMarksAndDetails) {
  PanelState state = mountedDrive();
  // The last two flags are kept on this computer and uploaded. Item 3 is kept but not uploaded,
  // and waiting wins over kept.
  std::vector<drive::RecentItem> items = {
      {1, "Docs/report.pdf", 1, false, true},   // in the cloud
      {2, "Music/song.mp3", 2048, true, true},  // kept
      {3, "notes", 999, true, false},           // waiting, kept or not
      {4, "four.txt", 4, false, true},         {5, "five.txt", 5, false, true},
  };
  state.status.recent = items;
  const PanelLook look = panelLook(state);
  ASSERT_EQ(look.recent.size(), 3u);
  EXPECT_EQ(look.recent[0].name, "report.pdf");
  EXPECT_EQ(look.recent[0].mark, RecentMark::cloud);
  EXPECT_EQ(look.recent[0].markLabel, "In the cloud");
  EXPECT_EQ(look.recent[0].detail, fileKind("report.pdf") + ", 1 byte");
  // Guards the check above: with an empty kind both sides would have been built from it and still
  // agreed.
  EXPECT_FALSE(fileKind("report.pdf").empty());
  EXPECT_EQ(look.recent[1].detail, "Kept on this computer, " + byteCountText(2048));
  EXPECT_EQ(look.recent[1].markLabel, "Kept on this computer");
  EXPECT_EQ(look.recent[2].detail, "Waiting to upload, 999 bytes");
  EXPECT_EQ(look.recent[2].mark, RecentMark::waiting);
  // No known type: the size alone.
  EXPECT_EQ(recentRow({9, "x.unknownext", 3, false, true}).detail, "3 bytes");
  EXPECT_EQ(recentRow({9, "README", 3, false, true}).detail, "3 bytes");
  // A list that is set but empty gives no rows, the same as one that is not set.
  state.status.recent = std::vector<drive::RecentItem>{};
  EXPECT_TRUE(panelLook(state).recent.empty());
}

TEST(PanelFooter, ButtonsHintAndMenu) {
  PanelState state = mountedDrive();
  // The key combination appears in brackets behind "Search"; once it is reset further down, the
  // label is the bare word.
  state.searchKeys = "Ctrl+Alt+Space";
  PanelLook look = panelLook(state);
  ASSERT_EQ(look.footer.size(), 2u);
  EXPECT_EQ(look.footer[0].label, "Open in File Manager");
  EXPECT_EQ(look.footer[1].label, "Search (Ctrl+Alt+Space)");
  // No drop tray yet: no hint that sends files there.
  EXPECT_FALSE(look.hint);
  std::vector<std::string> titles;
  for (const MenuItem& item : look.menu) titles.push_back(item.title);
  EXPECT_THAT(titles, ElementsAre("Eject", "Recovery Code\u2026", "Check for Updates\u2026", "",
                                  "Quit Brevanto"));
  // Quitting leaves a mounted drive mounted, and the item says so.
  EXPECT_EQ(look.menu.back().note, "The drive stays mounted.");

  // Unmounted and busy: the first button offers to show the drive but is disabled, "Eject" leaves
  // the menu, and the quit entry loses its note because no mount stays behind.
  state.mounted = false;
  state.busy = true;
  state.searchKeys.reset();
  // Each offer adds its part: settings and feedback a button each, in that order, and the drop
  // tray the hint.
  state.feedbackOffered = state.settingsOffered = state.dropTrayOffered = true;
  state.writingFeedback = false;
  look = panelLook(state);
  ASSERT_EQ(look.footer.size(), 4u);
  EXPECT_EQ(look.footer[0].label, "Show in File Manager");
  EXPECT_FALSE(look.footer[0].enabled);
  EXPECT_EQ(look.footer[1].label, "Search");
  EXPECT_EQ(look.footer[2].symbol, "slider.horizontal.3");
  EXPECT_EQ(look.footer[3].symbol, "bubble.left");
  EXPECT_TRUE(look.hint);
  EXPECT_EQ(look.hintLong, "Drag files to the tray to upload");
  EXPECT_EQ(look.hintShort, "Drag files to the tray");
  EXPECT_EQ(look.menu.front().title, "Recovery Code\u2026");
  EXPECT_EQ(look.menu.back().note, "");

  // Busy is still set from the step before, which is why "Eject" comes back disabled.
  state.mounted = true;
  state.writingFeedback = true;
  look = panelLook(state);
  EXPECT_FALSE(look.menu.front().enabled);  // Eject waits while busy
  EXPECT_EQ(look.footer[3].symbol, "bubble.left.fill");
  EXPECT_TRUE(look.footer[3].on);
  // The drop tray is still offered; writing feedback alone removes the hint.
  EXPECT_FALSE(look.hint);
}

// Only the part after the last dot decides, without regard to case: photo.PNG is a picture,
// backup.tar.gz goes by gz and photo.png.txt by txt. No extension, an empty one or an unknown one
// falls back to doc.
TEST(FileSymbol, ByTheTypeOfTheLastExtension) {
  const std::pair<const char*, const char*> cases[] = {
      {"clip.mp4", "play.fill"},
      {"film.mkv", "play.fill"},
      {"photo.PNG", "photo"},
      {"scan.jpeg", "photo"},
      {"song.mp3", "waveform"},
      {"voice.ogg", "waveform"},
      {"bundle.zip", "shippingbox"},
      {"backup.tar.gz", "shippingbox"},
      {"debian.iso", "shippingbox"},
      {"main.cpp", "chevron.left.forwardslash.chevron.right"},
      {"tool.py", "chevron.left.forwardslash.chevron.right"},
      {"run.sh", "chevron.left.forwardslash.chevron.right"},
      {"letter.pdf", "doc"},
      {"notes.txt", "doc"},
      {"photo.png.txt", "doc"},
      {"Makefile", "doc"},
      {"strange.qqqzz", "doc"},
      {"trailing.", "doc"},
  };
  for (const auto& [name, symbol] : cases) EXPECT_EQ(fileSymbol(name), symbol) << name;
}

// Exactly one file drops the number and uses the singular; 0 takes the plural wording like 3.
TEST(EmptyTexts, OneFileOrMany) {
  EXPECT_EQ(emptyQuestion(), "Empty Recently Deleted?");
  EXPECT_EQ(emptyExplanation(1, 1),
            "The file in it (1 byte) will be removed for good. This cannot be undone.");
  EXPECT_EQ(emptyExplanation(3, 999),
            "The 3 files in it (999 bytes) will be removed for good. This cannot be undone.");
  // Looking for the text backwards from position 0 finds it only at the very start, so this checks
  // the beginning and leaves the size text open.
  EXPECT_EQ(emptyExplanation(0, 0).rfind("The 0 files in it (", 0), 0u);
}

}  // namespace
}  // namespace brevanto::panel
