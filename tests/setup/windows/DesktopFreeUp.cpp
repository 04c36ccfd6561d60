// The Free Up Space tour: every page of the section over a home after a year of use, the Apps
// page's offload and bring-back, and the fixture's apps folder, stand-in and backup.
#include "setup/windows/DesktopFreeUp.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <QQuickItem>
#include <QQuickWindow>
#include <QVariant>
#include <chrono>
#include <ctime>
#include <fstream>
#include <functional>
#include <string>

#include "DriveCore/appbackup/AppBackupTypes.h"
#include "DriveCore/appbackup/Offloader.h"
#include "setup/windows/DesktopLook.h"
#include "setup/windows/DesktopWindows.h"
#include "setup/windows/RealApp.h"
#include "support/FolderSnapshot.h"

namespace setup_windows::real_desktop {
namespace {

using namespace std::chrono_literals;

// Tours the Free Up Space section by clicking its real controls, and prepares the files that tour
// needs. freeUpPages waits for the scan to end, then opens each category that can be opened, has
// the Inspector look at it, and returns to the overview before the next; the Apps category goes
// through appsPage on the way. Expected state and button labels are read from the model's view
// map, while clicks go to the items on screen, so the two must agree. Items are matched by the
// start of their class name, because Qt adds a generated suffix to QML types. Confirmations and
// the offload sheet are cancelled, so the fixture survives the tour.
bool ofType(QQuickItem* item, const char* qmlType) {
  return QByteArray(item->metaObject()->className()).startsWith(qmlType);
}

// The Apps page of Free Up Space (`apps` answers its face): the offload sheet of the ticked big
// app, looked at, then cancelled (nothing is offloaded); and "Bring Back" of the offloaded app,
// whose panel says why it cannot come back (its copy is not in the drive) until it is closed.
void appsPage(Inspector& inspector, QQuickWindow* main, const AppsFolder& folder,
              const std::function<QVariantMap()>& apps) {
  // Searches the whole main window for an enabled button with exactly this text. A disabled one
  // counts as absent, so callers get nullptr rather than a click that does nothing.
  const auto button = [&](const QString& text) -> QQuickItem* {
    const auto found = itemsWhere(main, [&](QQuickItem* item) {
      return ofType(item, "BoardButton") && item->property("text").toString() == text &&
             item->isEnabled();
    });
    return found.empty() ? nullptr : found.front();
  };
  QStringList idle;
  for (const QVariant& row : apps().value("notOpened").toList())
    idle << row.toMap().value("path").toString();
  // Checked first, because the offload steps below make sense only if the fixture's big app was
  // found and judged idle.
  ASSERT_TRUE(idle.contains(QString::fromStdString(folder.idle.string())))
      << "the Apps page offers [" << idle.join(", ").toStdString() << "], not " << folder.idle;
  // The label comes from the page's own data, so the test follows its wording instead of fixing it
  // here.
  const QString offload = apps().value("button").toMap().value("text").toString();
  QQuickItem* ask = button(offload);
  ASSERT_NE(ask, nullptr) << "no enabled \"" << offload.toStdString() << "\"";
  clickAt(main, ask);
  // The "sheet" key is in the page's map only while the sheet is open; the wait after Cancel
  // relies on its absence.
  ASSERT_TRUE(waitUntil([&] { return apps().contains("sheet"); }, 5s)) << "no offload sheet came";
  inspector.look(main, "freeUp-apps-offload");
  QQuickItem* title = named(main, QStringLiteral("offloadTitle"));
  ASSERT_NE(title, nullptr) << "the offload sheet is not the sheet that says what happens";
  EXPECT_TRUE(title->isVisible());
  // "Star Atlas" is the Name in the menu entry that makeAppsFolder writes; the folder itself is
  // called star-atlas.
  EXPECT_EQ(title->property("text").toString(), QStringLiteral("Offload Star Atlas?"));
  QQuickItem* cancel = named(main, QStringLiteral("offloadCancel"));
  ASSERT_NE(cancel, nullptr) << "the offload sheet has no Cancel";
  clickAt(main, cancel);
  EXPECT_TRUE(waitUntil([&] { return !apps().contains("sheet"); }, 5s))
      << "Cancel left the offload sheet open";
  EXPECT_TRUE(fs::exists(folder.idle / "bin")) << "a cancelled offload took the app away";

  QQuickItem* back = button(QStringLiteral("Bring Back"));
  ASSERT_NE(back, nullptr) << "the Apps page lists no offloaded app to bring back";
  const auto panel = windowsOpenedBy([&] { clickAt(main, back); });
  ASSERT_FALSE(panel.empty()) << "\"Bring Back\" opened no panel";
  // The failure is the expected result here: writeStandIn names an archive that it does not
  // create.
  EXPECT_TRUE(waitUntil([&] { return showsFailure(panel.front()); }, 20s))
      << "the bring-back panel shows no reason";
  QQuickItem* close = named(panel.front(), QStringLiteral("bringBackButton"));
  ASSERT_NE(close, nullptr);
  // The QPointer turns null if closing destroys the window, so the wait below works whether the
  // window is deleted or merely hidden.
  const QPointer<QQuickWindow> closed = panel.front();
  clickAt(panel.front(), close);
  EXPECT_TRUE(waitUntil([&] { return !closed || !closed->isVisible(); }, 5s))
      << "the bring-back panel stayed";
}

}  // namespace

void freeUpPages(Inspector& inspector, QQuickWindow* main, const AppsFolder& folder) {
  QQuickItem* section = nullptr;
  // The section is looked up again on each poll, and the last lookup leaves it in the outer
  // variable for everything below.
  ASSERT_TRUE(waitUntil([&] {
    const auto found =
        itemsWhere(main, [](QQuickItem* item) { return ofType(item, "FreeUpView"); });
    section = found.empty() ? nullptr : found.front();
    return section != nullptr;
  })) << "the main window shows no Free Up Space";
  QObject* model = section->property("model").value<QObject*>();
  ASSERT_NE(model, nullptr);
  // Fetches the property anew on each call. A map kept from an earlier call does not change with
  // the page, so waits must call this again.
  const auto view = [&] { return model->property("view").toMap(); };
  // Limits a search to the section, so an equal text or button elsewhere in the window is not
  // clicked by mistake.
  const auto in = [&](const std::function<bool(QQuickItem*)>& pick) {
    return itemsWhere(main, [&](QQuickItem* item) { return within(item, section) && pick(item); });
  };
  const auto textIn = [&](const QString& text) -> QQuickItem* {
    const auto found = in([&](QQuickItem* item) {
      return isText(item) && item->property("text").toString() == text;
    });
    return found.empty() ? nullptr : found.front();
  };
  const auto buttonIn = [&](const QString& text) -> QQuickItem* {
    const auto found = in([&](QQuickItem* item) {
      return ofType(item, "BoardButton") && item->property("text").toString() == text &&
             item->isEnabled();
    });
    return found.empty() ? nullptr : found.front();
  };
  // The way back is found by the label in the current header, so the same helper serves the
  // duplicates page and the category pages. A failed ASSERT here leaves only this lambda; the
  // caller's wait for the page then stops the tour.
  const auto back = [&] {
    const QString to = view().value("header").toMap().value("back").toString();
    QQuickItem* control = textIn(to);
    ASSERT_NE(control, nullptr) << "no way back to " << to.toStdString();
    clickAt(main, control);
  };
  // Asks to free what the page has ticked (ticking a group first when nothing is) and looks at
  // the confirmation, then cancels it.
  const auto confirm = [&](const std::string& name, const QVariantMap& button) {
    // Nothing ticked means a disabled button. One enabled check box is then ticked; a page without
    // one has nothing to confirm and is left alone.
    if (!button.value("enabled").toBool()) {
      const auto boxes =
          in([](QQuickItem* item) { return ofType(item, "CheckBox") && item->isEnabled(); });
      if (boxes.empty()) return;
      clickAt(main, boxes.front());
    }
    // Read again after the tick, since the button passed in describes the page before it. The
    // button sits either on the page itself or under its "system" part.
    const QVariantMap page = view().value("category").toMap();
    QVariantMap now = page.value("free").toMap();
    if (now.isEmpty()) now = page.value("system").toMap().value("free").toMap();
    QQuickItem* free = buttonIn(now.value("text").toString());
    ASSERT_NE(free, nullptr) << name << ": no enabled \""
                             << now.value("text").toString().toStdString() << "\"";
    clickAt(main, free);
    // The picture below must show the confirmation, so the model has to report it open first.
    ASSERT_TRUE(waitUntil([&] { return view().value("confirming").toBool(); }, 5s))
        << name << ": no confirmation came";
    inspector.look(main, name + "-confirm");
    QQuickItem* cancel = buttonIn(QStringLiteral("Cancel"));
    ASSERT_NE(cancel, nullptr);
    clickAt(main, cancel);
    EXPECT_TRUE(waitUntil([&] { return !view().value("confirming").toBool(); }, 5s));
  };

  // The scan walks the fixture home (and the machine's shared places) once it is on screen.
  ASSERT_TRUE(waitUntil(
      [&] {
        // Both conditions are needed: the categories must be present, and the status must have
        // moved on from scanning.
        const QVariantMap o = view().value("overview").toMap();
        return o.contains("categories") &&
               o.value("status").toMap().value("kind").toString() != QStringLiteral("scanning");
      },
      120s))
      << "the scan did not end";
  inspector.look(main, "freeUp-measured");
  bool sawApps = false;
  // The loop runs over a copy of the list taken once, so opening pages and changing the view does
  // not disturb it.
  for (const QVariant& entry : view().value("overview").toMap().value("categories").toList()) {
    const QVariantMap row = entry.toMap();
    // Rows that open no page are skipped, as there would be nothing to look at or return from.
    if (!row.value("opens").toBool()) continue;
    const QString category = row.value("category").toString();
    const std::string name = "freeUp-" + category.toStdString();
    // Matches the row by its category value rather than its visible label.
    const auto rows = in([&](QQuickItem* item) {
      return ofType(item, "CategoryRow") &&
             item->property("row").toMap().value("category").toString() == category;
    });
    ASSERT_FALSE(rows.empty()) << "no row of " << name;
    clickAt(main, rows.front());
    ASSERT_TRUE(waitUntil([&] { return view().value("page").toString() == "category"; }, 5s))
        << name << " did not open";
    inspector.look(main, name);
    if (category == QStringLiteral("apps")) {
      sawApps = true;
      // An ASSERT inside appsPage returns only from appsPage; this wrapper ends the tour as well,
      // so it does not go on with a sheet still open. The lambda hands over a fresh copy of the
      // Apps data at each call.
      ASSERT_NO_FATAL_FAILURE(appsPage(inspector, main, folder, [&] {
        return view().value("category").toMap().value("apps").toMap();
      }));
    }
    const QVariantMap page = view().value("category").toMap();
    for (const QVariant& group : page.value("groups").toList())
      if (group.toMap().value("kind").toString() == QStringLiteral("duplicates")) {
        // The entry to the duplicates page is a text showing the group's note, so it is found by
        // that note.
        QQuickItem* entry = textIn(group.toMap().value("note").toString());
        ASSERT_NE(entry, nullptr) << name << ": no duplicates entry";
        clickAt(main, entry);
        ASSERT_TRUE(waitUntil([&] { return view().value("page").toString() == "twins"; }, 5s));
        inspector.look(main, name + "-duplicates");
        back();
        // The wait matters because the free button checked next belongs to the category page, not
        // to the duplicates page.
        ASSERT_TRUE(waitUntil([&] { return view().value("page").toString() == "category"; }, 5s));
      }
    QVariantMap free = page.value("free").toMap();
    if (free.isEmpty()) free = page.value("system").toMap().value("free").toMap();
    // Pages that offer no free button in either place get no confirmation step.
    if (!free.isEmpty()) confirm(name, free);
    back();
    ASSERT_TRUE(waitUntil([&] { return view().value("page").toString() == "overview"; }, 5s))
        << name << ": the way back did not lead to the overview";
  }
  // Without this check, a missing Apps row would skip appsPage unnoticed.
  EXPECT_TRUE(sawApps) << "Free Up Space shows no Apps row for the apps folder's big app";
}

AppsFolder makeAppsFolder(const fs::path& apps, const fs::path& home) {
  AppsFolder folder{apps / "star-atlas", apps / "notes"};
  const fs::path program = folder.idle / "bin" / "star-atlas";
  testing_support::writeFile(program.string(), "#!/bin/sh\necho Star Atlas\n");
  // Adds the owner's rights to those already set, making the script executable.
  fs::permissions(program, fs::perms::owner_all, fs::perm_options::add);
  const fs::path data = folder.idle / "share" / "sky.pak";
  // The file has to exist first, because the open below does not pass O_CREAT.
  testing_support::writeFile(data.string());
  const int fd = ::open(data.c_str(), O_WRONLY | O_CLOEXEC);
  // posix_fallocate returns the error number itself instead of setting errno, so 0 is success, and
  // a failed open shows up here too. It reserves real disk blocks, so the file also counts as 250
  // MB where size is measured by blocks used; a sparse file would not.
  EXPECT_EQ(::posix_fallocate(fd, 0, 250'000'000), 0) << data;
  ::close(fd);
  // Exec holds the program's full path, which ties the name "Star Atlas" to the app's folder.
  testing_support::writeFile(
      (home / ".local/share/applications/org.example.StarAtlas.desktop").string(),
      "[Desktop Entry]\nType=Application\nName=Star Atlas\nExec=" + program.string() + " %U\n");
  // 24 * 120 hours is 120 days back, counted from now, so the app stays equally idle whenever the
  // test runs.
  const std::time_t visited = std::chrono::system_clock::to_time_t(
      std::chrono::system_clock::now() - std::chrono::hours(24 * 120));
  char date[32];
  // The trailing Z means UTC, hence gmtime and not local time. The text takes 20 characters and a
  // terminator, well within the 32 bytes.
  std::strftime(date, sizeof date, "%Y-%m-%dT%H:%M:%SZ", std::gmtime(&visited));
  testing_support::writeFile((home / ".local/share/recently-used.xbel").string(),
                             std::string("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
                                         "<xbel version=\"1.0\">\n  <bookmark href=\"file://") +
                                 folder.idle.string() + "\" added=\"" + date + "\" modified=\"" +
                                 date + "\" visited=\"" + date + "\"/>\n</xbel>\n");
  return folder;
}

void writeStandIn(const fs::path& at, const fs::path& mountPoint) {
  drive::OffloadedApp notes;
  notes.path = at.string();
  notes.name = "Notes";
  notes.bundleID = "org.example.Notes";
  notes.version = "1.0";
  // Points into the drive's Apps folder, but no such file is made here, which is why bringing the
  // app back fails.
  notes.archive = (mountPoint / "Apps" / "notes.tar").string();
  notes.bytes = 1'000'000;
  notes.files = 10;
  notes.offloadedAt = std::chrono::floor<std::chrono::seconds>(std::chrono::system_clock::now());
  fs::create_directories(at / "Contents");
  // The temporary stream closes at the end of the statement, so the file is complete when the
  // function returns. It would not create missing folders, hence the line above.
  std::ofstream(at / "Contents" / "Info.plist") << drive::detail::standInPlist(notes);
}

void writeOtherComputersBackup(const fs::path& mountPoint, const fs::path& home) {
  drive::AppBackupManifest manifest;
  // The same name is used for the backup's folder below; keep the two alike.
  manifest.mac = "Work Laptop";
  manifest.at = std::chrono::floor<std::chrono::seconds>(std::chrono::system_clock::now() -
                                                         std::chrono::hours(26));
  // Both entries reuse manifest.at, so it must be set before this list is built.
  manifest.apps = {
      {"org.example.Notes", "Notes", 4'200'000, manifest.at, "org.example.Notes.zip"},
      {"org.example.Sketch", "Sketch", 1'300'000, manifest.at, "org.example.Sketch.zip"}};
  const fs::path folder = mountPoint / "App Backup" / "Work Laptop";
  fs::create_directories(folder);
  std::ofstream(folder / "manifest.json") << drive::toJson(manifest);
  const fs::path entries = home / ".local/share/applications";
  fs::create_directories(entries);
  // Only Notes gets a menu entry in this home. Sketch gets none, which makes it the app that is
  // not installed here.
  std::ofstream(entries / "org.example.Notes.desktop")
      << "[Desktop Entry]\nType=Application\nName=Notes\nExec=notes\n";
}

}  // namespace setup_windows::real_desktop
