// The suggest sheet on a computer without an on-device model: where an item lies decides
// whether it may be handled, and every start says the model is not ready, and why.
#include <gtest/gtest.h>

#include <QQmlComponent>
#include <QQmlEngine>
#include <QQuickItem>
#include <QQuickWindow>
#include <filesystem>

#include "Brevanto/platform/LanguageModel.h"
#include "Brevanto/search/SuggestPanel.h"
#include "Brevanto/search/SuggestSheet.h"
#include "Brevanto/search/SuggestionsAdapter.h"
#include "Brevanto/shell/ShellContext.h"
#include "DriveCore/platform/Preferences.h"
#include "SearchFixtures.h"
#include "support/ScriptedModel.h"
#include "support/TempDir.h"

namespace brevanto::search {
namespace {

namespace fs = std::filesystem;
using Kind = SuggestSheetModel::Kind;
using Step = SuggestSheetModel::Step;

// Lays out a small drive with a folder of the user's own and a shared one, plus a file beside the
// drive. The temporary directory is declared first because the mount path and the preferences file
// both lie in it.
class SuggestSheetTest : public ::testing::Test {
 protected:
  SuggestSheetTest() : preferences(dir.file("preferences.json")) {
    fs::create_directories(mount + "/Shared with Me/Ann");
    fs::create_directories(mount + "/Work");
    search_test::writeFile(mount + "/Work/Scan 3.pdf", "x");
    search_test::writeFile(dir.file("outside/Scan 4.pdf"), "y");
  }
  testing_support::TempDir dir;
  std::string mount = dir.file("Brevanto");
  drive::Preferences preferences;
};

TEST_F(SuggestSheetTest, WhereTheItemLiesDecides) {
  // A path and what is asked of it, with the refusal expected. No value means the item may be
  // handled.
  struct Case {
    std::string path;
    Kind kind;
    std::optional<std::string> refusal;
  };
  const std::string outside = "Only for files and folders in Brevanto.";
  // The drive's own folder is refused as if it lay outside. The path with ".." begins with the
  // mount path but ends up beside it, so comparing the beginnings of the two texts would wrongly
  // let it through. Shared items may not be renamed or tidied, but asking what one is changes
  // nothing and is allowed.
  const std::vector<Case> cases = {
      {mount, Kind::name, outside},
      {mount + "/Work/Scan 3.pdf", Kind::name, std::nullopt},
      {mount + "/Work/../../outside/Scan 4.pdf", Kind::name, outside},
      {mount + "/Shared with Me", Kind::tidy,
       "This was shared with you, so it is not yours to tidy."},
      {mount + "/Shared with Me/Ann", Kind::name,
       "This was shared with you, so it is not yours to rename."},
      {mount + "/Shared with Me/Ann", Kind::whats, std::nullopt},
  };
  for (const auto& c : cases)
    EXPECT_EQ(SuggestSheetModel::refusal(c.path, c.kind, mount), c.refusal) << c.path;

  // A link inside the drive that leads out of it is outside.
  fs::create_symlink(dir.file("outside"), mount + "/Work/door");
  // The written path lies wholly inside the mount, so only following the link shows where the file
  // really is.
  EXPECT_EQ(SuggestSheetModel::refusal(mount + "/Work/door/Scan 4.pdf", Kind::name, mount),
            outside);
  // And a link outside that leads into the shared folder is in it.
  fs::create_symlink(mount + "/Shared with Me", dir.file("back"));
  // The reverse case: the path starts outside the mount, yet the answer is the one for shared
  // items and not the one for outside.
  EXPECT_EQ(SuggestSheetModel::refusal(dir.file("back/Ann"), Kind::name, mount),
            "This was shared with you, so it is not yours to rename.");
}

TEST_F(SuggestSheetTest, WithoutAModelEveryStartSaysItIsNotReady) {
  NoModel none;
  // Tidy gets a folder and the other two get a file, because the wrong sort of item would be
  // refused by checkPlace() before the model mattered.
  for (Kind kind : {Kind::name, Kind::tidy, Kind::whats}) {
    SuggestSheetModel sheet(kind,
                            kind == Kind::tidy ? mount + "/Work" : mount + "/Work/Scan 3.pdf");
    sheet.checkPlace(mount);
    // An accepted place leaves the step at thinking, so the change to nothing below comes from
    // start().
    ASSERT_EQ(sheet.step(), Step::thinking);
    // The step is already final when start() returns, so no event loop is needed here.
    sheet.start(none, preferences);
    EXPECT_EQ(sheet.step(), Step::nothing);
    EXPECT_EQ(sheet.title(), "The on-device model is not ready");
    EXPECT_EQ(sheet.message(), "This computer cannot run the on-device model.");
  }
  SuggestSheetModel folder(Kind::whats, mount + "/Work");
  folder.checkPlace(mount);
  EXPECT_EQ(folder.title(), "This is a folder");
  // checkPlace() comes before start(), and start() has to keep a refusal that is already set.
  // Otherwise the user would read about the model when the item itself is the obstacle.
  folder.start(none, preferences);
  EXPECT_EQ(folder.title(), "This is a folder");  // a refusal is not overwritten
  SuggestSheetModel file(Kind::tidy, mount + "/Work/Scan 3.pdf");
  file.checkPlace(mount);
  EXPECT_EQ(file.title(), "This is not a folder");
  // The note belongs to the kind of sheet, so it is there even though the item was refused.
  EXPECT_EQ(file.note(), "Names only. Never leaves your computer");
}

TEST_F(SuggestSheetTest, WithAModelTheSwitchesDecideTheFirstStep) {
  testing_support::ScriptedModel model;
  SuggestSheetModel whats(Kind::whats, mount + "/Work/Scan 3.pdf");
  // The preferences are still empty, and a switch that was never set counts as off. Here that ends
  // the request before the model is used.
  whats.start(model, preferences);
  EXPECT_EQ(whats.title(), "What\u2019s This? is off");
  SuggestSheetModel name(Kind::name, mount + "/Work/Scan 3.pdf");
  name.start(model, preferences);
  // A file would have to be read to be named, so the sheet asks for leave first.
  EXPECT_EQ(name.step(), Step::ask);
  SuggestSheetModel folder(Kind::name, mount + "/Work");
  folder.start(model, preferences);
  EXPECT_EQ(folder.step(), Step::thinking);  // folders need no leave to be read
  // The title uses the last part of the path, in curly quotes.
  EXPECT_EQ(folder.thinkingTitle(), "Thinking of a name for \u201cWork\u201d\u2026");
}

TEST_F(SuggestSheetTest, TheSectionSaysWhyAndKeepsItsSwitchesOffLimits) {
  NoModel none;
  // The section is a snapshot of the preferences at this moment. No switch is on yet, so there is
  // no ideas area.
  auto live = SuggestionsSection::read(preferences, modelUnavailableReason(none), true, false);
  EXPECT_EQ(live.warning(), "This computer cannot run the on-device model.");
  EXPECT_FALSE(live.showsIdeas());
  EXPECT_FALSE(live.switchesEnabled());
  EXPECT_FALSE(live.lookAgainEnabled());
  SuggestionsAdapter adapter(live, &preferences);
  // The adapter itself has to turn the change down while the switches are disabled, not just the
  // view. The false default below would otherwise be replaced by a stored true.
  adapter.setSwitch(QStringLiteral("aiNames"), true);
  EXPECT_FALSE(preferences.getBool("aiNames", false));

  // A render shows the switches usable and no warning; a switch then writes its preference.
  auto render = live;
  // A copy is changed, so the live section above keeps its warning.
  render.commandRun = true;
  render.sampleOff = true;
  EXPECT_EQ(render.warning(), std::nullopt);
  SuggestionsAdapter usable(render, &preferences);
  usable.setSwitch(QStringLiteral("aiTidy"), true);
  EXPECT_TRUE(preferences.getBool("aiTidy", false));
  // Names or tidy on: the ideas area, empty, its Look Again off while the model cannot run.
  auto on = SuggestionsSection::read(preferences, modelUnavailableReason(none), true, false);
  EXPECT_TRUE(on.showsIdeas());
  // The flag adds one switch to the three.
  EXPECT_EQ(SuggestionsSection::switches(false).size(), 3u);
  EXPECT_EQ(SuggestionsSection::switches(true).size(), 4u);
}

TEST_F(SuggestSheetTest, TheSheetShowsWhyNothingCanBeSuggested) {
  QQmlEngine engine;
  ViewContext context;
  context.commandRun = true;
  ShellContext shell(context);
  shell.install(engine);
  NoModel none;
  SuggestSheetModel model(Kind::name, mount + "/Work/Scan 3.pdf");
  // The sheet is brought to its final step before it is drawn, so the first picture already holds
  // the refusal.
  model.start(none, preferences);
  bool closed = false;
  // The callback sets a local flag, so closing can be checked without a real panel.
  SuggestSheetAdapter adapter(model, [&] { closed = true; });
  QQmlComponent component(&engine, QUrl(QStringLiteral("qrc:/qml/suggest/SuggestChrome.qml")));
  ASSERT_TRUE(component.isReady()) << component.errorString().toStdString();
  std::unique_ptr<QObject> root(component.createWithInitialProperties(
      {{"model", QVariant::fromValue(static_cast<QObject*>(&adapter))}}));
  auto* item = qobject_cast<QQuickItem*>(root.get());
  QQuickWindow window;
  item->setParentItem(window.contentItem());
  window.resize(620, 400);
  window.show();
  QCoreApplication::processEvents();
  QStringList shown;
  // A std::function held by name, so that the lambda can call itself for the children. Hidden
  // items are left out together with everything below them.
  std::function<void(QQuickItem*)> collect = [&](QQuickItem* at) {
    if (!at->isVisible()) return;
    const QVariant text = at->property("text");
    if (text.isValid() && !text.toString().isEmpty()) shown << text.toString();
    for (QQuickItem* child : at->childItems()) collect(child);
  };
  collect(item);
  EXPECT_TRUE(shown.contains(QStringLiteral("The on-device model is not ready")));
  EXPECT_TRUE(shown.contains(QStringLiteral("This computer cannot run the on-device model.")));
  EXPECT_TRUE(shown.contains(QStringLiteral("Never leaves your computer")));
  EXPECT_TRUE(shown.contains(QStringLiteral("Done")));
  // With nothing left to wait for or decide, the sheet offers Done in place of Cancel.
  EXPECT_FALSE(shown.contains(QStringLiteral("Cancel")));
  // The method is called by its name, as a handler in QML would call it. Adapter and caller share
  // a thread, so the call has finished before the flag is read.
  QMetaObject::invokeMethod(&adapter, "close");
  EXPECT_TRUE(closed);
}

}  // namespace
}  // namespace brevanto::search
