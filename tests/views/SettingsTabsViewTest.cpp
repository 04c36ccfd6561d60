// The settings window over its sample with every tab's own view: each tab, reached from the
// others as a person clicks through them, shows its content in the window below its header,
// with a drawing for every symbol it names; and the header's rounded corners hold wherever
// its glow has crept to.
#include <gtest/gtest.h>

#include <QElapsedTimer>
#include <QImage>
#include <QQuickItem>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "Brevanto/look/LookItems.h"
#include "Brevanto/shell/ShotTable.h"
#include "views/ViewHarness.h"

namespace brevanto {
namespace {

std::mutex tabWarningsLock;  // guards tabWarnings
std::vector<std::string> tabWarnings;

void collectTabWarning(QtMsgType type, const QMessageLogContext&, const QString& message) {
  if (type == QtDebugMsg || type == QtInfoMsg) return;
  std::lock_guard guard(tabWarningsLock);
  tabWarnings.push_back(message.toStdString());
}

// The window as the app opens it (first screen only), hosting the Drop Tray and App Backup
// tabs' own views over their samples.
struct SettingsSample {
  explicit SettingsSample(bool still = true) {
    QVariantMap properties = backup.properties;
    properties["trayModel"] = tray.properties.value("trayModel");
    properties["whole"] = false;
    ViewContext context;
    context.commandRun = still;  // drawn as in a picture: pages have risen into place
    context.reduceMotion = still;
    view = std::make_unique<testing_views::ViewHarness>(backup.view, properties, context);
  }
  QObject* model() { return backup.properties.value("model").value<QObject*>(); }
  Shot backup = ShotTable::build("settings-backup", PanelFacts{});
  Shot tray = ShotTable::build("settings-tray", PanelFacts{});
  std::unique_ptr<testing_views::ViewHarness> view;
};

// What shows of a page: its texts, and the names of the symbols its tiles and icons draw.
struct Shown {
  std::vector<QQuickItem*> texts;
  std::set<QString> symbols;
};

void walk(QQuickItem* item, Shown& out) {
  if (!item->isVisible() || item->opacity() <= 0) return;
  if (item->inherits("QQuickText") && !item->property("text").toString().isEmpty())
    out.texts.push_back(item);
  const QString symbol = item->property("symbol").toString();
  if (!symbol.isEmpty()) out.symbols.insert(symbol);
  for (QQuickItem* child : item->childItems()) walk(child, out);
}

TEST(SettingsTabs, EveryTabShowsItsContentInTheWindowWithEverySymbolDrawn) {
  SettingsSample sample;
  ASSERT_TRUE(sample.view->root());
  QQuickItem* scroller = sample.view->item("scroller");
  ASSERT_TRUE(scroller);
  const QRectF viewport =
      scroller->mapRectToScene(QRectF(0, 0, scroller->width(), scroller->height()));
  // In the order of the sidebar, as a person clicks down it: a tab's view must not keep the
  // place of the one before.
  for (const char* tab : {"account", "general", "tray", "sharing", "suggestions", "storage",
                          "appBackup", "security", "feedback"}) {
    tabWarnings.clear();
    const QtMessageHandler previous = qInstallMessageHandler(collectTabWarning);
    QMetaObject::invokeMethod(sample.model(), "select", Q_ARG(QString, QString::fromLatin1(tab)));
    sample.view->settle();
    sample.view->layOut();
    (void)sample.view->window().grabWindow();
    qInstallMessageHandler(previous);
    for (const std::string& warning : tabWarnings) ADD_FAILURE() << tab << ": " << warning;

    const std::string pane = std::string("pane:") + tab;
    QQuickItem* page = sample.view->item(pane.c_str());
    QQuickItem* title = sample.view->item("headerTitle");
    ASSERT_TRUE(page && title) << tab;
    // The header is the first of the page's children; the content comes below it.
    const QQuickItem* header = title;
    while (header->parentItem() != page) header = header->parentItem();
    const qreal below =
        header->mapRectToScene(QRectF(0, 0, header->width(), header->height())).bottom();
    Shown shows;
    walk(sample.view->root(), shows);
    for (const QString& symbol : shows.symbols)
      EXPECT_FALSE(look::SymbolIconItem::icon(symbol).isNull())
          << tab << ": " << symbol.toStdString();
    int shown = 0;
    for (QQuickItem* text : shows.texts) {
      if (!page->isAncestorOf(text)) continue;
      const QRectF at = text->mapRectToScene(QRectF(0, 0, text->width(), text->height()));
      if (at.top() >= below && viewport.intersects(at)) ++shown;
    }
    EXPECT_GE(shown, 2) << tab << ": nothing of the tab shows below its header";
  }
  // The hosted tabs lie on the window's backdrop, with no block of their own behind them.
  for (const char* hosted : {"trayTab", "appBackupTab"}) {
    sample.view->layOut();
    QMetaObject::invokeMethod(sample.model(), "select",
                              Q_ARG(QString, QString::fromLatin1(hosted).chopped(3)));
    sample.view->settle();
    QQuickItem* view = sample.view->item(hosted);
    ASSERT_TRUE(view) << hosted;
    const QColor fill = view->property("color").value<QColor>();
    EXPECT_TRUE(!fill.isValid() || fill.alpha() == 0)
        << hosted << ": " << fill.name().toStdString();
  }
}

TEST(SettingsTabs, TheHeadersCornersStayRoundWhereverItsGlowIs) {
  SettingsSample sample;
  ASSERT_TRUE(sample.view->root());
  QQuickItem* glow = sample.view->item("headerGlow");
  QQuickItem* title = sample.view->item("headerTitle");
  ASSERT_TRUE(glow && title);
  QQuickItem* header = glow->parentItem();
  // The glow creeps from past the leading edge to past the trailing one.
  for (const double phase : {-0.2, 1.2}) {
    glow->setProperty("phase", phase);
    sample.view->layOut();
    const QImage image = sample.view->window().grabWindow();
    const qreal ratio = image.devicePixelRatio();
    const QRectF box = header->mapRectToScene(QRectF(0, 0, header->width(), header->height()));
    const auto pixel = [&](QPointF at) { return image.pixelColor((at * ratio).toPoint()); };
    // Just inside the corner's square, outside its curve, is the window's backdrop: the same
    // as beside the header.
    const QColor corner =
        pixel(phase < 0 ? box.topLeft() + QPointF(1, 1) : box.topRight() + QPointF(-2, 1));
    const QColor beside =
        pixel(phase < 0 ? box.topLeft() + QPointF(-3, 1) : box.topRight() + QPointF(3, 1));
    const QColor middle = pixel(QPointF(box.center().x(), box.top() + 1));
    EXPECT_LE(std::abs(corner.lightness() - beside.lightness()), 2)
        << phase << ": corner " << corner.name().toStdString() << " beside "
        << beside.name().toStdString();
    EXPECT_NE(middle, beside) << "the header is drawn";
  }
}

void tilted(QQuickItem* item, std::vector<QQuickItem*>& out) {
  if (item->rotation() != 0) out.push_back(item);
  for (QQuickItem* child : item->childItems()) tilted(child, out);
}

// The General tab's tile turns in its header; on the next tab the header's tile stands upright
// rather than where the turn had reached.
TEST(SettingsTabs, TheHeadersTileStandsUprightOnceItStopsTurning) {
  SettingsSample sample(false);
  ASSERT_TRUE(sample.view->root());
  QMetaObject::invokeMethod(sample.model(), "select", Q_ARG(QString, QStringLiteral("general")));
  QQuickItem* title = sample.view->item("headerTitle");
  ASSERT_TRUE(title);
  QQuickItem* header = sample.view->item("headerGlow")->parentItem();
  std::vector<QQuickItem*> turned;
  QElapsedTimer timer;
  timer.start();
  while (turned.empty() && timer.elapsed() < 3000) {
    sample.view->settle();
    sample.view->layOut();
    tilted(header, turned);
  }
  ASSERT_FALSE(turned.empty()) << "the General tab's tile turns";
  QMetaObject::invokeMethod(sample.model(), "select", Q_ARG(QString, QStringLiteral("tray")));
  sample.view->settle();
  turned.clear();
  tilted(header, turned);
  EXPECT_TRUE(turned.empty()) << turned.size() << " tilted, at " << turned[0]->rotation();
}

}  // namespace
}  // namespace brevanto
