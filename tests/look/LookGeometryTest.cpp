// The shared look's numbers: the sky's glows, the gauge's level and wave, the initials.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "Brevanto/look/LookGeometry.h"

namespace brevanto::look {
namespace {

TEST(SkyGlows, StillGlowsStandAtTheirFixedPlaces) {
  const auto frames = glowFrames(3, 1000, 690, 12345.6, true);
  ASSERT_EQ(frames.size(), 3u);
  EXPECT_NEAR(frames[0].x, 20, 1e-9);
  EXPECT_NEAR(frames[1].x, 372, 1e-9);
  EXPECT_NEAR(frames[2].x, 724, 1e-9);
  EXPECT_NEAR(frames[0].y, 60, 1e-9);
  EXPECT_NEAR(frames[1].y, 300, 1e-9);
  EXPECT_NEAR(frames[2].y, 520, 1e-9);
  EXPECT_EQ(frames[0].width, 458);
  EXPECT_EQ(frames[0].height, 188);
  EXPECT_EQ(frames[1].width, 622);
  EXPECT_EQ(frames[1].height, 252);
  EXPECT_EQ(frames[2].width, 530);
  EXPECT_EQ(frames[2].height, 210);
  // Tops follow the window's height.
  EXPECT_NEAR(glowFrames(3, 1000, 1380, 0, true)[1].y, 600, 1e-9);
}

TEST(SkyGlows, AtMostThreeAreDrawnAndNoneForNoClouds) {
  for (const auto& [clouds, drawn] :
       std::vector<std::pair<int, std::size_t>>{{-1, 0}, {0, 0}, {2, 2}, {3, 3}, {4, 3}, {40, 3}})
    EXPECT_EQ(glowFrames(clouds, 800, 600, 0, false).size(), drawn) << clouds;
}

TEST(SkyGlows, MovingGlowsFollowTheClockAlone) {
  // (t + 70) mod 150 = 75: glow 1 is half way, its left edge at 0.5 W.
  EXPECT_NEAR(glowFrames(2, 1000, 690, 5.0 + 150 * 1000, false)[1].x, 500, 1e-6);
  // At the start of its period a glow's frame sits at -0.3 W; just before the end near 1.3 W.
  EXPECT_NEAR(glowFrames(1, 1000, 690, 110 * 7, false)[0].x, -300, 1e-6);
  EXPECT_NEAR(glowFrames(1, 1000, 690, 110 * 7 - 1e-6, false)[0].x, 1300, 1e-3);
}

TEST(Gauge, LevelByFraction) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const struct {
    double fraction;
    bool filled;
    double level;
  } cases[] = {{0.5, false, 170}, {0.5, true, 87},     {0.25, true, 119},   {0, true, 151},
               {1.2, true, 0},    {0.99, true, 0},     {0.989, true, 24.408}, {-0.1, true, 151},
               {nan, true, 151}};
  for (const auto& c : cases)
    EXPECT_NEAR(gaugeLevel(c.fraction, c.filled), c.level, 1e-9) << c.fraction << " " << c.filled;
}

TEST(Gauge, MotionStandsStillAndOtherwiseRepeats) {
  const GaugeMotion still = gaugeMotion(1234.5, true);
  EXPECT_EQ(still.shift, 0);
  EXPECT_EQ(still.bob, 0);
  EXPECT_NEAR(gaugeMotion(3, false).shift, 120, 1e-9);
  EXPECT_NEAR(gaugeMotion(603, false).shift, 120, 1e-9);
  // The bob goes between 0 and -7 points every 7 s.
  EXPECT_NEAR(gaugeMotion(7.0 / 4, false).bob, -7, 1e-9);
  EXPECT_NEAR(gaugeMotion(7.0 * 3 / 4, false).bob, 0, 1e-9);
}

TEST(Gauge, WaveIsAChainOfCrestsAndTroughsBelowWhichAllIsLiquid) {
  // 240 points wide: s = 1.
  const WavePath wave = wavePath(87, 30, 8, 240, 161);
  EXPECT_EQ(wave.start, (Point{-30, 87}));
  // Humps until x reaches W + 120: from -30 in steps of 60 up to 390.
  ASSERT_EQ(wave.humps.size(), 7u);
  EXPECT_EQ(wave.humps[0].control, (Point{0, 79}));
  EXPECT_EQ(wave.humps[0].end, (Point{30, 87}));
  EXPECT_EQ(wave.humps[1].control, (Point{60, 95}));
  EXPECT_EQ(wave.humps[2].control, (Point{120, 79}));
  EXPECT_EQ(wave.down, (Point{390, 181}));
  EXPECT_EQ(wave.back, (Point{-30, 181}));
  // Scaled: a 480-point gauge doubles units, but the 20 points below stay points.
  const WavePath big = wavePath(87, 0, 8, 480, 322);
  EXPECT_EQ(big.start, (Point{0, 174}));
  EXPECT_EQ(big.humps[0].control, (Point{60, 158}));
  EXPECT_EQ(big.down.y, 342);
  // A box of no width still ends.
  EXPECT_LE(wavePath(87, 0, 8, 0, 0).humps.size(), 1u);
}

TEST(Initials, LettersOfNamesAndAddresses) {
  const struct {
    const char* name;
    const char* letters;
  } cases[] = {
      {"Ann Marie Lee", "AM"},  {"ann.marie.lee", "AM"},   {"ann.lee@example.com", "AL"},
      {"ann@example.com", "AE"}, {"  ann  ", "A"},          {"", "?"},
      {" .@. ", "?"},           {"\xc3\x9f" "en", "SS"},     {"e\xcc\x81lise ortiz", "E\xcc\x81O"},
      {"\xc3\xa9lise", "\xc3\x89"},
  };
  for (const auto& c : cases) EXPECT_EQ(initialsLetters(c.name), c.letters) << c.name;
}

}  // namespace
}  // namespace brevanto::look
