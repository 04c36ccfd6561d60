#include <gtest/gtest.h>

#include <QPainter>
#include <cstdlib>
#include <string>

#include "Brevanto/look/MenuIcon.h"

namespace MenuIcon = brevanto::MenuIcon;
using brevanto::MenuIconLook;

namespace {

int alphaAt(const QImage& image, int x, int y) { return qAlpha(image.pixel(x, y)); }

TEST(MenuIconTest, WaterSurfaceIsFlatWhenEmptyOrFullAndFullyWavyBetweenASixthAndFiveSixths) {
  const QRectF box(0, 0, 100, 40);
  struct Case {
    double level;
    double amplitude;  // of the surface, as a fraction of the box's height
  };
  for (const Case c : {Case{0, 0}, Case{1, 0}, Case{-3, 0}, Case{1.0 / 6, 0.075}, Case{0.5, 0.075},
                       Case{5.0 / 6, 0.075}, Case{0.1, 0.045}}) {
    const QRectF bounds = MenuIcon::wavePath(box, c.level, 0.3).boundingRect();
    const double surface = 40 - 40 * std::clamp(c.level, 0.0, 1.0);
    EXPECT_NEAR(bounds.top(), surface - 40 * c.amplitude, 0.05) << c.level;
    EXPECT_DOUBLE_EQ(bounds.bottom(), 40) << c.level;
    EXPECT_DOUBLE_EQ(bounds.left(), 0);
  }
}

TEST(MenuIconTest, CloudIsCentredOnItsGridAndFilledWhereBodyAndTopOverlap) {
  const QPainterPath cloud = MenuIcon::cloudPath(QRectF(0, 0, 48, 48));  // unit 2, centred
  const QRectF b = cloud.boundingRect();
  EXPECT_NEAR(b.left(), 0 + 0.9 * 2, 1e-9);
  EXPECT_NEAR(b.width(), 22.2 * 2, 1e-9);
  EXPECT_NEAR(b.top(), 24 - 16 + 0.9 * 2, 1e-9);
  EXPECT_NEAR(b.bottom(), 24 - 16 + (5.8 + 9.3) * 2, 1e-9);
  EXPECT_TRUE(cloud.contains(QPointF(24, 24)));  // inside both shapes: not a hole

  const QImage idle = MenuIcon::image(MenuIconLook::idle(), false, false);
  EXPECT_EQ(idle.size(), QSize(23, 17));
  EXPECT_GT(alphaAt(idle, 11, 10), 250);  // overlap of body and top
  EXPECT_GT(alphaAt(idle, 11, 4), 250);   // the top
  EXPECT_EQ(alphaAt(idle, 1, 1), 0);
}

TEST(MenuIconTest, UploadingCloudIsAnOutlineWithWaterAtTheBottom) {
  const QImage img = MenuIcon::image(MenuIconLook::uploading(0, 0), false, false);
  EXPECT_EQ(alphaAt(img, 4, 10), 0);     // empty inside, above the water
  EXPECT_GT(alphaAt(img, 11, 13), 200);  // the water never sinks below 10 %
  EXPECT_GT(alphaAt(img, 11, 2), 100);   // the outline at the top
  const QImage full = MenuIcon::image(MenuIconLook::uploading(1, 0), false, false);
  EXPECT_GT(alphaAt(full, 4, 10), 200);
}

TEST(MenuIconTest, CheckMarkIsCutOutOfTheFinishedCloud) {
  const QImage img = MenuIcon::image(MenuIconLook::done(0.3), false, false);
  EXPECT_LT(alphaAt(img, 10, 12), 40);  // the mark's corner
  EXPECT_LT(alphaAt(img, 13, 9), 60);   // along its long stroke
  EXPECT_GT(alphaAt(img, 5, 11), 250);  // cloud beside the mark
  // Near the end the hole has faded: the cloud is whole again.
  const QImage late = MenuIcon::image(MenuIconLook::done(1.0), false, false);
  EXPECT_GT(alphaAt(late, 10, 12), 250);
}

TEST(MenuIconTest, TintedImageIsColouredForThePanelAndCarriesTheOrangeDot) {
  for (const bool dark : {true, false}) {
    const QImage img = MenuIcon::image(MenuIconLook::idle(), true, dark);
    const QColor cloud = img.pixelColor(6, 11);
    EXPECT_EQ(cloud.red(), dark ? 255 : 0) << dark;
    EXPECT_NEAR(cloud.alphaF(), 0.9, 0.01);
    const QColor dot = img.pixelColor(19, 13);
    EXPECT_EQ(dot.alpha(), 255);
    EXPECT_GT(dot.red(), 245);
    EXPECT_NEAR(dot.green(), 159, 3);
    EXPECT_LT(dot.blue(), 20);
    EXPECT_EQ(alphaAt(img, 16, 9), 0);  // the clear ring around the dot
  }
  EXPECT_GT(alphaAt(MenuIcon::image(MenuIconLook::idle(), false, true), 19, 13), 240);
}

TEST(MenuIconTest, ImageAtTwiceTheScaleHasTwiceThePixels) {
  const QImage img = MenuIcon::image(MenuIconLook::gulp(0.12), false, false, 2);
  EXPECT_EQ(img.size(), QSize(46, 34));
  EXPECT_GT(alphaAt(img, 22, 22), 250);
}

// The pixels of `icon` drawn over `panel` whose lightness is far from the panel's own.
int standingOut(const QImage& icon, const QColor& panel) {
  QImage shown(icon.size(), QImage::Format_RGB32);
  shown.fill(panel);
  {
    QPainter painter(&shown);
    QImage plain = icon;
    plain.setDevicePixelRatio(1);
    painter.drawImage(0, 0, plain);
  }
  int count = 0;
  for (int y = 0; y < shown.height(); ++y)
    for (int x = 0; x < shown.width(); ++x)
      if (std::abs(shown.pixelColor(x, y).lightness() - panel.lightness()) > 100) ++count;
  return count;
}

// Where the panel's colour is not known, every look stands out on a dark panel and on a light
// one: the light art on the dark, its rim on the light, at either scale.
TEST(MenuIconTest, OnAnyPanelEveryLookStandsOutOnADarkPanelAndOnALightOne) {
  const QColor dark(0x18, 0x18, 0x18), light(0xF2, 0xF2, 0xF2);
  struct Case {
    const char* name;
    MenuIconLook look;
    bool tinted;
  };
  for (const Case& c :
       {Case{"idle", MenuIconLook::idle(), false},
        Case{"uploading", MenuIconLook::uploading(0.4, 1), false},
        Case{"done", MenuIconLook::done(0.3), false}, Case{"gulp", MenuIconLook::gulp(0.12), false},
        Case{"with the dot", MenuIconLook::idle(), true}}) {
    for (const double scale : {1.0, 2.0}) {
      SCOPED_TRACE(std::string(c.name) + " at " + std::to_string(scale));
      const QImage forDark =
          c.tinted ? MenuIcon::image(c.look, true, true, scale)
                   : MenuIcon::colouredTemplate(MenuIcon::image(c.look, false, true, scale), true);
      const QImage icon = MenuIcon::onAnyPanel(forDark);
      EXPECT_EQ(icon.size(), forDark.size());
      EXPECT_EQ(icon.devicePixelRatio(), scale);
      const int area = icon.width() * icon.height();
      EXPECT_GT(standingOut(icon, dark), area / 4);
      // On a light panel the art drawn for a dark one all but vanishes (the dot aside): the
      // rim is what stands out there.
      EXPECT_GT(standingOut(icon, light), standingOut(forDark, light) + area / 10);
    }
  }
}

TEST(MenuIconTest, DrawingWithoutAnActivePainterDrawsNothing) {
  QPainter idle;
  EXPECT_FALSE(MenuIcon::draw(MenuIconLook::idle(), &idle, QRectF(0, 0, 23, 17)));
  EXPECT_FALSE(MenuIcon::draw(MenuIconLook::idle(), nullptr, QRectF(0, 0, 23, 17)));
}

}  // namespace
