// The search window drawn offscreen over a preset model: what it shows, and what its keys and
// clicks do.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <QKeyEvent>
#include <QQmlComponent>
#include <QQmlEngine>
#include <QQuickItem>
#include <QQuickView>
#include <QQuickWindow>
#include <chrono>
#include <functional>

#include "Brevanto/search/MimeKinds.h"
#include "Brevanto/search/SearchAdapter.h"
#include "Brevanto/search/SearchModel.h"
#include "Brevanto/search/SearchPanel.h"
#include "Brevanto/search/SearchShots.h"
#include "Brevanto/shell/ShellContext.h"

namespace brevanto::search {
namespace {

using ::testing::Contains;
using ::testing::Not;

// Collects texts from parent to child in item order. An invisible item ends its branch, so a text
// that is loaded but hidden does not count as shown.
void viewTexts(QQuickItem* item, QStringList& out) {
  if (!item->isVisible()) return;
  const QVariant text = item->property("text");
  // The text input is skipped because what was typed is not a text the window shows by itself.
  // Comparing with a QByteArray compares the characters, not the two pointers.
  if (text.isValid() && !text.toString().isEmpty() && item->metaObject()->className() !=
      QByteArray("QQuickTextInput"))
    out << text.toString();
  for (QQuickItem* child : item->childItems()) viewTexts(child, out);
}

// Drives the real QML over a model that the tests fill by hand. Opening, revealing and closing are
// only written down, so no file is touched and the window stays up after a close.
class SearchViewTest : public ::testing::Test {
 protected:
  // The shell is installed in the engine here, before show() creates a component that may use it.
  SearchViewTest() : model(services()), adapter(model, kinds, "Brevanto", actions()) {
    ViewContext context;
    context.commandRun = true;
    shell = std::make_unique<ShellContext>(context);
    shell->install(engine);
  }

  SearchModel::Services services() {
    SearchModel::Services s;
    // Posted tasks are dropped, so no background search can replace what preset() put in the
    // model.
    s.post = [](SearchModel::Task) {};
    s.kinds = &kinds;
    return s;
  }
  SearchAdapter::Actions actions() {
    SearchAdapter::Actions a;
    // The three actions write to one list, so a test can check their order as well as their
    // number.
    a.open = [this](const std::string& path) { done.push_back("open " + path); };
    a.reveal = [this](const std::string& path) { done.push_back("reveal " + path); };
    a.close = [this] { done.push_back("close"); };
    return a;
  }

  // Shows the window's content offscreen; its field has the keyboard.
  QQuickItem* show() {
    QQmlComponent component(&engine, QUrl(QStringLiteral("qrc:/qml/search/SearchChrome.qml")));
    EXPECT_TRUE(component.isReady()) << component.errorString().toStdString();
    // A component that did not load gives null, and the tests stop on that with ASSERT_NE. The
    // error text is already reported by the line above.
    if (!component.isReady()) return nullptr;
    // The model is handed over at creation, so the bindings have it from their first evaluation.
    root.reset(component.createWithInitialProperties(
        {{"model", QVariant::fromValue(static_cast<QObject*>(&adapter))}}));
    auto* item = qobject_cast<QQuickItem*>(root.get());
    // This sets the visual parent only. The item is still owned by root.
    item->setParentItem(window.contentItem());
    window.resize(720, 700);
    window.show();
    window.requestActivate();
    QCoreApplication::processEvents();
    auto* field = item->findChild<QQuickItem*>("field");
    // Without this focus key() would have no target.
    if (field) field->forceActiveFocus();
    return item;
  }
  // A key pressed and released where the keyboard is.
  void key(int code, Qt::KeyboardModifiers modifiers = Qt::NoModifier) {
    // The target is looked up once, so the release goes to the item that got the press even if the
    // press moved the focus.
    QQuickItem* target = window.activeFocusItem();
    ASSERT_NE(target, nullptr);
    QKeyEvent press(QEvent::KeyPress, code, modifiers);
    QKeyEvent release(QEvent::KeyRelease, code, modifiers);
    QCoreApplication::sendEvent(target, &press);
    QCoreApplication::sendEvent(target, &release);
    QCoreApplication::processEvents();
  }
  QStringList shownTexts() {
    QStringList out;
    viewTexts(qobject_cast<QQuickItem*>(root.get()), out);
    return out;
  }

