#include "Brevanto/tray/TraySettings.h"

#include <gtest/gtest.h>

#include "DriveCore/platform/Preferences.h"
#include "support/TempDir.h"

namespace {

using namespace brevanto::tray;

TEST(TraySettings, ShowsTheStoredChoicesAndWritesEachChangeAtOnce) {
  testing_support::TempDir home;
  drive::Preferences preferences(home.file("preferences.json"));
  {
    TraySettings tab(preferences, "Brevanto");
    EXPECT_EQ(tab.style(), TrayStyle::automatic);
    EXPECT_TRUE(tab.openOnDrag());
    EXPECT_EQ(tab.folders(), TrayFolders::pinnedAndRecent);
    EXPECT_EQ(tab.afterUpload(), AfterUpload::ask);
    EXPECT_EQ(tab.footer(), "Right-click a folder in the tray to pin it.");
    EXPECT_EQ(tab.afterUploadExplanation(),
              "The tray asks once the upload is finished. Nothing is removed from this computer "
              "before that.");
    ASSERT_EQ(tab.styleCards().size(), 2u);
    EXPECT_EQ(tab.styleCards()[1].style, TrayStyle::menuBar);
    EXPECT_EQ(tab.styleCards()[1].explanation, "Always out of the tray, at the Brevanto icon.");

    tab.setOpenOnDrag(false);
    EXPECT_EQ(tab.footer(),
              "The tray opens when the files come near the top of the screen. Right-click a folder "
              "in the tray to pin it.");
    EXPECT_EQ(preferences.boolValue(kTrayOpenOnDragKey), false);
    tab.chooseAfterUpload(AfterUpload::remove);
    EXPECT_EQ(preferences.stringValue(kTrayAfterUploadKey), "remove");
    EXPECT_EQ(tab.afterUploadExplanation(),
              "Originals are removed from this computer only once every file is safely uploaded "
              "and checked. They are not put in the Bin.");
    tab.chooseStyle(TrayStyle::notch);
    tab.chooseFolders(TrayFolders::recent);
    EXPECT_EQ(preferences.stringValue(kTrayStyleKey), "notch");
    EXPECT_EQ(preferences.stringValue(kTrayFoldersKey), "recent");
  }
  // Made anew, the tab reads what was written; a stranger value reads as the default.
  preferences.setString(kTrayFoldersKey, "Recent");
  TraySettings again(preferences, "Brevanto");
  // The top-of-the-screen style is kept in the file but not offered: it reads as automatic.
  EXPECT_EQ(again.style(), TrayStyle::automatic);
  EXPECT_FALSE(again.openOnDrag());
  EXPECT_EQ(again.folders(), TrayFolders::pinnedAndRecent);
  EXPECT_EQ(again.afterUpload(), AfterUpload::remove);
}

}  // namespace
