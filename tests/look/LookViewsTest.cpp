// The shared look's QML pieces load, lay out and draw in both looks without a warning, and the
// pieces that move stand still in pictures.
#include <gtest/gtest.h>

#include <QDirIterator>
#include <QFile>
#include <QImage>
#include <QQmlComponent>
#include <QQmlEngine>
#include <QQuickItem>
#include <QQuickPaintedItem>
#include <QRegularExpression>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "Brevanto/look/LookItems.h"
#include "Brevanto/shell/ScreenRenderer.h"
#include "Brevanto/shell/ShellContext.h"

namespace brevanto {
namespace {

std::mutex warningsLock;  // guards warnings
std::vector<std::string> warnings;

void collect(QtMsgType type, const QMessageLogContext&, const QString& message) {
  if (type == QtDebugMsg || type == QtInfoMsg) return;
  std::lock_guard guard(warningsLock);
  warnings.push_back(message.toStdString());
}

TEST(LookViews, EveryPieceDrawsWithoutWarnings) {
  for (const bool dark : {false, true}) {
    warnings.clear();
    const QtMessageHandler previous = qInstallMessageHandler(collect);
    ViewContext context;
    context.dark = dark;
    context.commandRun = true;
    const QImage image = ScreenRenderer::draw(QStringLiteral("LookSamples.qml"), {}, context, 2.0);
    qInstallMessageHandler(previous);
    EXPECT_FALSE(image.isNull());
    EXPECT_EQ(image.size(), QSize(1520, 1040));
    for (const auto& warning : warnings) ADD_FAILURE() << warning;
  }
}

// Every symbol a view names by itself (`symbol: "pin.fill"`, either side of a choice) has a
// drawing: a name the table lacks drew a box of the font's missing glyph, or a dot. Names the
// models hand over are drawn in the shots, where a missing one is a warning.
TEST(LookViews, EverySymbolTheViewsNameHasADrawing) {
  const QRegularExpression binding(QStringLiteral(R"re(\bsymbol\s*:\s*([^;,}\n]*))re"));
  const QRegularExpression literal(QStringLiteral(R"re((===|!==)?\s*"([^"]*)")re"));
  QDirIterator files(QStringLiteral(":/qml"), {QStringLiteral("*.qml")}, QDir::Files,
                     QDirIterator::Subdirectories);
  std::set<std::string> named;
  while (files.hasNext()) {
    QFile file(files.next());
    ASSERT_TRUE(file.open(QIODevice::ReadOnly)) << file.fileName().toStdString();
    const QString text = QString::fromUtf8(file.readAll());
    for (auto at = binding.globalMatch(text); at.hasNext();) {
      const QString expression = at.next().captured(1).section(QStringLiteral("//"), 0, 0);
      for (auto word = literal.globalMatch(expression); word.hasNext();) {
        const auto found = word.next();
        if (found.captured(1).isEmpty() && !found.captured(2).isEmpty())
          named.insert(found.captured(2).toStdString());
      }
    }
  }
  EXPECT_GT(named.size(), 30u);
  for (const std::string& name : named)
    EXPECT_FALSE(look::SymbolIconItem::icon(QString::fromStdString(name)).isNull()) << name;
}

// Loads one piece with `qml` as its body in a picture's context.
struct Piece {
  explicit Piece(const QByteArray& qml, bool commandRun = true) : shell(context(commandRun)) {
    shell.install(engine);
    QQmlComponent component(&engine);
    component.setData("import QtQuick\n" + qml, QUrl(QStringLiteral("qrc:/qml/Probe.qml")));
    item.reset(qobject_cast<QQuickItem*>(component.create()));
    EXPECT_TRUE(item) << component.errorString().toStdString();
  }
  static ViewContext context(bool commandRun) {
    ViewContext c;
    c.commandRun = commandRun;
    return c;
  }
  QQmlEngine engine;
  ShellContext shell;
  std::unique_ptr<QQuickItem> item;
};

TEST(LookViews, PaintedPiecesPaintAPicturesScaleAndTheAppsOwnAfterIt) {
  const QByteArray cloud = "import Brevanto.Look\nCloudShape { width: 40; height: 20 }";
  look::setPaintScale(2);
  EXPECT_EQ(qobject_cast<QQuickPaintedItem*>(Piece(cloud).item.get())->textureSize(), QSize(80, 40)) << "sharp in a picture at scale 2";
  ViewContext context;
  context.commandRun = true;
  EXPECT_FALSE(ScreenRenderer::draw(QStringLiteral("LookSamples.qml"), {}, context, 2.0).isNull());
  // Qt applies a window's pixel ratio itself; more would paint four times the pixels.
  EXPECT_EQ(qobject_cast<QQuickPaintedItem*>(Piece(cloud).item.get())->textureSize(), QSize(40, 20)) << "the app's windows after a picture";
}

TEST(LookViews, InPicturesRisingContentAndTheGaugeStartFinished) {
  Piece rising("Item { Rises { delay: 5 } }");
  ASSERT_TRUE(rising.item);
  EXPECT_EQ(rising.item->opacity(), 1.0);
  Piece gauge("CloudGauge { fraction: 0.5 }");
  ASSERT_TRUE(gauge.item);
  EXPECT_TRUE(gauge.item->property("filled").toBool());
}

TEST(LookViews, OutsidePicturesContentRisesFromHidden) {
  Piece rising("Item { Rises { delay: 5 } }", false);
  ASSERT_TRUE(rising.item);
  EXPECT_EQ(rising.item->opacity(), 0.0);
}

TEST(LookViews, CheckBoxReportsTheNewValueAndKeepsNoState) {
  const struct {
    const char* mark;
    bool reported;
  } cases[] = {{"on", false}, {"off", true}, {"mixed", true}};
  for (const auto& c : cases) {
    Piece box(QByteArray("CheckBox { property var got: null; mark: \"") + c.mark +
              "\"; onToggled: (value) => got = value }");
    ASSERT_TRUE(box.item);
    QMetaObject::invokeMethod(box.item.get(), "click");
    EXPECT_EQ(box.item->property("got").toBool(), c.reported) << c.mark;
    EXPECT_EQ(box.item->property("mark").toString().toStdString(), c.mark);
  }
}

}  // namespace
}  // namespace brevanto

namespace brevanto {
namespace {

TEST(LookViews, FixedWindowLeavesTheTitleBarAndKeeps120Points) {
  const struct {
    const char* bar;
    double height;
  } cases[] = {{"0", 620}, {"66", 554}, {"560", 120}};
  for (const auto& c : cases) {
    Piece window(QByteArray("FixedWindow { size: Qt.size(800, 620); bar: ") + c.bar + " }");
    ASSERT_TRUE(window.item);
    EXPECT_EQ(window.item->implicitWidth(), 800);
    EXPECT_EQ(window.item->implicitHeight(), c.height) << c.bar;
  }
}

}  // namespace
}  // namespace brevanto
