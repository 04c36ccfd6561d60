// The spark views of the suggestions: the mark pulses, the busy bar sweeps and a thinking
// tile's sparkles move only while motion is allowed; still, each shows its full, calm look.
#include <gtest/gtest.h>

#include "Brevanto/search/ThumbnailItem.h"
#include "views/PieceWindow.h"

namespace brevanto {
namespace {

using testing_views::PieceWindow;

// The context for the still window. The moving one below uses the default context.
ViewContext stillContext() {
  ViewContext context;
  context.reduceMotion = true;
  return context;
}

TEST(SparkViews, TheMarkPulsesAndTheShimmerSweepsOnlyWhileMotionIsAllowed) {
  const QByteArray pieces = R"(
Row {
    width: 300; height: 40
    SparkMark { objectName: "mark" }
    Shimmer { objectName: "shimmer"; width: 200 }
    SparkTile { objectName: "tile"; size: 44; thinking: true }
})";
  // The type is registered before the first window loads the pieces.
  search::ThumbnailItem::registerTypes();
  PieceWindow still(pieces, stillContext());
  ASSERT_TRUE(still.root);
  // With motion off the mark rests at full opacity and slightly enlarged, not at some point
  // halfway through its pulse.
  EXPECT_DOUBLE_EQ(still.item("mark")->opacity(), 1.0);
  EXPECT_DOUBLE_EQ(still.item("mark")->scale(), 1.06);
  EXPECT_FALSE(still.item("band")->isVisible()) << "the still capsule alone";
  EXPECT_DOUBLE_EQ(still.property("sparkles", "pulse").toDouble(), 1);
  EXPECT_DOUBLE_EQ(still.property("tile", "radius").toDouble(), 12);
  EXPECT_DOUBLE_EQ(still.property("sparkles", "size").toDouble(), 22);

  PieceWindow moving(pieces);
  ASSERT_TRUE(moving.root);
  EXPECT_TRUE(moving.item("band")->isVisible());
  // The starting values are chosen so that the samples replace them as soon as something moves.
  double dimmest = 1, lowestScale = 2, furthest = -1000, nearest = 1000, faintest = 1;
  // Twenty samples 70 ms apart cover about 1.4 seconds. Only the extremes are kept, because the
  // phase at any single sample is not known.
  for (int step = 0; step < 20; ++step) {
    moving.wait(70);
    dimmest = std::min(dimmest, moving.item("mark")->opacity());
    lowestScale = std::min(lowestScale, moving.item("mark")->scale());
    furthest = std::max(furthest, moving.item("band")->x());
    nearest = std::min(nearest, moving.item("band")->x());
    faintest = std::min(faintest, moving.property("sparkles", "pulse").toDouble());
  }
  // The limits lie well short of the real turning points, so the test passes even when no sample
  // hits the lowest point exactly.
  EXPECT_LT(dimmest, 0.8) << "the mark dims towards 0.55";
  EXPECT_LT(lowestScale, 1.0) << "and shrinks towards 0.92";
  EXPECT_GT(furthest, 100) << "the band crosses the bar";
  // The band starts left of the bar, so its position is negative for part of each sweep.
  EXPECT_LT(nearest, 0);
  EXPECT_LT(faintest, 0.9) << "a thinking tile's sparkles move";
}

}  // namespace
}  // namespace brevanto
