// The pattern every view follows: the palette by name, stillness in command runs, the cloud
// gauge's levels, and real windows opened once through the registry.
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QImage>
#include <QQmlEngine>
#include <cmath>

#include "Brevanto/shell/CloudProgressItem.h"
#include "Brevanto/shell/QmlWindowHost.h"
#include "Brevanto/shell/ScreenRenderer.h"
#include "Brevanto/shell/ShellContext.h"
#include "Brevanto/shell/Theme.h"

using brevanto::Theme;

namespace {

TEST(ThemeTest, ColoursByNameInBothLooks) {
  const auto light = Theme::colour("accent", false);
  const auto dark = Theme::colour("accent", true);
  ASSERT_TRUE(light && dark);
  // Colour parts are fractions from 0 to 1, so multiplying by 255 gives back the byte: 0x55 is 85,
  // a red of about 0.333.
  EXPECT_NEAR(light->red * 255, 0x55, 1e-9);
  EXPECT_NEAR(dark->blue * 255, 0xF7, 1e-9);
  EXPECT_DOUBLE_EQ(Theme::colour("hairline", true)->alpha, 0.12);
  EXPECT_EQ(Theme::colour("amber", false), Theme::colour("amber", true));
  // Names match by case, and an unknown one gives an empty result instead of a fallback colour.
  EXPECT_FALSE(Theme::colour("Accent", false));
}

TEST(ViewPatternTest, CommandRunsDrawLoopingAnimationsStandingStill) {
  brevanto::ViewContext context;
  context.commandRun = true;
  const QImage first = brevanto::ScreenRenderer::draw("MenuIcons.qml", {}, context, {});
  // Handling events between the two draws gives a running animation a chance to move, so equal
  // images show that it stood still.
  QCoreApplication::processEvents();
  const QImage second = brevanto::ScreenRenderer::draw("MenuIcons.qml", {}, context, {});
  ASSERT_FALSE(first.isNull());
  EXPECT_EQ(first, second);  // the gauge's surface does not travel between frames
}

TEST(ViewPatternTest, CloudGaugeLevels) {
  using brevanto::CloudProgressItem;
  EXPECT_DOUBLE_EQ(CloudProgressItem::levelFor(0.0, 5), 0.08);
  EXPECT_DOUBLE_EQ(CloudProgressItem::levelFor(1.0, 5), 1.0);
  for (double t = 0; t < 4; t += 0.05) {
    // An invalid QVariant means the amount is not known; the level then depends on the time and
    // swings between 0.26 and 0.42.
    const double level = CloudProgressItem::levelFor(QVariant(), t);
    EXPECT_GE(level, 0.26 - 1e-12);
    EXPECT_LE(level, 0.42 + 1e-12);
  }
  // acos(-1) is pi, and at pi/4 the swing is at its top, 0.42.
  EXPECT_NEAR(CloudProgressItem::levelFor(QVariant(), std::acos(-1) / 4), 0.42, 1e-12);
}

TEST(ViewPatternTest, RegistryMakesOneRealWindowAndAnotherAfterItWasClosed) {
  QQmlEngine engine;
  brevanto::ShellContext shell(brevanto::ViewContext{});
  shell.install(engine);
  int made = 0;
  brevanto::QmlWindowHost host(
      engine,
      [](const std::string&) {
        return QVariantMap{{"code", ""}};
      },
      [&](const std::string&, QQuickView&) { ++made; });
  brevanto::WindowRegistry registry(host, brevanto::WindowRegistry::appWindows("Drive"));
  EXPECT_TRUE(registry.open("recovery"));
  EXPECT_TRUE(registry.open("recovery"));
  // The second open succeeded without running the callback that counts new views.
  EXPECT_EQ(made, 1);
  EXPECT_TRUE(host.exists("recovery"));

  host.close("recovery");
  // No event loop runs here, so pending deferred deletions are delivered by hand before the test
  // asks whether the window is gone.
  QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
  EXPECT_FALSE(host.exists("recovery"));
  EXPECT_TRUE(registry.open("recovery"));
  EXPECT_EQ(made, 2);
  // A window whose view is not in this build is not made.
  EXPECT_FALSE(registry.open("main"));
}

}  // namespace
