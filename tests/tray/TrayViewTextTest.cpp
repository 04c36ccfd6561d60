/*
 * Pins down the words and numbers the tray draws: status lines, progress ring, title, the question
 * after an upload, and the row of tiles. The text tests put records in the fixture's store, set
 * the model's state and compare what the text functions return for the two. The layout test needs
 * neither and calls tileLayout with plain coordinates.
 */
#include "Brevanto/tray/TrayViewText.h"

#include "tests/tray/TrayFixture.h"

namespace {

using namespace brevanto::tray;
using namespace tray_test;
using State = DropRecord::State;

}  // namespace

namespace brevanto::tray {
// Has to sit in the namespace of StatusLines, because GoogleTest finds PrintTo by
// argument-dependent lookup; hence the anonymous namespace is closed around it.
void PrintTo(const StatusLines& lines, std::ostream* out) { *out << lines.first << " | " << lines.second; }
}  // namespace brevanto::tray

namespace {

class TrayViewTextTest : public TrayTest {
 protected:
  // Only id and state vary between drops; the 2'100'000'000 bytes are what the expected texts show
  // as 2.1 GB, in decimal units.
  DropRecord drop(const std::string& id, State state) {
    DropRecord record;
    record.id = id;
    record.label = "Reel_final.mov";
    record.place = "Footage";
    record.bytes = 2'100'000'000;
    record.state = state;
    record.demo = true;
    record.originals = {"/demo/Reel_final.mov"};
    return record;
  }
};

TEST_F(TrayViewTextTest, TheStatusLinesOfTheShownDrop) {
  auto& tray = model();
  EXPECT_EQ(statusLines(tray, store()), StatusLines{});
  struct Case {
    State state;
    bool peeking;
    std::optional<std::string> note, problem;
    std::optional<double> left;
    StatusLines lines;
  };
  // A time left of 70 reads as "about 1 min left", but peeking gives the size instead. That size
  // is the shown drop's own 2.1 GB, not the 4.2 GB of both running drops. A note replaces the
  // first line; the problem then fills the second for an uploaded drop, while a kept one shows its
  // label.
  for (const auto& item : std::vector<Case>{
           {State::copying, false, {}, {}, {}, {"Reel_final.mov", "Adding to Footage"}},
           {State::uploading, false, {}, {}, {}, {"Reel_final.mov", "Uploading to Footage"}},
           {State::uploading, false, {}, {}, 70, {"Reel_final.mov", "Uploading to Footage, about 1 min left"}},
           {State::uploading, true, {}, {}, 70, {"Reel_final.mov and 1 more", "Uploading to Footage, 2.1 GB"}},
           {State::freed, false, {}, {}, {}, {"Removed from this computer", "Reel_final.mov"}},
           {State::failed, false, {}, "It is big.", {}, {"Not added", "It is big."}},
           {State::failed, false, {}, {}, {}, {"Not added", "Something went wrong."}},
           {State::uploaded, false, {}, {}, {}, {"Uploaded to Footage", "Reel_final.mov"}},
           {State::kept, false, {}, {}, {}, {"Uploaded to Footage", "Reel_final.mov"}},
           {State::uploaded, false, "Not removed", "1 item was left.", {}, {"Not removed", "1 item was left."}},
           {State::kept, false, "Already in Footage", "ignored", {}, {"Already in Footage", "Reel_final.mov"}},
       }) {
    // Settles the drops of earlier rows, so that "and 1 more" in the peeking row stands for OTHER
    // alone.
    for (auto& earlier : store().records) earlier.state = State::kept;
    // A fresh id for the row also keeps a time left stored under an earlier id from reaching this
    // one.
    DropRecord shown = drop("SHOWN" + std::to_string(store().records.size()), item.state);
    shown.problem = item.problem;
    store().add(shown);
    if (item.left) store().left[shown.id] = *item.left;
    tray.shown = shown.id;
    // Assigned even when empty, which clears the note of the row before.
    tray.note = item.note;
    tray.peeking = item.peeking;
    // A second drop runs beside the peeked one.
    if (item.peeking) store().add(drop("OTHER", State::uploading));
    EXPECT_EQ(statusLines(tray, store()), item.lines) << rawValue(item.state);
  }
}

TEST_F(TrayViewTextTest, TheRingTheCloudAndThePercentage) {
  store().add(drop("UP", State::uploading));
  store().setProgress(0.999, "UP");
  const auto up = store().record("UP");
  EXPECT_EQ(dropRing(up, store()), (RingLook{0.999, false, false}));
  EXPECT_EQ(ringLabel(dropRing(up, store())), "99 percent uploaded");
  // The percentage is cut, not rounded: 99.9 gives 99%, so 100% does not show early. The cloud
  // keeps the exact fraction.
  EXPECT_EQ(livePercent(up, store()), "99%");
  EXPECT_EQ(liveCloudPart(up, store()), 0.999);
  store().add(drop("COPY", State::copying));
  EXPECT_EQ(ringLabel(dropRing(store().record("COPY"), store())), "Working");
  EXPECT_EQ(livePercent(store().record("COPY"), store()), "");
  // Copying has no cloud part at all, which differs from the 0.0 of a failed drop below.
  EXPECT_EQ(liveCloudPart(store().record("COPY"), store()), std::nullopt);
  store().add(drop("DONE", State::uploaded));
  EXPECT_EQ(ringLabel(dropRing(store().record("DONE"), store())), "Done");
  // Full although no progress was ever set for DONE: the state decides.
  EXPECT_EQ(liveCloudPart(store().record("DONE"), store()), 1.0);
  store().add(drop("FAIL", State::failed));
  EXPECT_EQ(ringLabel(dropRing(store().record("FAIL"), store())), "Failed");
  EXPECT_EQ(liveCloudPart(store().record("FAIL"), store()), 0.0);
  // The arc never drops below 0.03, so a ring at 0 or 0.02 still shows a sliver.
  EXPECT_EQ(ringArc(0), 0.03);
  EXPECT_EQ(ringArc(0.02), 0.03);
  EXPECT_EQ(ringArc(1), 1);
}

TEST_F(TrayViewTextTest, TheTitleAndTheQuestion) {
  auto& tray = model();
  tray.pose(TrayStage::open, true, false, std::nullopt);
  EXPECT_EQ(openTitle(tray), "Drop on a folder");
  // 236 is the middle of the second slot (188 + 48), which is targets[1]; 548 further down is the
  // middle of the fifth (500 + 48).
  tray.setPointer(TrayPoint{236, 100});
  EXPECT_EQ(openTitle(tray), "Add to Projects");
  tray.targets[1].suggested = true;
  EXPECT_EQ(openTitle(tray), "Add to Projects, where similar files are");
  tray.setPointer(TrayPoint{548, 100});
  EXPECT_EQ(openTitle(tray), "Add to a new folder");

  DropRecord one = drop("ONE", State::uploaded);
  EXPECT_EQ(askLines(one), (StatusLines{"Reel_final.mov is in Footage",
                                        "Remove the original from this computer to free 2.1 GB?"}));
  // Two originals need the plural in both lines, and a size of 1 needs the singular "byte".
  one.originals.push_back("/demo/b");
  one.label = "2 items";
  one.bytes = 1;
  EXPECT_EQ(askLines(one), (StatusLines{"2 items are in Footage",
                                        "Remove the originals from this computer to free 1 byte?"}));
}

TEST(TileLayout, TheRowGrowsUnderThePointerAndKeepsThatPointStill) {
  const double bar = 30;
  // Either an effect of 0 (fourth argument) or the last flag set to true keeps the whole row at
  // rest, even with the pointer on a tile.
  for (const auto& spot : tileLayout(5, 340, bar + 84, 0, bar, false)) EXPECT_EQ(spot.scale, 1);
  for (const auto& spot : tileLayout(5, 340, bar + 84, 1, bar, true)) EXPECT_EQ(spot.scale, 1);
  EXPECT_EQ(tileLayout(2, 0, 0, 0, bar, false),
            (std::vector<TileSpot>{{1, 84}, {1, 188}}));

  struct Case {
    double px, py;
    std::size_t anchor;   // the tile whose point under the pointer stays put
    double anchorScale;   // its scale
  };
  for (const auto& item : std::vector<Case>{
           {340, bar + 84, 2, 1.17},        // right over the third tile's centre
           {340, bar + 142, 2, 1.17},       // at the bottom of the open tray: full effect
           {340, bar + 202, 2, 1.085},      // halfway to 120 below it: half
           {340, bar + 262, 2, 1},          // 120 below: none
           {150, bar + 84, 0, 0},           // left of 184: the first tile
           {660, bar + 84, 4, 0},           // right of the last slot: the last tile
       }) {
    const auto spots = tileLayout(5, item.px, item.py, 1, bar, false);
    ASSERT_EQ(spots.size(), 5u);
    // The tile's left edge at rest: slots start at 84 and repeat every 104, a 96 wide tile plus a
    // gap of 8. Anchor 2 gives 292.
    const double plain = 84 + 104.0 * static_cast<double>(item.anchor);
    const double o = std::min(96.0, std::max(0.0, item.px - plain));
    // The held point lies o inside the resting tile, clamped to its width. At 340, o is 48, and
    // with scale 1.17 the left edge moves to 283.84, since 283.84 + 48 * 1.17 = 340. At 660, o is
    // capped at 96, so the last tile's right edge stays at 596.
    EXPECT_NEAR(spots[item.anchor].left + o * spots[item.anchor].scale, plain + o, 1e-9) << item.px;
    // An anchorScale of 0 means the row makes no claim about the scale.
    if (item.anchorScale > 0) EXPECT_NEAR(spots[item.anchor].scale, item.anchorScale, 1e-9) << item.py;
    // Growth pushes the neighbours along and the gap stays 8 at any scale.
    for (std::size_t i = 0; i + 1 < spots.size(); ++i)
      EXPECT_NEAR(spots[i + 1].left, spots[i].left + 96 * spots[i].scale + 8, 1e-9);
  }
  // Tiles 200 points away or more stay at 1.
  const auto spots = tileLayout(5, 340, bar + 84, 1, bar, false);
  // The outer tiles' centres, 132 and 548, are both 208 from the pointer at 340.
  EXPECT_EQ(spots[0].scale, 1);
  EXPECT_EQ(spots[4].scale, 1);
}

}  // namespace
