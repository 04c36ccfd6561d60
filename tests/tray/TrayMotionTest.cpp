/*
 * Checks motion as a function of time: no clock runs here, and a query names the second it asks
 * about, so one motion can be read before, during and after a change. The first tests drive a
 * single Animated value through the spring, ease-out and breathing curves. The later ones change
 * the model's stage, pointer or pulsing tile, hand it to follow() with a time, and then read
 * tiles, row or outline. That order matters, because the time given to follow() is where the new
 * curves begin.
 */
#include <cmath>
#include <functional>

#include "Brevanto/tray/TrayMotion.h"
#include "tests/tray/TrayFixture.h"

namespace {

using namespace brevanto::tray;
using namespace tray_test;

constexpr double kPi = 3.14159265358979323846;

// The largest and smallest value of `f` on [from, to], sampled every millisecond.
std::pair<double, double> range(const std::function<double(double)>& f, double from, double to) {
  // Both bounds start from the first sample, so a constant function gives two equal values.
  double low = f(from), high = low;
  // The repeated sum rounds, so the last sample can fall just short of `to`, and a peak between
  // two samples is missed. Comparisons with a computed peak therefore need a tolerance.
  for (double t = from; t <= to; t += 0.001) {
    low = std::min(low, f(t));
    high = std::max(high, f(t));
  }
  return {low, high};
}

TEST(Animated, ASpringSettlesOnItsTargetAndOvershootsOnlyBelowFullDamping) {
  struct Case {
    double response, damping;
  };
  // The tiles' hover, pulse, entrance, pointer and folder springs, two stage springs, and
  // critical and heavy damping.
  for (const Case c :
       {Case{0.3, 0.62}, Case{0.22, 0.5}, Case{0.42, 0.74}, Case{0.2, 0.82}, Case{0.34, 0.6},
        Case{0.46, 0.72}, Case{0.36, 0.9}, Case{0.5, 1}, Case{0.3, 1.6}}) {
    SCOPED_TRACE(testing::Message() << c.response << ", " << c.damping);
    Animated a(2);
    // The way from 2 to 3 is one unit long, so an overshoot can be read directly as a fraction of
    // the way.
    a.animate(3, 10, TrayCurve::spring(c.response, c.damping));
    EXPECT_EQ(a.value(10), 2);
    EXPECT_FALSE(a.resting(10.01));
    // Eight responses are enough to settle: a response of 0.5 is checked at 14, one of 0.2 already
    // at 11.6.
    EXPECT_NEAR(a.value(10 + 8 * c.response), 3, 2e-3);
    EXPECT_TRUE(a.resting(14));
    const auto [low, high] = range([&](double t) { return a.value(t); }, 10, 13);
    EXPECT_GE(low, 2 - 1e-9);
    if (c.damping < 1) {
      // The first swing passes the target by e^(−ζπ/√(1−ζ²)) of the way.
      const double peak = std::exp(-c.damping * kPi / std::sqrt(1 - c.damping * c.damping));
      // Damping 0.5 gives e^-1.814, about 0.163, so the highest value is near 3.163. Damping 0.9
      // still passes the target, but by only about 0.0015.
      EXPECT_NEAR(high, 3 + peak, 1e-3);
    } else {
      EXPECT_LE(high, 3 + 1e-9);
    }
    // The speed it reports is the slope of its value.
    for (double t : {10.02, 10.1, 10.25, 10.6}) {
      // A central difference over two microseconds. The tolerance is relative for fast motion and
      // absolute once the speed drops below 1.
      const double slope = (a.value(t + 1e-6) - a.value(t - 1e-6)) / 2e-6;
      EXPECT_NEAR(a.speed(t), slope, 1e-3 * std::max(1.0, std::abs(slope))) << t;
    }
    // A new target mid-way starts from where it was, at the speed it had.
    const double before = a.value(10.1), speed = a.speed(10.1);
    a.animate(0, 10.1, TrayCurve::spring(c.response, c.damping));
    EXPECT_DOUBLE_EQ(a.value(10.1), before);
    // A forward difference, because the new curve begins at 10.1. Over that short step the
    // acceleration adds a little to the slope, hence the wider tolerance.
    EXPECT_NEAR((a.value(10.1 + 1e-6) - a.value(10.1)) / 1e-6, speed,
                1e-2 * std::max(1.0, std::abs(speed)));
    EXPECT_NEAR(a.value(14), 0, 2e-3);
  }
}

TEST(Animated, EasesEndOnTimeAndBreathingGoesThereAndBack) {
  Animated out(1.025);
  out.animate(1, 5, TrayCurve::easeOut(0.15));
  EXPECT_EQ(out.value(5), 1.025);
  // 1.0125 is the midpoint between 1.025 and 1, so at half the time more than half the way must be
  // done.
  EXPECT_LT(out.value(5.075), 1.0125) << "an ease-out covers most of the way early";
  EXPECT_EQ(out.value(5.15), 1);
  EXPECT_FALSE(out.resting(5.149));
  EXPECT_TRUE(out.resting(5.15));
  EXPECT_EQ(range([&](double t) { return out.value(t); }, 5, 6).first, 1);

  Animated late(0);
  // The delay comes on top of the duration: 0.12 + 0.22 puts the end at 0.34.
  late.animate(1, 0, TrayCurve::easeOut(0.22, 0.12));
  EXPECT_EQ(late.value(0.12), 0) << "nothing moves during the delay";
  EXPECT_GT(late.value(0.13), 0);
  EXPECT_EQ(late.value(0.34), 1);

  Animated breath(1);
  breath.animate(1.025, 2, TrayCurve::breathing(1.3));
  struct Sample {
    double at, value;
  };
  // One direction takes 1.3 s and a round 2.6 s. So 4.6 is back at the start, 5.9 is the second
  // top, and 28 is the end of the tenth round.
  for (const Sample s : {Sample{2, 1}, Sample{2.65, 1.0125}, Sample{3.3, 1.025},
                         Sample{3.95, 1.0125}, Sample{4.6, 1}, Sample{5.9, 1.025}, Sample{28, 1}})
    EXPECT_NEAR(breath.value(s.at), s.value, 1e-9) << s.at;
  EXPECT_FALSE(breath.resting(100));
}

class TrayMotionTest : public TrayTest {
 protected:
  // The open tray with the sample tiles, first seen at time 0 while hidden.
  TrayMotion opened(double at, bool calm) {
    // The hidden pose gives the motion something to start from. The second follow() then sees a
    // change to open, and the arrival curves count from `at`.
    TrayMotion motion;
    model().pose(TrayStage::hidden, true, false, std::nullopt);
    motion.follow(model(), 0, calm, false);
    model().pose(TrayStage::open, true, false, std::nullopt);
    motion.follow(model(), at, calm, false);
    return motion;
  }
  std::string id(std::size_t tile) { return model().targets.at(tile).id(); }
  // Tiles stand 104 apart with the first at 124, so tile 1 is pointed at with x = 228 and tile 3
  // with x = 436.
  void pointAt(std::size_t tile) {
    model().setPointer(TrayPoint{124 + 104.0 * static_cast<double>(tile), model().layout.bar + 84});
  }
};

TEST_F(TrayMotionTest, TilesArriveOneAfterTheOtherAndLeaveTogether) {
  TrayMotion motion = opened(1, false);
  for (std::size_t i = 0; i < 5; ++i) {
    // The first tile is due at 1.05 and the fifth at 1.21.
    const double due = 1 + 0.05 + 0.04 * static_cast<double>(i);
    EXPECT_EQ(motion.tile(id(i), due - 0.001).shown, 0) << i;
    EXPECT_GT(motion.tile(id(i), due + 0.01).shown, 0) << i;
    EXPECT_NEAR(motion.tile(id(i), 4).shown, 1, 1e-3) << i;
    // A spring of damping 0.74 passes full size on the way.
    EXPECT_GT(range([&](double t) { return motion.tile(id(i), t).shown; }, 1, 3).second, 1.02);
  }
  model().pose(TrayStage::live, true, false, std::nullopt);
  motion.follow(model(), 5, false, false);
  for (std::size_t i = 0; i < 5; ++i) {
    EXPECT_GT(motion.tile(id(i), 5.05).shown, 0);
    // The same end time holds for all five tiles, so leaving has no stagger.
    EXPECT_EQ(motion.tile(id(i), 5.1).shown, 0);
  }
  EXPECT_TRUE(motion.resting(6));

  // With reduce motion all come in one 0.1 s ease-out.
  TrayMotion calm = opened(1, true);
  for (std::size_t i = 0; i < 5; ++i) {
    EXPECT_GT(calm.tile(id(i), 1.001).shown, 0);
    EXPECT_EQ(calm.tile(id(i), 1.1).shown, 1);
    EXPECT_LE(range([&](double t) { return calm.tile(id(i), t).shown; }, 1, 2).second, 1);
  }
}

TEST_F(TrayMotionTest, AHoveredTileLiftsOpensBreathesAndAPulseWinsOverTheBreath) {
  TrayMotion motion = opened(0, false);
  pointAt(1);
  motion.follow(model(), 1, false, false);
  const std::string folder = id(1);
  // If the pointer missed the tile, the checks below would test nothing, so the test stops here.
  ASSERT_EQ(model().hoveredTarget()->id(), folder);
  const auto lift = [&](double t) { return motion.tile(folder, t).lift; };
  EXPECT_EQ(lift(1), 0);
  // Damping 0.62 overshoots by about 0.083 of the way, which takes a lift of 3 to about 3.25.
  EXPECT_GT(range(lift, 1, 2).second, 3.2) << "the hover spring (0.3, 0.62) overshoots";
  EXPECT_NEAR(lift(3), 3, 1e-3);
  EXPECT_NEAR(motion.tile(folder, 3).flap, 1, 1e-3);
  EXPECT_NEAR(motion.tile(folder, 3).hover, 1, 1e-9);
  EXPECT_EQ(motion.tile(id(0), 3).lift, 0) << "only the hovered tile";
  // It breathes: an ease-in-out of 1.3 s to 1.025 and back, over and over.
  EXPECT_NEAR(motion.tile(folder, 1.65).scale, 1.0125, 1e-9);
  // The breath counts from the hover at 1, so its first top is at 2.3 and its first round ends at
  // 3.6.
  EXPECT_NEAR(motion.tile(folder, 2.3).scale, 1.025, 1e-9);
  EXPECT_NEAR(motion.tile(folder, 3.6).scale, 1, 1e-9);
  EXPECT_FALSE(motion.resting(50));

  // A drop on it: the pulse spring (0.22, 0.5) to 1.1, which then holds however it breathed.
  model().pulsing = folder;
  motion.follow(model(), 4, false, false);
  const auto scale = [&](double t) { return motion.tile(folder, t).scale; };
  // The pulse sets out from the breath, somewhere between 1 and 1.025. The way is then at least
  // 0.075, and 0.163 of it is about 0.012, just over the margin.
  EXPECT_GT(range(scale, 4, 5).second, 1.1 + 0.01);
  // The window opens after the spring has settled and is longer than one 2.6 s round, so a breath
  // still running underneath would show.
  const auto [low, high] = range(scale, 5.5, 9);
  EXPECT_NEAR(low, 1.1, 1e-3);
  EXPECT_NEAR(high, 1.1, 1e-3);

  // The pointer leaves a tile that does not pulse: its breath ends in a 0.15 s ease-out.
  model().pulsing.reset();
  motion.follow(model(), 10, false, false);
  // The breath starts afresh at 10 and is at its top 1.3 s later, which lets the ease-out below
  // begin from the full 1.025.
  EXPECT_NEAR(scale(11.3), 1.025, 1e-3) << "back from the pulse, still hovered";
  pointAt(3);
  motion.follow(model(), 11.3, false, false);
  EXPECT_GT(scale(11.35), 1);
  EXPECT_EQ(scale(11.45), 1);
  EXPECT_EQ(scale(20), 1);
}

TEST_F(TrayMotionTest, ReduceMotionAndStillPicturesHaveNoSpringsAndNoBreath) {
  TrayMotion calm = opened(0, true);
  pointAt(1);
  calm.follow(model(), 1, true, false);
  const std::string folder = id(1);
  const auto lift = [&](double t) { return calm.tile(folder, t).lift; };
  EXPECT_GT(lift(1.1), 1.8) << "an ease-out: most of the way in half the time";
  EXPECT_EQ(lift(1.2), 3);
  EXPECT_LE(range(lift, 1, 3).second, 3);
  EXPECT_EQ(range([&](double t) { return calm.tile(folder, t).scale; }, 1, 4).second, 1);
  // The ease-out ends at 1.2, and without a breath nothing keeps the motion awake after it.
  EXPECT_TRUE(calm.resting(1.21));

  // A shot: everything where the model says, at once.
  TrayMotion still;
  model().pose(TrayStage::open, true, false, 2);
  still.follow(model(), 0, false, true);
  model().pulsing = id(3);
  // A second follow() at the same instant: the pulse too must stand at its end value without any
  // time passing.
  still.follow(model(), 0, false, true);
  const TileLook hovered = still.tile(id(2), 0);
  EXPECT_EQ(hovered.lift, 3);
  EXPECT_EQ(hovered.scale, 1);
  EXPECT_EQ(hovered.shown, 1);
  EXPECT_EQ(still.tile(id(3), 0).scale, 1.1);
  EXPECT_TRUE(still.resting(0));
}

TEST_F(TrayMotionTest, TheRowFollowsThePointerWithAnInteractiveSpring) {
  TrayMotion motion = opened(0, false);
  EXPECT_EQ(motion.row(0).strength, 0);
  model().setPointer(TrayPoint{200, 100});
  motion.follow(model(), 1, false, false);
  EXPECT_EQ(motion.row(1).px, 0) << "from the last point";
  const double early = motion.row(1.05).px;
  EXPECT_GT(early, 0);
  EXPECT_LT(early, 200);
  EXPECT_NEAR(motion.row(2).px, 200, 1e-2);
  EXPECT_NEAR(motion.row(2).strength, 1, 1e-3);
  // A move mid-way keeps the row's speed.
  model().setPointer(TrayPoint{300, 100});
  motion.follow(model(), 2, false, false);
  model().setPointer(TrayPoint{400, 100});
  // The move to 300 began only 0.05 s ago, so the row is still under way when the target changes
  // again.
  motion.follow(model(), 2.05, false, false);
  const double slope = (motion.row(2.05 + 1e-6).px - motion.row(2.05 - 1e-6).px) / 2e-6;
  EXPECT_GT(slope, 0);
  EXPECT_NEAR(motion.row(3).px, 400, 1e-2);
}

TEST_F(TrayMotionTest, TheOutlineSpringsToItsStageAndReduceMotionEasesOut) {
  for (const bool reduce : {false, true}) {
    SCOPED_TRACE(reduce);
    calm = reduce;
    TrayMotion motion;
    motion.follow(model(), 0, reduce, false);
    model().setStage(TrayStage::open);
    loop.turn();
    ASSERT_EQ(model().stage, TrayStage::open);
    // The choice of curve is taken from the model, not from `reduce`, so the model's own answer to
    // the setting is tested too.
    motion.follow(model(), 1, model().motion.easeOut, false);
    const double width = model().layout.frame(TrayStage::open, true).width;
    const auto wide = [&](double t) { return motion.outline(t).width; };
    EXPECT_EQ(wide(1), model().layout.seed);
    EXPECT_EQ(motion.opacity(1), 0);
    EXPECT_EQ(motion.contents(TrayStage::open, 1.119), 0) << "the title waits 0.12 s";
    // The wait of 0.12 s and a fade of 0.22 s end at 0.34 after the change.
    EXPECT_NEAR(motion.contents(TrayStage::open, 1.34), 1, 1e-9);
    if (reduce) {
      EXPECT_GT(wide(1.1), (model().layout.seed + width) / 2);
      EXPECT_EQ(wide(1.2), width);
      EXPECT_LE(range(wide, 1, 2).second, width);
    } else {
      // Damping 0.72 overshoots by about 0.038 of the way from seed to width, so a widening of
      // more than about 26 passes the target by over 1.
      EXPECT_GT(range(wide, 1, 2).second, width + 1) << "the open spring (0.46, 0.72) overshoots";
      EXPECT_NEAR(wide(4), width, 1e-2);
    }
    model().setStage(TrayStage::hidden);
  }
}

}  // namespace
