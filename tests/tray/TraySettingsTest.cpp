#include "Brevanto/tray/TraySettings.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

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


// What the tab shows follows the desktop's answer at the moment it is shown: where drags in
// other programs cannot be seen, the switch shows off whatever is stored, neither it nor the
// style can be changed, the footer says nothing of files near the top, and the note names the
// way in that is left (the icon's menu, or the app's link where no icon shows).
TEST(TraySettings, SaysWhatTheDesktopLetsTheTrayDo) {
  testing_support::TempDir home;
  drive::Preferences preferences(home.file("preferences.json"));
  preferences.setBool(kTrayOpenOnDragKey, false);
  TrayDesktop desktop;
  const auto asked = [&desktop] { return desktop; };

  struct Case {
    std::optional<std::string> unseen;
    bool icon;
    std::string note;
  };
  const std::string why = "This desktop does not let the app see drags in other programs.";
  const std::vector<Case> cases = {
      {std::nullopt, true, ""},
      {std::nullopt, false, ""},
      {why, true,
       why + " Open it with \u201cOpen Drop Tray\u201d in the menu of the Brevanto icon in the "
             "tray, and drop your files on it."},
      {why, false,
       why + " No tray icon shows here either: open the tray with xdg-open "
             "dodadoruder://tray, and drop your files on it."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.note);
    desktop = {c.unseen, c.icon};
    TraySettings tab(preferences, "Brevanto", asked);
    const bool seen = !c.unseen;
    EXPECT_EQ(tab.dragsSeen(), seen);
    EXPECT_EQ(tab.desktopNote(), c.note);
    // The styles speak of the tray's icon only where there is one.
    const std::vector<StyleCard> cards = tab.styleCards();
    ASSERT_EQ(cards.size(), 2u);
    EXPECT_EQ(cards[0].explanation, c.icon
                                        ? "Out of the tray, wherever this desktop shows it."
                                        : "From the edge of the screen where this desktop keeps its bar.");
    EXPECT_EQ(cards[1].explanation.find("once this desktop shows a tray") == std::string::npos,
              c.icon)
        << cards[1].explanation;
    EXPECT_FALSE(tab.openOnDragShown());
    EXPECT_EQ(tab.footer().find("near the top") != std::string::npos, seen);

    tab.setOpenOnDrag(true);
    EXPECT_EQ(tab.openOnDragShown(), seen);
    EXPECT_EQ(preferences.boolValue(kTrayOpenOnDragKey), seen);
    tab.chooseStyle(TrayStyle::menuBar);
    EXPECT_EQ(preferences.stringValue(kTrayStyleKey),
              seen ? std::optional<std::string>("menuBar") : std::nullopt);
    // The other choices act on every desktop.
    tab.chooseAfterUpload(AfterUpload::keep);
    EXPECT_EQ(preferences.stringValue(kTrayAfterUploadKey), "keep");

    preferences.setBool(kTrayOpenOnDragKey, false);
    preferences.remove(kTrayStyleKey);
  }
  // Asked again each time, not kept from when the tab was made.
  desktop = {};
  TraySettings tab(preferences, "Brevanto", asked);
  EXPECT_EQ(tab.desktopNote(), "");
  desktop = {why, true};
  EXPECT_FALSE(tab.desktopNote().empty());
  EXPECT_FALSE(tab.dragsSeen());
}

}  // namespace