  // The order of these members matters. The model takes the address of kinds and the adapter
  // refers to the model, so each is built after what it needs. Destruction runs backwards: root
  // goes first, while the adapter, window and engine it uses still exist.
  QQmlEngine engine;
  std::unique_ptr<ShellContext> shell;
  MimeKinds kinds;
  SearchModel model;
  std::vector<std::string> done;
  SearchAdapter adapter;
  QQuickWindow window;
  std::unique_ptr<QObject> root;
};

TEST_F(SearchViewTest, PicturesTopHitAndSectionsWithTheirTexts) {
  // The hits are set before the window is built, so the first drawing already shows them.
  model.preset("pictures from the beach", samplePictureHits());
  ASSERT_NE(show(), nullptr);
  const QStringList shown = shownTexts();
  for (const char* text : {"Pictures", "5 pictures of a beach", "Top Hit",
                           "Algarve beach house booking.pdf", "Video", "Comporta drone pass.mov",
                           "beach, sea", "Travel", "Projects / Lisbon", "Return to open",
                           "Ctrl-Return to show in the file manager",
                           "Understood on this computer. Nothing was sent anywhere."})
    EXPECT_THAT(shown, Contains(QString::fromUtf8(text))) << text;
  // The placeholder must be gone once there is a query.
  EXPECT_THAT(shown, Not(Contains(QStringLiteral("Search, or describe what you remember"))));
}

TEST_F(SearchViewTest, KeysMoveTheSelectionOpenRevealAndClose) {
  model.preset("pictures from the beach", samplePictureHits());
  ASSERT_NE(show(), nullptr);
  key(Qt::Key_Down);
  key(Qt::Key_Down);
  // The selection starts at 0, the top hit, so two presses down give 2.
  EXPECT_EQ(model.selection(), 2);
  key(Qt::Key_Up);
  EXPECT_EQ(model.selection(), 1);
  key(Qt::Key_Return);
  key(Qt::Key_Return, Qt::ControlModifier);
  key(Qt::Key_Escape);
  // Return and Ctrl-Return each act first and then close, while Escape only closes: 2 + 2 + 1 = 5
  // entries. The path is that of hit 1, the one selected.
  EXPECT_THAT(done, ::testing::ElementsAre("open Photos/Algarve/IMG_2042.heic", "close",
                                           "reveal Photos/Algarve/IMG_2042.heic", "close",
                                           "close"));
  // Twelve presses are more than the list needs from any row, so the surplus ones test the lower
  // end.
  for (int i = 0; i < 12; ++i) key(Qt::Key_Down);
  EXPECT_EQ(model.selection(), 6);  // the last hit stays selected
}

TEST_F(SearchViewTest, AnEmptyFieldShowsOnlyTheFieldAndNothingFoundSaysSo) {
  ASSERT_NE(show(), nullptr);
  QStringList shown = shownTexts();
  EXPECT_THAT(shown, Contains(QStringLiteral("Search, or describe what you remember")));
  EXPECT_THAT(shown, Not(Contains(QStringLiteral("Return to open"))));
  // Return with nothing selected does nothing and the window stays.
  key(Qt::Key_Return);
  // An empty list also shows that no close was recorded.
  EXPECT_TRUE(done.empty());

  // A query without hits is a different state from an empty field: it has a line of its own.
  model.preset("zebra", {});
  QCoreApplication::processEvents();
  // The texts are a snapshot, so they are read again after the bindings have been updated.
  shown = shownTexts();
  EXPECT_THAT(shown, Contains(QStringLiteral("Nothing in Brevanto has a name like that.")));
}

// Where windows blend (here: offscreen) the search window keeps its room, clear around the
// glass, whatever the results' height: the glass grows inside it.
TEST_F(SearchViewTest, WhereWindowsBlendTheWindowKeepsItsRoomForTheResults) {
  // The panel has a model of its own, reached through panel.model(). The fixture's model plays no
  // part here.
  SearchPanel panel(engine, services(), "Brevanto",
                    [] { return std::string("/home/ann/Brevanto"); });
  panel.show();
  QQuickView* view = nullptr;
  // The panel's window is found among the application's windows by type and title. The fixture's
  // own window is a plain QQuickWindow, so the cast rules it out.
  for (QWindow* window : QGuiApplication::topLevelWindows())
    if (auto* found = qobject_cast<QQuickView*>(window); found && found->title() == "Brevanto")
      view = found;
  ASSERT_NE(view, nullptr);
  QCoreApplication::processEvents();
  // The window itself is drawn fully clear, so only its content is seen.
  EXPECT_EQ(view->color().alpha(), 0);
  EXPECT_FALSE(view->rootObject()->property("opaque").toBool());
  EXPECT_EQ(view->size(), QSize(SearchPanel::kWidth, SearchPanel::kHeight));
  panel.model().preset("zebra", {});
  QCoreApplication::processEvents();
  // The size is compared again after the results changed, because a window that followed its
  // content would pass the first check and fail this one.
  EXPECT_EQ(view->size(), QSize(SearchPanel::kWidth, SearchPanel::kHeight));
  panel.hide();
}

// On X the app can be reported inactive for a moment while the keyboard passes from another of
// its windows to the search window (longer on a loaded machine): that is not the app going to
// the back. Once the window has had the keyboard, the app going to the back hides it.
TEST_F(SearchViewTest, TheAppGoingToTheBackHidesTheWindowOnlyOnceItHadTheKeyboard) {
  // Runs the event loop until the condition holds and returns as soon as it does. The 20 seconds
  // are only an upper limit for a slow machine, and the final call gives the result after a
  // timeout.
  const auto eventually = [](const std::function<bool()>& done) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (!done() && std::chrono::steady_clock::now() < deadline)
      QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    return done();
  };
  SearchPanel panel(engine, services(), "Brevanto",
                    [] { return std::string("/home/ann/Brevanto"); });
  panel.show();
  // The signal is emitted by hand, so the panel hears that the app is inactive whatever its real
  // state is.
  emit qGuiApp->applicationStateChanged(Qt::ApplicationInactive);
  QCoreApplication::processEvents();
  EXPECT_TRUE(panel.showing()) << "the keyboard on its way hid the window";
  QQuickView* view = nullptr;
  for (QWindow* window : QGuiApplication::topLevelWindows())
    if (auto* found = qobject_cast<QQuickView*>(window); found && found->title() == "Brevanto")
      view = found;
  ASSERT_NE(view, nullptr);
  // Both conditions must hold before the signal is sent again. Sent earlier, it would count as the
  // keyboard still being on its way, and the window would rightly stay.
  ASSERT_TRUE(eventually([&] { return view->isActive() && panel.model().visible(); }));
  // The same signal as before, now with the opposite result, because the window has been active in
  // between.
  emit qGuiApp->applicationStateChanged(Qt::ApplicationInactive);
  EXPECT_TRUE(eventually([&] { return !panel.showing(); })) << "the app went to the back";
}

TEST(SearchPanelTest, OpensCentredWithItsTopSixteenPercentDown) {
  // Across: (1920 - 720) / 2 = 600. Down: 16% of 1055 is 168.8, and with the screen's top at 25
  // that makes 193.8, cut to 193.
  EXPECT_EQ(SearchPanel::origin(QRect(0, 25, 1920, 1055), QSize(720, 590)), QPoint(600, 193));
  // The second screen starts at 1920, so its left edge is added: 1920 + (1280 - 720) / 2 = 2200.
  EXPECT_EQ(SearchPanel::origin(QRect(1920, 0, 1280, 1000), QSize(720, 590)), QPoint(2200, 160));
}

}  // namespace
}  // namespace brevanto::search
