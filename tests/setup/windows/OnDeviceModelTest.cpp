// The real app with an on-device model in place (a tiny model the test writes, run by the real
// runtime the build puts beside the program): the Suggestions section is offered and a names
// ask fills the suggest sheet; with the file taken away the section and the sheet say why,
// without a restart; a model chosen inside the drive does not keep the drive from ejecting.
#include <gtest/gtest.h>

#include <QQuickItem>
#include <QQuickView>
#include <QQuickWindow>
#include <QTest>
#include <QUrl>
#include <QUrlQuery>
#include <QWindow>
#include <filesystem>
#include <fstream>
#include <functional>
#include <set>

#include "Brevanto/manager/DriveManager.h"
#include "Brevanto/model/LlamaRuntime.h"
#include "DriveCore/config/DriveConfig.h"
#include "DriveCore/platform/Places.h"
#include "DriveCore/platform/Preferences.h"
#include "setup/windows/RealApp.h"
#include "support/FakeAccountServer.h"
#include "support/GgufWriter.h"

namespace setup_windows {
namespace {

using namespace std::chrono_literals;

std::set<QQuickWindow*> windowsShownNow() {
  std::set<QQuickWindow*> windows;
  for (QWindow* window : QGuiApplication::topLevelWindows())
    if (auto* quick = qobject_cast<QQuickWindow*>(window); quick && quick->isVisible())
      windows.insert(quick);
  return windows;
}

// The texts of the window's visible items.
QStringList textsOnScreen(QQuickWindow* window) {
  QStringList found;
  std::function<void(QQuickItem*)> collect = [&](QQuickItem* at) {
    if (!at->isVisible()) return;
    const QVariant text = at->property("text");
    if (text.isValid() && !text.toString().isEmpty()) found << text.toString();
    for (QQuickItem* child : at->childItems()) collect(child);
  };
  collect(window->contentItem());
  return found;
}

bool windowShowsText(QQuickWindow* window, const QString& wanted) {
  for (const QString& text : textsOnScreen(window))
    if (text.contains(wanted)) return true;
  return false;
}

// The sheet the "suggest-name" action opens on `file`.
QQuickWindow* openSuggestSheet(brevanto::DriveManager& manager, const fs::path& file) {
  const std::set<QQuickWindow*> before = windowsShownNow();
  QUrl url(QStringLiteral("dodadoruder://suggest-name"));
  QUrlQuery query;
  query.addQueryItem(QStringLiteral("path"), QString::fromStdString(file.string()));
  url.setQuery(query);
  manager.handleURL(url.toString(QUrl::FullyEncoded).toStdString());
  QQuickWindow* opened = nullptr;
  waitUntil([&] {
    for (QQuickWindow* window : windowsShownNow())
      if (!before.contains(window)) opened = window;
    return opened != nullptr;
  });
  return opened;
}

QQuickItem* sidebarRow(QQuickWindow* window, const QString& raw) {
  QQuickItem* found = nullptr;
  std::function<void(QQuickItem*)> look = [&](QQuickItem* at) {
    if (found != nullptr || !at->isVisible()) return;
    if (at->property("raw").toString() == raw && at->property("selected").isValid()) found = at;
    for (QQuickItem* child : at->childItems()) look(child);
  };
  look(window->contentItem());
  return found;
}

void clickMiddleOf(QQuickWindow* window, QQuickItem* item) {
  const QPointF middle = item->mapToScene(QPointF(item->width() / 2, item->height() / 2));
  QTest::mouseClick(window, Qt::LeftButton, {}, middle.toPoint());
}

TEST(OnDeviceModel, SuggestionsFollowAModelFileInPlaceWithoutARestart) {
  if (std::string(brevanto::suggest::kRuntimeLibrary).empty())
    GTEST_SKIP() << "built without the on-device model's runtime (scripts/install-deps.sh)";
  if (ranInAChild()) return;
  const NoneLeftBehind reaper;
  testing_support::FakeAccountServer account;
  Home home(account.site());
  const drive::Places places = drive::Places::fromEnvironment();
  const fs::path modelFile = places.appData() / "model.gguf";
  fs::create_directories(places.appData());
  // A model that says "k" wherever its grammar lets it: names come back as a run of k's.
  testing_support::GgufShape shape;
  shape.favouredByte = 'k';
  testing_support::writeGguf(modelFile, shape);
  {
    drive::Preferences preferences(places);
    preferences.setBool("aiNames", true);
    preferences.setBool("aiReadText", true);
  }
  RealApp app;
  app.manager().setUpDrive("Brevanto", drive::DriveConfig::Local{"test-store"}, std::nullopt,
                           std::nullopt);
  ASSERT_TRUE(app.manager().mountDrive()) << app.manager().message().value_or("");
  const fs::path letter = app.manager().mountPoint() / "Scan 3.txt";
  std::ofstream(letter) << "Invoice from Northlight Studio, due 1 May 2024.\n";

  // The section is offered, and says nothing against the model.
  app.manager().handleURL("dodadoruder://free-up-space");
  const Window main = Window::find(QStringLiteral("Brevanto"));
  QQuickItem* row = sidebarRow(main.view(), QStringLiteral("suggestions"));
  ASSERT_NE(row, nullptr) << "no Suggestions section with a model in place";
  clickMiddleOf(main.view(), row);
  pump(300ms);
  EXPECT_FALSE(windowShowsText(main.view(), QStringLiteral("on-device model (a GGUF file)")));

  // A names ask fills the sheet with the model's name. The section may have begun loading the
  // model: a sheet that meets it loading says so, and goes on by itself once it is loaded.
  const auto namedByTheModel = [&](QQuickWindow* sheet) {
    return waitUntil([&] { return windowShowsText(sheet, QStringLiteral("kkkkkkkkkk")); }, 60s);
  };
  QQuickWindow* sheet = openSuggestSheet(app.manager(), letter);
  ASSERT_NE(sheet, nullptr) << "the suggest sheet did not open";
  EXPECT_TRUE(namedByTheModel(sheet)) << textsOnScreen(sheet).join(QStringLiteral(" | ")).toStdString();
  sheet->close();

  // The file taken away: the section, shown again, and the sheet say where one goes.
  fs::remove(modelFile);
  const QString why = QStringLiteral("Put an on-device model (a GGUF file) at ") +
                      QString::fromStdString(modelFile.string()) + QStringLiteral(" first.");
  QObject* sections = main.view()->rootObject()->property("model").value<QObject*>();
  ASSERT_NE(sections, nullptr);
  const auto shown = [&](const char* section) {
    return waitUntil([&] { return sections->property("section").toString() == section; }, 10s);
  };
  QQuickItem* home_ = sidebarRow(main.view(), QStringLiteral("home"));
  ASSERT_NE(home_, nullptr);
  clickMiddleOf(main.view(), home_);
  // Shown anew only once another section was: a click a loaded machine had not yet taken left
  // the section on the screen as it was.
  ASSERT_TRUE(shown("home"));
  row = sidebarRow(main.view(), QStringLiteral("suggestions"));
  ASSERT_NE(row, nullptr) << "the section went with the file";
  clickMiddleOf(main.view(), row);
  ASSERT_TRUE(shown("suggestions"));
  EXPECT_TRUE(waitUntil([&] { return windowShowsText(main.view(), why); }, 10s))
      << textsOnScreen(main.view()).join(QStringLiteral(" | ")).toStdString();
  sheet = openSuggestSheet(app.manager(), letter);
  ASSERT_NE(sheet, nullptr);
  EXPECT_TRUE(waitUntil([&] { return windowShowsText(sheet, why); }, 10s))
      << textsOnScreen(sheet).join(QStringLiteral(" | ")).toStdString();
  sheet->close();

  // A model file chosen inside the drive: read whole into memory and closed, it does not keep
  // the drive from being ejected while the model stays loaded.
  const fs::path inDrive = app.manager().mountPoint() / "Models" / "talker.gguf";
  fs::create_directories(inDrive.parent_path());
  testing_support::writeGguf(inDrive, shape);
  drive::Preferences(places).setString("modelFile", inDrive.string());
  pump(500ms);
  sheet = openSuggestSheet(app.manager(), letter);
  ASSERT_NE(sheet, nullptr);
  EXPECT_TRUE(namedByTheModel(sheet)) << textsOnScreen(sheet).join(QStringLiteral(" | ")).toStdString();
  sheet->close();
  pump(300ms);
  EXPECT_TRUE(app.manager().unmount()) << app.manager().message().value_or("");
}

}  // namespace
}  // namespace setup_windows
