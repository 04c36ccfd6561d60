/*
 * Renders named shots to PNG files in a temporary folder and judges them by the file read back:
 * its size, a few probe pixels and the line printed on standard output. Most rendering tests
 * compare two renderings that differ in one option. The last two tests need no picture: they check
 * how options are read from the arguments and how a recovery code is broken into lines.
 */
#include <gtest/gtest.h>

#include <QImage>
#include <filesystem>

#include "Brevanto/setup/RecoveryCodeText.h"
#include "Brevanto/shell/RenderOptions.h"
#include "Brevanto/shell/ScreenRenderer.h"
#include "support/TempDir.h"

using brevanto::PanelFacts;
using brevanto::RenderOptions;
using brevanto::ScreenRenderer;

namespace {

struct Rendered {
  bool written;
  std::string output;
  QImage image;
};

// The shot and path go in twice, as parameters and inside the argument list, while options such as
// the scale travel only in the arguments. The image is loaded from the file after rendering, so it
// is null when nothing readable was written. Standard output is captured around the call and must
// be collected before the next capture starts.
Rendered render(const std::string& shot, const std::string& path,
                std::vector<std::string> extra = {}) {
  std::vector<std::string> arguments = {"Brevanto", "--render", shot, path};
  arguments.insert(arguments.end(), extra.begin(), extra.end());
  testing::internal::CaptureStdout();
  const bool written = ScreenRenderer::renderShot(shot, path, arguments, PanelFacts{"Drive"});
  return {written, testing::internal::GetCapturedStdout(), QImage(QString::fromStdString(path))};
}

TEST(ScreenRendererTest, MenuIconsAtTwiceTheScaleHaveExactlyTwiceThePixels) {
  testing_support::TempDir dir;
  const auto one = render("menu-icons", dir.file("one.png"));
  const auto two = render("menu-icons", dir.file("two.png"), {"--scale", "2"});
  ASSERT_TRUE(one.written);
  EXPECT_EQ(one.output, "rendered menu-icons\n");
  ASSERT_FALSE(one.image.isNull());
  // Six 23 x 17 clouds, the 120 x 80 gauge, 18 points between, 24 around.
  EXPECT_EQ(one.image.size(), QSize(6 * 23 + 120 + 6 * 18 + 48, 80 + 48));
  // 414 x 128 becomes 828 x 256.
  EXPECT_EQ(two.image.size(), one.image.size() * 2);

  // Probes: the strip is 12 % white; the idle cloud is drawn in white on it.
  EXPECT_EQ(one.image.pixelColor(5, 5).red(), 31);
  // The first cloud starts at the 24-point margin and is centred in the 80-point row: (80 - 17) /
  // 2 is 31 in whole numbers, so the probe is at (35, 65). The larger picture is probed at (70,
  // 130), the same spot.
  const QColor cloud = one.image.pixelColor(24 + 11, 24 + (80 - 17) / 2 + 10);
  EXPECT_GT(cloud.red(), 240);
  const QColor cloud2 = two.image.pixelColor(2 * (24 + 11), 2 * (24 + (80 - 17) / 2 + 10));
  EXPECT_GT(cloud2.red(), 240);
}

TEST(ScreenRendererTest, ScaleOfOneOrUnreadableGivesTheNaturalPicture) {
  testing_support::TempDir dir;
  const auto plain = render("recovery", dir.file("a.png"), {"--appearance", "dark"});
  // Zero, negative and huge scales fall back just like text that is no number, and the leading
  // space in " 2" is enough to make it unreadable.
  for (const std::string value : {"1", "two", " 2", "0", "-1", "1e9"}) {
    const auto other =
        render("recovery", dir.file("b.png"), {"--scale", value, "--appearance", "dark"});
    EXPECT_EQ(other.image.size(), plain.image.size()) << value;
  }
  EXPECT_EQ(plain.image.size(), QSize(400, 470));
}

TEST(ScreenRendererTest, LightAndDarkLooksDiffer) {
  testing_support::TempDir dir;
  const auto light = render("recovery", dir.file("l.png"), {"--appearance", "light"});
  // "dusk" is no known appearance, and anything given other than "light" draws dark.
  const auto dark = render("recovery", dir.file("d.png"), {"--appearance", "dusk"});
  ASSERT_EQ(light.image.size(), dark.image.size());
  EXPECT_NE(light.image, dark.image);
  // The sky's top: #B9B4FF light, #090922 dark.
  EXPECT_EQ(light.image.pixelColor(2, 1).name(), QStringLiteral("#b9b4ff"));
  EXPECT_EQ(dark.image.pixelColor(2, 1).name(), QStringLiteral("#090922"));
}

// A misspelt name is no failure: the result and the printed line look the same as for a known
// shot, and only the 340-wide picture tells them apart.
TEST(ScreenRendererTest, UnknownShotStillWritesThePanel) {
  testing_support::TempDir dir;
  const auto shot = render("no-such-shot", dir.file("p.png"));
  EXPECT_TRUE(shot.written);
  EXPECT_EQ(shot.output, "rendered no-such-shot\n");
  EXPECT_EQ(shot.image.width(), 340);
}

TEST(ScreenRendererTest, UnwritablePathStillPrintsTheLineAndLeavesNothing) {
  testing_support::TempDir dir;
  const std::string path = dir.file("missing/x.png");
  const auto shot = render("menu-icons", path);
  // The printed line is no sign of success; only the returned value tells that the file was not
  // written. The missing parent folder is not created either.
  EXPECT_FALSE(shot.written);
  EXPECT_EQ(shot.output, "rendered menu-icons\n");
  EXPECT_FALSE(std::filesystem::exists(dir.file("missing")));
}

TEST(RenderOptionsTest, ReadsFirstOccurrencesAndRefusesUnusableScales) {
  const auto options = RenderOptions::from(
      {"app", "--scale", "1.5", "--scale", "3", "--appearance", "light", "--query", "beach"});
  EXPECT_EQ(options.scale, 1.5);
  EXPECT_EQ(options.dark, false);
  EXPECT_EQ(options.query, "beach");
  // The match is exact to the letter case, so "Light" counts as dark, whereas leaving the option
  // out gives no choice at all.
  EXPECT_EQ(RenderOptions::from({"app", "--appearance", "Light"}).dark, true);
  EXPECT_EQ(RenderOptions::from({"app"}).dark, std::nullopt);
  EXPECT_EQ(RenderOptions::from({"app", "--scale"}).scale, std::nullopt);
  EXPECT_EQ(RenderOptions::from({"app", "--scale", "2x"}).scale, std::nullopt);

  // 51 * 1.5 is 76.5, which becomes 76 pixels.
  EXPECT_EQ(RenderOptions::pixelSize(100, 51, 1.5), std::pair(150, 76));
  EXPECT_EQ(RenderOptions::pixelSize(100, 50, 0), std::nullopt);
  EXPECT_EQ(RenderOptions::pixelSize(100, 50, -2), std::nullopt);
  EXPECT_EQ(RenderOptions::pixelSize(100, 50, 1e300), std::nullopt);
  EXPECT_EQ(RenderOptions::pixelSize(100, 50, std::nan("")), std::nullopt);
}

TEST(RecoveryCodeTextTest, SpreadsLongCodesOverEvenLines) {
  struct Case {
    std::string code, shown;
  };
  // A line holds at most five groups, and the groups are shared out over as few lines as that
  // allows. Fourteen need three lines, so 5, 5 and 4; twelve also need three, so 4 each rather
  // than 5, 5 and 2. Empty groups from doubled or trailing dashes are dropped before counting.
  for (const auto& c : std::vector<Case>{
           {"", "Not available"},
           {"AAAA-BBBB", "AAAA-BBBB"},
           {"A-B-C-D-E", "A-B-C-D-E"},
           {"A-B-C-D-E-F", "A-B-C\nD-E-F"},
           {"1-2-3-4-5-6-7-8-9-10-11-12-13-14", "1-2-3-4-5\n6-7-8-9-10\n11-12-13-14"},
           {"1-2-3-4-5-6-7-8-9-10-11-12", "1-2-3-4\n5-6-7-8\n9-10-11-12"},
           {"A--B-C-D-E-F-", "A-B-C\nD-E-F"},
       })
    EXPECT_EQ(brevanto::RecoveryCodeText::shown(c.code), c.shown) << c.code;
}

}  // namespace
