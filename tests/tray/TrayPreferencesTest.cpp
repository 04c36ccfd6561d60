/*
 * Reads the tray's settings back through one Preferences object in three rounds: nothing stored,
 * values the readers do not recognise, then valid ones. The rounds run in order on the same keys,
 * each overwriting what the one before left.
 */
#include "Brevanto/tray/TrayPreferences.h"

#include <gtest/gtest.h>

#include "DriveCore/platform/Preferences.h"
#include "support/TempDir.h"

namespace {

using namespace brevanto::tray;

TEST(TrayPreferences, MissingUnknownOrMistypedValuesReadAsTheDefaults) {
  testing_support::TempDir home;
  drive::Preferences preferences(home.file("preferences.json"));
  EXPECT_EQ(trayStyle(preferences), TrayStyle::automatic);
  EXPECT_TRUE(openOnDrag(preferences));
  EXPECT_EQ(trayFolders(preferences), TrayFolders::pinnedAndRecent);
  EXPECT_EQ(trayAfterUpload(preferences), AfterUpload::ask);
  EXPECT_TRUE(trayPinned(preferences).empty());

  preferences.setString(kTrayStyleKey, "Notch");  // differs only in case: unknown
  // A string where a bool belongs is not parsed as false, so openOnDrag keeps its default of true.
  preferences.setString(kTrayOpenOnDragKey, "no");
  // A number under a key that holds a word falls back just as an unknown word does.
  preferences.setInt(kTrayFoldersKey, 1);
  preferences.setString(kTrayAfterUploadKey, "delete");
  EXPECT_EQ(trayStyle(preferences), TrayStyle::automatic);
  EXPECT_TRUE(openOnDrag(preferences));
  EXPECT_EQ(trayFolders(preferences), TrayFolders::pinnedAndRecent);
  EXPECT_EQ(trayAfterUpload(preferences), AfterUpload::ask);

  preferences.setString(kTrayStyleKey, "menuBar");
  preferences.setBool(kTrayOpenOnDragKey, false);
  preferences.setString(kTrayFoldersKey, "recent");
  preferences.setString(kTrayAfterUploadKey, "remove");
  // B before A shows that the list comes back in stored order, not sorted.
  preferences.setStringList(kTrayPinnedKey, {"B", "A"});
  EXPECT_EQ(trayStyle(preferences), TrayStyle::menuBar);
  EXPECT_FALSE(openOnDrag(preferences));
  EXPECT_EQ(trayFolders(preferences), TrayFolders::recent);
  EXPECT_EQ(trayAfterUpload(preferences), AfterUpload::remove);
  EXPECT_EQ(trayPinned(preferences), (std::vector<std::string>{"B", "A"}));
}

}  // namespace
