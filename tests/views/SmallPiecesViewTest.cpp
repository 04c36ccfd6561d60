// Small shared pieces drawn from the app's QML in an offscreen window: the set-up's choice rows
// and switches with their entrance, the one card, and the copy line's selectable link.
#include <gtest/gtest.h>

#include <QDirIterator>
#include <QElapsedTimer>
#include <QFile>
#include <QImage>
#include <QQmlComponent>
#include <QQmlEngine>
#include <QQuickItem>
#include <QQuickWindow>
#include <QRegularExpression>
#include <memory>

#include "Brevanto/shell/ShellContext.h"
#include "Brevanto/shell/ShotTable.h"
#include "views/PieceWindow.h"
#include "views/ViewHarness.h"

namespace brevanto {
namespace {

using testing_views::PieceWindow;

ViewContext reducedMotion() {
  ViewContext context;
  context.reduceMotion = true;
  return context;
}

const QByteArray kChoices = R"(
ColumnLayout {
    width: 400
    SetupChoiceRow {
        objectName: "row2"; order: 2; title: "Pictures"
        SetupSwitch { objectName: "switch2"; order: 2; on: true; onToggled: (value) => on = value }
    }
    SetupChoiceRow {
        objectName: "row0"; order: 0; title: "Names"
        SetupSwitch {
            objectName: "disabled"; enabled: false; on: true
            property int flips: 0
            onToggled: flips += 1
        }
    }
})";

TEST(SetupChoices, RowsRiseInOneAfterAnotherAndSwitchesFlipOnAfterThem) {
  PieceWindow page(kChoices);
  ASSERT_TRUE(page.root);
  EXPECT_FALSE(page.property("row2", "shown").toBool());
  EXPECT_EQ(page.item("row2")->opacity(), 0);
  EXPECT_FALSE(page.property("switch2", "showsOn").toBool()) << "an on choice starts off";
  page.wait(200);
  EXPECT_TRUE(page.property("row0", "shown").toBool()) << "the first row after 0.15 s";
  EXPECT_FALSE(page.property("row2", "shown").toBool()) << "the third row waits 0.35 s";
  page.wait(450);
  EXPECT_TRUE(page.property("row2", "shown").toBool());
  EXPECT_FALSE(page.property("switch2", "showsOn").toBool()) << "its switch waits 0.85 s";
  page.wait(900);
  EXPECT_TRUE(page.property("switch2", "showsOn").toBool());
  EXPECT_EQ(page.item("row2")->opacity(), 1);
  EXPECT_FALSE(page.property("disabled", "showsOn").toBool()) << "disabled shows off";
  EXPECT_DOUBLE_EQ(page.item("disabled")->opacity(), 0.45);
  QMetaObject::invokeMethod(page.item("disabled"), "click");
  EXPECT_EQ(page.property("disabled", "flips").toInt(), 0) << "and takes no taps";
}

TEST(SetupChoices, AFlipBeforeTheSwitchArmedSetsTheValueAndArmsIt) {
  PieceWindow page(kChoices);
  ASSERT_TRUE(page.root);
  QMetaObject::invokeMethod(page.item("switch2"), "click");  // shows off, so it turns on
  EXPECT_TRUE(page.property("switch2", "on").toBool());
  EXPECT_TRUE(page.property("switch2", "showsOn").toBool());
  QMetaObject::invokeMethod(page.item("switch2"), "click");
  EXPECT_FALSE(page.property("switch2", "on").toBool());
}

TEST(SetupChoices, WithReducedMotionRowsStandAndSwitchesShowAtOnce) {
  PieceWindow page(kChoices, reducedMotion());
  ASSERT_TRUE(page.root);
  EXPECT_TRUE(page.property("row2", "shown").toBool());
  EXPECT_EQ(page.item("row2")->opacity(), 1);
  EXPECT_TRUE(page.property("switch2", "showsOn").toBool());
}

// A card whose content is larger than the card: drawn in a shown window, read back.
TEST(OneCard, EdgeLiesOverTheContentAndTheContentStaysInsideTheCard) {
  PieceWindow card(R"(
Item {
    width: 140; height: 100
    Card {
        x: 10; y: 10; width: 100; height: 60
        Rectangle { implicitWidth: 200; implicitHeight: 200; color: "#FF0000" }
    }
})");
  ASSERT_TRUE(card.root);
  const QImage image = card.window.grabWindow();
  EXPECT_EQ(image.pixelColor(60, 40), QColor("#FF0000"));
  EXPECT_NE(image.pixelColor(60, 10), QColor("#FF0000")) << "the edge is drawn over";
  EXPECT_NE(image.pixelColor(125, 40), QColor("#FF0000")) << "nothing spills out";
  EXPECT_NE(image.pixelColor(60, 85), QColor("#FF0000"));
}

// Every card of the app is the one card: no view paints the card's fill itself.
TEST(OneCard, NoViewDrawsACardOfItsOwn) {
  QDirIterator files(QStringLiteral(":/qml"), {QStringLiteral("*.qml")}, QDir::Files,
                     QDirIterator::Subdirectories);
  int read = 0;
  while (files.hasNext()) {
    const QString path = files.next();
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::ReadOnly)) << path.toStdString();
    ++read;
    const QString text = QString::fromUtf8(file.readAll());
    // The drop tray's pop-up buttons sit on the card colour; they are controls, not cards.
    if (path.endsWith(QLatin1String("/CardFace.qml")) ||
        path.endsWith(QLatin1String("/tray/TraySettingsView.qml")))
      continue;
    EXPECT_FALSE(text.contains(QLatin1String("theme.cardFill"))) << path.toStdString();
  }
  EXPECT_GT(read, 100);
}

