// The rules' views drawn offscreen over the sample centre: what they show, and the new-rule
// sheet saying that no model can read the sentence.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <QQmlComponent>
#include <QElapsedTimer>
#include <QThread>
#include <QQmlEngine>
#include <QQuickItem>
#include <QQuickWindow>

#include "Brevanto/platform/LanguageModel.h"
#include "Brevanto/rules/RulesAdapters.h"
#include "Brevanto/shell/ShellContext.h"
#include "DriveCore/platform/ManualClock.h"
#include "DriveCore/platform/Preferences.h"
#include "support/TempDir.h"
#include "tests/search/SearchFixtures.h"

namespace brevanto::search {
namespace {

using ::testing::Contains;
using ::testing::Not;

// Gathers the texts depth first, parents before children. A hidden item ends its branch, so a text
// that is present in the scene but not visible counts as not shown.
void texts(QQuickItem* item, QStringList& out) {
  if (!item->isVisible()) return;
  // An item without a text property gives an invalid variant and is passed over, though its
  // children are still visited.
  const QVariant text = item->property("text");
  if (text.isValid() && !text.toString().isEmpty()) out << text.toString();
  for (QQuickItem* child : item->childItems()) texts(child, out);
}

class RulesViewTest : public ::testing::Test {
 protected:
  RulesViewTest() {
    ViewContext context;
    context.commandRun = true;
    shell = std::make_unique<ShellContext>(context);
    // The shell is installed before show() creates the first component on this engine, so the
    // views find it from the start.
    shell->install(engine);
  }
  QQuickItem* show(const char* view, QObject* model) {
    QQmlComponent component(&engine, QUrl(QStringLiteral("qrc:/qml/") + view));
    // This method returns a value, and gtest's ASSERT macros work only in functions returning
    // void; hence EXPECT followed by an early return of null.
    EXPECT_TRUE(component.isReady()) << component.errorString().toStdString();
    if (!component.isReady()) return nullptr;
    // The model is handed over at creation, so the view's bindings see it from their first
    // evaluation. The fixture keeps the object in root, and the next show() would destroy it.
    root.reset(component.createWithInitialProperties({{"model", QVariant::fromValue(model)}}));
    auto* item = qobject_cast<QQuickItem*>(root.get());
    // Sets the visual parent only, which puts the item into the window's scene; root still owns
    // it.
    item->setParentItem(window.contentItem());
    window.resize(800, 900);
    window.show();
    QCoreApplication::processEvents();
    return item;
  }
  // Events are processed first, so changes queued by a call just made to an adapter reach the
  // scene before its texts are read.
  QStringList shown() {
    QCoreApplication::processEvents();
    QStringList out;
    texts(qobject_cast<QQuickItem*>(root.get()), out);
    return out;
  }

