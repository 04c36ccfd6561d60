/*
 * Feeds a MenuIconAnimator hand-made drive statuses and reads back the look it would draw. Two
 * kinds of progress meet here: the water level and the phase move one step per tick, while the
 * finish and the gulp run on elapsed time. The tests therefore call tick by hand and advance a
 * manual clock first when a timed look is due. The fixture counts redraws through the animator's
 * callback.
 */
#include <gtest/gtest.h>

#include "Brevanto/shell/MenuIconAnimator.h"
#include "DriveCore/engine/DriveStatus.h"
#include "DriveCore/platform/ManualClock.h"

using brevanto::MenuIconAnimator;
using brevanto::MenuIconLook;
using Kind = brevanto::MenuIconLook::Kind;
using namespace std::chrono_literals;

namespace {

// Each pair is {uploaded, size}, but the upload entry takes the size first, so the two swap places
// here. Ids count up from 1 to keep the files of one status distinct.
drive::DriveStatus status(std::int64_t pending, std::vector<std::pair<int, int>> uploads = {}) {
  drive::DriveStatus s;
  s.pending = pending;
  std::uint64_t id = 1;
  for (auto [uploaded, size] : uploads)
    s.uploading.push_back(
        {id++, "f", static_cast<std::uint64_t>(size), static_cast<std::uint64_t>(uploaded)});
  return s;
}

struct AnimatorTest : ::testing::Test {
  drive::ManualClock clock;
  MenuIconAnimator animator{clock};
  int redraws = 0;
  AnimatorTest() {
    animator.onLookChanged = [this] { ++redraws; };
  }
};

TEST_F(AnimatorTest, TargetFollowsTheBusyPeriodsPeakAndPartialUploads) {
  animator.update(status(3));
  EXPECT_EQ(animator.peak(), 3);
  EXPECT_DOUBLE_EQ(animator.target(), 0);
  EXPECT_TRUE(animator.busy());
  EXPECT_TRUE(animator.timerRunning());

  animator.update(status(0, {{50, 100}}));
  EXPECT_EQ(animator.peak(), 3);
  // The peak of 3 outlives the pending count. One file is still uploading, so two are done, and
  // its half makes 2.5 of 3.
  EXPECT_DOUBLE_EQ(animator.target(), 2.5 / 3);

  // Over-reported bytes count as one whole file; an empty file counts as nothing.
  animator.update(status(0, {{300, 100}, {0, 0}}));
  EXPECT_DOUBLE_EQ(animator.target(), (1 + 1.0) / 3);
}

TEST_F(AnimatorTest, NothingToUploadWhileIdleStartsNoTimerAndDrawsNothing) {
  animator.update(status(0));
  EXPECT_FALSE(animator.timerRunning());
  EXPECT_EQ(redraws, 0);
  EXPECT_EQ(animator.look(), MenuIconLook::idle());
}

TEST_F(AnimatorTest, LevelEasesTowardTheTargetAndThePhaseTravels) {
  animator.update(status(0, {{100, 100}, {0, 100}}));  // target 0.5, first tick already ran
  // Each tick closes 9 % of the gap to the target: from 0 to 0.045 here, then by 0.455 * 0.09 to
  // 0.08595 on the next tick.
  EXPECT_DOUBLE_EQ(animator.level(), 0.5 * 0.09);
  animator.tick();
  const double expected = 0.5 * 0.09 + (0.5 - 0.5 * 0.09) * 0.09;
  EXPECT_DOUBLE_EQ(animator.level(), expected);
  EXPECT_EQ(animator.look(), MenuIconLook::uploading(expected, 0.38));

  animator.setReduceMotion(true);
  animator.tick();
  EXPECT_DOUBLE_EQ(animator.phase(), 0.38);
  EXPECT_GT(animator.level(), expected);
}

TEST_F(AnimatorTest, FinishPlaysForItsTimeThenTheTimerStops) {
  animator.update(status(2));
  animator.update(status(0));
  EXPECT_FALSE(animator.busy());
  // The timer was already running, so the look stays the uploading one until the next tick.
  EXPECT_EQ(animator.look(), MenuIconLook::uploading(animator.level(), animator.phase()));
  clock.advance(1100ms);
  animator.tick();
  EXPECT_EQ(animator.look().kind, Kind::done);
  // The finish lasts 2200 ms, so 1100 ms is half its life.
  EXPECT_NEAR(animator.look().life, 0.5, 1e-9);
  EXPECT_TRUE(animator.timerRunning());
  clock.advance(1100ms);
  animator.tick();
  EXPECT_EQ(animator.look(), MenuIconLook::idle());
  EXPECT_FALSE(animator.timerRunning());
  EXPECT_FALSE(animator.finishing());
}

TEST_F(AnimatorTest, ANewBusyPeriodStartsTheWaterFromTheBottom) {
  animator.update(status(1));
  animator.update(status(0, {{90, 100}}));
  // Twenty ticks toward 0.9 lift the level to about 0.76, so the zero below can only come from a
  // reset.
  for (int i = 0; i < 20; ++i) animator.tick();
  animator.update(status(0));
  animator.update(status(4));
  EXPECT_EQ(animator.peak(), 4);
  EXPECT_FALSE(animator.finishing());
  EXPECT_DOUBLE_EQ(animator.level(), 0);  // the timer already ran, so no fresh tick eased it
}

TEST_F(AnimatorTest, GulpPlaysWhileIdleAndGivesWayToUploads) {
  animator.gulp();
  EXPECT_EQ(animator.look(), MenuIconLook::gulp(0));
  clock.advance(350ms);
  animator.tick();
  EXPECT_EQ(animator.look().kind, Kind::gulp);
  // A gulp lasts 700 ms, half of which has passed.
  EXPECT_NEAR(animator.look().life, 0.5, 1e-9);
  clock.advance(350ms);
  animator.tick();
  EXPECT_EQ(animator.look(), MenuIconLook::idle());
  EXPECT_FALSE(animator.timerRunning());

  animator.update(status(1));
  animator.gulp();  // the timer runs: no extra tick; the next tick drops the gulp
  animator.tick();
  EXPECT_EQ(animator.look().kind, Kind::uploading);
  EXPECT_FALSE(animator.gulping());
}

TEST_F(AnimatorTest, GulpDuringTheFinishReturnsToTheFinish) {
  animator.update(status(1));
  animator.update(status(0));
  clock.advance(200ms);
  animator.gulp();
  clock.advance(700ms);
  animator.tick();
  EXPECT_EQ(animator.look().kind, Kind::done);
  // The finish kept ageing beneath the gulp: 200 ms before it and 700 ms during it make 0.9 s of
  // 2.2 s.
  EXPECT_NEAR(animator.look().life, 0.9 / 2.2, 1e-9);
}

TEST_F(AnimatorTest, AttentionRedrawsWithoutChangingTheLook) {
  animator.setFull(true);
  EXPECT_EQ(redraws, 1);
  EXPECT_TRUE(animator.full());
  EXPECT_EQ(animator.look(), MenuIconLook::idle());
}

}  // namespace