// The Drop Tray tab lies on the settings window's backdrop like every other tab (no block of
// its own behind it) and turns its choice on with the window's switch, not one of its own.
TEST(DropTrayTab, LiesOnTheWindowsBackdropWithTheWindowsSwitch) {
  const Shot shot = ShotTable::build("settings-tray", PanelFacts{});
  testing_views::ViewHarness view(shot.view, shot.properties);
  QQuickItem* tab = view.item("trayTab");
  ASSERT_NE(tab, nullptr);
  const QColor fill = tab->property("color").value<QColor>();
  EXPECT_TRUE(!fill.isValid() || fill.alpha() == 0) << fill.name().toStdString();
  QQuickItem* drag = view.item("switch:trayOpenOnDrag");
  ASSERT_NE(drag, nullptr);
  EXPECT_EQ(QString::fromLatin1(drag->metaObject()->className()).section('_', 0, 0),
            QStringLiteral("BoardSwitch"));
}

// Each style card pictures its own style: the two previews are not one drawing twice.
TEST(DropTrayTab, EachStyleCardPicturesItsOwnStyle) {
  const Shot shot = ShotTable::build("settings-tray", PanelFacts{});
  ViewContext picture;  // drawn as in a picture: the page has risen into place
  picture.commandRun = true;
  testing_views::ViewHarness view(shot.view, shot.properties, picture);
  QQuickItem* automatic = view.item("preview:0");
  QQuickItem* tray = view.item("preview:2");
  ASSERT_TRUE(automatic && tray);
  const QImage window = view.window().grabWindow();
  const auto drawn = [&](QQuickItem* preview) {
    const QRectF place = preview->mapRectToScene(QRectF(0, 0, preview->width(), preview->height()));
    const qreal ratio = window.devicePixelRatio();
    return window.copy(QRectF(place.topLeft() * ratio, place.size() * ratio).toRect());
  };
  const QImage first = drawn(automatic);
  const QImage second = drawn(tray);
  ASSERT_FALSE(first.isNull());
  ASSERT_EQ(first.size(), second.size());
  EXPECT_NE(first, second);
}

TEST(CopyLine, TheLinkCanBeSelectedEvenWhenItIsCutInTheMiddle) {
  const QString link =
      "https://brevanto.example/s/4f0c9a7e2b1d#k=Zm9vYmFyYmF6cXV4cXV1eHF1dXhxdXV4cXV1eA";
  testing_views::ViewHarness line("sharing/CopyLine.qml", {{"text", link}});
  line.window().resize(260, 30);
  line.root()->setWidth(260);
  QQuickItem* text = line.item("copyLineText");
  ASSERT_NE(text, nullptr);
  line.layOut();
  EXPECT_FALSE(line.shows("copyLineText")) << "a long link shows cut in the middle";
  line.dragAcross(text);
  EXPECT_FALSE(text->property("selectedText").toString().isEmpty());
  EXPECT_TRUE(line.shows("copyLineText")) << "the whole text shows while selecting";
}

}  // namespace
}  // namespace brevanto