  // Members are destroyed in reverse order, so the view in root goes before the window it is drawn
  // in and before the engine that created it. The adapters are locals of the tests and go before
  // the centre they refer to.
  QQmlEngine engine;
  std::unique_ptr<ShellContext> shell;
  QQuickWindow window;
  std::unique_ptr<QObject> root;
  std::unique_ptr<RulesCenter> center = RulesCenter::sample();
  NoModel none;
};

TEST_F(RulesViewTest, TheSectionShowsTheRulesAndTheMovesThatWait) {
  RulesSectionAdapter adapter(*center, none, true);
  // Has to stop the test on failure: with no root item, shown() would have nothing to walk
  // through.
  ASSERT_NE(show("rules/RulesView.qml", &adapter), nullptr);
  const QStringList texts = shown();
  // The literals are UTF-8 and some hold a middle dot, hence fromUtf8. "Move 3" counts the moves
  // waiting in the sample centre.
  for (const char* text : {"Your Rules", "Waiting for You", "Files in From This Computer \u00b7 moved 31 so far",
                           "Anywhere in the drive \u00b7 moves on its own", "Paused", "Move 3",
                           "Invoice 2026-016.pdf", "Would go to Finance / Invoices"})
    EXPECT_THAT(texts, Contains(QString::fromUtf8(text))) << text;
  // The line for an empty list must not be visible while there are rules.
  EXPECT_THAT(texts, Not(Contains(QStringLiteral("No rules yet. Try \u201cscreenshots older than a month go to Archive\u201d."))));
}

TEST_F(RulesViewTest, TheNewRuleSheetSaysTheModelCannotRunHere) {
  RulesSectionAdapter adapter(*center, none, false);
  ASSERT_NE(show("rules/RulesView.qml", &adapter), nullptr);
  adapter.setTyped(QStringLiteral("invoices go to finance"));
  // With no model nothing can be read from the typed sentence, so the sheet shows the reason and
  // the centre keeps its four sample rules.
  adapter.addRule();
  const QStringList texts = shown();
  EXPECT_THAT(texts, Contains(QStringLiteral("This computer cannot run the on-device model.")));
  EXPECT_THAT(texts, Contains(QStringLiteral("Understand")));
  EXPECT_EQ(center->rules().size(), 4u);
}

TEST_F(RulesViewTest, TheTidyOfferListsItsFolders) {
  TidyRulesOfferAdapter adapter("From This Computer", {"Fonts", "Invoices", "Screenshots"},
                                *center);
  ASSERT_NE(show("rules/TidyRulesOffer.qml", &adapter), nullptr);
  QStringList texts = shown();
  EXPECT_THAT(texts, Contains(QStringLiteral("Make 3 Rules")));
  EXPECT_THAT(texts, Contains(QStringLiteral("Invoices")));
  // Each of the three folders becomes a rule, taking the centre from four to seven, and the list
  // of folders gives way to the closing message.
  adapter.make();
  texts = shown();
  EXPECT_THAT(texts, Contains(QStringLiteral("Done. New files there will wait in Rules for you.")));
  EXPECT_THAT(texts, Not(Contains(QStringLiteral("Invoices"))));
  EXPECT_EQ(center->rules().size(), 7u);
}

// Turning a rule on scans on the centre's thread, not the caller's; the section hears of the
// end on the main thread, and a section gone hears nothing.
TEST(RulesSectionLiveTest, ATurnedOnRuleScansElsewhereAndTheSectionHearsOfIt) {
  testing_support::TempDir dir;
  std::filesystem::create_directories(dir.file("app/drive"));
  search_test::writeFile(dir.file("app/rules.json"),
                         R"({"rules":[{"id":"0F6B1A2C-3D4E-4F50-8A9B-0C1D2E3F4A5B",)"
                         R"("sentence":"scans go to paperwork","what":"scans","words":["scan"],)"
                         R"("kinds":["pdf"],"to":"Paperwork","auto":true,"on":true,"moved":0,)"
                         R"("created":0}],"left":[]})");
  drive::Preferences preferences(dir.file("preferences.json"));
  // With this on, load() scans at once, and that scan gives the first signal the test waits for.
  preferences.setBool("aiRules", true);
  RulesCenter::Services services;
  services.preferences = &preferences;
  services.clock = std::make_shared<drive::ManualClock>();
  services.stateDir = dir.file("app/drive");
  // Runs on whichever thread the scan uses, which is what the check inside looks at. Answering
  // false means the drive is absent, so the scan ends with no files to move.
  services.mounted = [] {
    // The scan asks first; it must not be asked on the main thread.
    EXPECT_NE(QThread::currentThread(), QCoreApplication::instance()->thread());
    return false;
  };
  RulesCenter center(services);
  NoModel model;
  // Held by pointer so that the test can destroy the section while the centre lives on.
  auto section = std::make_unique<RulesSectionAdapter>(center, model, false);
  int told = 0;
  QObject::connect(section.get(), &RulesSectionAdapter::changed, [&told] { ++told; });
  // Runs the main event loop in short steps for at most ten seconds, because a signal queued for
  // this thread arrives only while events are processed. It returns at once if told is already
  // above zero, so told is set back before each new wait.
  const auto heard = [&told] {
    QElapsedTimer waited;
    waited.start();
    while (told == 0 && waited.elapsed() < 10'000) {
      QCoreApplication::processEvents();
      QThread::msleep(5);
    }
    return told > 0;
  };
  center.load();
  ASSERT_TRUE(heard());
  const std::string id = center.rules().at(0).id;
  // The rule is on in the file and must be turned off first for the next call to be a real turning
  // on. Told is cleared after this, so that a signal from turning off does not count.
  center.setOn(id, false);
  told = 0;
  center.setOn(id, true);
  ASSERT_TRUE(heard());
  // From here on the centre has no section to report to. The rule is turned on once more, the
  // pause gives that scan time to end, and the events are processed so that anything still queued
  // for the main thread is delivered now, while the centre is alive.
  section.reset();
  center.setOn(id, false);
  center.setOn(id, true);
  QThread::msleep(200);
  QCoreApplication::processEvents();
}

}  // namespace
}  // namespace brevanto::search
