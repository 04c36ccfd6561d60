// The real earlier-versions window on a private X server over a real mount: a click on an
// earlier version and on "Restore This Version" puts it back in the file's place. A picture
// of the window before and after is kept beside the build's shots.
#include <gtest/gtest.h>
#include <sys/xattr.h>

#include <QCoreApplication>
#include <QQmlEngine>
#include <QQuickItem>
#include <QQuickView>
#include <QTest>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

#include "Brevanto/shell/ShellContext.h"
#include "Brevanto/versions/VersionsModel.h"
#include "Brevanto/versions/VersionsPanel.h"
#include "support/QtApp.h"
#include "support/QtIconLeaks.h"
#include "tests/volume/MountedDrive.h"

namespace brevanto {
namespace {

namespace fs = std::filesystem;

// Waits while keeping Qt's event loop turning, since the window and the model's main-thread work
// live on this thread; a plain sleep would stall them. The condition is tested before the
// deadline, so a result that arrives during the last sleep still counts.
template <typename Condition>
bool waitUntil(int seconds, Condition done) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
  while (!done()) {
    if (std::chrono::steady_clock::now() >= deadline) return false;
    QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return true;
}

// Lets the panel's entrance and the picture's fade finish before a picture is taken.
void settle() { waitUntil(1, [] { return false; }); }

std::string windowStoredValue(const std::string& path) {
  char value[16];
  // The buffer is not zero-terminated, so only the returned length is used; a failed read becomes
  // "-", which never equals "yes".
  const ssize_t read = ::getxattr(path.c_str(), "user.com.orvane.drive.stored", value, sizeof value);
  return read < 0 ? std::string("-") : std::string(value, static_cast<std::size_t>(read));
}

std::string windowContents(const std::string& path) {
  std::ifstream in(path);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

// Pictures go to the shots folder in the build tree, and a picture of the same name from an
// earlier run is replaced.
void keep(QQuickView& window, const std::string& name) {
  const fs::path folder = fs::path(BREVANTO_BINARY_DIR) / "shots";
  fs::create_directories(folder);
  window.grabWindow().save(QString::fromStdString((folder / name).string()));
}

// Views made by a list have no object parent: the search goes down the visual tree.
QQuickItem* findItem(QQuickItem* item, const QString& name) {
  // Depth first, the item itself before its children, so the first match wins when several items
  // share a name.
  if (item->objectName() == name) return item;
  for (QQuickItem* child : item->childItems())
    if (QQuickItem* found = findItem(child, name)) return found;
  return nullptr;
}

// Clicks the middle of the item, mapped from its own coordinates to the window's, so scrolling and
// nesting are accounted for. A failed ASSERT here leaves only this helper; the calling test
// records the failure and runs on.
void click(QQuickView& window, const std::string& objectName) {
  QQuickItem* item = findItem(window.rootObject(), QString::fromStdString(objectName));
  ASSERT_NE(item, nullptr) << objectName;
  ASSERT_TRUE(item->isVisible()) << objectName;
  const QPointF centre = item->mapToScene(QPointF(item->width() / 2, item->height() / 2));
  QTest::mouseClick(&window, Qt::LeftButton, {}, centre.toPoint());
}

class VersionsWindow : public volume_test::MountedDriveTest {
 protected:
  void SetUp() override {
    // The macro returns from the function it stands in, so it has to be written in SetUp itself.
    // Coming before the base class's SetUp, it skips the test before that setup begins.
    REQUIRE_DISPLAY_OR_SKIP();
    volume_test::MountedDriveTest::SetUp();
  }
};

TEST_F(VersionsWindow, ARestoreClickedInTheWindowPutsTheVersionBack) {
  mount();
  const std::string file = drive->mountPoint() + "/Notes/todo.txt";
  sh("mkdir Notes && printf 'milk, eggs' > Notes/todo.txt");
  ASSERT_TRUE(waitUntil(30, [&] { return windowStoredValue(file) == "yes"; }));
  sh("rm Notes/todo.txt");
  sh("printf 'nothing left to buy' > Notes/todo.txt");
  // The second text must be stored too, or the restore clicked later would be refused.
  ASSERT_TRUE(waitUntil(30, [&] { return windowStoredValue(file) == "yes"; }));

  QQmlEngine engine;
  ShellContext context(ViewContext{});
  context.install(engine);
  // The panel is given a function and not a fixed path, so it can ask for the mount point when it
  // needs it.
  VersionsPanel panel(engine, [this] { return drive->mountPoint(); });
  panel.show(file);
  ASSERT_TRUE(panel.showing());
  QQuickView& window = *panel.window();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
  VersionsModel& model = *panel.model();
  // Waits for the picture as well as the list, so the click below does not land in a window still
  // loading.
  ASSERT_TRUE(waitUntil(20, [&] { return model.rows().size() == 2 && !model.looking(); }));
  EXPECT_EQ(window.title(), "Earlier Versions of todo.txt");
  EXPECT_EQ(window.size(), QSize(VersionsPanel::kWidth, VersionsPanel::kHeight));

  // A line's object name is "version-" followed by the row's id, which ties the item on screen to
  // the model's row.
  const std::string versionRow = "version-" + model.rows()[1].id;
  click(window, versionRow);
  ASSERT_TRUE(waitUntil(5, [&] { return model.chosen() == model.rows()[1].id && !model.looking(); }));
  settle();
  keep(window, "versions-window-chosen.png");
  click(window, "restoreButton");
  // All three are needed: the message shows success, not busy means the work is over, and the
  // choice has returned to the now line.
  ASSERT_TRUE(waitUntil(20, [&] { return model.said().has_value() && !model.busy() && model.chosen() == "now"; }))
      << model.problem().value_or("");
  EXPECT_EQ(windowContents(file), "milk, eggs");
  ASSERT_TRUE(waitUntil(10, [&] { return model.rows().size() == 2; }));
  // The text that was in the file before the click must now be readable in the trash.
  EXPECT_EQ(windowContents(model.rows()[1].version->url), "nothing left to buy");
  ASSERT_TRUE(waitUntil(5, [&] { return !model.looking(); }));
  settle();
  keep(window, "versions-window-restored.png");

  // The open window follows the drive: a save elsewhere that puts the file aside shows up.
  sh("rm Notes/todo.txt && printf 'bread' > Notes/todo.txt");
  // Three rows: the new "bread", the restored "milk, eggs" that was just removed, and "nothing
  // left to buy" from the restore.
  EXPECT_TRUE(waitUntil(20, [&] { return model.rows().size() == 3; }));

  // Escape closes the window and ends its model.
  QTest::keyClick(&window, Qt::Key_Escape);
  EXPECT_TRUE(waitUntil(5, [&] { return !panel.showing(); }));
}

TEST_F(VersionsWindow, ASecondRequestReplacesTheWindow_AndARefusedPathOnlySaysWhy) {
  mount();
  QQmlEngine engine;
  ShellContext context(ViewContext{});
  context.install(engine);
  VersionsPanel panel(engine, [this] { return drive->mountPoint(); });
  sh("printf 'a' > a.txt");
  panel.show(drive->mountPoint() + "/a.txt");
  // Kept only to compare addresses; the second show() replaces this window, so it must not be used
  // after that.
  QQuickView* first = panel.window();
  panel.show(drive->mountPoint() + "/../elsewhere.txt");
  ASSERT_TRUE(panel.showing());
  EXPECT_NE(panel.window(), first);
  ASSERT_TRUE(QTest::qWaitForWindowExposed(panel.window()));
  const std::string name = fs::path(drive->mountPoint()).filename().string();
  EXPECT_EQ(panel.model()->nothing(), "Earlier versions are kept for files in " + name + ".");
  // Gives a load a full second of events in which to happen; without it, the check below could
  // pass merely by coming too early.
  waitUntil(1, [] { return false; });
  EXPECT_FALSE(panel.model()->loaded()) << "a refused path is never loaded";
  keep(*panel.window(), "versions-window-refused.png");
}

}  // namespace
}  // namespace brevanto
