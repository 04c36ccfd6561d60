// The self-running demo of a drop and the still poses of the screen renderer: both drive the
// model through its ordinary operations; the demo's record is never copied nor followed.
#include <algorithm>
#include <array>

#include "Brevanto/tray/TrayModel.h"
#include "DriveCore/common/Uuid.h"

namespace brevanto::tray {
namespace {

// One point of the pointer's path, with t in seconds since the demo began. Points must stand in
// rising t, because demoTick takes the first stretch that has not ended yet.
struct Key {
  double t, x, y;
};

}  // namespace

void TrayModel::useSampleTargets() {
  targets = {Target{Target::Kind::drive, links_.appName, false, std::nullopt, false},
             Target{Target::Kind::folder, "Projects", false, std::nullopt, false},
             Target{Target::Kind::folder, "Footage", false, std::nullopt, false},
             Target{Target::Kind::folder, "Archive", false, std::nullopt, false},
             Target{Target::Kind::newFolder, "New Folder", false, std::nullopt, false}};
  changed();
}

void TrayModel::playDemo() {
  // A tray that is already showing, or a demo still running, makes this call do nothing.
  if (stage != Stage::hidden || demoTimer) return;
  useSampleTargets();
  setStage(Stage::peek);
  demo_ = std::make_unique<Demo>();
  demo_->start = loop_.now();
  demo_->dropped = false;
  DropRecord& record = demo_->record;
  record.id = drive::newUUIDString();
  record.date = demo_->start;
  record.originals = {"/demo/Reel_final.mov"};
  record.place = "Footage";
  record.label = "Reel_final.mov";
  record.bytes = 2'100'000'000;
  record.files = 1;
  record.state = DropRecord::State::uploading;
  record.demo = true;
  // The timer holds only a weak hold on the model's cell, so a tick that comes after the model is
  // gone does nothing.
  std::weak_ptr<TrayModel*> weak = self_;
  demoTimer = loop_.every(1.0 / 60, [weak] {
    if (auto self = weak.lock(); self && *self) (*self)->demoTick();
  });
}

void TrayModel::demoTick() {
  if (!demo_) {
    if (demoTimer) demoTimer->invalidate();
    demoTimer.reset();
    return;
  }
  const double t = loop_.now() - demo_->start;
  if (t > 0.45 && stage == Stage::peek) setStage(Stage::open);
  // If the stage leaves peek and open before 4.4 seconds, the next tick goes straight on to the
  // drop.
  if (t < 4.4 && (stage == Stage::peek || stage == Stage::open)) {
    // Tiles are 104 wide from x 80, so the stops at 132, 236 and 340 are the middles of tiles 0, 1
    // and 2, the last being Footage, the place in the demo's record.
    const double bar = layout.bar, d = bar + 84;
    const std::array<Key, 8> keys{{{0, 44, bar + 402},
                                   {0.5, 74, bar + 292},
                                   {1.5, 132, d},
                                   {2.0, 132, d},
                                   {2.6, 236, d},
                                   {3.0, 236, d},
                                   {3.6, 340, d},
                                   {4.4, 340, d}}};
    TrayPoint point{keys.back().x, keys.back().y};
    for (std::size_t i = 0; i + 1 < keys.size(); ++i)
      if (keys[i + 1].t >= t) {
        const Key& a = keys[i];
        const Key& b = keys[i + 1];
        const double u = (t - a.t) / std::max(0.001, b.t - a.t);
        // Eases each stretch so that it starts and ends at rest. At t = 1.0 the stretch from 0.5
        // to 1.5 gives u = 0.5 and s = 0.5, so x is 103, halfway from 74 to 132.
        const double s = (3 - 2 * u) * u * u;
        point = TrayPoint{a.x + s * (b.x - a.x), a.y + s * (b.y - a.y)};
        break;
      }
    if (t > 4.3) point = TrayPoint{340, d};
    setPointer(point);
    return;
  }
  if (!demo_->dropped) {
    // Set first so that later ticks do not add the record again; the record is in the store before
    // pulse leads to showing it.
    demo_->dropped = true;
    store_.add(demo_->record);
    pulse(demo_->record, Target{Target::Kind::folder, "Footage", false, std::nullopt, false});
    return;
  }
  if (t > 5) {
    // Runs from 5 to 7.8 seconds: at t = 6.4 the part is 0.5.
    const double part = std::min(1.0, (t - 5) / 2.8);
    store_.setProgress(part, demo_->record.id);
    if (part >= 1) {
      if (demoTimer) demoTimer->invalidate();
      demoTimer.reset();
      // The id is copied out because resetting demo_ destroys the record it lives in.
      const std::string id = demo_->record.id;
      demo_.reset();
      if (DropRecord* record = store_.find(id)) record->state = DropRecord::State::uploaded;
      store_.save();
      store_.armTimer();
      // Queues the result only if the store still has the record, which may have been removed
      // during the demo.
      if (store_.record(id)) {
        results.push_back(id);
        showNextResult();
      }
    }
  }
}

void TrayModel::pose(Stage posed, bool isDark, bool isLight, std::optional<int> tile) {
  dark = isDark;
  light = isLight;
  useSampleTargets();
  // Set directly, not through setStage, so a still pose starts no motion and no delayed work.
  stage = posed;
  // Lands inside the tile: for tile 2, x is 332, and hoveredTarget gets (332 - 80) / 104 = 2.4,
  // hence index 2.
  if (tile) setPointer(TrayPoint{124.0 + 104.0 * *tile, layout.bar + 84});
  changed();
}

}  // namespace brevanto::tray
