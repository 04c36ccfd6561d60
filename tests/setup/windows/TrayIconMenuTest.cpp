// The tray icon's own menu (the desktop's right-click on it) words Quit as the panel's menu
// does: while the drive is mounted, it says the drive stays mounted.
#include <gtest/gtest.h>

#include <QAction>
#include <QApplication>
#include <QMenu>
#include <set>

#include "Brevanto/shell/TrayIcon.h"
#include "DriveCore/platform/ManualClock.h"

namespace setup_windows {
namespace {

std::set<QMenu*> menus() {
  std::set<QMenu*> found;
  for (QWidget* widget : QApplication::topLevelWidgets())
    if (auto* menu = qobject_cast<QMenu*>(widget)) found.insert(menu);
  return found;
}

// The visible items' texts, a disabled one marked "(off)".
std::vector<std::string> shownItems(const QMenu& menu) {
  std::vector<std::string> items;
  for (const QAction* action : menu.actions())
    if (action->isVisible() && !action->isSeparator())
      items.push_back(action->text().toStdString() + (action->isEnabled() ? "" : " (off)"));
  return items;
}

TEST(TrayIconMenu, QuitSaysTheDriveStaysMountedWhileItIs) {
  drive::ManualClock clock;
  bool mounted = true;
  const std::set<QMenu*> before = menus();
  brevanto::TrayIcon icon(
      clock, [] { return drive::DriveStatus{}; }, [&] { return mounted; },
      QStringLiteral("Brevanto"));
  QMenu* menu = nullptr;
  for (QMenu* candidate : menus())
    if (!before.contains(candidate)) menu = candidate;
  ASSERT_NE(menu, nullptr) << "the icon made no menu";
  EXPECT_EQ(shownItems(*menu), (std::vector<std::string>{"Open Drop Tray", "Quit Brevanto",
                                                         "The drive stays mounted. (off)"}));
  mounted = false;
  emit menu->aboutToShow();
  EXPECT_EQ(shownItems(*menu), (std::vector<std::string>{"Open Drop Tray", "Quit Brevanto"}));
}

}  // namespace
}  // namespace setup_windows
