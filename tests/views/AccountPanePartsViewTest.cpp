// The account pane's small views offscreen: the storage card's texts and rows, the usage bar's
// parts, the move row and the account row.
#include <gtest/gtest.h>

#include <QSignalSpy>
#include <optional>
#include <string>

#include "Brevanto/manager/AppHelpers.h"
#include "Brevanto/views/AccountPaneParts.h"
#include "DriveCore/config/DriveConfig.h"
#include "DriveCore/engine/DriveStatus.h"
#include "DriveCore/move/DriveMove.h"
#include "DriveCore/move/DriveMoveRecord.h"
#include "views/ViewHarness.h"

namespace brevanto {
namespace {

using testing_views::ViewHarness;

// With reduced motion the bar stands at its final scale as soon as it is built, so the cases that
// pass this context can read settled values without waiting for an animation.
ViewContext calm() {
  ViewContext context;
  context.reduceMotion = true;
  return context;
}

TEST(StorageCardViewTest, AccountStorageWithNoQuotaAndTrashWhileUnmounted) {
  drive::Account account;
  // A zero quota and a negative count are the out-of-range input here. The texts expected below
  // show the quota read as 1 byte and no negative number reaching the card.
  account.quotaBytes = 0;
  account.usedBytes = -5;
  drive::DriveStatus status;
  status.usedBytes = 0;
  status.trashBytes = 1;
  ViewHarness view("StorageCard.qml", storageCardProperties(account, status, nullptr, false, false),
                   calm());
  EXPECT_EQ(view.text("storageHeading"), appDisplayName() + " Storage");
  EXPECT_EQ(view.text("usageLine"), byteCountText(0) + " of 1 byte used");
  EXPECT_EQ(view.text("legendFiles"), "Files, " + byteCountText(0));
  EXPECT_EQ(view.text("legendTrash"), "Recently Deleted, 1 byte");
  EXPECT_FALSE(view.shows("legendBucket"));
  EXPECT_TRUE(view.shows("trashRow"));
  EXPECT_EQ(view.text("trashRowText"), "Recently Deleted  1 byte, still counted for 30 days");
  EXPECT_FALSE(view.enabled("emptyButton"));
  // The signals belong to a QML item and have no C++ member to point at, so the spies in these
  // tests connect by signature text.
  QSignalSpy empty(view.root(), SIGNAL(emptyRequested()));
  // The button is disabled, so the click must not come out as a request to empty.
  view.click("emptyButton");
  EXPECT_EQ(empty.count(), 0);
  EXPECT_EQ(view.item("usageBar")->property("files").toDouble(), 0);
  EXPECT_EQ(view.item("usageBar")->property("trash").toDouble(), 1);  // over the 1-byte limit
}

TEST(StorageCardViewTest, OwnStorageInABucketNamesItAndEmptiesWhenMounted) {
  drive::Account account;
  // This value picks the wording for the user's own storage. The account in the case above leaves
  // it alone and gets the app's name in the heading.
  account.storage = "own";
  drive::S3Config bucket;
  bucket.endpoint = "https://s3.eu-central-1.amazonaws.com";
  bucket.bucket = "ann-drive";
  const drive::DriveConfig config("8C1D3C1E-0B7E-4C55-9A77-1F2E3D4C5B6A", "Drive", bucket, 0,
                                  10'000);
  drive::DriveStatus status;
  // Equal counts mean that all the used bytes are in the trash. The usage line still reports the
  // full 999 bytes.
  status.usedBytes = 999;
  status.trashBytes = 999;
  ViewHarness view("StorageCard.qml", storageCardProperties(account, status, &config, true, true));
  EXPECT_EQ(view.text("storageHeading"), "Your own storage");
  EXPECT_EQ(view.text("usageLine"), "999 bytes in your bucket");
  EXPECT_TRUE(view.shows("legendBucket"));
  EXPECT_EQ(view.text("legendBucket"), "ann-drive");
  // The expected name comes from DriveMove::provider, so this check ties the card to that function
  // and does not pin the wording it returns.
  EXPECT_EQ(view.text("legendProvider"), "on " + drive::DriveMove::provider(bucket.endpoint));
  EXPECT_FALSE(view.shows("legendFiles"));
  EXPECT_FALSE(view.shows("legendTrash"));
  EXPECT_TRUE(view.shows("trashRow"));
  QSignalSpy empty(view.root(), SIGNAL(emptyRequested()));
  view.click("emptyButton");
  EXPECT_EQ(empty.count(), 1);

  // Without a trash count the row disappears, while the single byte in the case above was enough
  // to show it. The properties are computed again for the new view, because the first view was
  // built from the earlier status.
  status.trashBytes.reset();
  ViewHarness clean("StorageCard.qml",
                    storageCardProperties(account, status, nullptr, false, true));
  EXPECT_EQ(clean.text("usageLine"), "999 bytes in the drive");
  EXPECT_FALSE(clean.shows("trashRow"));
  EXPECT_TRUE(clean.shows("legendFiles"));  // no drive configured: the two dots
}

TEST(UsageBarViewTest, PartsFollowTheGeometryAndStandAtFullScaleUnderReducedMotion) {
  // The inputs are shares of the whole bar, and the expected widths are pixels on a bar 300 wide.
  // The radius is the one on the leading edge of the free part.
  struct Case {
    double files, trash;
    bool drawsFiles, drawsTrash;
    double filesWidth, trashWidth, freeRadius;
  };
  // Files are laid out first and trash gets what is left. A share of 1.2 is held to 300 and leaves
  // 0 for trash; 0.7 gives 210, so trash gets 90 although 0.5 would ask for 150. A share of 0.001
  // gives 0.3, which is computed but too thin to draw, and the free part then keeps the radius of
  // 4 it has on an empty bar.
  for (const Case& c : std::vector<Case>{
           {1.2, 0.3, true, false, 300, 0, 1},
           {0.7, 0.5, true, true, 210, 90, 1},
           {0, 0, false, false, 0, 0, 4},
           {0.001, 0.001, false, false, 0.3, 0.3, 4},
       }) {
    ViewHarness view("UsageBar.qml", {{"files", c.files}, {"trash", c.trash}}, calm());
    // The expected pixel widths hold for this width alone, and the view has to settle after the
    // change before the layout is read.
    view.root()->setWidth(300);
    view.settle();
    EXPECT_EQ(view.shows("filesPart"), c.drawsFiles) << c.files;
    EXPECT_EQ(view.shows("trashPart"), c.drawsTrash) << c.files;
    // The computed sizes live in an object apart from the drawn parts, so a width can be checked
    // even when its part is not shown, as with 0.3 in the last case.
    auto* layout = view.root()->property("layout").value<QObject*>();
    EXPECT_NEAR(layout->property("filesWidth").toDouble(), c.filesWidth, 1e-9) << c.files;
    EXPECT_NEAR(layout->property("trashWidth").toDouble(), c.trashWidth, 1e-9) << c.files;
    EXPECT_EQ(layout->property("freeLeadingRadius").toDouble(), c.freeRadius) << c.files;
    EXPECT_TRUE(view.shows("freePart"));
    EXPECT_EQ(view.root()->property("shownScale").toDouble(), 1) << c.files;
  }
  // With motion the parts start at nothing and grow once the bar is on screen.
  ViewHarness moving("UsageBar.qml", {{"files", 0.5}, {"trash", 0.1}});
  // This bar gets the default context, so it reads 0 where the calm bars above read 1.
  EXPECT_EQ(moving.root()->property("shownScale").toDouble(), 0);
  EXPECT_FALSE(moving.root()->property("grown").toBool());
}

TEST(MoveRowViewTest, ShowsTheMoveAndShowOpensTheSheet) {
  // The two storage descriptions stay empty. The title asserted below follows from the kind of
  // move, and the note from the pause flag and the byte counts.
  drive::DriveMoveRecord record(drive::DriveMoveRecord::Kind::toOwn, drive::AccountStorageConfig{},
                                drive::S3Config{}, std::nullopt, {});
  record.paused = true;
  record.totalBytes = 2;
  record.doneBytes = 1;
  // An estimate of the time left is passed in, yet the note is expected to say that the move is
  // paused: the pause takes the place of the estimate.
  ViewHarness view("MoveRow.qml", moveRowProperties(record, "About 6 minutes left", false, "en"));
  EXPECT_EQ(view.text("rowTitle"), "Moving to your bucket");
  EXPECT_EQ(view.text("rowNote"), "1 byte of 2 bytes \u00B7 paused");
  QSignalSpy show(view.root(), SIGNAL(show()));
  view.click("showButton");
  EXPECT_EQ(show.count(), 1);
}

TEST(AccountRowViewTest, NoteOnlyWhenGivenAndAClickRunsTheAction) {
  ViewHarness plain("AccountRow.qml", {{"title", "Sign Out"}});
  EXPECT_EQ(plain.text("accountRowTitle"), "Sign Out");
  EXPECT_FALSE(plain.shows("accountRowNote"));
  ViewHarness noted("AccountRow.qml", {{"title", "Delete Account"}, {"note", "Cannot be undone"}});
  EXPECT_TRUE(noted.shows("accountRowNote"));
  QSignalSpy clicked(noted.root(), SIGNAL(clicked()));
  // The row's click is called by name through Qt's meta-object system, so this checks the action
  // itself without depending on where the pointer would land.
  QMetaObject::invokeMethod(noted.root(), "click");
  EXPECT_EQ(clicked.count(), 1);
}

}  // namespace
}  // namespace brevanto
